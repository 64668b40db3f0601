#include <xqsip/dialog/ua_layer.hpp>

#include <xqsip/dialog/dialog_internal.hpp>
#include <xqsip/transaction/stateful_send.hpp>
#include <xqsip/transaction/transaction_layer.hpp>

#include <vector>

namespace {

constexpr const char *sender = "sip_ua_layer";
constexpr unsigned max_dialog_count = 32767;
constexpr std::size_t max_dump_line = 128;

/// Set up and torn down while no other thread runs.
struct {
    xqsip_endpoint *endpoint = nullptr;
    xqsip_ua_init_param param;
    xq_pool *pool = nullptr;
    /// Guards the table, and is taken under a dialog's lock.
    xq_mutex *mutex = nullptr;
    /// Dialog sets by local tag.
    xq_hash_table *table = nullptr;
} layer;

/// A set that was in the table, and whose memory is kept while its lock is awaited. It may be empty by then.
struct found_set {
    xqsip_dlg_set *set;
    xq::group_ref lock;

    explicit found_set(xqsip_dlg_set *entry) : set{entry}, lock{entry ? entry->lock : nullptr} {}
};

found_set look_up(xq_str local_tag)
{
    xq::lock_guard guard{layer.mutex};
    return found_set{layer.table ? static_cast<xqsip_dlg_set *>(xq_hash_get_lower(layer.table, local_tag)) : nullptr};
}

std::vector<found_set> all_sets()
{
    std::vector<found_set> all;
    xq::lock_guard guard{layer.mutex};
    if (layer.table)
        xq::hash_for_each<xqsip_dlg_set>(layer.table, [&](xqsip_dlg_set *set) { all.emplace_back(set); });
    return all;
}

/// The first dialog of the set with that tag. Its lock is the whole set's.
xqsip::locked_dialog lock_first(const found_set &found)
{
    xq::lock_guard guard{found.lock.get()};
    return xqsip::locked_dialog{found.set ? found.set->dialogs.front() : nullptr};
}

template <class Predicate>
xqsip_dialog *find_in_set(const xqsip_dialog &member, Predicate accepts)
{
    return member.dlg_set ? xq_list_search(member.dlg_set->dialogs, accepts) : nullptr;
}

xqsip_dialog *find_by_remote_tag(const xqsip_dialog &member, xq_str tag)
{
    return find_in_set(member, [tag](const xqsip_dialog &dlg) { return xq::iequals(dlg.remote.info->tag, tag); });
}

xqsip::locked_dialog find_dialog(const found_set &found, xq_str call_id, xq_str remote_tag)
{
    const xqsip::locked_dialog first = lock_first(found);
    xqsip_dialog *dlg = first ? find_by_remote_tag(*first, remote_tag) : nullptr;
    return xqsip::locked_dialog{dlg && dlg->call_id->value == call_id ? dlg : nullptr};
}

/// A CANCEL has no To tag to go by, but it has the branch of its INVITE.
xqsip::locked_dialog lock_cancelled(const xqsip_rx_data *cancel)
{
    xq_str key;
    if (xqsip_tsx_create_key(cancel->tp_info.pool, XQSIP_ROLE_UAS, xqsip_get_invite_method(), cancel, &key))
        return {};
    const xqsip::locked_tsx invite = xqsip_tsx_layer_find_tsx(key);
    return xqsip::locked_dialog{invite ? xqsip_tsx_get_dlg(invite.get()) : nullptr};
}

/// An ACK is never answered.
void refuse_unknown(xqsip_rx_data *request, const char *what)
{
    if (request->msg_info.msg->request.method.id == XQSIP_ACK_METHOD) {
        XQ_LOG(5, sender, "Unable to find dialog for %s", xqsip_rx_data_get_info(request));
        return;
    }
    XQ_LOG(5, sender, "Unable to find %s for %s, answering with 481", what, xqsip_rx_data_get_info(request));
    xqsip_endpt_respond_stateless(layer.endpoint, request, XQSIP_SC_CALL_TSX_DOES_NOT_EXIST);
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

    const xqsip::locked_dialog member = is_cancel ? lock_cancelled(request) : lock_first(look_up(parsed.to->tag));
    if (!member) {
        refuse_unknown(request, "dialogset");
        return true;
    }

    // A NOTIFY may overtake the response that would have told us the peer's tag.
    xqsip_dialog *dlg = find_by_remote_tag(*member, parsed.from->tag);
    if (!dlg && member->remote.info->tag.empty())
        dlg = member.get();

    if (dlg)
        hand_over(dlg, request, xqsip::dialog::on_rx_request);
    else
        refuse_unknown(request, "dialog");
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
        // The first 2xx ended the transaction; its repeats and those of other forks come this way.
        member = lock_first(look_up(parsed.from->tag));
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
    if (!pool)
        return XQ_ENOMEM;

    XQ_TRY(xq_mutex_create(pool.get(), " ua%p", XQ_MUTEX_RECURSE, &layer.mutex));
    layer.table = xq_hash_create(pool.get(), max_dialog_count);
    layer.endpoint = endpoint;
    layer.pool = pool.release();
    return XQ_SUCCESS;
}

xq_status unload()
{
    xq_mutex_destroy(layer.mutex);
    xq_pool_release(layer.pool);
    layer = {};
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
    if (tag.empty())
        return XQ_EBUG;

    xq::lock_guard guard{layer.mutex};
    xqsip_dlg_set *set = look_up(tag).set;
    if (!set) {
        set = xq::pool_new<xqsip_dlg_set>(dlg->pool);
        set->lock = dlg->grp_lock;
        xq_hash_set_no_pool_lower(layer.table, tag, 0, &set->table_entry, set);
    }
    set->dialogs.push_back(dlg);
    dlg->dlg_set = set;
    xq_group_lock_add_ref(dlg->grp_lock);
    return XQ_SUCCESS;
}

xq_status xqsip_ua_unregister_dlg(xqsip_dialog *dlg)
{
    const xqsip_dlg_set *set = std::exchange(dlg->dlg_set, nullptr);
    if (!set)
        return XQ_EINVALIDOP;

    xq_list_erase(dlg);
    // A session may let go of its dialog after the endpoint has unloaded this module.
    if (set->dialogs.empty() && layer.table) {
        xq::lock_guard guard{layer.mutex};
        xq_hash_set_no_pool_lower(layer.table, set->table_entry.key, set->table_entry.hash, nullptr, nullptr);
    }
    xq_group_lock_dec_ref(dlg->grp_lock);
    return XQ_SUCCESS;
}

xqsip::locked_dialog xqsip_ua_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag)
{
    return find_dialog(look_up(local_tag), call_id, remote_tag);
}

xq_status xqsip_ua_try_find_dialog(xq_str call_id, xq_str local_tag, xq_str remote_tag, xqsip::locked_dialog *out)
{
    const found_set found = look_up(local_tag);
    const xq::lock_guard tried{found.lock.get(), xq::try_lock};
    if (found.set && !tried)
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
    xq::lock_guard guard{layer.mutex};
    return layer.table ? xq_hash_count(layer.table) : 0;
}

void xqsip_ua_dump(bool detail)
{
    const std::vector<found_set> all = all_sets();
    XQ_LOG(3, sender, "Number of dialog sets: %u", static_cast<unsigned>(all.size()));
    if (!detail || all.empty())
        return;

    XQ_LOG(3, sender, "Dumping dialog sets:");
    // The caller may hold a lock that a dialog's usage is waiting for.
    for (const found_set &found : all) {
        if (const xq::lock_guard guard{found.lock.get(), xq::try_lock})
            for (const xqsip_dialog &dlg : found.set->dialogs)
                dump_dialog(dlg, &dlg == found.set->dialogs.front());
        else
            XQ_LOG(3, sender, "  (busy)");
    }
}
