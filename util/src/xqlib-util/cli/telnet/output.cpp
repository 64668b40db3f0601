#include <xqlib-util/cli/telnet/output_internal.hpp>

#include <xq/lock_guard.hpp>
#include <xqlib-util/errors.hpp>

#include <algorithm>

namespace xq::cli::telnet {
namespace {

constexpr std::size_t max_backlog = 256;
constexpr std::string_view truncation_note = "<..data truncated..>\r\n";
constexpr char iac_char = static_cast<char>(iac);

} // namespace

void output::send_text(xq_str text)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (c == '\n' && !encoded.ends_with('\r'))
            encoded += '\r';
        else if (c == iac_char)
            encoded += iac_char;
        encoded += c;
    }
    send(std::move(encoded));
}

void output::send_command(verb what, std::uint8_t option)
{
    send({iac_char, static_cast<char>(what), static_cast<char>(option)});
}

xq_status output::on_sent()
{
    const lock_guard guard{&mutex_};
    sending_ = false;
    backlog_is_cut_ = false;
    send(std::exchange(backlog_, {}));
    return lost_ ? XQ_CLI_ETELNETLOST : XQ_SUCCESS;
}

void output::send(std::string bytes)
{
    const lock_guard guard{&mutex_};
    if (lost_ || bytes.empty())
        return;
    if (sending_) {
        hold_back(bytes);
        return;
    }

    under_way_ = std::move(bytes);
    const xq_status status = xq_activesock_send(sock_, &op_key_, as_bytes(under_way_), nullptr, 0);
    sending_ = status == XQ_EPENDING;
    lost_ = status != XQ_SUCCESS && !sending_;
}

void output::hold_back(std::string_view bytes)
{
    if (backlog_is_cut_)
        return;

    const std::size_t room = max_backlog - backlog_.size();
    backlog_is_cut_ = bytes.size() > room;
    if (!backlog_is_cut_) {
        backlog_ += bytes;
        return;
    }
    // A cut behind an IAC would make the note's first characters a command.
    backlog_ += bytes.substr(0, std::min(room, bytes.find(iac_char)));
    backlog_ += truncation_note;
}

} // namespace xq::cli::telnet
