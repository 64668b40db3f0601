#include <xqsip/transaction/transaction_layer.hpp>

#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

#include <vector>

using namespace xqsip::tsx;

namespace {

/// Set up and torn down while no other thread runs.
struct {
    xqsip_endpoint *endpoint = nullptr;
    xq_pool *pool = nullptr;
    xq_mutex *mutex = nullptr;
    xq_hash_table *table = nullptr;
} layer;

/// A transaction that was in the table, and whose memory is kept while its lock is awaited.
struct found_tsx {
    xqsip_transaction *tsx;
    xq::group_ref memory;

    explicit found_tsx(xqsip_transaction *entry) : tsx{entry}, memory{entry ? entry->lifetime : nullptr} {}
};

found_tsx look_up(xq_str key)
{
    xq::lock_guard guard{layer.mutex};
    return found_tsx{layer.table ? static_cast<xqsip_transaction *>(xq_hash_get_lower(layer.table, key)) : nullptr};
}

std::vector<found_tsx> all_transactions()
{
    std::vector<found_tsx> all;
    xq::lock_guard guard{layer.mutex};
    if (layer.table)
        xq::hash_for_each<xqsip_transaction>(layer.table, [&](xqsip_transaction *tsx) { all.emplace_back(tsx); });
    return all;
}

/// Room for a key's role, separators and numbers.
constexpr std::size_t key_overhead = 40;

void write_key_prefix(xq::text_writer &key, xqsip_role role, const xqsip_method &method)
{
    key << (role == XQSIP_ROLE_UAC ? 'c' : 's') << '$';
    // An ACK for a failure belongs to its INVITE's transaction.
    if (method.id != XQSIP_INVITE_METHOD && method.id != XQSIP_ACK_METHOD)
        key << method.name << '$';
}

/// For a peer of RFC 2543, whose branch identifies nothing.
xq_str make_old_style_key(xq_pool *pool, xqsip_role role, const xqsip_method &method, const xqsip_parsed_msg &msg)
{
    const xqsip_host_port &sent_by = msg.via->sent_by;
    const std::size_t texts = method.name.size() + msg.from->tag.size() + msg.cid->value.size() + sent_by.host.size();
    xq::text_writer key{xq::pool_buffer<char>(pool, key_overhead + texts)};
    write_key_prefix(key, role, method);
    key << msg.cseq->number << '$' << msg.from->tag << '$' << msg.cid->value << '$' << sent_by.host << ':'
        << sent_by.port << '$';
    return key.str();
}

template <xqsip_role Role>
bool absorb(xqsip_rx_data *rdata)
{
    xq_str key;
    if (xqsip_tsx_create_key(rdata->tp_info.pool, Role, rdata->msg_info.cseq->method, rdata, &key) != XQ_SUCCESS)
        return false;

    const xqsip::locked_tsx tsx = xqsip_tsx_layer_find_tsx(key);
    if (!tsx || has_ended(tsx.get()))
        return false;
    xqsip_tsx_recv_msg(tsx.get(), rdata);
    return true;
}

void destroy_layer(xqsip_endpoint * = nullptr)
{
    xq_mutex_destroy(layer.mutex);
    xq_pool_release(layer.pool);
    layer = {};
    XQ_LOG(4, sender, "Transaction layer module destroyed");
}

xq_status stop()
{
    XQ_LOG(4, sender, "Stopping transaction layer module");
    // A user may answer the end of one transaction with another, such as a BYE.
    while (xqsip_tsx_layer_get_tsx_count() > 0) {
        for (const found_tsx &found : all_transactions()) {
            const xqsip::locked_tsx tsx{found.tsx};
            xqsip_tsx_terminate(tsx.get(), XQSIP_SC_SERVICE_UNAVAILABLE);
            if (tsx->state != XQSIP_TSX_STATE_DESTROYED)
                shut_down(tsx.get());
        }
    }
    XQ_LOG(4, sender, "Stopped transaction layer module");
    return XQ_SUCCESS;
}

xq_status unload();

xqsip_module tsx_layer_module{
    .name = "mod-tsx-layer",
    .priority = XQSIP_MOD_PRIORITY_TSX_LAYER,
    .stop = stop,
    .unload = unload,
    .on_rx_request = absorb<XQSIP_ROLE_UAS>,
    .on_rx_response = absorb<XQSIP_ROLE_UAC>,
};

xq_status unload()
{
    if (xqsip_tsx_layer_get_tsx_count() == 0) {
        destroy_layer();
        return XQ_SUCCESS;
    }

    if (xqsip_endpt_atexit(layer.endpoint, destroy_layer) != XQ_SUCCESS)
        XQ_LOG(3, sender, "Failed to register transaction layer module destroy.");
    return XQ_EBUSY;
}

} // namespace

xq_status xqsip_tsx_layer_init_module(xqsip_endpoint *endpoint)
{
    if (!endpoint)
        return XQ_EINVAL;
    if (layer.endpoint)
        return XQ_EINVALIDOP;

    layer.pool = xqsip_endpt_create_pool(endpoint, "tsxlayer", 512, 512);
    if (!layer.pool)
        return XQ_ENOMEM;
    xq::scope_exit undo{[] { destroy_layer(); }};
    layer.endpoint = endpoint;
    layer.table = xq_hash_create(layer.pool, xqsip_cfg().max_tsx_count);
    XQ_TRY(xq_mutex_create_simple(layer.pool, "tsxlayer", &layer.mutex));
    XQ_TRY(xqsip_endpt_register_module(endpoint, &tsx_layer_module));
    undo.dismiss();

    return xqsip_endpt_register_module(endpoint, stateful_util_module());
}

xqsip_endpoint *xqsip::tsx::layer_endpoint()
{
    return layer.endpoint;
}

xq_str xqsip::tsx::make_key(xq_pool *pool, xqsip_role role, const xqsip_method &method, xq_str branch)
{
    xq::text_writer key{xq::pool_buffer<char>(pool, key_overhead + method.name.size() + branch.size())};
    write_key_prefix(key, role, method);
    return (key << branch).str();
}

xq_status xqsip_tsx_create_key(xq_pool *pool, xqsip_role role, const xqsip_method &method, const xqsip_rx_data *rdata,
                               xq_str *key)
{
    if (!pool || !rdata || !key)
        return XQ_EINVAL;

    const xq_str branch = rdata->msg_info.via->branch;
    *key = xq::istarts_with(branch, XQSIP_BRANCH_COOKIE) ? make_key(pool, role, method, branch)
                                                         : make_old_style_key(pool, role, method, rdata->msg_info);
    return XQ_SUCCESS;
}

xq_status xqsip::tsx::enter_table(xqsip_transaction *tsx)
{
    xq::lock_guard guard{layer.mutex};
    std::uint32_t hash = 0;
    if (xq_hash_get_lower(layer.table, tsx->transaction_key, &hash)) {
        XQ_LOG(2, sender, "Unable to register %.*s transaction (key exists)", XQ_STR_ARG(tsx->method.name));
        return XQ_EEXISTS;
    }

    xq_hash_set_no_pool_lower(layer.table, tsx->transaction_key, hash, &tsx->table_entry, tsx);
    xq_group_lock_add_ref(tsx->lifetime);
    return XQ_SUCCESS;
}

void xqsip::tsx::leave_table(xqsip_transaction *tsx)
{
    xq::lock_guard guard{layer.mutex};
    xq_hash_set_no_pool_lower(layer.table, tsx->transaction_key, tsx->table_entry.hash, nullptr, nullptr);
    xq_group_lock_dec_ref(tsx->lifetime);
}

xqsip::locked_tsx xqsip_tsx_layer_find_tsx(xq_str key)
{
    xqsip::locked_tsx tsx{look_up(key).tsx};
    if (tsx && tsx->state == XQSIP_TSX_STATE_DESTROYED)
        tsx.reset();
    return tsx;
}

void xqsip::tsx::attach(xqsip_rx_data *rdata, xqsip_transaction *tsx)
{
    rdata->mod_data[tsx_layer_module.id] = tsx;
}

xqsip_transaction *xqsip_rdata_get_tsx(const xqsip_rx_data *rdata)
{
    return xqsip::data_of<xqsip_transaction>(tsx_layer_module, rdata->mod_data);
}

unsigned xqsip_tsx_layer_get_tsx_count()
{
    xq::lock_guard guard{layer.mutex};
    return layer.table ? xq_hash_count(layer.table) : 0;
}

void xqsip_tsx_layer_dump(bool detail)
{
    const std::vector<found_tsx> all = all_transactions();
    XQ_LOG(3, sender, "Dumping transaction table:");
    XQ_LOG(3, sender, " Total %d transactions", static_cast<int>(all.size()));
    if (!detail)
        return;

    if (all.empty())
        XQ_LOG(3, sender, " - none - ");
    // The caller may hold a lock that a transaction's user is waiting for.
    for (const found_tsx &found : all) {
        if (const xqsip::locked_tsx tsx = try_lock(found.tsx))
            XQ_LOG(3, sender, " %s %s|%d|%s", tsx->obj_name.c_str(),
                   tsx->last_tx ? xqsip_tx_data_get_info(tsx->last_tx) : "none", tsx->status_code,
                   xqsip_tsx_state_str(tsx->state));
        else
            XQ_LOG(3, sender, " %s (busy)", found.tsx->obj_name.c_str());
    }
}
