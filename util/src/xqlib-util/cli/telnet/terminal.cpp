#include <xqlib-util/cli/telnet/terminal_internal.hpp>

namespace xq::cli::telnet {
namespace {

constexpr std::uint8_t key_escape = 27;
constexpr std::uint8_t key_delete = 127;

} // namespace

void terminal::greet()
{
    options_.open();
    editor_.show_prompt();
}

void terminal::receive(std::uint8_t byte)
{
    const state current = std::exchange(state_, &terminal::normal);
    if (!(this->*current)(byte))
        out_.send_text("\a");
}

bool terminal::enter(state next)
{
    state_ = next;
    return true;
}

bool terminal::normal(std::uint8_t byte)
{
    switch (byte) {
    case iac:
        return enter(&terminal::after_iac);
    case key_escape:
        return enter(&terminal::after_escape);
    case key_delete:
        return editor_.erase_backwards();
    default:
        return !editor_.full() && type(static_cast<char>(byte));
    }
}

bool terminal::type(char c)
{
    if (c == '\t' || c == '?')
        return editor_.complete();
    if (c == '\r')
        return enter(&terminal::after_cr);
    // RFC 854 ends a line with CR LF. A bare LF ends none, and kept in the line it would join the next one to it, so
    // that neither runs: the line is dropped instead, and the bell says that it did not run.
    if (c == '\n') {
        editor_.discard();
        return false;
    }

    const bool printable = c >= ' ' && c <= '~';
    editor_.insert(c, printable && options_.we_echo());
    return !printable || options_.we_echo();
}

/// RFC 854: a CR never comes alone, but with a LF or a NUL.
bool terminal::after_cr(std::uint8_t)
{
    editor_.execute();
    return true;
}

bool terminal::after_escape(std::uint8_t byte)
{
    return byte != '[' || enter(&terminal::after_escape_bracket);
}

bool terminal::after_escape_bracket(std::uint8_t byte)
{
    switch (byte) {
    case 'A':
        return editor_.recall_older();
    case 'B':
        return editor_.recall_newer();
    case 'C':
        return editor_.move_right();
    case 'D':
        return editor_.move_left();
    default:
        return true;
    }
}

bool terminal::after_iac(std::uint8_t byte)
{
    if (byte < verb_will || byte > verb_dont)
        return true;
    verb_ = static_cast<verb>(byte);
    return enter(&terminal::after_verb);
}

bool terminal::after_verb(std::uint8_t byte)
{
    options_.on_received(verb_, byte);
    return true;
}

} // namespace xq::cli::telnet
