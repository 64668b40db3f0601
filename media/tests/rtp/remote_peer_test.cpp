// The address-learning rule by itself, as a table of its transitions on the steered clock: each row brings the rule
// into a state by what came before, then judges one input. Each mechanism can be switched off alone, and the table
// then fails somewhere: so each one is shown to hold something.
#include "packets.hpp"

#include <tests/support/runtime.hpp>
#include <tests/support/steering.hpp>
#include <xqmedia/transport/remote_peer_internal.hpp>

#include <gtest/gtest.h>

#include <deque>

using namespace xq::test;
using namespace std::chrono_literals;
using xqmedia::mode;
using xqmedia::reason;
using verdict = xqmedia::remote_peer::source_verdict;

namespace {

/// From "host:port".
xq_sockaddr to_sockaddr(const std::string &text)
{
    const std::size_t colon = text.rfind(':');
    const std::string host = text.substr(0, colon);
    return address(host.c_str(), static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
}

// One step of a script. Which fields count depends on `what`: packets use the source, SSRC, count
// and spacing, a media start uses the description's fields, a wait uses the duration, and the
// other kinds use none. The strings are not owned, so they must outlive the table: they are
// literals or come from the store in flood_around().
struct input {
    // RTP is the default, which is why run() leaves the kind out.
    enum kind { rtp, rtcp, media_start, answer, sent, rtcp_sent, wait, detach } what = rtp;
    /// Of a packet: where from.
    const char *from = nullptr;
    // For RTCP this is the sender's SSRC in the report.
    std::uint32_t ssrc = 0;
    /// A run of `count` packets numbered from `first`, `spacing` apart.
    std::uint16_t first = 1;
    // Reports have no number, so for RTCP only the count matters and `first` is not read.
    std::uint16_t count = 1;
    // Passes between packets and once more after the last one, so ten packets at 20 ms move the
    // clock by 200 ms. The spacing can decide a row: just after an answer, ten packets from
    // another port at 20 ms show that the early source has stopped, while ten at 1 ms span only 9
    // ms and show nothing yet.
    std::chrono::milliseconds spacing{20};
    /// Of a media start: the description's RTP address, its keys, whether it sends.
    const char *described = nullptr;
    // Only a change counts: 7 after the first description's 0 is a new key, while 0 again is a
    // refresh.
    std::uint32_t keys = 0;
    // Both directions are seen from the peer. Our hold has it not sending; its own hold with
    // sendonly has it sending and not receiving.
    bool sending = true;
    bool receiving = true;
    std::chrono::milliseconds duration{};
};

// The numbers are chosen to fit the time that the script lets pass. A peer that stopped at 10 and
// was away for 2 s would have sent 100 packets at 20 ms, so its run goes on at about 110; a run
// that starts at 400 instead is a break in the numbers.
input run(const char *from, std::uint32_t ssrc, std::uint16_t first, std::uint16_t count,
          std::chrono::milliseconds spacing = 20ms)
{
    return {.from = from, .ssrc = ssrc, .first = first, .count = count, .spacing = spacing};
}

// Reports come 5 s apart. Three of them are what moves the RTCP port in the table: the third is
// the one that comes out as switched.
input report(const char *from, std::uint32_t ssrc, std::uint16_t count = 1)
{
    return {.what = input::rtcp, .from = from, .ssrc = ssrc, .count = count, .spacing = 5s};
}

// Only the clock moves and the rule gets no call, so whatever lapses meanwhile shows at the next
// step, or when the mode is read at the end.
input wait(std::chrono::milliseconds duration)
{
    return {.what = input::wait, .duration = duration};
}

// With the defaults and the address already in use this is a plain refresh, which opens nothing. A
// row makes it an event by changing one thing: the address, the keys or a direction. Going on hold
// is one such step, and a second media start with the defaults is the resume.
input media_start(const char *described, std::uint32_t keys = 0, bool sending = true, bool receiving = true)
{
    return {
        .what = input::media_start, .described = described, .keys = keys, .sending = sending, .receiving = receiving};
}

/// The stream is gone, as when the call is put on hold with a=inactive.
const input detach{.what = input::detach};

// Carries no address. It does not cut a run short: one packet numbered 11 before the answer and
// nine from 12 after it still make the ten that take the address.
const input answer{.what = input::answer};
// Counts for whichever address is in use at that point of the script, so its place matters: in
// `stranger_learnt` it comes after the stranger's run, and so the media went to the stranger.
const input our_media_sent{.what = input::sent};
/// Our report to the RTCP address in use, and no RTP: the peer offered sendonly.
const input our_report_sent{.what = input::rtcp_sent};

using mechanism = bool xqmedia::rule_policy::*;

// One transition. The description and its carrier are given to a new rule, the script is played,
// and four things are compared: the verdict on the last packet, the reason, the mode and whether
// the address was taken back. A switch is reported for the one packet that makes it, so the
// lengths of the runs are exact: `switched` after a run of ten means that the tenth packet did it.
struct row {
    // Shown when the row fails, so it tells the situation and what should come of it.
    const char *name;
    /// The mechanism whose switch, off, makes the row come out otherwise; none for what holds without any.
    mechanism shown;
    /// The caller's description, and the host that carried it (none for a proxy between).
    const char *described;
    const char *carrier;
    // Starts with the first description already taken and no time gone by. It needs at least one
    // packet, as there is no verdict otherwise.
    std::vector<input> script;
    /// What the last packet of the script comes to.
    verdict expected;
    // The reason the rule holds after the script. It is `none` where the last packet was simply
    // expected, and also where a stranger's run has not been refused for a particular reason, as
    // during the head start.
    reason why;
    // Read after the whole script, including the spacing that follows the last packet.
    mode next;
    // Concerns the last packet only, since the flag is cleared before each one. A row whose
    // address was taken back earlier and then moved again therefore expects false.
    bool took_back = false;
    /// The description's private address lies on a network of ours.
    bool on_our_network = false;
    /// The call's first description has the peer send and not receive, as an announcement's does.
    bool peer_only_sends = false;
};

// A description with this address puts RTCP on the next port, 5001, which the RTCP rows rely on.
constexpr const char *peer = "127.0.0.1:5000";
// The same host as `peer` with another port: a peer whose NAT moved it, answered media from
// elsewhere on the host, or a neighbour there. The SSRC and the numbers decide which.
constexpr const char *peer_port = "127.0.0.1:6000";
// On a host that no row's signalling names, neither as description nor as carrier.
constexpr const char *stranger = "127.0.0.3:7000";
// Serves as the stranger's second port and, in the rows on rebinding, as the place the peer itself
// has moved to. Only the SSRC and the numbers tell these apart.
constexpr const char *stranger_port = "127.0.0.3:7002";
constexpr std::uint32_t peer_ssrc = 0xbeef;
// Belongs to no one side: the peer uses it after a change of SSRC, and so do a stranger's second
// run and a neighbour on the peer's host.
constexpr std::uint32_t new_ssrc = 0xa2a2;
// The flood counts up from here, one SSRC for each port of a round: eight ports use 0xf00 to
// 0xf07, clear of the two above.
constexpr std::uint32_t stranger_ssrc = 0xf00;

/// One packet from each of `ports` fresh ports of the stranger's host after each of the peer's packets.
std::vector<input> flood_around(const char *from, std::uint16_t packets, std::uint16_t ports)
{
    std::vector<input> script;
    for (std::uint16_t seq = 1; seq <= packets; ++seq) {
        for (std::uint16_t port = 0; port < ports; ++port) {
            // A step keeps only a pointer to its text, so the names must last as long as the
            // table. A deque leaves its elements in place when it grows at the end; a vector would
            // move them, and short strings with them, leaving earlier steps with dangling
            // pointers.
            static std::deque<std::string> names;
            // No port comes twice within a flood: with eight ports, packet 1 uses 20008 to 20015
            // and packet 2 uses 20016 to 20023.
            names.push_back("127.0.0.3:" + std::to_string(20000 + seq * ports + port));
            // Without spacing the flood takes no time, so the peer's packets keep their 20 ms
            // however many ports there are.
            script.push_back(run(names.back().c_str(), stranger_ssrc + port, seq, 1, 0ms));
        }
        // Last in each round, so that the script ends on the peer's packet and the row's verdict
        // is about the peer, not the flood.
        script.push_back(run(from, peer_ssrc, seq, 1));
    }
    return script;
}

/// The peer's run from `from`, each packet after three of the stranger's, which holds the address and goes on from
/// `stranger_learnt`.
std::vector<input> sprayed_around(const char *from, std::uint16_t packets)
{
    std::vector<input> script;
    for (std::uint16_t seq = 1; seq <= packets; ++seq) {
        // Goes on where the stranger's first thirty packets ended: round 1 sends 31 to 33, round 2
        // sends 34 to 36, and round 10 ends at 60. The three take no time, so the stranger sends
        // three times as fast as the peer without a break in its numbers.
        script.push_back(run(stranger, stranger_ssrc, static_cast<std::uint16_t>(28 + 3 * seq), 3, 0ms));
        script.push_back(run(from, peer_ssrc, seq, 1));
    }
    return script;
}

// Puts scripts one after another. Clock and rule run on across the seams, so a part finds the
// state that the parts before it left.
std::vector<input> joined(std::initializer_list<std::vector<input>> parts)
{
    std::vector<input> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// The stranger is learnt before the peer is heard, after every peer host has been silent since the event, and our
/// media go to it.
const std::vector<input> stranger_learnt = {
    wait(std::chrono::duration_cast<std::chrono::milliseconds>(xqmedia::fallback_time)),
    run(stranger, stranger_ssrc, 1, 30), our_media_sent};

// The host is the one that carried the description in the NAT rows, while the description itself
// names a private address. Only the carrier makes this host one of the peer's.
constexpr const char *nat_public = "127.0.0.2:6000";

/// A stranger's fresh runs of 12 packets at 100/s, each from another port under another SSRC.
const std::vector<input> fresh_runs = {run(stranger, stranger_ssrc, 1, 12, 10ms),
                                       run(stranger_port, new_ssrc, 1, 12, 10ms)};

/// After a resume, a learnt peer's run, then a 1.2 s pause while a stranger sends fresh runs.
const std::vector<input> its_run_then_a_pause = joined({{run(peer_port, peer_ssrc, 21, 20), wait(1200ms)}, fresh_runs});

/// In a call without a usable host, a stranger learnt first, then silent for the standing time; the peer's run.
const std::vector<input> a_quiet_stranger_then_the_peer = {run(stranger, stranger_ssrc, 1, 20), wait(4s),
                                                           run(peer_port, peer_ssrc, 1, 10)};

// Rows without a mechanism hold by the rule as a whole; each of the others is also played with its
// mechanism off and must then come out differently. Neighbouring rows often differ in a single
// step, to show both sides of a limit, so a change to one usually concerns the other. The scripts
// above must stay defined before the table: they are built at start-up, in the order of the file,
// and copied into it.
const row rows[] = {
    {"the peer from the address of its description: the window closes on it",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10)},
     verdict::expected,
     reason::none,
     mode::idle},
    {"an IPv4-mapped source counts as its IPv4 address: the window closes on the address in use",
     nullptr,
     peer,
     "127.0.0.1",
     {run("::ffff:127.0.0.1:5000", peer_ssrc, 1, 10)},
     verdict::expected,
     reason::none,
     mode::idle},
    {"a private signalled address on our network, whose SIP came from elsewhere, wins nothing back", nullptr,
     "192.168.1.9:5000", "127.0.0.1", joined({stranger_learnt, {run("192.168.1.9:5000", peer_ssrc, 1, 10, 0ms)}}),
     verdict::stranger, reason::another_ssrc, mode::window_on_learnt, false, true},
    {"a private signalled address on our network that is not the carrier wins nothing back", nullptr, "10.77.0.5:5000",
     "10.77.0.9", joined({stranger_learnt, {run("10.77.0.5:5000", peer_ssrc, 1, 10, 0ms)}}), verdict::stranger,
     reason::another_ssrc, mode::window_on_learnt, false, true},
    {"packets from a private signalled address that is not the carrier count from the start",
     nullptr,
     "10.77.0.5:5000",
     "10.77.0.9",
     {run("10.77.0.5:5000", peer_ssrc, 1, 10)},
     verdict::expected,
     reason::none,
     mode::idle,
     false,
     true},
    {"a private signalled address on our network that is the carrier wins back", &xqmedia::rule_policy::win_back,
     "192.168.1.9:5000", "192.168.1.9", joined({stranger_learnt, {run("192.168.1.9:5000", peer_ssrc, 1, 10, 0ms)}}),
     verdict::switched, reason::won_back, mode::pinned, true, true},
    {"another port of the peer's host within the head start, before the signalled address is heard",
     &xqmedia::rule_policy::head_start,
     peer,
     "127.0.0.1",
     {run(peer_port, new_ssrc, 1, 20)},
     verdict::stranger,
     reason::none,
     mode::window_open},
    {"after the fallback time, a stranger's run within the head start of a description that could reach us",
     &xqmedia::rule_policy::head_start,
     peer,
     "127.0.0.1",
     {wait(4s), run(stranger, stranger_ssrc, 1, 20)},
     verdict::stranger,
     reason::none,
     mode::window_open},
    {"where signalling gives the peer's host, a stranger's run within the fallback time takes nothing",
     &xqmedia::rule_policy::peer_hosts,
     peer,
     "127.0.0.1",
     {run(stranger, stranger_ssrc, 1, 150)},
     verdict::stranger,
     reason::none,
     mode::window_open},
    {"a stranger's run once every peer host has been silent for the fallback time",
     nullptr,
     peer,
     "127.0.0.1",
     {wait(4s), run(stranger, stranger_ssrc, 1, 26)},
     verdict::switched,
     reason::steady_sender,
     mode::window_on_learnt},
    {"a NAT'd caller's carrier takes the address from the signalled private one, a stranger spraying from before",
     &xqmedia::rule_policy::peer_hosts, "10.99.0.5:5000", "127.0.0.2",
     joined({{run(stranger, stranger_ssrc, 1, 100)}, sprayed_around(nat_public, 10)}), verdict::switched,
     reason::peer_host_port, mode::idle},
    {"no flood from the learnt stranger's fresh ports evicts the NAT'd caller's first packet",
     &xqmedia::rule_policy::peer_hosts, "10.99.0.5:5000", "127.0.0.2",
     joined({stranger_learnt, flood_around(nat_public, 10, 8)}), verdict::switched, reason::peer_host_port, mode::idle,
     true},
    {"the signalled address wins back from the learnt stranger at once, which had our media",
     &xqmedia::rule_policy::win_back, peer, "127.0.0.1", joined({stranger_learnt, {run(peer, peer_ssrc, 1, 10, 0ms)}}),
     verdict::switched, reason::won_back, mode::pinned, true},
    {"only our reports reached the learnt stranger: the win-back takes a new SSRC all the same",
     &xqmedia::rule_policy::took_back,
     peer,
     "127.0.0.1",
     {wait(4s), run(stranger, stranger_ssrc, 1, 30), our_report_sent, run(peer, peer_ssrc, 1, 10, 0ms)},
     verdict::switched,
     reason::won_back,
     mode::pinned,
     true},
    {"our media reached the learnt stranger, which then moved within its host: the win-back takes a new SSRC",
     &xqmedia::rule_policy::took_back, peer, "127.0.0.1",
     joined(
         {stranger_learnt, {wait(1s), run(stranger_port, stranger_ssrc + 1, 1, 26), run(peer, peer_ssrc, 1, 10, 0ms)}}),
     verdict::switched, reason::won_back, mode::pinned, true},
    {"a win-back, and the peer's NAT moves it after a 2 s outage: followed", nullptr, peer, "127.0.0.1",
     joined({stranger_learnt, {run(peer, peer_ssrc, 1, 10, 0ms), wait(2s), run(peer_port, peer_ssrc, 110, 10)}}),
     verdict::switched, reason::same_ssrc, mode::idle},
    {"pinned: the peer's SSRC and next number from another host, while the signalled address still sends",
     &xqmedia::rule_policy::win_back, peer, "127.0.0.1",
     joined({stranger_learnt, {run(peer, peer_ssrc, 1, 10, 0ms), run(stranger_port, peer_ssrc, 11, 10, 0ms)}}),
     verdict::stranger, reason::none, mode::pinned},
    {"pinned: another port of the peer's host with another SSRC takes nothing", &xqmedia::rule_policy::win_back, peer,
     "127.0.0.1",
     joined({stranger_learnt, {run(peer, peer_ssrc, 1, 10, 0ms), wait(2s), run(peer_port, new_ssrc, 1, 30)}}),
     verdict::stranger, reason::another_ssrc, mode::pinned},
    // The description names an address that could reach us, its packets come from the host that carried it.
    {"the carrier host takes the address from the learnt stranger at once", &xqmedia::rule_policy::window,
     "127.0.0.8:5000", "127.0.0.1", joined({stranger_learnt, {run(peer_port, peer_ssrc, 1, 10, 0ms)}}),
     verdict::switched, reason::peer_host_port, mode::idle, true},
    {"the carrier host's run goes on while the learnt stranger sprays faster than it sends",
     &xqmedia::rule_policy::took_back, "127.0.0.8:5000", "127.0.0.1",
     joined({stranger_learnt, sprayed_around(peer_port, 10)}), verdict::switched, reason::peer_host_port, mode::idle,
     true},
    {"a NAT'd peer's private description host does not count where it is not the carrier", nullptr, "10.9.9.9:5000",
     "127.0.0.1", joined({stranger_learnt, {run("10.9.9.9:6000", peer_ssrc, 1, 10, 0ms)}}), verdict::stranger,
     reason::another_ssrc, mode::window_on_learnt},
    {"once a peer host has sent since the event, no steady sender",
     nullptr,
     "127.0.0.8:5000",
     "127.0.0.1",
     {run(peer_port, peer_ssrc, 1, 1), run(stranger, stranger_ssrc, 1, 40)},
     verdict::stranger,
     reason::not_signalled_host,
     mode::window_open},
    {"outside the window, another port of the peer's host with another SSRC takes nothing",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(2s), run(peer_port, new_ssrc, 1, 30)},
     verdict::stranger,
     reason::another_ssrc,
     mode::idle},
    {"a new place opens the window: another port of the peer's host, once the new address is quiet",
     &xqmedia::rule_policy::on_new_place,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), media_start("127.0.0.1:5010"), wait(1s), run(peer_port, new_ssrc, 1, 26)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"a new key of the SRTP in use opens the window",
     &xqmedia::rule_policy::on_new_key,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(1s), media_start(peer, 7), run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"the peer's media turning to sending opens the window",
     &xqmedia::rule_policy::on_leaving_hold,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), media_start(peer, 0, false), wait(1s), media_start(peer),
      run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"the peer's own hold with sendonly: leaving it opens the window",
     &xqmedia::rule_policy::on_leaving_hold,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), media_start(peer, 0, true, false), wait(1s), media_start(peer),
      run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"a hold with a=inactive, whose stream is gone: leaving it opens the window",
     &xqmedia::rule_policy::on_leaving_hold,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), detach, wait(1s), media_start(peer), run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"going on hold opens nothing",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(1s), media_start(peer, 0, true, false), run(peer_port, new_ssrc, 1, 10)},
     verdict::stranger,
     reason::another_ssrc,
     mode::idle},
    {"late media: a NAT'd caller's first packet 60 s after the answer takes the address at once",
     &xqmedia::rule_policy::peer_hosts,
     "10.99.0.5:5000",
     "127.0.0.2",
     {wait(60s), run(nat_public, peer_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"late media after a learnt stranger: the carrier's run 60 s on takes the address from it at once", nullptr,
     "10.99.0.5:5000", "127.0.0.2", joined({stranger_learnt, {wait(56s), run(nat_public, peer_ssrc, 1, 10)}}),
     verdict::switched, reason::peer_host_port, mode::idle, true},
    {"a co-tenant of the peer's host, once the limit counted from the peer host's first packet has passed",
     nullptr,
     "10.99.0.5:5000",
     "127.0.0.2",
     {wait(30s), run(nat_public, peer_ssrc, 1, 1), wait(21s), run("127.0.0.2:6002", new_ssrc, 1, 30)},
     verdict::stranger,
     reason::not_signalled_host,
     mode::idle},
    {"a refresh opens nothing",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(1s), media_start(peer), run(peer_port, new_ssrc, 1, 10)},
     verdict::stranger,
     reason::another_ssrc,
     mode::idle},
    {"the answer after early media opens the window, which stays open 3.5 s on",
     &xqmedia::rule_policy::on_answer,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), answer, wait(3500ms), run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"the early source sent nothing after the answer: the answered media from another port take the address at once",
     &xqmedia::rule_policy::stopped_at_answer,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), answer, run(peer_port, new_ssrc, 1, 10)},
     verdict::switched,
     reason::peer_host_port,
     mode::idle},
    {"the early source went on after the answer: the answered media from another port wait until it is quiet",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), answer, run(peer, peer_ssrc, 11, 1), run(peer_port, new_ssrc, 1, 10)},
     verdict::stranger,
     reason::none,
     mode::window_open},
    {"another port's fast run just after the answer does not take the early source for stopped between its packets",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), answer, run(peer_port, new_ssrc, 1, 10, 1ms)},
     verdict::stranger,
     reason::none,
     mode::window_open},
    {"the window closes at its limit",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 1), wait(21s), run(peer_port, new_ssrc, 1, 10)},
     verdict::stranger,
     reason::another_ssrc,
     mode::idle},
    {"a rebinding without an outage: the very next number, at once",
     &xqmedia::rule_policy::ssrc_rule,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), run(stranger_port, peer_ssrc, 11, 10)},
     verdict::switched,
     reason::next_number,
     mode::idle},
    {"a move that the answer after early media overtook: its next numbers still take the address at once",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), run(peer_port, peer_ssrc, 11, 1), answer, run(peer_port, peer_ssrc, 12, 9)},
     verdict::switched,
     reason::next_number,
     mode::idle},
    {"the peer's SSRC from a host that signalling never named, after an outage",
     &xqmedia::rule_policy::ssrc_rule,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(2s), run(stranger_port, peer_ssrc, 100, 10)},
     verdict::switched,
     reason::same_ssrc,
     mode::idle},
    {"the peer's SSRC beyond the gap",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), wait(2s), run(stranger_port, peer_ssrc, 400, 10)},
     verdict::stranger,
     reason::numbers_break,
     mode::idle},
    {"a NAT'd peer behind a proxy is learnt as a steady sender",
     &xqmedia::rule_policy::window,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 10)},
     verdict::switched,
     reason::steady_sender,
     mode::learnt_from_anyone},
    {"a fresh-port flood does not evict the NAT'd peer's first packet", &xqmedia::rule_policy::host_places,
     "10.9.9.9:5000", nullptr, flood_around(peer_port, 10, 5), verdict::switched, reason::steady_sender,
     mode::learnt_from_anyone},
    // No usable host: the description is private and a proxy carried it.
    {"no usable host: the window closes at the first run accepted, and another port of that host takes nothing",
     &xqmedia::rule_policy::standing,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), wait(1s), run("127.0.0.1:6002", new_ssrc, 1, 30)},
     verdict::stranger,
     reason::another_ssrc,
     mode::learnt_from_anyone},
    {"no usable host, and nothing sent within the window's limit: a steady run then takes nothing",
     nullptr,
     "10.9.9.9:5000",
     nullptr,
     {wait(21s), run(peer_port, peer_ssrc, 1, 30)},
     verdict::stranger,
     reason::not_signalled_host,
     mode::idle},
    {"no usable host: the learnt peer's standing lapses no more once the window's limit has passed",
     nullptr,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), wait(21s), run(stranger, stranger_ssrc, 1, 30)},
     verdict::stranger,
     reason::another_ssrc,
     mode::learnt_from_anyone},
    {"a learnt peer's standing survives our hold and resume: its pause lets no stranger's fresh runs in",
     &xqmedia::rule_policy::standing, "10.9.9.9:5000", nullptr,
     joined({{run(peer_port, peer_ssrc, 1, 20), media_start("10.9.9.9:5000", 0, false), media_start("10.9.9.9:5000"),
              wait(1000ms)},
             fresh_runs}),
     verdict::stranger, reason::another_ssrc, mode::window_on_learnt},
    {"a learnt peer's standing survives its own hold with sendonly: its run after the resume, then a pause, lets no "
     "stranger's fresh runs in",
     &xqmedia::rule_policy::standing, "10.9.9.9:5000", nullptr,
     joined({{run(peer_port, peer_ssrc, 1, 20), media_start("10.9.9.9:5000", 0, true, false),
              media_start("10.9.9.9:5000")},
             its_run_then_a_pause}),
     verdict::stranger, reason::another_ssrc, mode::learnt_from_anyone},
    {"and its own hold with a=inactive, whose stream is gone until the resume", &xqmedia::rule_policy::standing,
     "10.9.9.9:5000", nullptr,
     joined({{run(peer_port, peer_ssrc, 1, 20), detach, media_start("10.9.9.9:5000")}, its_run_then_a_pause}),
     verdict::stranger, reason::another_ssrc, mode::learnt_from_anyone},
    {"a learnt peer's own run closes the window that an event opened",
     &xqmedia::rule_policy::standing,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), answer, run(peer_port, peer_ssrc, 21, 10)},
     verdict::expected,
     reason::none,
     mode::learnt_from_anyone},
    {"a learnt peer's standing survives a new place that still gives no usable host",
     &xqmedia::rule_policy::standing,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), media_start("10.9.9.9:5010"), wait(1000ms),
      run(stranger, stranger_ssrc, 1, 12, 10ms)},
     verdict::stranger,
     reason::another_ssrc,
     mode::window_on_learnt},
    {"a learnt peer's standing does not lapse while the call is on hold, however long it is silent",
     nullptr,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), media_start("10.9.9.9:5000", 0, false), wait(5s),
      run(stranger, stranger_ssrc, 1, 30)},
     verdict::stranger,
     reason::another_ssrc,
     mode::learnt_from_anyone},
    {"nor while the stream is gone on hold with a=inactive",
     nullptr,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), detach, wait(5s), run(stranger, stranger_ssrc, 1, 30)},
     verdict::stranger,
     reason::another_ssrc,
     mode::learnt_from_anyone},
    {"a learnt peer's silence counts from the resume: its media may come a moment after it",
     nullptr,
     "10.9.9.9:5000",
     nullptr,
     {run(peer_port, peer_ssrc, 1, 20), media_start("10.9.9.9:5000", 0, false), wait(5s), media_start("10.9.9.9:5000"),
      run(stranger, stranger_ssrc, 1, 20, 10ms)},
     verdict::stranger,
     reason::another_ssrc,
     mode::window_on_learnt},
    {"a stranger learnt first loses to the peer's steady run once it has been silent for long",
     &xqmedia::rule_policy::standing, "10.9.9.9:5000", nullptr, a_quiet_stranger_then_the_peer, verdict::switched,
     reason::steady_sender, mode::learnt_from_anyone},
    {"where the peer only ever sends, as an announcement, its call is not on hold: a stranger learnt first loses to it",
     &xqmedia::rule_policy::standing, "10.9.9.9:5000", nullptr, a_quiet_stranger_then_the_peer, verdict::switched,
     reason::steady_sender, mode::learnt_from_anyone, false, false, true},
    {"a stranger learnt first that had our media loses to the peer's steady run: a new SSRC",
     &xqmedia::rule_policy::took_back,
     "10.9.9.9:5000",
     nullptr,
     {run(stranger, stranger_ssrc, 1, 20), our_media_sent, wait(4s), run(peer_port, peer_ssrc, 1, 10)},
     verdict::switched,
     reason::steady_sender,
     mode::learnt_from_anyone,
     true},
    {"the RTCP of the RTP in use moves the RTCP port on RTP's host",
     nullptr,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), report("127.0.0.1:7777", peer_ssrc, 3)},
     verdict::switched,
     reason::none,
     mode::idle},
    {"RTCP with RTP's SSRC from another host moves nothing",
     &xqmedia::rule_policy::rtcp_follows_rtp,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), report("127.0.0.3:7777", peer_ssrc, 3)},
     verdict::stranger,
     reason::not_signalled_host,
     mode::idle},
    {"RTCP from the RTCP address in use with another sender SSRC is not the peer's",
     &xqmedia::rule_policy::rtcp_follows_rtp,
     peer,
     "127.0.0.1",
     {run(peer, peer_ssrc, 1, 10), report("127.0.0.1:5001", new_ssrc)},
     verdict::stranger,
     reason::another_ssrc,
     mode::idle},
};

xqmedia::signalled_peer described(const char *text, std::uint32_t keys = 0, bool sending = true, bool receiving = true)
{
    // RTCP is taken to be on the port after RTP's, as for a description without a=rtcp.
    const xq_sockaddr rtp = to_sockaddr(text);
    // Judged from the address alone, with nothing said of our own networks. A row whose private
    // address lies on one of them sets `direct` itself later.
    const bool direct = xqmedia::could_reach_directly(rtp, {});
    return {rtp, xqmedia::next_port(rtp), keys, direct, sending, receiving, direct};
}

/// Plays a row's script, and says how its last input came out, or why not.
/// As an SRTP transport's packets go: judged, proven genuine where they would count, then judged again and applied.
xqmedia::remote_peer::source_verdict admitted(xqmedia::remote_peer &tested, bool rtcp, const xq_sockaddr &source,
                                              const packet &bytes, bool *took_back)
{
    // Finds every packet genuine, so the proof refuses none and a row must come out just as it
    // does without one.
    const auto genuine = [](void *, xq::bytes) { return xqmedia_rx_proof::genuine; };
    const auto admission = tested.admit(rtcp, source, bytes, xqmedia::any_payload_type(), false, genuine, nullptr,
                                        "test", [] { return 0; });
    *took_back = admission.took_back;
    return admission.verdict;
}

// Gives an assertion result instead of failing by itself, as one test needs rows to hold and
// another needs them not to. Each call makes its own clock and rule, so no row depends on those
// before it.
testing::AssertionResult plays_as_expected(const row &each, const xqmedia::rule_policy &policy,
                                           bool through_admit = false)
{
    // Made before the rule, so that the times the rule notes from its first call on are steered
    // ones.
    steered_clock clock;
    xqmedia::remote_peer tested{policy};
    // Told before the description is taken, since a private address may count differently when it
    // is also the carrier. Port 0 is given because only the host is known.
    tested.carried_by(each.carrier ? std::optional{address(each.carrier, 0)} : std::nullopt);
    // The first description has keys 0 and a peer that sends, so later media starts are judged
    // against that.
    xqmedia::signalled_peer description = described(each.described, 0, true, !each.peer_only_sends);
    // Only added, never taken away: an address that could reach us stays direct whatever the row
    // says. Later media starts in the script do not get this.
    description.direct = description.direct || each.on_our_network;
    tested.take_signalled(description);
    verdict last = verdict::stranger;
    bool took_back = false;
    for (const input &step : each.script) {
        switch (step.what) {
        case input::wait:
            clock.advance(step.duration);
            break;
        case input::sent:
            // Names no address: the rule counts it for the one it uses at this moment.
            tested.note_sent();
            break;
        case input::rtcp_sent:
            // Goes to the RTCP address in use now, which after a switch is no longer the signalled
            // one. Since no RTP is noted, the row can tell our reports from our media.
            tested.note_rtcp_sent(tested.rtcp);
            break;
        case input::media_start:
            tested.take_signalled(described(step.described, step.keys, step.sending, step.receiving));
            break;
        case input::detach:
            tested.detached();
            break;
        case input::answer:
            tested.answered(std::nullopt);
            break;
        case input::rtp:
        case input::rtcp:
            for (std::uint16_t i = 0; i < step.count; ++i) {
                // The first packet of a run arrives at the current time, without a delay of its
                // own.
                if (i > 0)
                    clock.advance(step.spacing);
                // The sum is an int, and the cast wraps it as sequence numbers do: 65535 is
                // followed by 0.
                const auto seq = static_cast<std::uint16_t>(step.first + i);
                // follow_rtcp() does not report this, so without the reset a report would show
                // what an earlier RTP packet left.
                took_back = false;
                if (step.what == input::rtp) {
                    // 160 bytes are 20 ms of PCMU, and the timestamp follows the number, not the
                    // clock: number 11 has 1760 even in a run sent at 10 ms or 1 ms.
                    const packet bytes =
                        rtp_packet({.pt = 0, .seq = seq, .ts = seq * 160u, .ssrc = step.ssrc}, packet(160, 0xff));
                    last = through_admit ? admitted(tested, false, to_sockaddr(step.from), bytes, &took_back)
                                         : tested.follow_rtp(to_sockaddr(step.from), bytes, xqmedia::any_payload_type(),
                                                             "test", &took_back);
                } else {
                    packet bytes(8);
                    // The smallest receiver report: version 2 with no report blocks, type 201, a
                    // length of 1 for the word after the first, and the sender's SSRC. That makes
                    // the 8 bytes.
                    xq::byte_writer{bytes}.u8(0x80).u8(201).be16(1).be32(step.ssrc);
                    last = through_admit ? admitted(tested, true, to_sockaddr(step.from), bytes, &took_back)
                                         : tested.follow_rtcp(to_sockaddr(step.from), bytes, "test");
                }
            }
            // Puts the next step one spacing later, so that a run from 1 to 10 followed by one
            // from 11 reads as a single stream without a gap.
            clock.advance(step.spacing);
            break;
        }
    }
    // All four are compared together, so one difference is enough to fail a row, or to show that a
    // mechanism matters.
    const auto result = std::tuple{last, tested.last_reason, tested.current_mode(), took_back};
    const auto expected = std::tuple{each.expected, each.why, each.next, each.took_back};
    if (result == expected)
        return testing::AssertionSuccess();
    // The enumerations are printed as their numbers, in the order in which they are declared.
    return testing::AssertionFailure() << each.name << ": verdict " << static_cast<int>(last) << ", reason "
                                       << static_cast<int>(tested.last_reason) << ", mode "
                                       << static_cast<int>(tested.current_mode()) << ", took back " << took_back;
}

TEST(RemotePeerRule, GoesFromStateToStateAsTheTableSays)
{
    // A policy made from {} has every mechanism on. EXPECT lets the remaining rows run after a
    // failure.
    for (const row &each : rows)
        EXPECT_TRUE(plays_as_expected(each, {}));
}

// Under SRTP each packet that would count is proven before it is applied: the table comes out the same.
TEST(RemotePeerRule, GoesFromStateToStateAsTheTableSaysThroughTheProvenPath)
{
    for (const row &each : rows)
        EXPECT_TRUE(plays_as_expected(each, {}, true));
}

// Without any one mechanism, every row that names it comes out otherwise.
TEST(RemotePeerRule, NeedsEachOfItsMechanisms)
{
    // Names for the messages, with the switches to turn off. A mechanism added to the rule needs
    // an entry here as well as a row that names it, as the loop below knows only these.
    const std::pair<const char *, mechanism> mechanisms[] = {
        {"win-back", &xqmedia::rule_policy::win_back},
        {"head start", &xqmedia::rule_policy::head_start},
        {"window", &xqmedia::rule_policy::window},
        {"window at a new place", &xqmedia::rule_policy::on_new_place},
        {"window at a new key", &xqmedia::rule_policy::on_new_key},
        {"window when the stream leaves hold", &xqmedia::rule_policy::on_leaving_hold},
        {"window at the answer", &xqmedia::rule_policy::on_answer},
        {"the peer's hosts", &xqmedia::rule_policy::peer_hosts},
        {"the table's places", &xqmedia::rule_policy::host_places},
        {"the SSRC and gap rule", &xqmedia::rule_policy::ssrc_rule},
        {"the SSRC change after a take-back", &xqmedia::rule_policy::took_back},
        {"RTCP following RTP", &xqmedia::rule_policy::rtcp_follows_rtp},
        {"a learnt peer's standing", &xqmedia::rule_policy::standing},
        {"the early source stopped at the answer", &xqmedia::rule_policy::stopped_at_answer},
    };
    for (const auto &[name, member] : mechanisms) {
        // Made anew for each mechanism, so that one switch alone is off.
        xqmedia::rule_policy policy;
        policy.*member = false;
        std::size_t named = 0;
        for (const row &each : rows) {
            // Rows that name no mechanism hold a null member pointer, which equals none of the
            // entries, so they are passed over.
            if (each.shown != member)
                continue;
            ++named;
            EXPECT_FALSE(plays_as_expected(each, policy)) << each.name << ": holds without " << name;
        }
        // Without this, a mechanism that no row names would pass unnoticed, as the loop would have
        // nothing to check.
        EXPECT_GT(named, 0u) << "no row shows " << name;
    }
}

// A dual-stack socket gives the signalled address's packets as IPv4-mapped: they win it back all the same, RTCP goes
// where a=rtcp says, and a stream made again on that address in either form starts nothing afresh.
TEST(RemotePeerRule, TakesAnIpv4MappedSourceForTheSignalledAddress)
{
    steered_clock clock;
    const xq_sockaddr signalled = address("127.0.0.1", 5000);
    // Port 5009 rather than the 5001 next to RTP, so that the check below can tell the signalled
    // RTCP address from a derived one.
    const xq_sockaddr signalled_rtcp = address("127.0.0.1", 5009);
    const xq_sockaddr mapped = address("::ffff:127.0.0.1", 5000);
    xqmedia::remote_peer tested;
    tested.carried_by(address("127.0.0.1", 0));
    tested.take_signalled({signalled, signalled_rtcp, 0, true, true, true, true});
    // Sends a run at 20 ms and gives the verdict on its last packet, as the table does. A count of
    // 0 would give `stranger`.
    const auto follow = [&](const char *from, std::uint32_t ssrc, std::uint16_t first, std::uint16_t count) {
        verdict last = verdict::stranger;
        for (std::uint16_t seq = first; seq < first + count; ++seq, clock.advance(20ms))
            last = tested.follow_rtp(to_sockaddr(from), rtp_packet({.seq = seq, .ssrc = ssrc}, packet(160, 0xff)),
                                     xqmedia::any_payload_type(), "test");
        return last;
    };
    // Lets the peer's hosts be silent for long enough that a steady sender from any host may be
    // learnt.
    clock.advance(xqmedia::fallback_time);
    // The switch itself comes earlier in the run: in the table the 26th packet makes it, so the
    // 30th already comes from the address in use. Nothing below would mean anything without it,
    // hence ASSERT.
    ASSERT_EQ(follow(stranger, stranger_ssrc, 1, 30), verdict::expected) << "the stranger is learnt";
    // The tenth packet makes the switch. The SSRC is new and the source is in mapped form, so the
    // address must have been recognised as the signalled one.
    EXPECT_EQ(follow("::ffff:127.0.0.1:5000", peer_ssrc, 1, 10), verdict::switched);
    EXPECT_EQ(tested.last_reason, reason::won_back);
    EXPECT_EQ(tested.rtcp, signalled_rtcp);

    // In mapped form first, then as plain IPv4. The second pass starts from what the first one
    // left.
    for (const xq_sockaddr &again : {mapped, signalled}) {
        tested.attach(xqmedia::signalled_peer::at(again, signalled_rtcp));
        EXPECT_EQ(tested.current_mode(), mode::pinned) << "started afresh";
        // Ten packets went before, so 11 is the next number; the second pass sends it again. One
        // packet is enough here, for a rule started afresh would not be in this mode nor have this
        // source in use.
        EXPECT_EQ(follow("::ffff:127.0.0.1:5000", peer_ssrc, 11, 1), verdict::expected);
    }
}

TEST(RemotePeerRule, TellsPrivateBlocksAndMappedAddresses)
{
    EXPECT_TRUE(xqmedia::same_private_block(address("10.1.2.3", 0), address("10.200.0.1", 0)));
    // Both are private, but being private is not enough: the block must be the same.
    EXPECT_FALSE(xqmedia::same_private_block(address("10.1.2.3", 0), address("192.168.0.1", 0)));
    // Loopback addresses share a network and still count as no private block.
    EXPECT_FALSE(xqmedia::same_private_block(address("127.0.0.1", 0), address("127.0.0.2", 0)));
    EXPECT_TRUE(xqmedia::same_private_block(address("::ffff:192.168.1.2", 0), address("192.168.7.7", 0)));
    EXPECT_EQ(xqmedia::unmapped(address("::ffff:127.0.0.1", 5000)), address("127.0.0.1", 5000));
    // An IPv6 address that maps no IPv4 one comes back unchanged, port included.
    EXPECT_EQ(xqmedia::unmapped(address("::1", 5000)), address("::1", 5000));
}

} // namespace
