/*
 * Exercises the asynchronous resolver through name servers that the tests script themselves. ask()
 * starts a query and returns a lookup, whose callback records each status and the first address; a
 * test then answers, lets time pass or destroys the resolver, and inspects the lookup. A cached
 * response runs the callback inside ask() itself, so its result is there on return, whereas other
 * queries need a delivered response or the passing of time. Query counts on the servers and lines
 * in the log show what went over the network.
 */
#include <xqlib-util/dns/a_record.hpp>

#include <util/tests/dns_fixture.hpp>

#include <deque>
#include <set>

namespace {

using namespace std::literals;
using namespace xq::test::dns_wire;
using xq::test::scripted_name_server;

/// One A query and what became of it.
struct lookup {
    // Assigned only when the start call returns, so a callback that runs within that call still
    // sees this initial value.
    xq_status started = XQ_EUNKNOWN;
    xq_dns_async_query *handle = nullptr;
    // A list rather than a single status, so that a callback that runs twice, or not at all, fails
    // the comparison.
    std::vector<xq_status> statuses;
    std::string address;
    /// Runs inside the callback, before the response is read.
    std::function<void()> meanwhile;

    // Reads the response only after meanwhile has run, which is how tests check that a response
    // stays valid while the callback changes the cache or destroys the resolver. Taking front()
    // relies on a successful parse giving at least one address.
    static void on_done(void *user_data, xq_status status, const xq_dns_parsed_packet *response)
    {
        auto &self = *static_cast<lookup *>(user_data);
        self.statuses.push_back(status);
        if (self.meanwhile)
            self.meanwhile();
        if (xq_dns_a_record found; response && xq_dns_parse_a_response(*response, &found) == XQ_SUCCESS)
            self.address = xq_inet_ntoa(found.addresses.front());
    }
};

struct DnsResolver : xq::test::dns_fixture {
    // The resolver keeps a pointer to each element as user data, and tests hold references across
    // further ask() calls, even nested ones. A deque leaves these valid when it grows at the end;
    // a vector would not.
    std::deque<lookup> lookups;

    // The hook can be given here because a cached response calls back before ask() returns. For a
    // query still pending it can also be set afterwards.
    lookup &ask(xq_str host, std::function<void()> meanwhile = {})
    {
        lookup &added = lookups.emplace_back(lookup{.meanwhile = std::move(meanwhile)});
        added.started =
            xq_dns_resolver_start_query(resolver, host, XQ_DNS_TYPE_A, 0, lookup::on_done, &added, &added.handle);
        return added;
    }
};

TEST_F(DnsResolver, RefusesWhatItCannotAsk)
{
    EXPECT_EQ(ask("").started, XQ_ENAMETOOLONG);
    EXPECT_EQ(ask(std::string(128, 'x')).started, XQ_ENAMETOOLONG);
    EXPECT_EQ(ask("a..test").started, XQ_EINVAL);
    EXPECT_EQ(ask("a.test\0.evil"sv).started, XQ_EINVAL);
    EXPECT_EQ(xq_timer_heap_count(timers.get()), 0u);

    // The second list starts with a valid address and is refused for its second. No server is in
    // use afterwards, so the next query fails at the start.
    const std::string no_host(200, 'x');
    EXPECT_EQ(xq_dns_resolver_set_ns(resolver, std::vector<xq_str>(16, "127.0.0.1")), XQ_EINVAL);
    EXPECT_EQ(xq_dns_resolver_set_ns(resolver, std::vector<xq_str>{"127.0.0.1", no_host}), XQLIB_UTIL_EDNSINNSADDR);
    EXPECT_EQ(ask("a.test").started, XQLIB_UTIL_EDNSNONS);

    // A query that fails to start reports only through its return value: there is no callback and
    // no handle to cancel.
    for (const lookup &refused : lookups)
        EXPECT_TRUE(refused.statuses.empty() && !refused.handle);
}

TEST_F(DnsResolver, IdenticalQueriesShareOneDatagramAndCancelSeparately)
{
    // The three names differ at most in letter case and so count as the same query. The first
    // lookup is the one that caused the datagram, and cancelling it must not take the answer away
    // from the second.
    lookup &first = ask("host.test.");
    lookup &second = ask("HOST.test.");
    lookup &third = ask("host.test.");
    EXPECT_OK(xq_dns_resolver_cancel_query(first.handle, true));
    EXPECT_OK(xq_dns_resolver_cancel_query(third.handle, false));
    // By the time a callback runs, its query is over and its handle can no longer be cancelled.
    second.meanwhile = [&] { EXPECT_EQ(xq_dns_resolver_cancel_query(second.handle, true), XQ_EINVALIDOP); };
    answer({a(asked, 1)});

    EXPECT_EQ(server.drain(), 0);
    EXPECT_EQ(first.statuses, std::vector{XQ_ECANCELLED});
    EXPECT_EQ(second.statuses, std::vector{XQ_SUCCESS});
    EXPECT_EQ(second.address, "10.0.0.1");
    EXPECT_TRUE(third.statuses.empty());
}

TEST_F(DnsResolver, ASilentServerIsAskedFiveTimesInTenSeconds)
{
    const lookup &unanswered = ask("host.test");
    // The one-minute bound only ends the loop if no timeout ever comes. Steps of 100 ms can land
    // exactly on the expected 10 s.
    while (unanswered.statuses.empty() && clock.elapsed() < 1min)
        pass(100ms);

    EXPECT_EQ(unanswered.statuses, std::vector{XQ_ETIMEDOUT});
    EXPECT_EQ(clock.elapsed(), 10s);
    EXPECT_EQ(server.drain(), 5);
}

TEST_F(DnsResolver, IgnoresForgedAnswers)
{
    const lookup &victim = ask("host.test");
    message genuine = server.await_query();
    genuine.answers = {a(name("host.test"), 1)};
    message forged = genuine;
    forged.answers = {a(name("host.test"), 66)};

    // These two send the forged message unaltered, so the sender alone is wrong. The second uses
    // the server's own port number on another address, so that comparing ports would not be
    // enough.
    xq::test::udp_peer other_port;
    xq::test::udp_peer other_host{xq::test::address("127.0.0.2", server.port())};
    for (xq::test::udp_peer *stranger : {&other_port, &other_host}) {
        stranger->send(server.source(), forged.wire());
        deliver();
    }
    // Here the message comes from the right socket and each entry spoils one thing: the id, the
    // response flag, the presence of the question, its name or its type.
    void (*const flaws[])(message &) = {
        [](message &m) { ++m.id; },
        [](message &m) { m.flags = 0; },
        [](message &m) { m.questions = {}; },
        [](message &m) { m.questions = {question(name("other.test"))}; },
        [](message &m) { m.questions = {question(name("host.test"), XQ_DNS_TYPE_SRV)}; },
    };
    for (const auto flaw : flaws) {
        message flawed = forged;
        flaw(flawed);
        server.respond(flawed);
        deliver();
    }
    EXPECT_TRUE(victim.statuses.empty());
    // Two wrong senders and five flawed messages make seven, so each was logged and none ended the
    // query.
    EXPECT_EQ(log.count("discarded"), 7u);

    server.respond(genuine);
    deliver();
    EXPECT_EQ(victim.address, "10.0.0.1");
    EXPECT_EQ(ask("host.test").address, "10.0.0.1");
}

TEST_F(DnsResolver, IdsFollowNoPatternEvenWithThePredictableGeneratorStuck)
{
    std::set<std::uint16_t> steps;
    unsigned previous = 0;
    for (int i = 0; i < 20; ++i) {
        ask("host" + std::to_string(i));
        const unsigned id = server.await_query().id;
        // The cast makes the difference wrap at 16 bits: from 65535 to 2 is a step of 3. Ids that
        // grow by a constant would leave at most two distinct steps, the first being counted from
        // 0, while random ones rarely repeat a step in 20 draws.
        steps.insert(static_cast<std::uint16_t>(id - std::exchange(previous, id)));
    }
    EXPECT_GT(steps.size(), 15u);
}

TEST_F(DnsResolver, CachesForTheShortestTtlWithinItsLimits)
{
    // The lowest TTL of the records counts, so 90 and 30 give 30 s, and 0xffffffff is held to 300
    // s. Responses without records are kept for 60 s, and a TTL of 0 is not cached.
    const struct {
        const char *host;
        std::vector<std::string> answers;
        unsigned response_code;
        std::chrono::seconds kept;
    } cases[] = {
        {"shortest.test", {a(asked, 1, 90), a(asked, 2, 30)}, 0, 30s},
        {"capped.test", {a(asked, 1, 0xffffffff)}, 0, 300s},
        {"empty.test", {}, 0, 60s},
        {"missing.test", {}, name_error, 60s},
        {"uncached.test", {a(asked, 1, 0)}, 0, 0s},
    };
    for (const auto &[host, answers, response_code, kept] : cases) {
        SCOPED_TRACE(host);
        const lookup &first = ask(host);
        answer(answers, response_code);
        if (kept > 0s) {
            // One millisecond before expiry the repeat is served at once and gets no handle. After
            // one more millisecond the entry is no longer used.
            pass(kept - 1ms);
            const lookup &repeat = ask(host);
            EXPECT_EQ(repeat.statuses, first.statuses);
            EXPECT_EQ(repeat.handle, nullptr);
            pass(1ms);
        }
        EXPECT_TRUE(ask(host).statuses.empty());
        // Ends the query that was just sent, with a TTL of 0 so that nothing is cached, and leaves
        // no pending query for the next case.
        answer({a(asked, 1, 0)});
    }
}

TEST_F(DnsResolver, ExpiredEntriesGoWhenAnotherIsAdded)
{
    // Each entry lives for 100 s and the next is added 101 s later, so the previous one has just
    // expired: the entry stored at 202 s ends at 302 s and is dropped when the third arrives at
    // 303 s.
    for (const char *host : {"one.test", "two.test", "three.test"}) {
        pass(101s);
        ask(host);
        answer({a(asked, 1, 100)});
    }
    ask("pending.test");

    log.clear();
    xq_dns_resolver_dump(resolver, true);
    for (const char *line : {"(state=active until 600s, rtt=0 ms)", "Nb. of cached responses: 1", "Type A: three.test",
                             "Nb. of pending queries: 1 (1)", "Type A: pending.test", "Nb. of timer entries: 1"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(DnsResolver, ACachedResponseOutlivesItsReplacementWhileACallbackReadsIt)
{
    ask("host.test");
    answer({a(asked, 1)});

    // The cached response is being delivered when it expires, and the nested query puts a new one
    // in its place. The outer callback then still reads the old address, so the old response may
    // be freed only after the callback returns.
    const lookup &reader = ask("host.test", [&] {
        pass(100s);
        ask("host.test");
        answer({a(asked, 2)});
    });
    EXPECT_EQ(reader.address, "10.0.0.1");
    EXPECT_EQ(ask("host.test").address, "10.0.0.2");
}

TEST_F(DnsResolver, TakesTheLargestAnswersThatFitADatagram)
{
    const std::string label(63, 'x');
    // Three labels of 63 and one of 61 encode to 3 * 64 + 62 + 1 = 255 bytes, the longest name DNS
    // allows.
    const std::string longest_name = name(label + '.' + label + '.' + label + '.' + label.substr(2));
    // Two ways to make a small datagram expensive to decode: as many records as possible at 11
    // bytes each, or 6-byte questions that each expand to the longest name through a pointer.
    for (const bool many_records : {true, false}) {
        const lookup &asking = ask(many_records ? "a" : "b");
        message response = server.await_query();
        // Taken before the long question is appended. The message holds nothing behind its
        // questions yet, so its size is the offset at which that question's name will start.
        const std::size_t longest_name_offset = response.wire().size();
        if (!many_records)
            response.questions.push_back(question(longest_name));

        auto &section = many_records ? response.additional : response.questions;
        while (response.wire().size() <= XQ_DNS_MAX_MESSAGE_SIZE)
            section.push_back(many_records ? record(name(""), XQ_DNS_TYPE_TXT, "")
                                           : question(pointer(longest_name_offset)));
        // The loop stops with one entry too many, and removing it leaves the largest message that
        // still fits.
        section.pop_back();
        server.respond(response);
        deliver();
        EXPECT_EQ(asking.statuses, std::vector{XQ_SUCCESS});
    }
}

TEST_F(DnsResolver, ASilentServerIsProbedThenLeftAloneThenProbedAgain)
{
    scripted_name_server silent;
    use_servers({silent.port(), server.port()});

    // Waiting time, then the number of queries the silent server gets. Added up, it is asked at 0
    // s and 13 s, left alone at 14 s and 73 s, and asked again at 74 s, after 60 s of rest.
    const std::pair<std::chrono::seconds, int> queries_to_silent_after[] = {
        {0s, 1}, {13s, 1}, {1s, 0}, {59s, 0}, {1s, 1},
    };
    for (const auto &[wait, count] : queries_to_silent_after) {
        pass(wait);
        const lookup &asking = ask("host.test");
        // The TTL of 0 keeps the answer out of the cache. Otherwise the next round would send no
        // query to anyone.
        answer({a(asked, 1, 0)});
        EXPECT_EQ(asking.address, "10.0.0.1");
        EXPECT_EQ(silent.drain(), count) << clock.elapsed().count();
    }
    EXPECT_TRUE(log.contains("state changed Probing --> Bad"));
}

TEST_F(DnsResolver, PrefersTheQuickerServer)
{
    scripted_name_server slow;
    use_servers({slow.port(), server.port()});
    ask("one.test");
    answer({a(asked, 1)});
    pass(1s);
    // The late reply has no query left to complete, yet it still tells the resolver how slow this
    // server is.
    slow.respond(slow.await_query());
    deliver();

    ask("two.test");
    EXPECT_EQ(server.drain(), 1);
    EXPECT_EQ(slow.drain(), 0);
}

TEST_F(DnsResolver, AFailingServerIsNotAskedForAMinute)
{
    const lookup &failed = ask("one.test");
    message bare_failure = server.await_query();
    bare_failure.flags |= server_failure;
    // An error response without its question is accepted, unlike the successful one without a
    // question in IgnoresForgedAnswers.
    bare_failure.questions = {};
    server.respond(bare_failure);
    deliver();
    EXPECT_EQ(failed.statuses, std::vector{XQLIB_UTIL_EDNS_SERVFAIL});
    EXPECT_EQ(ask("two.test").started, XQLIB_UTIL_EDNSNOWORKINGNS);

    pass(60s);
    const lookup &garbled = ask("two.test");
    // A response that cannot be parsed is logged but not passed on, so the query goes on waiting
    // and ends with a timeout instead of a parse error.
    answer({"garbage"});
    EXPECT_TRUE(log.contains("Error parsing DNS response from 127.0.0.1:"));
    pass(2s);
    EXPECT_EQ(garbled.statuses, std::vector{XQ_ETIMEDOUT});
}

TEST_F(DnsResolver, DestroyingNotifiesThePendingQueries)
{
    ask("one.test");
    ask("one.test");
    ask("two.test");
    destroy_resolver(true);

    // The two lookups for one.test share a query, yet each gets its own notice.
    for (const lookup &pending : lookups)
        EXPECT_EQ(pending.statuses, std::vector{XQ_ECANCELLED});
    EXPECT_EQ(xq_timer_heap_count(timers.get()), 0u);
}

TEST_F(DnsResolver, ACallbackMayDestroyIt)
{
    // After the hook has destroyed the resolver, on_done() goes on to read the response, so the
    // response has to survive until the callback returns. The other two lookups are dropped
    // without a call because no notice was asked for.
    const lookup &first = ask("one.test", [&] { destroy_resolver(false); });
    const lookup &joined = ask("one.test");
    const lookup &other = ask("two.test");
    answer({a(asked, 1)});

    EXPECT_EQ(first.address, "10.0.0.1");
    EXPECT_TRUE(joined.statuses.empty() && other.statuses.empty());
}

TEST_F(DnsResolver, MakesItsOwnHeapAndQueueWhenGivenNone)
{
    destroy_resolver(false);
    // Stored in the fixture's own member because ask() starts its queries on that one.
    ASSERT_OK(xq_dns_resolver_create(stack.factory(), "alone", 0, nullptr, nullptr, &resolver));
    use_servers({server.port()});
    EXPECT_OK(ask("host.test").started);
    EXPECT_EQ(server.await_query().questions, std::vector{question(name("host.test"))});
}

} // namespace
