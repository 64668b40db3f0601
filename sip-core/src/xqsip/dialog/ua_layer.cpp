#include <xqsip/dialog/ua_layer.hpp>

#include <xqsip/dialog/dialog_internal.hpp>
#include <xqsip/transaction/shared_table.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

namespace {

constexpr const char *sender = "sip_ua_layer";
constexpr unsigned max_dialog_count = 32767;
constexpr std::size_t max_dump_line = 128;

/// By local tag.
using set_table = xqsip::shared_table<xqsip_dlg_set, &xqsip_dlg_set::lock>;

/// Set up and torn down while no other thread runs.
struct {
    xqsip_endpoint *endpoint = nullptr;
    xqsip_ua_init_param param;
    set_table sets;
} layer;

/// The set's first dialog, whose lock is the whole set's; none when the set has emptied while that was awaited.
xqsip::locked_dialog lock_first(const set_table::found &found)
{
    xq::lock_guard guard{found.lifetime.get()};
    return xqsip::locked_dialog{found.object ? found.object->dialogs.front() : nullptr};
}

template <class Predicate>
xqsip_dialog *find_in_set(const xqsip_dialog &member, Predicate accepts)
{
    return member.dlg_set ? xq_list_search(member.dlg_set->dialogs, accepts) : nullptr;
}

/// RFC 3261 12.2.2: a dialog is named by its Call-ID and both tags; the set has already matched the local tag.
xqsip_dialog *find_by_id(const xqsip_dialog &member, xq_str call_id, xq_str remote_tag)
{
    return find_in_set(member, [call_id, remote_tag](const xqsip_dialog &dlg) {
        return xq::iequals(dlg.remote.info->tag, remote_tag) && dlg.call_id->value == call_id;
    });
}

xqsip::locked_dialog find_dialog(const set_table::found &found, xq_str call_id, xq_str remote_tag)
{
    const xqsip::locked_dialog first = lock_first(found);
    return xqsip::locked_dialog{first ? find_by_id(*first, call_id, remote_tag) : nullptr};
}

/// A CANCEL has no To tag to go by, but it has the branch of its INVITE.
xqsip::locked_dialog lock_cancelled(const xqsip_rx_data *cancel)
{
    const xqsip::locked_tsx invite = xqsip_tsx_layer_find_cancelled(cancel);
    return xqsip::locked_dialog{invite ? xqsip_tsx_get_dlg(invite.get()) : nullptr};
}

/// An ACK is never answered.
void refuse_unknown(xqsip_rx_data *request, bool set_is_known)
{
    const bool is_ack = request->msg_info.msg->request.method.id == XQSIP_ACK_METHOD;
    if (!is_ack) {
        XQ_LOG(5, sender,
               set_is_known ? "Unable to find dialog for %s, answering with 481"
                            : "Unable to find dialogset for %s, answering with 481",
               xqsip_rx_data_get_info(request));
        xqsip_endpt_respond_stateless(layer.endpoint, request, XQSIP_SC_CALL_TSX_DOES_NOT_EXIST);
    } else if (set_is_known) {
        XQ_LOG(5, sender, "Unable to find dialog for %s", xqsip_rx_data_get_info(request));
    }
}

/// The dialog of the request's sender, or else one that does not know its peer yet: a NOTIFY may overtake the response
/// that would have told it. Another Call-ID is another dialog's, whatever the tags say.
xqsip_dialog *choose_by_sender(xqsip_dialog *member, const xqsip_parsed_msg &request)
{
    const xq_str call_id = request.cid->value;
    if (xqsip_dialog *known = find_by_id(*member, call_id, request.from->tag))
        return known;
    return member->remote.info->tag.empty() && member->call_id->value == call_id ? member : nullptr;
}

void hand_over(xqsip_dialog *dlg, xqsip_rx_data *rdata, void (*receive)(xqsip_dialog *, xqsip_rx_data *))
{
    const xqsip::locked_dialog guard{dlg};
    rdata->mod_data[dlg->ua->id] = dlg;
    receive(dlg, rdata);
}

bool on_rx_request(xqsip_rx_data *request)
{
    const xqsip_parsed_msg &parsed = request->msg_info;
    const bool is_cancel = parsed.msg->request.method.id == XQSIP_CANCEL_METHOD;
    if ((parsed.to->tag.empty() && !is_cancel) || parsed.msg->request.method.id == XQSIP_REGISTER_METHOD)
        return false;

    const xqsip::locked_dialog member =
        is_cancel ? lock_cancelled(request) : lock_first(layer.sets.find(parsed.to->tag));
    if (xqsip_dialog *dlg = member ? choose_by_sender(member.get(), parsed) : nullptr)
        hand_over(dlg, request, xqsip::dialog::on_rx_request);
    else
        refuse_unknown(request, static_cast<bool>(member));
    return true;
}

/// The dialog, among the forks of an INVITE, that a response to it belongs to; null to drop the response.
xqsip_dialog *choose_fork(xqsip_dialog *member, xqsip_rx_data *response)
{
    const xq_str tag = response->msg_info.to->tag;
    const auto fits = [tag](const xqsip_dialog &dlg) {
        return dlg.remote.info->tag.empty() || xq::iequals(dlg.remote.info->tag, tag);
    };
    if (xqsip_dialog *known = find_in_set(*member, fits))
        return known;

    xqsip_dialog *first = member->dlg_set ? member->dlg_set->dialogs.front() : member;
    if (!xqsip::dialog::can_establish(response->msg_info.msg->status.code))
        return first;

    XQ_LOG(5, sender, "Received forked %s for existing dialog %s", xqsip_rx_data_get_info(response),
           first->obj_name.c_str());
    if (layer.param.on_dlg_forked)
        return layer.param.on_dlg_forked(first, response);
    XQ_LOG(4, sender, "Unhandled forked %s from %s:%d, response will be handed over to the first dialog",
           xqsip_rx_data_get_info(response), response->pkt_info.src_name, response->pkt_info.src_port);
    return first;
}

/// From a transaction of ours, or from the endpoint when no transaction took the response.
bool on_rx_response(xqsip_rx_data *response)
{
    const xqsip_parsed_msg &parsed = response->msg_info;
    const bool to_invite = parsed.cseq->method.id == XQSIP_INVITE_METHOD;

    xqsip::locked_dialog member;
    if (const xqsip_transaction *tsx = xqsip_rdata_get_tsx(response)) {
        member = xqsip::locked_dialog{xqsip_tsx_get_dlg(tsx)};
        if (!member)
            return false;
    } else if (to_invite && xqsip_code_is_success(parsed.msg->status.code)) {
        // The first 2xx ended the transaction; its repeats and those of other forks come this way. Only the Call-ID
        // tells them from another call's that happens to carry our tag.
        member = lock_first(layer.sets.find(parsed.from->tag));
        if (member && member->call_id->value != parsed.cid->value)
            member = xqsip::locked_dialog{};
    } else {
        return false;
    }

    if (!member)
        XQ_LOG(4, sender, "Received strayed 2xx response (no dialog is found) from %s:%d: %s",
               response->pkt_info.src_name, response->pkt_info.src_port, xqsip_rx_data_get_info(response));
    else if (xqsip_dialog *dlg = to_invite ? choose_fork(member.get(), response) : member.get())
        hand_over(dlg, response, xqsip::dialog::on_rx_response);
    return true;
}

void on_tsx_state(xqsip_transaction *tsx, xqsip_event *event)
{
    if (const xqsip::locked_dialog dlg{xqsip_tsx_get_dlg(tsx)})
        xqsip::dialog::on_tsx_state(dlg.get(), tsx, event);
}

xq_status load(xqsip_endpoint *endpoint)
{
    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "ua%p", 512, 512)};
    XQ_TRY(layer.sets.open(std::move(pool), " ua%p", max_dialog_count));
    layer.endpoint = endpoint;
    return XQ_SUCCESS;
}

xq_status unload()
{
    layer.sets.close();
    layer.endpoint = nullptr;
    return XQ_SUCCESS;
}

xqsip_module ua_module{
    .name = "mod-ua",
    .priority = XQSIP_MOD_PRIORITY_UA_LAYER,
    .load = load,
    .unload = unload,
    .on_rx_request = on_rx_request,
    .on_rx_response = on_rx_response,
    .on_tsx_state = on_tsx_state,
};

void dump_dialog(const xqsip_dialog &dlg, bool is_first)
{
    const char *prefix = !is_first ? "    [forked] " : dlg.role == XQSIP_ROLE_UAS ? "  [in]  " : "  [out] ";
    xq::text_buffer<max_dump_line> party;
    party << *dlg.remote.info;

    xq::text_buffer<max_dump_line> line;
    line.printf("%s[%s]  %s", prefix, dlg.state == XQSIP_DIALOG_STATE_ESTABLISHED ? "est" : " - ",
                party.ok() ? party.c_str() : "<--uri too long-->");
    XQ_LOG(3, sender, "%s", line.ok() ? line.c_str() : "<--uri too long-->");
}

} // namespace

xq_status xqsip_ua_init_module(xqsip_endpoint *endpoint, const xqsip_ua_init_param &param)
{
    if (ua_module.id >= 0)
        return XQ_EINVALIDOP;
    layer.param = param;
    return xqsip_endpt_register_module(endpoint, &ua_module);
}

xqsip_module *xqsip_ua_instance()
{
    return &ua_module;
}

xqsip_endpoint *xqsip_ua_get_endpt(const xqsip_module *)
{
    return layer.endpoint;
}

xq_status xqsip_ua_register_dlg(xqsip_dialog *dlg)
{
    const xq_str tag = dlg->local.info->tag;
    xqsip_dlg_set *set = layer.sets.find(tag).object;
    if (!set) {
        set = xq::pool_new<xqsip_dlg_set>(dlg->pool);
        set->lock = dlg->grp_lock;
        if (tag.empty() || !layer.sets.insert(tag, set))
            return XQ_EBUG;
    }

    set->dialogs.push_back(dlg);
    dlg->dlg_set = set;
    dlg->listing.hold(dlg->grp_lock);
    return XQ_SUCCESS;
}

xq_status xqsip_ua_unregister_dlg(xqsip_dialog *dlg)
{
    const xqsip_dlg_set *set = std::exchange(dlg->dlg_set, nullptr);
    if (!set)
        return XQ_EINVALIDOP;

    xq_list_erase(dlg);
    if (set->dialogs.empty())
        layer.sets.erase(set);
    dlg->listing.drop();
    return XQ_SUCCESS;
}

xqsip::locked_dialog xqsip_ua_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag)
{
    return find_dialog(layer.sets.find(local_tag), call_id, remote_tag);
}

xq_status xqsip_ua_try_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag, xqsip::locked_dialog *out)
{
    const set_table::found found = layer.sets.find(local_tag);
    const xq::lock_guard tried{found.lifetime.get(), xq::try_lock};
    if (found.object && !tried)
        return XQ_EBUSY;

    *out = find_dialog(found, call_id, remote_tag);
    return *out ? XQ_SUCCESS : XQ_ENOTFOUND;
}

xqsip_dialog *xqsip_rdata_get_dlg(const xqsip_rx_data *rdata)
{
    return xqsip::data_of<xqsip_dialog>(ua_module, rdata->mod_data);
}

xqsip_dialog *xqsip_tsx_get_dlg(const xqsip_transaction *tsx)
{
    return xqsip::data_of<xqsip_dialog>(ua_module, tsx->mod_data);
}

unsigned xqsip_ua_get_dlg_set_count()
{
    return layer.sets.size();
}

void xqsip_ua_dump(bool detail)
{
    const auto all = layer.sets.all();
    XQ_LOG(3, sender, "Number of dialog sets: %u", static_cast<unsigned>(all.size()));
    if (!detail || all.empty())
        return;

    XQ_LOG(3, sender, "Dumping dialog sets:");
    // The caller may hold a lock that a dialog's usage is waiting for.
    for (const set_table::found &found : all) {
        if (const xq::lock_guard guard{found.lifetime.get(), xq::try_lock})
            for (const xqsip_dialog &dlg : found.object->dialogs)
                dump_dialog(dlg, &dlg == found.object->dialogs.front());
        else
            XQ_LOG(3, sender, "  (busy)");
    }
}
