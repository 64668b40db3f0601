// A telnet client's byte stream, taken apart into option negotiation and the keys of the line editor.
#pragma once

#include <xqlib-util/cli/telnet/line_editor_internal.hpp>
#include <xqlib-util/cli/telnet/negotiation_internal.hpp>

namespace xq::cli::telnet {

/// For one thread at a time, which also runs the commands. The prompt must outlive it.
class terminal {
public:
    terminal(xq_cli_sess *sess, xq_str prompt, output &out) : out_{out}, options_{out}, editor_{sess, prompt, out} {}

    /// Starts the negotiation and shows the first prompt.
    void greet();
    void receive(std::uint8_t byte);

private:
    /// What the next byte means depends on the state, which is the function that takes it. False rings the bell.
    using state = bool (terminal::*)(std::uint8_t byte);

    bool normal(std::uint8_t byte);
    bool after_cr(std::uint8_t byte);
    bool after_escape(std::uint8_t byte);
    bool after_escape_bracket(std::uint8_t byte);
    bool after_iac(std::uint8_t byte);
    bool after_verb(std::uint8_t byte);

    bool enter(state next);
    bool type(char c);

    output &out_;
    negotiation options_;
    line_editor editor_;
    state state_ = &terminal::normal;
    verb verb_ = verb_will;
};

} // namespace xq::cli::telnet
