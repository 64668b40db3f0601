/*
 * Places and takes calls on one endpoint and keeps a record per session for tests to inspect.
 * call() makes an outgoing session and take_invite() an incoming one; both pass through add_leg(),
 * which links the session to its leg, so that the callbacks can write states and negotiation
 * results there. A leg's own messages go through build_and_send(), which holds the dialog lock.
 * The leg lists and the wire text are shared with worker threads, so one mutex guards them until
 * the destructor has stopped the workers.
 */
#include "switchboard.hpp"

#include <tests/support/log_capture.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/printer.hpp>
#include <xqsip-session/invite_verify.hpp>
#include <xqsip-session/offer_answer.hpp>
#include <xqsip-session/reliable_provisional.hpp>
#include <xqsip-session/replaces.hpp>
#include <xqsip/endpoint/stateless_send.hpp>

namespace {

/// The slot of a session's `mod_data` that holds its leg.
constexpr int leg_slot = 0;

// Valid only once add_leg() has filled the slot, so a leg must be added before anything that can
// report a state or an offer.
leg &leg_of(xqsip_inv_session *inv)
{
    return *static_cast<leg *>(inv->mod_data[leg_slot]);
}

/// A description that lasts to the end of the expression; null for an empty text.
class parsed {
public:
    explicit parsed(const std::string &text)
    {
        if (!text.empty()) {
            EXPECT_OK(xqmedia_sdp_parse(pool_.get(), text, &session_));
        }
    }

    operator const xqmedia_sdp_session *() const { return session_; }

private:
    xq::stack_pool<8000> pool_{"sdp"};
    xqmedia_sdp_session *session_ = nullptr;
};

// Keeps the dialog locked from building to sending, so that no other thread changes the session in
// between. A failed build returns its status and sends nothing; one that succeeds without a
// message counts as success.
template <class Build>
xq_status build_and_send(const leg &owner, Build &&build)
{
    const xqsip::locked_dialog guard = owner.lock();
    xqsip_tx_data *message = nullptr;
    XQ_TRY(build(&message));
    return message ? xqsip_inv_send_msg(owner.inv, message) : XQ_SUCCESS;
}

void append_word(std::string &text, std::string_view word)
{
    (text += text.empty() ? "" : " ") += word;
}

xqsip_inv_callback callbacks()
{
    xqsip_inv_callback all = switchboard::extra_callbacks;
    all.on_new_session = [](xqsip_inv_session *, xqsip_event *) {};
    all.on_state_changed = [](xqsip_inv_session *inv, xqsip_event *) {
        append_word(leg_of(inv).states, xqsip_inv_state_name(inv->state));
        if (leg_of(inv).on_state)
            leg_of(inv).on_state();
    };
    all.on_rx_offer = [](xqsip_inv_session *inv, const xqmedia_sdp_session *) {
        if (!leg_of(inv).local.empty()) {
            EXPECT_OK(xqsip_inv_set_sdp_answer(inv, parsed{leg_of(inv).local}));
        }
    };
    all.on_media_update = [](xqsip_inv_session *inv, xq_status status) {
        leg_of(inv).media.push_back(status);
        leg_of(inv).forks_followed += inv->following_fork;
        if (leg_of(inv).on_media)
            leg_of(inv).on_media();
    };
    all.on_redirected = [](xqsip_inv_session *inv, const xqsip_uri *, const xqsip_event *) {
        // Must not be empty, as front() needs an element. With two entries the first target gets
        // the first one and all later targets get the second.
        std::deque<xqsip_redirect_op> &decisions = leg_of(inv).decisions;
        const xqsip_redirect_op decision = decisions.front();
        if (decisions.size() > 1)
            decisions.pop_front();
        return decision;
    };
    return all;
}

} // namespace

// The defaults give "m=audio 4000 RTP/AVP 0 8". Nothing is added after `more`, so its lines must
// bring their own "\r\n".
std::string sdp(const std::string &formats, const std::string &more)
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP " + formats +
           "\r\n" + more;
}

xqsip_inv_state leg::state() const
{
    const xqsip::locked_dialog guard = lock();
    return inv->state;
}

std::string leg::active() const
{
    const xqmedia_sdp_session *session = nullptr;
    xq::text_buffer<2000> text;
    if (xqmedia_sdp_neg_get_active_local(inv->neg, &session) == XQ_SUCCESS)
        xqmedia_sdp_print(session, text);
    return std::string{text.str()};
}

xq_status leg::answer(int code, const std::string &contacts)
{
    return build_and_send(*this, [&](xqsip_tx_data **out) {
        const xqmedia_sdp_neg_state state = xqmedia_sdp_neg_get_state(inv->neg);
        // Hands over `local` only when the peer's offer awaits an answer, or when there is no
        // negotiator yet and this leg is to make the offer itself. Any other response gets a null
        // description.
        const bool is_due = state == XQMEDIA_SDP_NEG_STATE_REMOTE_OFFER || (!inv->neg && offers);
        XQ_TRY(xqsip_inv_answer(inv, code, {}, parsed{is_due ? local : ""}, out));
        if (!contacts.empty())
            xq_list_insert_nodes_before((*out)->msg->headers.head(),
                                        xqsip_parse_hdr((*out)->pool, "Contact", xq_str_dup((*out)->pool, contacts)));
        return XQ_SUCCESS;
    });
}

xq_status leg::hang_up(int code)
{
    return build_and_send(*this, [&](xqsip_tx_data **out) { return xqsip_inv_end_session(inv, code, {}, out); });
}

xq_status leg::reinvite(const std::string &offer)
{
    return build_and_send(*this, [&](xqsip_tx_data **out) { return xqsip_inv_reinvite(inv, {}, parsed{offer}, out); });
}

xq_status leg::update(const std::string &offer)
{
    return build_and_send(*this, [&](xqsip_tx_data **out) { return xqsip_inv_update(inv, {}, parsed{offer}, out); });
}

xq_status leg::cancel_reinvite()
{
    return build_and_send(*this, [&](xqsip_tx_data **out) { return xqsip_inv_cancel_reinvite(inv, out); });
}

switchboard::switchboard(xq::test::steered_clock::mode clock_mode) : clock{clock_mode}
{
    EXPECT_OK(xqsip_replaces_init_module(endpoint.get()));
    EXPECT_OK(xqsip_100rel_init_module(endpoint.get()));
    EXPECT_OK(xqsip_timer_init_module(endpoint.get()));
    EXPECT_OK(xqsip_inv_usage_init(endpoint.get(), callbacks()));

    network_.on_send = [this](xqsip_tx_data *tdata) { return note_sent(tdata); };
    // lose_count is tested before it is decremented, so 0 stays 0 and does not wrap to UINT_MAX.
    // With 2, the first two matching requests are lost and the third gets through.
    network_.on_request = [this](xqsip_rx_data *request) {
        return request->msg_info.msg->request.method.name == lost_method && lose_count > 0 && lose_count-- > 0;
    };
    application_.on_request = [this](xqsip_rx_data *request) { return take_invite(request); };
    // Taken after the modules are set up, so that the destructor compares only what the calls left
    // behind.
    idle_pools_ = endpoint.pools_in_use();
}

switchboard::~switchboard()
{
    endpoint.stop_workers();
    EXPECT_TRUE(endpoint.drain(clock));
    for (std::deque<leg> *legs : {&callers_, &callees_}) {
        for (const leg &ended : *legs) {
            EXPECT_TRUE(ended.states.ends_with("DISCONNCTD")) << ended.states;
            EXPECT_EQ(xq::test::occurrences(ended.states, "DISCONNCTD"), 1U) << ended.states;
        }
        // Drops the references that keep ended sessions in memory; until then their pools would
        // still be counted.
        legs->clear();
    }
    settle();
    EXPECT_EQ(endpoint.pools_in_use(), idle_pools_);
    // It is static, so without this the next switchboard would start with this one's callbacks.
    extra_callbacks = {};
}

leg &switchboard::call(const std::string &uri, const leg_setting &setting)
{
    static const xqsip_cred_info credential{.realm = "*", .username = "caller", .data = "secret"};

    xqsip::locked_dialog dlg;
    const std::string own = '<' + endpoint.uri("caller") + (uri.ends_with("=tcp") ? ";transport=tcp>" : ">");
    EXPECT_OK(xqsip_dlg_create_uac(xqsip_ua_instance(), own, {}, '<' + uri + '>', {}, &dlg));
    EXPECT_OK(xqsip_auth_clt_set_credentials(&dlg->auth_sess, {&credential, 1}));
    if (!setting.routes.empty()) {
        xqsip_hdr_list routes;
        xq_list_insert_nodes_before(routes.head(),
                                    xqsip_parse_hdr(dlg->pool, "Route", xq_str_dup(dlg->pool, setting.routes)));
        xqsip_dlg_set_route_set(dlg.get(), routes);
    }

    xqsip_inv_session *inv = nullptr;
    EXPECT_OK(xqsip_inv_create_uac(dlg.get(), parsed{setting.offers ? setting.local : ""}, setting.options, &inv));
    // Added before the INVITE goes out, as the state callback needs the leg.
    leg &caller = add_leg(callers_, inv, setting);
    // An INVITE that cannot be sent still has its session terminated, since the destructor expects
    // every leg to reach DISCONNCTD.
    if (build_and_send(caller, [&](xqsip_tx_data **out) { return xqsip_inv_invite(inv, out); }) != XQ_SUCCESS)
        xqsip_inv_terminate(inv, XQSIP_SC_SERVICE_UNAVAILABLE, true);
    return caller;
}

// The reference stays good after the mutex is released, because adding to the end of a deque moves
// no element. at() throws for an index with no call.
leg &switchboard::callee(std::size_t index)
{
    const std::lock_guard guard{mutex_};
    return callees_.at(index);
}

std::size_t switchboard::callee_count()
{
    const std::lock_guard guard{mutex_};
    return callees_.size();
}

std::string switchboard::wire()
{
    // Before the lock, since settling can send messages and note_sent() takes the same mutex.
    settle();
    const std::lock_guard guard{mutex_};
    return std::exchange(wire_, {});
}

leg &switchboard::add_leg(std::deque<leg> &legs, xqsip_inv_session *inv, const leg_setting &setting)
{
    EXPECT_OK(xqsip_timer_init_session(inv, setting.timer));
    const std::lock_guard guard{mutex_};
    // The group reference keeps `inv` readable after the session's end. The slot holds the address
    // of the element in the deque, which later calls do not move.
    inv->mod_data[leg_slot] = &legs.emplace_back(leg{setting, inv, xq::group_ref{inv->dlg->grp_lock}});
    return legs.back();
}

bool switchboard::take_invite(xqsip_rx_data *invite)
{
    if (invite->msg_info.msg->request.method.id != XQSIP_INVITE_METHOD)
        return false;

    // A copy, as verification gets a pointer to the options and may change them for this call
    // alone.
    leg_setting setting = callee_setting;
    xqsip::locked_dialog dlg;
    xqsip_tx_data *response = nullptr;
    if (xqsip_replaces_verify_request(invite, &dlg, &response) != XQ_SUCCESS ||
        xqsip_inv_verify_request(invite, &setting.options, nullptr, parsed{setting.local}, nullptr, endpoint.get(),
                                 &response) != XQ_SUCCESS) {
        EXPECT_OK(xqsip_endpt_send_response_to_source(endpoint.get(), invite, response));
        return true;
    }
    // `dlg` is set here only if the INVITE asks to replace a dialog. It has to be read now, as it
    // is reused for the new dialog below.
    if (dlg)
        replaced = xqsip_dlg_get_inv_session(dlg.get());

    const bool tcp = invite->tp_info.transport->is_reliable();
    const std::string contact = '<' + endpoint.uri("callee") + (tcp ? ";transport=tcp>" : ">");
    if (xqsip_dlg_create_uas(xqsip_ua_instance(), invite, contact, &dlg) != XQ_SUCCESS)
        return true;

    xqsip_inv_session *inv = nullptr;
    EXPECT_OK(xqsip_inv_create_uas(dlg.get(), invite, nullptr, setting.options, &inv));
    add_leg(callees_, inv, setting);
    static_cast<void>(xqsip_inv_initial_answer(inv, invite, XQSIP_SC_TRYING, {}, nullptr, &response));
    EXPECT_OK(xqsip_inv_send_msg(inv, response));
    return true;
}

xq_status switchboard::note_sent(const xqsip_tx_data *tdata)
{
    const xqsip_msg &msg = *tdata->msg;
    const std::string name =
        msg.type == XQSIP_REQUEST_MSG ? std::string{msg.request.method.name} : std::to_string(msg.status.code);
    const std::lock_guard guard{mutex_};
    append_word(wire_, name + (msg.body ? "+" : ""));
    return XQ_SUCCESS;
}
