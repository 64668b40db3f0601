// What the tests of this folder start from.
#pragma once

#include <sip-core/tests/support/scripted_peer.hpp>
#include <sip-core/tests/support/test_module.hpp>
#include <tests/support/log_capture.hpp>
#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/endpoint/stateless_send.hpp>
#include <xqsip/transaction/stateful_send.hpp>

using namespace std::chrono_literals;
using namespace xq::test;

using strings = std::vector<std::string>;
using codes = std::vector<int>;

// Only the name is given, and the init call fills in the rest of the method, so standard and
// unlisted names take the same path.
inline xqsip_method method_named(xq_str name)
{
    xqsip_method method;
    xqsip_method_init_from_name(&method, name);
    return method;
}

// Encodes anew, so that headers changed since an earlier encoding show up. The text is copied into
// a string that does not depend on the message.
inline std::string printed(xqsip_tx_data *tdata)
{
    xqsip_tx_data_invalidate_msg(tdata);
    EXPECT_OK(xqsip_tx_data_encode(tdata));
    return std::string{tdata->text.view()};
}

inline void add_header(xqsip_tx_data *tdata, xq_str name, xq_str value)
{
    // The value is copied to the message's pool because callers pass temporaries, which end before
    // the message does.
    xqsip_hdr *parsed = xqsip_parse_hdr(tdata->pool, name, xq_str_dup(tdata->pool, value));
    ASSERT_TRUE(parsed);
    // The new header goes in front of the first one, so of two added headers the later stands
    // first.
    xq_list_insert_nodes_before(tdata->msg->headers.head(), parsed);
}

inline codes status_codes(const strings &responses)
{
    codes all;
    for (const std::string &response : responses)
        all.push_back(status_code(response));
    return all;
}

/// An endpoint on a frozen clock, which sends no datagram twice, and a module to be its application.
class endpoint_test : public testing::Test {
protected:
    explicit endpoint_test(const sip_endpoint_options &options = {}) : endpoint{options} {}
    // Members end in reverse order, app and outcomes before the endpoint. Destroying the endpoint
    // here lets it shut down while its module and the target of its callbacks still exist. Some
    // tests have destroyed it already by then, so a second call has to be harmless.
    void TearDown() override { endpoint.destroy(); }

    xqsip::tdata_ref request(xq_str method, const std::string &target, const std::string &content = {})
    {
        xqsip::tdata_ref tdata;
        const xqsip_request_text text{
            .target = target, .from = "sip:local@here", .to = "sip:peer@there", .body = content};
        EXPECT_OK(xqsip_endpt_create_request(endpoint.get(), method_named(method), text, tdata.out()));
        return tdata;
    }

    /// The final code will be appended to `outcomes`.
    xq_status send_stateful(xqsip::tdata_ref tdata)
    {
        // The callback captures nothing and gets the address of outcomes as its token.
        const auto note = [](void *token, xqsip_event *event) {
            static_cast<codes *>(token)->push_back(event->tsx->status_code);
        };
        return xqsip_endpt_send_request_stateful(endpoint.get(), tdata.release(), -1, &outcomes, note);
    }

    void answer_all_statelessly()
    {
        app.on_request = [this](xqsip_rx_data *rdata) {
            EXPECT_OK(xqsip_endpt_respond_stateless(endpoint.get(), rdata, 200));
            return true;
        };
    }

    void pass(std::chrono::milliseconds duration) { endpoint.advance(clock, duration); }
    // One transport is left out, so a count of 3 gives 2. The count must be at least 1, or the
    // result wraps round.
    std::size_t connections() const { return xqsip_tpmgr_get_transport_count(endpoint.tpmgr()) - 1; }

    steered_clock clock;
    steered_random random;
    // Must stay above app, which is built from it.
    sip_endpoint endpoint;
    test_module app{endpoint};
    codes outcomes;
};
