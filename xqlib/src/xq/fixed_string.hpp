// Text that a record owns, for records that are copied out from under a lock.
#pragma once

#include <xq/str.hpp>

#include <algorithm>
#include <array>

namespace xq {

/// Up to `Capacity` characters with a NUL behind them; longer text is cut. It converts to xq_str.
template <std::size_t Capacity>
class fixed_string {
public:
    constexpr fixed_string &operator=(xq_str text)
    {
        size_ = std::min(text.size(), Capacity);
        std::char_traits<char>::move(text_.data(), text.data(), size_);
        text_[size_] = '\0';
        return *this;
    }

    constexpr xq_str str() const { return {text_.data(), size_}; }
    constexpr operator std::string_view() const { return str(); }
    constexpr const char *c_str() const { return text_.data(); }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }

private:
    std::array<char, Capacity + 1> text_{};
    std::size_t size_ = 0;
};

} // namespace xq
