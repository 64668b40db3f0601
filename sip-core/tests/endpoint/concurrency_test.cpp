// Four workers, callers on threads of their own, and peers that leave at awkward moments. The sanitizers are the
// judges.
#include "endpoint_test.hpp"

#include <tests/support/dnsmasq.hpp>

#include <random>

namespace {

constexpr int calls_per_thread = 150;

/// Both sides of every call. A caller's session lasts until its thread hangs up; a callee has none, and lives by its
/// transactions alone, so that it is destroyed under the requests that look for it.
class Concurrency : public testing::Test {
protected:
    Concurrency()
    {
        // Requests within a dialog are declined here, and follow() answers them through their
        // transactions.
        app.on_request = [this](xqsip_rx_data *rdata) { return !xqsip_rdata_get_dlg(rdata) && accept(rdata); };
        app.on_transaction = [this](xqsip_transaction *tsx, xqsip_event *event) { follow(tsx, event); };
    }

    // Members declared after the endpoint are destroyed before it, yet its callbacks use them. It
    // is therefore taken down here, while they still exist.
    void TearDown() override { endpoint.destroy(); }

    bool accept(xqsip_rx_data *rdata)
    {
        xqsip::locked_dialog dlg;
        if (xqsip_dlg_create_uas(xqsip_ua_instance(), rdata, endpoint.uri("callee"), &dlg) != XQ_SUCCESS)
            return false;
        EXPECT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
        xqsip_dlg_respond(dlg.get(), rdata, 180);
        // Of every three calls, two are answered and the third is refused: counts 1 and 2 give
        // 200, count 3 gives 486. The counter is atomic because several workers may accept at
        // once.
        xqsip_dlg_respond(dlg.get(), rdata, ++accepted % 3 ? 200 : 486);
        return true;
    }

    void follow(xqsip_transaction *tsx, xqsip_event *event)
    {
        xqsip_dialog *dlg = xqsip_tsx_get_dlg(tsx);
        if (tsx->state == XQSIP_TSX_STATE_TRYING)
            xqsip_dlg_respond(dlg, event->rdata, 200);
        if (tsx->role != XQSIP_ROLE_UAC || tsx->method.id != XQSIP_INVITE_METHOD)
            return;

        // On a loaded machine, the final answer may be lost every time before the hurried clock ends its repeats.
        if (tsx->state == XQSIP_TSX_STATE_PROCEEDING)
            xqsip_tsx_set_timeout(tsx, 32s);

        const bool ended = tsx->state == XQSIP_TSX_STATE_TERMINATED;
        // Lets hang_up find the INVITE that is still running. The entry is cleared at the end, so
        // that no pointer to a finished transaction stays behind.
        dlg->mod_data[app.id] = ended ? nullptr : tsx;
        invites_ended += ended;
        // A 2xx ends the client's INVITE transaction, and its ACK is a request of its own that
        // repeats the CSeq of the INVITE.
        if (ended && tsx->status_code == 200)
            send(dlg, xqsip_get_ack_method(), tsx->cseq);
    }

    /// Failures are part of the game.
    static void send(xqsip_dialog *dlg, const xqsip_method &method, std::int32_t cseq = -1)
    {
        xqsip_tx_data *tdata = nullptr;
        ASSERT_OK(xqsip_dlg_create_request(dlg, method, cseq, &tdata));
        static_cast<void>(xqsip_dlg_send_request(dlg, tdata));
    }

    // Ends a call in one of three ways, depending on how far it has come and on `way`. The pointer
    // is still good because the caller's session keeps the dialog until the last line.
    void hang_up(xqsip_dialog *call, unsigned way)
    {
        const xqsip::locked_dialog dlg{call};
        auto *invite = xqsip::data_of<xqsip_transaction>(app, dlg->mod_data);
        xqsip_tx_data *cancel = nullptr;
        // With a final answer there is nothing left to cancel, so a BYE goes out, even if the call
        // was refused.
        if (!invite || invite->status_code >= 200) {
            send(call, xqsip_get_bye_method());
        } else if (way % 2 == 0) {
            xqsip_tsx_terminate(invite, 487);
        } else {
            // Only odd values get here, and the timeout is 0 to 4 ms: 5 gives 0 and 7 gives 2. It
            // therefore runs out about when the answer to the CANCEL arrives.
            EXPECT_OK(xqsip_tsx_set_timeout(invite, std::chrono::milliseconds{way % 5}));
            ASSERT_OK(xqsip_endpt_create_cancel(endpoint.get(), invite->last_tx, &cancel));
            static_cast<void>(xqsip_dlg_send_request(call, cancel));
        }
        xqsip_dlg_dec_session(call, &app);
    }

    // Each call is made, left alone for a moment and hung up, whatever state it has reached by
    // then.
    void make_calls(const std::function<std::string(int call)> &target, unsigned seed)
    {
        // A seed for each thread repeats its delays and choices from run to run, though not the
        // way the threads interleave.
        std::minstd_rand dice{seed};
        for (int i = 0; i < calls_per_thread; ++i) {
            xqsip::locked_dialog dlg;
            ASSERT_OK(xqsip_dlg_create_uac(xqsip_ua_instance(), endpoint.uri("caller"), {}, target(i), {}, &dlg));
            ASSERT_OK(xqsip_dlg_add_usage(dlg.get(), &app, nullptr));
            // Taken while the dialog is still locked; without it, the dialog could vanish during
            // the sleep and leave `call` dangling.
            xqsip_dlg_inc_session(dlg.get(), &app);
            send(dlg.get(), xqsip_get_invite_method());

            xqsip_dialog *call = dlg.get();
            // Copied, because the lookup at the end of the loop needs them after the dialog may
            // have gone.
            const std::string call_id{dlg->call_id->value.view()};
            const std::string tag{dlg->local.info->tag.view()};
            // The workers need the lock to deal with responses while this thread sleeps.
            dlg.reset();
            // Up to 3 ms, so that the hang-up meets the call before, during or after its answer.
            std::this_thread::sleep_for(std::chrono::microseconds{dice() % 3000});
            hang_up(call, dice());
            // Looks for a dialog that may be on its way out at this moment; either result will do.
            static_cast<void>(xqsip_ua_find_dialog(call_id, tag, "peer"));
        }
    }

    /// Closes each connection before reading, after a provisional answer, after a final one, or in the middle of it.
    void play_fickle_callee()
    {
        // The turn also moves on when nobody connects within 10 ms, and that short wait lets the
        // loop notice `done`.
        for (unsigned turn = 0; !done; ++turn) {
            std::optional<tcp_peer> peer = fickle.accept(10ms);
            std::string stream = peer && turn % 5 != 0 ? peer->receive(20ms).value_or("") : "";
            for (const std::string &incoming : take_messages(stream)) {
                // Turn 0 reads nothing, so its code is never sent. Turn 4 sends the first 50
                // characters of a 200 and then closes.
                const int code = std::array{0, 180, 200, 486, 200}[turn % 5];
                const std::string response = response_to(incoming, code);
                peer->send(turn % 5 == 4 ? response.substr(0, 50) : response);
            }
        }
    }

    void play_fickle_caller()
    {
        // Odd calls are cancelled, and every third leaves without waiting for a reply. Call 3 does
        // both, while call 4 sends just its INVITE and waits.
        for (int i = 0; i < calls_per_thread; ++i) {
            tcp_peer peer{endpoint.address()};
            const std::string branch = "z9hG4bK" + std::to_string(i);
            peer.send(sip_request{.method = "INVITE", .branch = branch, .extra = "Contact: <sip:gone>\r\n"}.text());
            if (i % 2)
                peer.send(sip_request{.method = "CANCEL", .branch = branch}.text());
            if (i % 3)
                peer.receive(1s);
        }
    }

    /// Lets timers of every length fall among the messages, and looks at everything meanwhile.
    void hurry_the_clock()
    {
        while (!done) {
            // With a pause of 2 ms per 250 ms step, the clock runs up to 125 times as fast as real
            // time.
            clock.advance(250ms);
            xqsip_tsx_layer_dump(true);
            xqsip_ua_dump(true);
            xqsip_tpmgr_dump(endpoint.tpmgr());
            // Lists every pool in use by name, while transactions are being made and named.
            xqsip_endpt_dump(endpoint.get(), true);
            std::this_thread::sleep_for(2ms);
        }
    }

    /// Time passes until every transaction, dialog, connection and pool has gone.
    bool winds_down()
    {
        return wait_until([this] {
            clock.advance(1s);
            return endpoint.is_idle() && endpoint.pools_in_use() == pools_at_start;
        });
    }

    // Declared before the endpoint, so that it outlives it.
    steered_clock clock{steered_clock::running};
    sip_endpoint endpoint;
    test_module app{endpoint};
    // Has to stay below the endpoint and the module, so that their pools are part of the count and
    // those of the calls are not.
    const std::size_t pools_at_start = endpoint.pools_in_use();
    tcp_listener fickle{5070};
    std::atomic<int> accepted = 0;
    std::atomic<int> invites_ended = 0;
    std::atomic<bool> done = false;
};

TEST_F(Concurrency, CallsCrossTheirHangUpsWhileConnectionsClose)
{
    const log_capture quiet{0};
    endpoint.start_workers(4);
    std::thread callee{[this] { play_fickle_callee(); }};
    std::thread timekeeper{[this] { hurry_the_clock(); }};

    // The endpoint itself over UDP and over TCP, the fickle callee, and a port on which this test
    // opens no listener.
    const strings targets{endpoint.uri("callee"), endpoint.uri("callee") + ";transport=tcp",
                          "sip:127.0.0.1:5070;transport=tcp", "sip:127.0.0.1:5071;transport=tcp"};
    std::vector<std::thread> callers;
    // Eight threads, two for each target: seeds 1 and 5 share one, and seeds 4 and 8 wrap round to
    // the first.
    for (unsigned seed = 1; seed <= 2 * targets.size(); ++seed)
        callers.emplace_back([&, seed] { make_calls([&](int) { return targets[seed % targets.size()]; }, seed); });
    play_fickle_caller();
    for (std::thread &caller : callers)
        caller.join();

    // Comes before `done`, so that the callee and the clock keep serving the calls that are still
    // ending.
    EXPECT_TRUE(winds_down());
    done = true;
    callee.join();
    timekeeper.join();
    // 8 threads with 150 calls make 1200. An INVITE that never ended, or whose end was reported
    // twice, would show here.
    EXPECT_EQ(invites_ended, std::ssize(callers) * calls_per_thread);
    EXPECT_GT(accepted, 0);
}

TEST_F(Concurrency, CallsAreHungUpWhileTheirDestinationIsBeingResolved)
{
    const log_capture quiet{0};
    const dnsmasq dns{{dnsmasq::srv("_sip._udp.example.test", "host.example.test", 5060),
                       dnsmasq::host("host.example.test", "127.0.0.1")}};
    endpoint.use_name_server();
    endpoint.start_workers(4);

    // Unlike the known name, the others are never in the resolver's cache.
    std::thread known{[this] { make_calls([](int) { return "sip:callee@example.test"; }, 1); }};
    make_calls([](int call) { return "sip:callee@unknown" + std::to_string(call) + ".test"; }, 2);
    known.join();

    // Waits for the timer heap to empty as well, so that no timer of any kind is left over from a
    // call that was hung up early.
    EXPECT_TRUE(wait_until([this] {
        clock.advance(1s);
        return endpoint.is_idle() && xq_timer_heap_count(xqsip_endpt_get_timer_heap(endpoint.get())) == 0;
    }));
    EXPECT_EQ(invites_ended, 2 * calls_per_thread);
}

TEST_F(Concurrency, AConnectionIsAcquiredJustAsItsIdleTimerFires)
{
    const log_capture quiet{0};
    endpoint.start_workers(4);
    const auto use_connections = [this] {
        for (int i = 0; i < 500; ++i) {
            xqsip::transport_ref held;
            // A failed attempt is allowed and just skips the round; what matters is the state of a
            // connection that was handed out.
            if (xqsip_endpt_acquire_transport(endpoint.get(), XQSIP_TRANSPORT_TCP, endpoint.address(), {}, held.out()))
                continue;
            std::this_thread::yield();
            // Whoever gets a connection must not get one whose destruction has already begun.
            EXPECT_FALSE(held->is_destroying);
            held.reset();
            clock.advance(33s);
            // The pause grows from 0 to 998 microseconds, which moves the next attempt step by
            // step across the moment when the timer fires.
            std::this_thread::sleep_for(std::chrono::microseconds{i * 2});
        }
    };

    std::thread other{use_connections};
    use_connections();
    other.join();
    EXPECT_TRUE(winds_down());
}

TEST_F(Concurrency, ModulesComeAndGoWhileWorkersAnswerFromTheirReceiveHooks)
{
    app.on_request = [this](xqsip_rx_data *rdata) {
        // A status of success is zero, so a request that was answered counts as handled.
        return !xqsip_endpt_respond_stateless(endpoint.get(), rdata, 200);
    };
    endpoint.start_workers(4);
    udp_peer peer;
    xqsip_module visitor{.name = "mod-visitor"};
    for (int i = 0; i < 300; ++i) {
        // Sent before the module is registered, so that a worker may be going through the modules
        // while the list changes.
        peer.send(endpoint.address(), sip_request{}.text());
        ASSERT_OK(xqsip_endpt_register_module(endpoint.get(), &visitor));
        ASSERT_TRUE(peer.receive());
        ASSERT_OK(xqsip_endpt_unregister_module(endpoint.get(), &visitor));
    }
    // The workers stop while `visitor`, a local variable, still exists.
    endpoint.stop_workers();
}

} // namespace
