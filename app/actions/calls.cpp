#include <app/actions/calls.hpp>

#include <app/options/config.hpp>
#include <app/phone/current_call.hpp>
#include <xqsip/message/char_sets.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsip/transaction/stateful_send.hpp>

namespace app {
namespace {

/// Message data with at most one header, whose texts must outlive it.
class extra_header {
public:
    extra_header(bool wanted, xq_str name, xq_str value)
    {
        xqsip_generic_string_hdr_init(&header_, name, value);
        if (wanted)
            data_.headers.push_back(&header_);
    }

    const xqsua_msg_data *data() const { return &data_; }

private:
    xqsip_generic_string_hdr header_;
    xqsua_msg_data data_;
};

/// RFC 4488.
extra_header refer_sub_header()
{
    return {app_config().no_refer_sub, "Refer-Sub", "false"};
}

optional_call existing_current_call()
{
    const xqsua_call_id call = current_call();
    return call == XQSUA_INVALID_ID ? std::nullopt : optional_call{call};
}

/// As require_current_call, but the front is told instead of the log.
optional_call current_call_or_reply(const front &user)
{
    const optional_call call = existing_current_call();
    if (!call)
        user.print("No current call\n");
    return call;
}

bool is_still_current(const front &user, xqsua_call_id call)
{
    if (call == current_call())
        return true;
    user.print("Call has been disconnected\n");
    return false;
}

/// Through the parser that reads the caller's copy. A star names no place to go (RFC 3261 10.2.2 keeps it to REGISTER).
bool is_contact(xq_str text)
{
    const xq::owned_pool scratch{xqsua_pool_create("contact%p", 512, 512)};
    std::size_t parsed_length = 0;
    const auto *contact =
        scratch ? xqsip_hdr_cast<xqsip_contact_hdr>(xqsip_parse_hdr(scratch.get(), "Contact", text, &parsed_length))
                : nullptr;
    return contact && !contact->star && parsed_length == text.size();
}

/// Whether it is one party outside any call. `action` completes the refusal.
bool is_one_party(const front &user, const destination &party, const char *action)
{
    if (party.kind == destination::current_call || party.kind == destination::all_buddies)
        user.print("You can't do that with %s call!\n", action);
    return !party.uri.empty();
}

xq_status place_call(const destination &callee, xqsua_call_id *id)
{
    const xqsua_call_setting setting = call_setting();
    return xqsua_call_make_call(xqsua_acc_get_default(), callee.uri, &setting, nullptr, nullptr, id);
}

void show_selected_call(const front &user)
{
    xqsua_call_info call;
    if (const optional_call id = existing_current_call(); id && xqsua_call_get_info(*id, &call) == XQ_SUCCESS)
        XQ_LOG(3, user.log_sender, "Current dialog: %s", call.remote_info.c_str());
    else
        XQ_LOG(3, user.log_sender, "No current dialog");
}

/// RFC 3261 25.1: anything else would not even make a request line that parses.
bool is_method_name(xq_str name)
{
    return !name.empty() && xqsip::chars.token.contains_all(name);
}

void app_send_request(xq_str method_name, xq_str target)
{
    xqsip_method method;
    xqsip_method_init_from_name(&method, method_name);

    xqsip_tx_data *request = nullptr;
    xq_status status = xqsua_acc_create_request(xqsua_acc_get_default(), method, target, &request);
    if (status == XQ_SUCCESS)
        status = xqsip_endpt_send_request_stateful(xqsua_get_endpt(), request, -1, nullptr, nullptr);
    xqsua::logged("xqsua_app_common", "Unable to send request", status);
}

} // namespace

optional_call require_current_call(const front &user)
{
    const optional_call call = existing_current_call();
    if (!call)
        XQ_LOG(3, user.log_sender, "No current call");
    return call;
}

optional_call require_call_to_answer(const front &user)
{
    xqsua_call_info call;
    const optional_call id = existing_current_call();
    if (id && xqsua_call_get_info(*id, &call) == XQ_SUCCESS && call.role == XQSIP_ROLE_UAS &&
        call.state <= XQSIP_INV_STATE_EARLY)
        return id;
    user.print("No pending incoming call\n");
    return std::nullopt;
}

optional_call require_call_with_media(const front &user)
{
    const optional_call call = require_current_call(user);
    if (!call || xqsua_call_has_media(*call))
        return call;
    XQ_LOG(3, user.log_sender, "Media is not established yet!");
    return std::nullopt;
}

optional_call require_call_to_hand_over(const front &user)
{
    const optional_call call = require_current_call(user);
    if (!call || xqsua_call_get_count() > 1)
        return call;
    user.print("There are no other calls\n");
    return std::nullopt;
}

void show_call_count(const front &user)
{
    user.print("(You currently have %u calls)\n", xqsua_call_get_count());
}

void show_calls(const front &user)
{
    const unsigned count = xqsua_call_get_count();
    user.print("You have %u active call%s\n", count, count > 1 ? "s" : "");

    xqsua_call_info call;
    if (const optional_call id = existing_current_call(); id && xqsua_call_get_info(*id, &call) == XQ_SUCCESS)
        user.print("Current call id=%d to %s [%.*s]\n", *id, call.remote_info.c_str(), XQ_STR_ARG(call.state_text));
}

void make_call(const front &user, const destination &callee)
{
    xqsua_call_id id = XQSUA_INVALID_ID;
    if (!is_one_party(user, callee, "make") || place_call(callee, &id) != XQ_SUCCESS)
        return;

    // A call that is refused at once can be over already, and would then stay current for ever.
    set_current_call(id);
    if (xqsua_call_info call; xqsua_call_get_info(id, &call) != XQ_SUCCESS)
        app_find_next_call();
}

void make_calls(const front &user, const destination &callee, int count)
{
    if (!is_one_party(user, callee, "make"))
        return;
    while (count-- > 0 && place_call(callee, nullptr) == XQ_SUCCESS) {
    }
}

void answer_call(const front &user, xqsua_call_id call, int code, xq_str contact)
{
    const xqsua_call_setting setting = call_setting();
    if (!is_still_current(user, call))
        return;
    if (redirects(code) && !is_contact(contact))
        user.print("Invalid URL '%.*s': a redirection's Contact takes a URI such as sip:carol@example.com, or a "
                   "name-addr; nothing was sent\n",
                   XQ_STR_ARG(contact));
    else
        xqsua_call_answer(call, code, &setting, {}, extra_header{redirects(code), "Contact", contact}.data());
}

void hang_up(const front &user)
{
    if (const optional_call call = current_call_or_reply(user))
        xqsua_call_hangup(*call, 0, {}, nullptr);
}

void hang_up_all(const front &user)
{
    if (current_call_or_reply(user))
        xqsua_call_hangup_all();
}

void hold_call(const front &user)
{
    if (const optional_call call = require_current_call(user))
        xqsua_call_hold(*call, nullptr);
}

void release_hold(const front &user)
{
    xqsua_call_setting setting = call_setting();
    setting.flags |= XQSUA_CALL_UNHOLD;
    if (const optional_call call = require_current_call(user))
        xqsua_call_reinvite2(*call, &setting, nullptr);
}

void update_call(const front &user)
{
    const xqsua_call_setting setting = call_setting();
    if (const optional_call call = require_current_call(user))
        xqsua_call_update2(*call, &setting, nullptr);
}

void select_next_call(const front &user)
{
    app_find_next_call();
    show_selected_call(user);
}

void select_previous_call(const front &user)
{
    app_find_prev_call();
    show_selected_call(user);
}

void transfer_call(const front &user, xqsua_call_id call, const destination &target)
{
    if (is_still_current(user, call) && is_one_party(user, target, "transfer"))
        xqsua_call_xfer(call, target.uri, refer_sub_header().data());
}

void transfer_call_replacing(const front &user, xqsua_call_id call, xqsua_call_id replaced)
{
    if (!is_still_current(user, call))
        return;
    if (replaced == call)
        user.print("Destination call number must not be the same as the call being transferred\n");
    else if (!xqsua_call_is_active(replaced))
        user.print("Invalid destination call number\n");
    else
        xqsua_call_xfer_replaces(call, replaced, XQSUA_XFER_NO_REQUIRE_REPLACES, refer_sub_header().data());
}

void decide_redirection(const front &user, xqsip_redirect_op decision)
{
    const optional_call call = require_current_call(user);
    if (call && xqsua_call_is_active(*call))
        xqsua_call_process_redirect(*call, decision);
    else if (call)
        XQ_LOG(1, user.log_sender, "Call %d has gone", *call);
}

void dial_dtmf(const front &user, xqsua_call_id call, xq_str digits)
{
    if (is_still_current(user, call) &&
        xqsua::logged(user.log_sender, "Unable to send DTMF", xqsua_call_dial_dtmf(call, digits)) == XQ_SUCCESS)
        user.print("DTMF digits enqueued for transmission\n");
}

void dial_dtmf_info(const front &user, xqsua_call_id call, xq_str digits, const char *line_end)
{
    if (!is_still_current(user, call))
        return;

    for (const char digit : digits) {
        xq::text_buffer<32> body;
        body.printf("Signal=%c%sDuration=160", digit, line_end);
        const xqsua_msg_data data{.content_type = "application/dtmf-relay", .body = body.str()};
        if (xqsua_call_send_request(call, "INFO", &data) != XQ_SUCCESS)
            return;
    }
}

void dump_call_quality(const front &user)
{
    if (const optional_call call = require_current_call(user))
        app_log_call_dump(*call);
}

bool begin_arbitrary_request(const front &user)
{
    const bool has_account = xqsua_acc_get_count() > 0;
    user.print("%s\n",
               has_account ? "Send arbitrary request to remote host" : "Sorry, need at least one account configured");
    return has_account;
}

void send_arbitrary_request(const front &user, xq_str method, const destination &target)
{
    if (target.kind == destination::all_buddies) {
        user.print("Sorry you can't do that!\n");
    } else if (target.uri.empty() && target.kind != destination::current_call) {
        // Cancelled, or refused already.
    } else if (!is_method_name(method)) {
        xqsua::logged(user.log_sender, "Unable to send request", XQ_EINVAL);
    } else if (!target.uri.empty()) {
        app_send_request(method, target.uri);
    } else if (const optional_call call = current_call_or_reply(user)) {
        xqsua_call_send_request(*call, method, nullptr);
    }
}

} // namespace app
