/*
 * Checks the table of transports with its limits and published names, and then how a STUN server
 * is chosen and used. The transport tests need no more than loopback. Of the STUN tests, one
 * builds a network with a NAT and one needs a network without a default route, and both are
 * skipped where that cannot be had. The tests share the library's global state, so each must
 * destroy its instance before the next one starts.
 */
#include "reports.hpp"

#include <tests/support/coturn.hpp>
#include <tests/support/dnsmasq.hpp>
#include <tests/support/network_lab.hpp>
#include <xqsua/core/stun_server.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

xqsua_transport_info transport_info(xqsua_transport_id id)
{
    xqsua_transport_info info;
    EXPECT_OK(xqsua_transport_get_info(id, &info));
    return info;
}

TEST(Transports, FillTheirTable)
{
    user_agent agent;
    xqsua_transport_id id = XQSUA_INVALID_ID;
    xqsua_transport_info info;

    EXPECT_EQ(transport_info(1).type_name, "TCP");
    EXPECT_EQ(xqsua_transport_create(XQSIP_TRANSPORT_TLS, {}, &id), XQSIP_EUNSUPTRANSPORT);
    // The agent itself holds UDP port 5060, so this one cannot be bound.
    EXPECT_NE(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {.port = 5060}, &id), XQ_SUCCESS);
    EXPECT_NE(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {.bound_addr = "no such host"}, &id), XQ_SUCCESS);
    // One number lies below the table, one is the next free slot and one is past the end.
    for (const xqsua_transport_id unused : {-1, 2, 8})
        EXPECT_EQ(xqsua_transport_get_info(unused, &info), XQ_EINVAL);

    ASSERT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {.public_addr = "192.0.2.1"}, &id));
    info = transport_info(id);
    // The agent's own transports are 0 and 1. The failed attempts above have used up no slot.
    EXPECT_EQ(id, 2);
    EXPECT_EQ(info.local_name.host, "192.0.2.1");
    // No port was asked for, so the system picked one, and that one is published with the given
    // address.
    EXPECT_NE(info.local_name.port, 0);
    EXPECT_EQ(info.local_name.port, xq_sockaddr_get_port(info.local_addr));

    // The slots run from 0 to 7, so the ninth transport is refused.
    while (id < 7)
        ASSERT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {}, &id));
    EXPECT_EQ(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {}, &id), XQ_ETOOMANY);
}

TEST(Transports, ShareAPortBetweenFamiliesAndNameTheirLocalAccounts)
{
    user_agent agent{{.transport = {.port = 5060, .public_addr = "192.0.2.1"}}};
    ASSERT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP6, {.port = 5060, .public_addr = "::1"}, nullptr));
    ASSERT_OK(xqsua_transport_create(XQSIP_TRANSPORT_TCP6, {.port = 5060, .public_addr = "::1"}, nullptr));

    // The order is that of the transport numbers: UDP and TCP over IPv4 come from the agent, then
    // the two made above. UDP goes unnamed in the URI, and an IPv6 address stands in brackets.
    const char *const ids[] = {"<sip:192.0.2.1:5060>", "<sip:192.0.2.1:5060;transport=TCP>", "<sip:[::1]:5060>",
                               "<sip:[::1]:5060;transport=TCP>"};
    for (xqsua_transport_id transport = 0; transport < 4; ++transport) {
        xqsua_acc_id account = XQSUA_INVALID_ID;
        ASSERT_OK(xqsua_acc_add_local(transport, false, &account));
        EXPECT_EQ(account_info(account).uri.str(), ids[transport]);
    }

    xqsua_transport_info info;
    // Transport 2 exists but has no information to give, while 4 in the next line does not exist,
    // hence the different errors.
    EXPECT_EQ(xqsua_transport_get_info(2, &info), XQ_EINVALIDOP);
    EXPECT_EQ(xqsua_acc_add_local(4, false, nullptr), XQ_EINVAL);
}

TEST(Stun, ChoosesTheServerThatAnswersAndPublishesWhatItSees)
{
    if (!network_lab::available())
        GTEST_SKIP() << "no network namespaces here";
    network_lab lab;
    const lab_host &home = lab.add_host_behind(nat_kind::port_restricted);
    coturn server{{.hosts = {network_lab::server_address, network_lab::alternate_server_address}, .port = 3500}};
    // The STUN server is started before this and dnsmasq after it, so the names are resolved
    // inside the home network.
    const auto visit = home.network.enter();
    // The SRV record carries the port: the configuration names just example.test and still finds
    // the server on 3500.
    const dnsmasq dns{{dnsmasq::srv("_stun._udp.example.test", "stun.example.test", server.port()),
                       dnsmasq::host("stun.example.test", server.host())}};

    // The dead server is given up after eight seconds.
    steered_clock clock{steered_clock::running};
    // The entries fail in different ways before one works: the first cannot be parsed, the second
    // does not answer, and the third needs the lookup.
    const xqsua_config config{
        .nameservers = {dnsmasq::ip},
        .stun_servers = {"a:b:c", "198.51.100.1:9", "example.test"},
        .stun_ignore_failure = false,
    };
    const log_capture log;
    const xqsua_logging_config logging = captured_logging();
    ASSERT_OK(xqsua_create());
    // It stands before xqsua_init, so that a failed assertion there still destroys the library.
    const xq::scope_exit destroy{[] { xqsua_destroy2(XQSUA_DESTROY_NO_NETWORK); }};
    ASSERT_OK(xqsua_init(&config, &logging, nullptr));
    // The clock is hurried through the wait for the dead server and left alone once the third is
    // tried, as the real server needs real time to answer.
    ASSERT_TRUE(wait_until([&] {
        if (log.contains("Trying STUN server example.test (3 of 3).."))
            return true;
        clock.advance(20ms);
        return false;
    }));

    ASSERT_OK(xqsua_transport_create(XQSIP_TRANSPORT_UDP, {.port = 5060}, nullptr));
    EXPECT_TRUE(log.contains("Invalid STUN server entry a:b:c"));
    EXPECT_EQ(xqsua::stun_server(), server.address());
    EXPECT_EQ(transport_info(0).local_name.host, home.public_address);

    const xq::owned_pool pool{xqsua_pool_create("test", 1000, 1000)};
    for (const xqsua_stun_use use : {XQSUA_STUN_USE_DEFAULT, XQSUA_STUN_USE_DISABLED}) {
        xqsua_acc_config account = account_config("sip:alice@example.test");
        account.sip_stun_use = use;
        xqsua_acc_id id = XQSUA_INVALID_ID;
        xqsua_local_addr local;
        ASSERT_OK(xqsua_acc_add(account, false, &id));
        ASSERT_OK(xqsua_acc_get_uac_addr(id, pool.get(), "sip:198.51.100.1", &local));
        // The account that does without STUN gives its private address, although the transport has
        // published the public one.
        EXPECT_EQ(local.address.host, use == XQSUA_STUN_USE_DEFAULT ? home.public_address : home.address);
    }
}

TEST(Stun, SkipsEachUnreachableServerOnceAndDetectsTheNat)
{
    if (!isolated())
        GTEST_SKIP() << "needs a network without a default route";
    coturn server;
    user_agent_options options = reporting(1);
    // Without a default route, sending to the first address fails at once, and the second is
    // taken.
    options.config.stun_servers = {"192.0.2.1", "127.0.0.1"};
    user_agent agent{options};

    EXPECT_EQ(agent.log.count("Error starting STUN socket for 192.0.2.1"), 1u);
    EXPECT_EQ(xqsua::stun_server(), server.address());
    // Over loopback no translator lies between the agent and the server, hence Open.
    EXPECT_TRUE(agent.run_until([] { return reports.count("nat Open") == 1; }));
}

TEST(Stun, GoesOnWithoutAServer)
{
    user_agent agent{{.config = {.stun_host = "a:b:c"}}};
    // The failure is ignored by default, so the agent starts, but a detection then has no server
    // to ask.
    EXPECT_TRUE(agent.log.contains("Ignoring STUN resolution failure (by setting)"));
    EXPECT_EQ(xqsua_detect_nat_type(), XQNATH_ESTUNINSERVER);
}

TEST(Stun, DestroyingAbandonsADetection)
{
    coturn server;
    // Without workers nothing handles the server's answers, so the detection is still open when
    // the agent is destroyed, and its callback must not come.
    user_agent_options options = reporting(0);
    options.config.stun_servers = {"127.0.0.1"};
    user_agent agent{options};

    agent.destroy();
    EXPECT_EQ(reports.take(), lines{});
}

} // namespace
