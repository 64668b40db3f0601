#include <xqlib-util/cli/telnet/negotiation_internal.hpp>

namespace xq::cli::telnet {
namespace {

using enum negotiation::state;

enum answer { say_nothing, say_yes, say_no };

struct transition {
    negotiation::state next;
    answer send = say_nothing;
};

// clang-format off
constexpr transition transitions[][3] = {
    //                      the peer says yes    the peer says no      we enable
    /* no */               {{yes, say_yes},      {no},                 {want_yes, say_yes}},
    /* yes */              {{yes},               {no, say_no},         {yes}},
    /* want_no */          {{no},                {no},                 {want_no_then_yes}},
    /* want_yes */         {{yes},               {no},                 {no}},
    /* want_no_then_yes */ {{want_no},           {want_yes, say_yes},  {no}},
    /* want_yes_then_no */ {{want_no, say_no},   {no, say_no},         {want_yes}},
};
// clang-format on

constexpr transition refusal{no, say_no};

} // namespace

negotiation::negotiation(output &out) : out_{out}
{
    for (const option shared : {option_binary, option_suppress_go_ahead, option_status, option_timing_mark})
        ours_.options[shared].allowed = theirs_.options[shared].allowed = true;
    ours_.options[option_terminal_type].allowed = true;
    ours_.options[option_terminal_speed].allowed = true;
    theirs_.options[option_echo].allowed = true;
}

void negotiation::open()
{
    apply(theirs_, option_suppress_go_ahead, we_enable);
    for (const option offered : {option_echo, option_status, option_suppress_go_ahead})
        apply(ours_, offered, we_enable);
}

void negotiation::on_received(verb what, std::uint8_t option)
{
    side &whose = what == verb_do || what == verb_dont ? ours_ : theirs_;
    apply(whose, option, what == verb_do || what == verb_will ? peer_says_yes : peer_says_no);
}

void negotiation::apply(side &whose, std::uint8_t option, event what)
{
    side::option_entry &entry = whose.options[option];
    const bool refused = what == peer_says_yes && entry.current == no && !entry.allowed;
    const transition step = refused ? refusal : transitions[static_cast<std::size_t>(entry.current)][what];

    entry.current = step.next;
    if (step.send != say_nothing)
        out_.send_command(step.send == say_yes ? whose.yes : whose.no, option);
}

} // namespace xq::cli::telnet
