/*
 * Files live transactions under a text key and hands received messages to the one they belong to.
 * The key made for a new transaction and the one made from a later message must come out alike, so
 * their format may not drift apart. A transaction can be found from enter_table() to
 * leave_table(), and the table's reference lasts as long. At the end stop() empties the table, and
 * unload() tears it down or leaves that to the endpoint's exit.
 */
#include <xqsip/transaction/transaction_layer.hpp>

#include <xqsip/endpoint/message_builder.hpp>
#include <xqsip/transaction/shared_table.hpp>
#include <xqsip/transaction/transaction_internal.hpp>

using namespace xqsip::tsx;

namespace {

/// Set up and torn down while no other thread runs.
struct {
    xqsip_endpoint *endpoint = nullptr;
    xqsip::shared_table<xqsip_transaction, &xqsip_transaction::lifetime> table;
} layer;

/// Room for a key's role, separators and numbers.
constexpr std::size_t key_overhead = 40;

// A client's BYE gives "c$BYE$" and its INVITE just "c$". A CANCEL keeps its name in the key,
// since it carries its INVITE's branch and would otherwise collide with that transaction.
void write_key_prefix(xq::text_writer &key, xqsip_role role, const xqsip_method &method)
{
    key << (role == XQSIP_ROLE_UAC ? 'c' : 's') << '$';
    // An ACK for a failure belongs to its INVITE's transaction.
    if (method.id != XQSIP_INVITE_METHOD && method.id != XQSIP_ACK_METHOD)
        key << method.name << '$';
}

void write_sent_by(xq::text_writer &key, const xqsip_host_port &sent_by)
{
    key << sent_by.host << ':' << sent_by.port << '$';
}

/// For a peer of RFC 2543, whose branch identifies nothing.
xq_str make_old_style_key(xq_pool *pool, xqsip_role role, const xqsip_method &method, const xqsip_parsed_msg &msg)
{
    const xqsip_host_port &sent_by = msg.via->sent_by;
    // The rest is one letter, seven separators and two numbers. At up to 11 characters for a
    // 32-bit number that makes 30, which key_overhead covers.
    const std::size_t texts = method.name.size() + msg.from->tag.size() + msg.cid->value.size() + sent_by.host.size();
    xq::text_writer key{xq::pool_buffer<char>(pool, key_overhead + texts)};
    write_key_prefix(key, role, method);
    key << msg.cseq->number << '$' << msg.from->tag << '$' << msg.cid->value << '$';
    write_sent_by(key, sent_by);
    return key.str();
}

/// RFC 3261 17.2.3: a server matches by the top Via's sent-by as well as by its branch, since two clients may choose
/// one branch. A response always carries our own Via, so a client needs the branch alone (17.1.3).
xq_str make_server_key(xq_pool *pool, const xqsip_method &method, xq_str branch, const xqsip_host_port &sent_by)
{
    xq::text_writer key{
        xq::pool_buffer<char>(pool, key_overhead + method.name.size() + branch.size() + sent_by.host.size())};
    write_key_prefix(key, XQSIP_ROLE_UAS, method);
    key << branch << '$';
    write_sent_by(key, sent_by);
    return key.str();
}

template <xqsip_role Role>
bool absorb(xqsip_rx_data *rdata)
{
    xq_str key;
    if (xqsip_tsx_create_key(rdata->tp_info.pool, Role, rdata->msg_info.cseq->method, rdata, &key) != XQ_SUCCESS)
        return false;

    const xqsip::locked_tsx tsx = xqsip_tsx_layer_find_tsx(key);
    // A Terminated transaction stays in the table until it is destroyed, and its state can be
    // judged now that the lock is held. A message for such a one is not taken.
    if (!tsx || has_ended(tsx.get()))
        return false;
    xqsip_tsx_recv_msg(tsx.get(), rdata);
    return true;
}

void destroy_layer(xqsip_endpoint * = nullptr)
{
    layer.table.close();
    layer.endpoint = nullptr;
    XQ_LOG(4, sender, "Transaction layer module destroyed");
}

xq_status stop()
{
    XQ_LOG(4, sender, "Stopping transaction layer module");
    // A user may answer the end of one transaction with another, such as a BYE.
    while (xqsip_tsx_layer_get_tsx_count() > 0) {
        for (const auto &found : layer.table.all()) {
            const xqsip::locked_tsx tsx{found.object};
            xqsip_tsx_terminate(tsx.get(), XQSIP_SC_SERVICE_UNAVAILABLE);
            // Terminating leaves the destruction to a timer, but this loop waits for the count to
            // fall, so it is done here at once. Another thread may have destroyed the transaction
            // between all() and the lock.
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

    // The table can't go while transactions are in it, so the teardown is left to the endpoint's
    // exit, and XQ_EBUSY says that the layer remains.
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

    xq::owned_pool pool{xqsip_endpt_create_pool(endpoint, "tsxlayer", 512, 512)};
    XQ_TRY(layer.table.open(std::move(pool), "tsxlayer", xqsip_cfg().max_tsx_count));
    // Set after the table has opened, so that a failure there leaves the layer unstarted and
    // another attempt possible. If registering tsx_layer_module fails, destroy_layer() takes both
    // back.
    layer.endpoint = endpoint;
    xq::scope_exit undo{[] { destroy_layer(); }};
    XQ_TRY(xqsip_endpt_register_module(endpoint, &tsx_layer_module));
    undo.dismiss();

    return xqsip_endpt_register_module(endpoint, stateful_util_module());
}

xqsip_endpoint *xqsip::tsx::layer_endpoint()
{
    return layer.endpoint;
}

xq_str xqsip::tsx::make_client_key(xq_pool *pool, const xqsip_method &method, xq_str branch)
{
    xq::text_writer key{xq::pool_buffer<char>(pool, key_overhead + method.name.size() + branch.size())};
    write_key_prefix(key, XQSIP_ROLE_UAC, method);
    return (key << branch).str();
}

xq_status xqsip_tsx_create_key(xq_pool *pool, xqsip_role role, const xqsip_method &method, const xqsip_rx_data *rdata,
                               xq_str *key)
{
    if (!pool || !rdata || !key)
        return XQ_EINVAL;

    const xqsip_via_hdr &via = *rdata->msg_info.via;
    // The cookie marks a branch made by the rules of RFC 3261, which is unique. An empty or older
    // branch lacks it, so the key then takes in the CSeq number, From tag and Call-ID.
    if (!xq::istarts_with(via.branch, XQSIP_BRANCH_COOKIE))
        *key = make_old_style_key(pool, role, method, rdata->msg_info);
    else if (role == XQSIP_ROLE_UAS)
        *key = make_server_key(pool, method, via.branch, via.sent_by);
    else
        *key = make_client_key(pool, method, via.branch);
    return XQ_SUCCESS;
}

xq_status xqsip::tsx::enter_table(xqsip_transaction *tsx)
{
    // When two threads make a transaction for the same request, the second insert fails and its
    // caller gets XQ_EEXISTS.
    if (!layer.table.insert(tsx->transaction_key, tsx)) {
        XQ_LOG(2, sender, "Unable to register %.*s transaction (key exists)", XQ_STR_ARG(tsx->method.name));
        return XQ_EEXISTS;
    }
    tsx->table_reference.hold(tsx->lifetime);
    return XQ_SUCCESS;
}

void xqsip::tsx::leave_table(xqsip_transaction *tsx)
{
    // Out of the table first, so that no lookup meets an entry without its reference. The caller's
    // hold keeps the memory past the drop.
    layer.table.erase(tsx);
    tsx->table_reference.drop();
}

xqsip::locked_tsx xqsip_tsx_layer_find_tsx(xq_str key)
{
    xqsip::locked_tsx tsx{layer.table.find(key).object};
    // It may have been destroyed while this thread waited for its lock.
    if (tsx && tsx->state == XQSIP_TSX_STATE_DESTROYED)
        tsx.reset();
    return tsx;
}

xqsip::locked_tsx xqsip_tsx_layer_find_cancelled(const xqsip_rx_data *cancel)
{
    xq_str key;
    // Passing INVITE instead of the CANCEL's own method leaves the name out. A CANCEL with branch
    // z9hG4bK7 from pc1:5060 thus gives "s$z9hG4bK7$pc1:5060$", the key of the INVITE.
    if (xqsip_tsx_create_key(cancel->tp_info.pool, XQSIP_ROLE_UAS, xqsip_get_invite_method(), cancel, &key) !=
        XQ_SUCCESS)
        return {};
    return xqsip_tsx_layer_find_tsx(key);
}

void xqsip::tsx::attach(xqsip_rx_data *rdata, xqsip_transaction *tsx)
{
    // A bare pointer without a reference: whoever reads it back must know that the transaction
    // still lives.
    rdata->mod_data[tsx_layer_module.id] = tsx;
}

xqsip_transaction *xqsip_rdata_get_tsx(const xqsip_rx_data *rdata)
{
    return xqsip::data_of<xqsip_transaction>(tsx_layer_module, rdata->mod_data);
}

unsigned xqsip_tsx_layer_get_tsx_count()
{
    return layer.table.size();
}

void xqsip_tsx_layer_dump(bool detail)
{
    const auto all = layer.table.all();
    XQ_LOG(3, sender, "Dumping transaction table:");
    XQ_LOG(3, sender, " Total %d transactions", static_cast<int>(all.size()));
    if (!detail)
        return;

    if (all.empty())
        XQ_LOG(3, sender, " - none - ");
    // The caller may hold a lock that a transaction's user is waiting for.
    for (const auto &found : all) {
        if (const xqsip::locked_tsx tsx = try_lock(found.object))
            XQ_LOG(3, sender, " %s %s|%d|%s", tsx->obj_name.c_str(),
                   tsx->last_tx ? xqsip_tx_data_get_info(tsx->last_tx) : "none", tsx->status_code,
                   xqsip_tsx_state_str(tsx->state));
        else
            XQ_LOG(3, sender, " %s (busy)", found.object->obj_name.c_str());
    }
}
