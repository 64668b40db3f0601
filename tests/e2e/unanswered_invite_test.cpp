// An INVITE scan leaves calls behind that are never answered, acknowledged or cancelled. They must not keep the phone
// busy for the callers who come after.

#include <app/tests/support/phone.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>

#include <set>

namespace {

using namespace xq::test;
using namespace std::chrono_literals;

/// As a scanner sends it: without a body, and never followed by anything.
sip_request invite(const std::string &name, const udp_peer &from, const std::string &extra = {})
{
    return {.method = "INVITE",
            .branch = "z9hG4bK" + name,
            .from = "<sip:" + name + "@127.0.0.1>;tag=" + name,
            .call_id = name,
            .extra = "Contact: <sip:" + name + "@127.0.0.1:" + std::to_string(from.port()) + ">\r\n" + extra};
}

/// The next response to that call with a code above the given one; none when nothing more comes.
std::optional<std::string> response(udp_peer &socket, const std::string &call_id, int above = 100)
{
    while (const std::optional<std::string> message = socket.receive())
        if (header(*message, "Call-ID") == call_id && status_code(*message) > above)
            return message;
    return {};
}

TEST(UnansweredInvite, OneThatExpiresGivesWayToARealCaller)
{
    phone victim{{}};
    udp_peer scanner, caller;
    const auto sent = std::chrono::steady_clock::now();
    const std::string scans[] = {"scan0", "scan1", "scan2", "scan3"};
    for (const std::string &scan : scans)
        scanner.send(loopback(5060), invite(scan, scanner, scan == scans[0] ? "Expires: 5\r\n" : "").text());

    // Each has a call once it has its 100.
    std::set<std::string> trying;
    while (trying.size() < std::size(scans)) {
        const std::optional<std::string> message = scanner.receive();
        ASSERT_TRUE(message) << trying.size() << " of the scanner's INVITEs have become calls";
        if (status_code(*message) == 100)
            trying.insert(header(*message, "Call-ID"));
    }
    caller.send(loopback(5060), invite("early", caller).text());
    const std::optional<std::string> busy = response(caller, "early");
    ASSERT_TRUE(busy);
    EXPECT_EQ(status_code(*busy), 486);

    const std::optional<std::string> expired = response(scanner, scans[0]);
    const auto elapsed = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(start_line(expired.value_or("")), "SIP/2.0 487 Request Terminated");
    // The phone's timers keep milliseconds, and may round a 5 s one down by less than one.
    EXPECT_GE(elapsed, 5s - 1ms);
    EXPECT_LT(elapsed, 7s);

    caller.send(loopback(5060), invite("real", caller).text());
    const std::optional<std::string> taken = response(caller, "real", 0);
    EXPECT_EQ(start_line(taken.value_or("")), "SIP/2.0 100 Trying");

    ASSERT_SHOWS(victim, "(Call-ID scan0): the INVITE has expired after 5 s unanswered, ending it with 487");
    ASSERT_SHOWS(victim, "is DISCONNECTED [reason=487 (Request Terminated)]");
    ASSERT_SHOWS(victim, "From: <sip:real@127.0.0.1>");
}

} // namespace
