/*
 * Tests looking up SRV records and the addresses of their targets through the asynchronous
 * resolver. Some tests ask a dnsmasq on a local port, the others script the answers of the
 * fixture's own server. start() adds a resolution whose address is the callback token, on_done
 * fills it in, and finish() polls the sockets until that has happened. A lookup that the cache can
 * answer has already run its callback when start() returns, so such results are checked without
 * polling.
 */
#include <xqlib-util/dns/srv_resolver.hpp>

#include <tests/support/dnsmasq.hpp>
#include <util/tests/dns_fixture.hpp>

#include <atomic>
#include <deque>
#include <thread>

namespace {

using namespace std::literals;
using namespace xq::test::dns_wire;
using xq::test::dnsmasq;

constexpr std::uint16_t dnsmasq_port = 5354;

/// One job and what became of it. Like its real users, it releases the job's pool in the callback.
struct resolution {
    xq::owned_pool pool;
    xq_dns_srv_async_query *job = nullptr;
    xq_status status = XQ_EPENDING;
    /// Each as "name(alias):port address...".
    std::vector<std::string> servers;
    std::atomic<int> calls = 0;

    static void on_done(void *token, xq_status status, const xq_dns_srv_record *result)
    {
        auto &self = *static_cast<resolution *>(token);
        // The pool goes before the result is read, which holds the resolver to passing a record
        // that does not live in the job's pool.
        self.pool.reset();
        self.status = status;
        if (result)
            for (const xq_dns_srv_entry &entry : result->entries)
                self.servers.push_back(describe(entry));
        // Counted last, so that whoever sees calls above zero also finds status and servers filled
        // in.
        ++self.calls;
    }

    static std::string describe(const xq_dns_srv_entry &entry)
    {
        std::string text{entry.server.name().view()};
        if (!entry.server.alias().empty())
            text.append("(").append(entry.server.alias().view()).append(")");
        text += ':' + std::to_string(entry.port);
        for (const xq_in_addr address : entry.server.addresses)
            text.append(" ").append(xq_inet_ntoa(address));
        return text;
    }
};

using servers = std::vector<std::string>;

struct SrvResolution : xq::test::dns_fixture {
    // A deque, because emplace_back leaves references to earlier elements valid; a vector could
    // move a resolution while its job still holds the address as token.
    std::deque<resolution> resolutions;

    resolution &start(xq_str domain, unsigned options = 0, xq_str service = "_sip._udp")
    {
        resolution &added = resolutions.emplace_back();
        added.pool.reset(xq_pool_create(stack.factory(), "job", 4000, 4000));
        // 5060 is the port a fallback result carries, as it has no SRV record to take one from.
        EXPECT_OK(xq_dns_srv_resolve(domain, service, 5060, added.pool.get(), resolver, options, &added,
                                     resolution::on_done, &added.job));
        return added;
    }

    resolution &finish(resolution &started)
    {
        // The comma expression polls once and then yields false, so a round without a callback
        // drives the sockets before the next check.
        EXPECT_TRUE(xq::test::wait_until([&] { return started.calls > 0 || (poll_sockets(), false); }));
        return started;
    }
};

TEST_F(SrvResolution, DnsmasqTargetsComeByPriorityWithTheirAdditionalAddresses)
{
    // Listed with priorities 20, 10 and 30, so the expected order a, b, c has to come from
    // sorting.
    const dnsmasq dns{{
                          dnsmasq::srv("_sip._udp.example.test", "b.example.test", 5062, 20),
                          dnsmasq::srv("_sip._udp.example.test", "a.example.test", 5061, 10),
                          dnsmasq::srv("_sip._udp.example.test", "c.example.test", 5063, 30),
                          dnsmasq::host("a.example.test", "10.0.0.1"),
                          dnsmasq::host("b.example.test", "10.0.0.2"),
                          dnsmasq::host("c.example.test", "10.0.0.3"),
                      },
                      dnsmasq_port};
    use_servers({dnsmasq_port});

    EXPECT_EQ(
        finish(start("example.test")).servers,
        (servers{"a.example.test:5061 10.0.0.1", "b.example.test:5062 10.0.0.2", "c.example.test:5063 10.0.0.3"}));
    // One query is enough when the SRV response brings the addresses along; a second would mean
    // they were asked for again.
    EXPECT_EQ(log.count("Transmitting"), 1u);
}

TEST_F(SrvResolution, DnsmasqCnameChainIsFollowedAndARepeatComesFromTheCache)
{
    // gone.example.test has no host entry, so it must be missing from the result.
    const dnsmasq dns{{
                          dnsmasq::srv("_sip._udp.example.test", "sip.example.test", 5070),
                          dnsmasq::srv("_sip._udp.example.test", "gone.example.test", 5071),
                          dnsmasq::cname("sip.example.test", "middle.example.test"),
                          dnsmasq::cname("middle.example.test", "real.example.test"),
                          dnsmasq::host("real.example.test", "10.0.0.9"),
                      },
                      dnsmasq_port};
    use_servers({dnsmasq_port});
    // The alias is the first step of the chain, middle, while the address belongs to its end,
    // real.
    const servers expected{"sip.example.test(middle.example.test):5070 10.0.0.9"};
    EXPECT_EQ(finish(start("example.test")).servers, expected);

    log.clear();
    // The trailing dot in the service must not keep the lookup from finding the cached records.
    const resolution &repeat = start("example.test", 0, "_sip._udp.");
    EXPECT_EQ(repeat.servers, expected);
    EXPECT_EQ(repeat.calls, 1);
    // The callback ran inside the call, so there is no job left to cancel.
    EXPECT_EQ(repeat.job, nullptr);
    EXPECT_EQ(log.count("from cache, ttl=60"), 3u);
    EXPECT_FALSE(log.contains("Transmitting"));
}

TEST_F(SrvResolution, DnsmasqNameErrorFallsBackToTheDomainOnlyWhenAsked)
{
    const dnsmasq dns{{dnsmasq::host("example.test", "10.0.0.5")}, dnsmasq_port};
    use_servers({dnsmasq_port});

    EXPECT_EQ(finish(start("example.test")).status, XQLIB_UTIL_EDNS_NXDOMAIN);
    for (const unsigned option : {XQ_DNS_SRV_FALLBACK_A, XQ_DNS_SRV_FALLBACK_AAAA})
        EXPECT_EQ(finish(start("example.test", option)).servers, servers{"example.test:5060 10.0.0.5"});
    EXPECT_EQ(finish(start("nowhere.test", XQ_DNS_SRV_FALLBACK_A)).status, XQLIB_UTIL_EDNS_NXDOMAIN);
}

TEST_F(SrvResolution, EqualPrioritiesAreDrawnByWeight)
{
    start("example.test");
    // The arguments are priority, weight, port and target. The targets are written as addresses,
    // so this one answer completes the lookup.
    answer({srv(20, 500, 3, "10.0.0.3"), srv(10, 0, 1, "10.0.0.1"), srv(10, 100, 2, "10.0.0.2")});

    const std::string light = "10.0.0.1:1 10.0.0.1", heavy = "10.0.0.2:2 10.0.0.2", last = "10.0.0.3:3 10.0.0.3";
    // The weights at priority 10 add up to 100, and the outcomes fit a draw taken modulo 101 and
    // held against the running sums 0 and 100: 0 picks light, 1 and 100 pick heavy, 101 wraps to 0
    // and picks light again. Weight 500 has no say, being at priority 20.
    const std::pair<int, servers> order_for_draw[] = {
        {0, {light, heavy, last}},
        {1, {heavy, light, last}},
        {100, {heavy, light, last}},
        {101, {light, heavy, last}},
    };
    for (const auto &[draw, order] : order_for_draw) {
        random.set({draw});
        // Served from the cache, so only the draw differs between rounds.
        EXPECT_EQ(start("example.test").servers, order) << draw;
    }
}

TEST_F(SrvResolution, KeepsTheFirstEightUsableAnswers)
{
    const std::string label(50, 'x');
    // Neither of these counts towards the eight: an A record, and a target of 3 * 50 + 2 = 152
    // characters. Of the nine good answers that follow, port 9 is the one cut.
    std::vector answers{a(asked, 1), srv(0, 0, 1, label + '.' + label + '.' + label)};
    for (unsigned port = 1; port <= 9; ++port)
        answers.push_back(srv(port, 0, port, "10.0.0.1"));

    const resolution &many = start("example.test");
    answer(answers);
    ASSERT_EQ(many.servers.size(), 8u);
    EXPECT_EQ(many.servers.back(), "10.0.0.1:8 10.0.0.1");
    EXPECT_TRUE(log.contains("Hostname is too long!"));
}

TEST_F(SrvResolution, ATargetWithoutAnAddressOnlyDropsOut)
{
    // broken.test leads to a CNAME without an address.
    const resolution &live = start("example.test");
    answer({srv(1, 0, 1, "broken.test"), srv(2, 0, 2, "late.test")});
    answer({cname(asked, "missing.test")});
    answer({a(asked, 1)});
    const resolution &cached = start("example.test");
    for (const resolution *done : {&live, &cached}) {
        EXPECT_EQ(done->status, XQ_SUCCESS);
        EXPECT_EQ(done->servers, servers{"late.test:2 10.0.0.1"});
        EXPECT_EQ(done->calls, 1);
    }
    EXPECT_TRUE(log.contains("DNS A record resolution failed"));

    const resolution &none_left = start("other.test");
    // No second answer is needed, since the CNAME of broken.test is cached from above. With no
    // target left, the whole lookup fails.
    answer({srv(1, 0, 1, "broken.test")});
    EXPECT_EQ(none_left.status, XQLIB_UTIL_EDNSNOANSWERREC);
    EXPECT_EQ(none_left.calls, 1);
}

TEST_F(SrvResolution, AddressesFromTheAdditionalRecordsSufficeWhenNoAQueryCanBeAsked)
{
    // A valid target name one character longer than a query may ask for.
    const std::string label(42, 'x');
    const std::string unaskable = label + '.' + label + '.' + label;
    ASSERT_EQ(unaskable.size(), XQ_MAX_HOSTNAME);

    const std::pair<std::vector<std::string>, servers> cases[] = {
        {{srv(1, 0, 1, unaskable), srv(2, 0, 2, "given.test")}, {"given.test:2 10.0.0.2"}},
        {{srv(1, 0, 1, unaskable)}, {}},
    };
    for (const auto &[answers, expected] : cases) {
        // The size of the expected list, 1 or 0, makes the domains differ, so the second case
        // cannot be answered from the cache of the first.
        const resolution &done = start("example" + std::to_string(expected.size()) + ".test");
        xq::test::dns_wire::message response = server.await_query();
        response.answers = answers;
        response.additional = {a(name("given.test"), 2)};
        server.respond(response);
        deliver();

        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.servers, expected);
        EXPECT_EQ(done.status, expected.empty() ? XQ_ENAMETOOLONG : XQ_SUCCESS);
    }
}

TEST_F(SrvResolution, FailsWhenTheFallbackCannotBeAsked)
{
    const resolution &no_server_left = start("one.test", XQ_DNS_SRV_FALLBACK_A);
    const resolution &resolver_gone = start("two.test", XQ_DNS_SRV_FALLBACK_A);
    // Only one.test gets the failure. two.test is still waiting when the resolver goes, and hears
    // of that as a cancellation.
    answer({}, server_failure);
    destroy_resolver(true);

    EXPECT_EQ(no_server_left.status, XQLIB_UTIL_EDNSNOWORKINGNS);
    EXPECT_EQ(resolver_gone.status, XQ_ECANCELLED);
}

TEST_F(SrvResolution, ACancelledJobHearsNothingMore)
{
    resolution &notified = start("example.test");
    resolution &silenced = start("example.test");
    EXPECT_OK(xq_dns_srv_cancel_query(notified.job, true));
    answer({srv(1, 0, 1, "sip.test")});
    // By now the SRV answer is in and the job waits for the address of sip.test, so this cancels
    // it in its second stage.
    EXPECT_OK(xq_dns_srv_cancel_query(silenced.job, false));
    EXPECT_EQ(xq_dns_srv_cancel_query(silenced.job, true), XQ_EINVALIDOP);
    // The address arrives after the job's memory is gone and must not reach it.
    silenced.pool.reset();
    answer({a(asked, 1)});

    EXPECT_EQ(notified.status, XQ_ECANCELLED);
    EXPECT_EQ(notified.calls, 1);
    EXPECT_EQ(silenced.calls, 0);
}

TEST_F(SrvResolution, EitherTheCancelOrTheCallbackWinsAgainstPollingThreads)
{
    // Each worker both polls and moves the clock on, so timeouts race with answers and with the
    // cancelling thread.
    const auto serve = [this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            poll_sockets();
            pass(20ms);
        }
    };
    const dnsmasq dns{{}, dnsmasq_port};
    use_servers({dnsmasq_port});
    const std::jthread workers[] = {std::jthread{serve}, std::jthread{serve}, std::jthread{serve}};

    std::atomic<int> callbacks = 0;
    const xq_dns_srv_callback count = [](void *token, xq_status, const xq_dns_srv_record *) {
        ++*static_cast<std::atomic<int> *>(token);
    };
    int expected = 0;
    for (int i = 0; i < 400; ++i) {
        const xq::owned_pool pool{xq_pool_create(stack.factory(), "job", 4000, 4000)};
        xq_dns_srv_async_query *job = nullptr;
        // Halving i asks for each name twice in a row, so the second lookup may find the first
        // one's outcome in the cache.
        if (xq_dns_srv_resolve("host" + std::to_string(i / 2), "_sip._udp", 5060, pool.get(), resolver,
                               XQ_DNS_SRV_FALLBACK_A, &callbacks, count, &job) != XQ_SUCCESS) {
            // On a busy machine the racing clock can leave no server in good standing.
            use_servers({dnsmasq_port});
            continue;
        }
        // Waits of 0 to 390 microseconds let the cancel strike at different stages of the lookup.
        std::this_thread::sleep_for(i % 40 * 10us);
        // A null job has already called back, and a refused cancel means the callback has run or
        // is running. Only a successful cancel without notice leaves the count as it was.
        if (!job || xq_dns_srv_cancel_query(job, false) != XQ_SUCCESS)
            ++expected;
        // Also keeps the pool alive until a callback still under way has been counted.
        ASSERT_TRUE(xq::test::wait_until([&] { return callbacks == expected; }));
    }
    destroy_resolver(true);
    EXPECT_EQ(callbacks, expected);
}

} // namespace
