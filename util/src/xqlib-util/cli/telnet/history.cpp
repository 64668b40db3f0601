#include <xqlib-util/cli/telnet/history_internal.hpp>

namespace xq::cli::telnet {

void history::add(xq_str line)
{
    constexpr std::size_t max_lines = 16;

    const std::string text{xq_str_trim(line)};
    if (text.empty())
        return;

    std::erase(lines_, text);
    if (lines_.size() == max_lines)
        lines_.pop_back();
    lines_.insert(lines_.begin(), text);
    position_.reset();
}

std::optional<xq_str> history::older()
{
    if (lines_.empty())
        return std::nullopt;
    position_ = position_ ? (*position_ + 1) % lines_.size() : 0;
    return lines_[*position_];
}

std::optional<xq_str> history::newer()
{
    if (lines_.empty())
        return std::nullopt;
    position_ = (position_.value_or(0) + lines_.size() - 1) % lines_.size();
    return lines_[*position_];
}

} // namespace xq::cli::telnet
