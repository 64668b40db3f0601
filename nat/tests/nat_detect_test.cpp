/*
 * Runs NAT type detection against a local coturn, a silent port, NATs in a network lab and a
 * scripted UDP peer, and checks the type name and status that come back. Each test starts a
 * detection whose callback appends to a list, steers the clock by hand, then compares the whole
 * list, so a second report fails just as a wrong one does. Where a server really answers, the
 * clock stands still while packets travel, since moving it could time out a test whose answer is
 * on its way.
 */
#include <nat/tests/nat_fixture.hpp>

#include <tests/support/coturn.hpp>
#include <tests/support/network_lab.hpp>
#include <xqnath/stun/nat_detect.hpp>

namespace xq::test {
namespace {

class NatDetection : public nat_test {
protected:
    /// The type's name and the status.
    using outcomes = std::vector<std::pair<std::string, xq_status>>;

    void start(const xq_sockaddr &server)
    {
        const auto note = [](void *to, const xq_nat_detect_result &result) {
            static_cast<outcomes *>(to)->emplace_back(result.nat_type_name, result.status);
        };
        ASSERT_OK(xq_stun_detect_nat_type(server, config, &results, note, &detection));
    }

    /// Lets the server answer the tests that it can in real time, and hurries the others to their time-outs.
    void expect_type(const char *name, std::size_t answered_of_first_three)
    {
        pass(100ms);
        // With no answers expected this holds at once, and the steps below bring on the time-outs.
        ASSERT_TRUE(poll_until([&] { return log.count(", status=0") == answered_of_first_three; }));
        ASSERT_TRUE(pass_until([&] { return !results.empty() || log.contains("Performing Test IB"); }));
        ASSERT_TRUE(poll_until([&] { return !results.empty() || log.contains("Completed Test IB"); }));
        pass(20s);
        EXPECT_EQ(results, (outcomes{{name, XQ_SUCCESS}}));
    }

    log_capture log;
    xq_stun_nat_detection *detection = nullptr;
    // Destroyed before the base destructor polls again, so a detection must have reported or been
    // cancelled by the end of the test.
    outcomes results;
};

TEST_F(NatDetection, WithoutANatItIsOpen)
{
    const coturn server;
    start(server.address());
    expect_type("Open", 3);
}

TEST_F(NatDetection, ASilentPortIsBlocked)
{
    start(loopback(9));
    expect_type("Blocked", 0);
}

TEST_F(NatDetection, OneThatIsCancelledNeverReports)
{
    // The later rounds move the clock on after the earlier cancellations, so a late report from an
    // earlier round would show up in the list.
    for (const auto running_time : {0ms, 60ms, 7950ms}) {
        start(loopback(9));
        pass(running_time);
        xq_stun_nat_detection_cancel(detection);
        EXPECT_EQ(xq_timer_heap_count(timers.get()), 0u);
    }
    EXPECT_EQ(results, outcomes{});
}

struct nat_case {
    nat_kind kind;
    const char *name;
    std::size_t answered;
};

class NatDetectionBehind : public NatDetection, public testing::WithParamInterface<nat_case> {};

TEST_P(NatDetectionBehind, ARealNatFindsItsType)
{
    if (!network_lab::available())
        GTEST_SKIP() << "needs network namespaces";
    network_lab lab;
    const lab_host &host = lab.add_host_behind(GetParam().kind);
    const coturn server{{.hosts = {network_lab::server_address, network_lab::alternate_server_address}}};

    // A socket stays in the network namespace that it was created in, so the server is made before
    // entering the host's network and the detection starts after.
    const auto visit = host.network.enter();
    start(server.address());
    expect_type(GetParam().name, GetParam().answered);
}

// A restricted cone passes the answer from another port but not from another address. The last two
// kinds both pass one answer, so it takes Test IB to tell them apart.
INSTANTIATE_TEST_SUITE_P(EachKind, NatDetectionBehind,
                         testing::Values(nat_case{nat_kind::full_cone, "Full Cone", 3},
                                         nat_case{nat_kind::restricted, "Restricted", 2},
                                         nat_case{nat_kind::port_restricted, "Port Restricted", 1},
                                         nat_case{nat_kind::symmetric, "Symmetric", 1}));

TEST_F(NatDetection, AServerThatCannotHelpEndsItWithTheReason)
{
    const xq_sockaddr ipv4 = address("192.0.2.1", 1);
    const xq_sockaddr ipv6 = address("2001:db8::1", 1);
    // Mapped address, changed address and expected status; an address without a family leaves its
    // attribute out of the response.
    const std::tuple<xq_sockaddr, xq_sockaddr, xq_status> cases[] = {
        {{}, ipv4, XQNATH_ESTUNNOMAPPEDADDR},
        {ipv4, {}, 370500},
        {ipv6, ipv4, XQNATH_ESTUNIPV6NOTSUPP},
        {ipv4, ipv6, XQNATH_ESTUNIPV6NOTSUPP},
        // Test IB cannot be sent.
        {ipv4, ipv4, xq_status_from_os(ENETUNREACH)},
    };
    for (const auto &[mapped, changed, expected] : cases) {
        udp_peer server;
        results.clear();
        start(server.address());
        stun_builder response = response_to(decoded(*server.receive()));
        if (mapped.family())
            response.address(XQ_STUN_ATTR_MAPPED_ADDRESS, mapped);
        if (changed.family())
            response.address(XQ_STUN_ATTR_CHANGED_ADDRESS, changed);
        server.send(server.source(), response.wire());

        pass(20s);
        EXPECT_EQ(results, (outcomes{{"ErrUnknown", expected}}));
    }
}

TEST_F(NatDetection, ReadErrorsEndItOnce)
{
    udp_peer server;
    start(server.address());
    ASSERT_TRUE(server.receive());
    // One byte more than the longest packet is a read error. The second datagram must not cause a
    // second report.
    for (int i = 0; i < 2; ++i)
        server.send(server.source(), std::string(XQ_STUN_MAX_PKT_LEN + 1, 'x'));
    pass(20s);
    EXPECT_EQ(results, (outcomes{{"ErrUnknown", XQ_OS_EMSGSIZE}}));
}

} // namespace
} // namespace xq::test
