/*
 * Checks in what order an endpoint calls its modules, which modules it refuses, how it takes them
 * down and which capabilities it accepts. Two tests let callbacks append letters to a string, so
 * that one comparison shows the order as well as a missing or surplus call. Where plain module
 * structs local to a test are still registered at its end, the test destroys the endpoint itself,
 * because TearDown runs only after those structs are gone.
 */
#include "endpoint_test.hpp"

#include <deque>

namespace {

using Modules = endpoint_test;

TEST_F(Modules, SeeReceivedMessagesByPriorityAndSentOnesTheOtherWay)
{
    test_module second{endpoint};
    // One below the transport layer, so it sees received messages first and sent ones last, after
    // they have been printed.
    test_module logger{endpoint, XQSIP_MOD_PRIORITY_TRANSPORT_LAYER - 1};
    std::string order;
    for (const auto &[module, letter] : {std::pair{&app, 'a'}, {&second, 'b'}, {&logger, 'l'}}) {
        module->on_request = [&order, name = letter](xqsip_rx_data *) {
            order += name;
            return false;
        };
        module->on_send = [&order, name = letter](xqsip_tx_data *tdata) {
            order += tdata->text.empty() ? name : xq::to_upper(name);
            return XQ_SUCCESS;
        };
    }
    scripted_peer peer{endpoint};

    peer.send(sip_request{});
    EXPECT_EQ(std::exchange(order, ""), "lab");

    // A capital saw the printed text.
    answer_all_statelessly();
    // The logger sees the request (l), and app answers it from within its handler. That response
    // passes second (b), app (a) and, once printed, the logger (L). App returns true, so second
    // does not get the request.
    peer.send(sip_request{});
    EXPECT_EQ(std::exchange(order, ""), "lbaL");

    // Second comes first on the way out. Its error ends the sending there, so neither app nor the
    // logger adds a letter.
    second.on_send = [](xqsip_tx_data *) { return XQ_ECANCELLED; };
    EXPECT_EQ(send_stateful(request("OPTIONS", peer.uri())), XQ_ECANCELLED);
    EXPECT_EQ(order, "");
}

TEST_F(Modules, CanHandAMessageOnToThoseBehindThem)
{
    test_module second{endpoint};
    second.on_request = [](xqsip_rx_data *) { return true; };
    bool handled = false;
    app.on_request = [&](xqsip_rx_data *rdata) {
        const xqsip_module stranger;
        EXPECT_EQ(xqsip_endpt_process_rx_data(endpoint.get(), rdata, {.start_mod = &stranger}, nullptr), XQ_ENOTFOUND);
        // Starts one place behind app. Starting at app itself would enter this handler again
        // without end.
        EXPECT_OK(
            xqsip_endpt_process_rx_data(endpoint.get(), rdata, {.start_mod = &app, .idx_after_start = 1}, &handled));
        return true;
    };

    scripted_peer{endpoint}.send(sip_request{});
    EXPECT_TRUE(handled);
}

TEST_F(Modules, AreRefusedForATakenNameAFailedLoadOrAFullTable)
{
    // The clash shows that names are compared without regard to case.
    xqsip_module shouting{.name = "MOD-UA"};
    EXPECT_EQ(xqsip_endpt_register_module(endpoint.get(), &shouting), XQ_EEXISTS);
    xqsip_module failing{.name = "mod-failing", .load = [](xqsip_endpoint *) { return XQ_ENOTSUP; }};
    EXPECT_EQ(xqsip_endpt_register_module(endpoint.get(), &failing), XQ_ENOTSUP);
    // A failed load leaves no trace: the id stays -1 and there is nothing to unregister.
    EXPECT_EQ(failing.id, -1);
    EXPECT_EQ(xqsip_endpt_unregister_module(endpoint.get(), &failing), XQ_ENOTFOUND);

    // A deque does not move its elements when it grows at the end, so the registered modules and
    // the names they refer to stay where they are. A vector would move them.
    std::deque<std::string> names;
    std::deque<xqsip_module> many;
    xq_status status = XQ_SUCCESS;
    while (status == XQ_SUCCESS) {
        many.push_back({.name = names.emplace_back("mod-" + std::to_string(many.size()))});
        status = xqsip_endpt_register_module(endpoint.get(), &many.back());
    }
    EXPECT_EQ(status, XQ_ETOOMANY);
    // The last entry is the refused one, so the one before it holds the last place.
    EXPECT_EQ(many[many.size() - 2].id, 31);

    const int freed = many.front().id;
    EXPECT_OK(xqsip_endpt_unregister_module(endpoint.get(), &many.front()));
    EXPECT_OK(xqsip_endpt_register_module(endpoint.get(), &many.back()));
    EXPECT_EQ(many.back().id, freed);
    endpoint.destroy();
}

// Global, because the stop and unload callbacks are plain functions without a token.
std::string steps;

template <char Letter>
xq_status note()
{
    steps += Letter;
    return XQ_SUCCESS;
}

TEST_F(Modules, AreAllStoppedBeforeAnyIsUnloaded)
{
    xqsip_module low{.name = "mod-low", .priority = 40, .stop = note<'l'>, .unload = note<'L'>};
    xqsip_module high{.name = "mod-high", .priority = 50, .stop = note<'h'>, .unload = note<'H'>};
    // High is registered first but low has the smaller priority, so "hl" and "HL" follow falling
    // priority. The atexit callback comes last.
    ASSERT_OK(xqsip_endpt_register_module(endpoint.get(), &high));
    ASSERT_OK(xqsip_endpt_register_module(endpoint.get(), &low));
    ASSERT_OK(xqsip_endpt_atexit(endpoint.get(), [](xqsip_endpoint *) { note<'x'>(); }));

    steps.clear();
    endpoint.destroy();
    EXPECT_EQ(steps, "hlHLx");
    EXPECT_EQ(low.id, -1);
}

TEST_F(Modules, AddCapabilitiesAsFarAsAHeaderHoldsThem)
{
    const std::vector<xq_str> many(31, "x");
    const xq_str two[] = {"timer", "100rel"};
    EXPECT_EQ(xqsip_endpt_add_capability(endpoint.get(), XQSIP_H_REQUIRE, two), XQ_EINVAL);
    EXPECT_OK(xqsip_endpt_add_capability(endpoint.get(), XQSIP_H_SUPPORTED, two));
    // The list is refused as a whole: not even the first "x" is found afterwards.
    EXPECT_EQ(xqsip_endpt_add_capability(endpoint.get(), XQSIP_H_SUPPORTED, many), XQ_ETOOMANY);

    EXPECT_TRUE(xqsip_endpt_has_capability(endpoint.get(), XQSIP_H_SUPPORTED, "TIMER"));
    EXPECT_FALSE(xqsip_endpt_has_capability(endpoint.get(), XQSIP_H_SUPPORTED, "x"));
    EXPECT_FALSE(xqsip_endpt_get_capability(endpoint.get(), XQSIP_H_ALLOW));
}

} // namespace
