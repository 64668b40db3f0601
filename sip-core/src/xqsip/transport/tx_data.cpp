#include <xqsip/transport/tx_data.hpp>

#include <xq/exception.hpp>
#include <xqsip/transport/transport_internal.hpp>

namespace {

void destroy(xqsip_tx_data *tdata)
{
    XQ_LOG(5, tdata->obj_name, "Destroying txdata %s", xqsip_tx_data_get_info(tdata));
    xqsip_tpselector_assign(&tdata->tp_sel, {});
    tdata->tp_info.transport_memory.drop();
    xq_mutex_destroy(&tdata->lock);
    xq_pool_release(tdata->pool);
}

} // namespace

xq_status xqsip_tx_data_create(xqsip_tpmgr *manager, xqsip_tx_data **out)
{
    if (!manager || !out)
        return XQ_EINVAL;

    xq_pool *pool = xq_pool_create(manager->factory, "tdta%p", 4000, 4000);
    if (!pool)
        return XQ_ENOMEM;

    auto *tdata = xq::pool_new<xqsip_tx_data>(pool);
    tdata->pool = pool;
    tdata->obj_name = pool->name;
    xq_mutex_init(&tdata->lock, pool->name);
    *out = tdata;
    return XQ_SUCCESS;
}

void xqsip_tx_data_add_ref(xqsip_tx_data *tdata)
{
    ++tdata->ref_cnt;
}

xq_status xqsip_tx_data_dec_ref(xqsip_tx_data *tdata)
{
    if (--tdata->ref_cnt > 0)
        return XQ_SUCCESS;
    destroy(tdata);
    return XQSIP_EBUFDESTROYED;
}

xq_status xqsip_tx_data_encode(xqsip_tx_data *tdata)
{
    if (!tdata->text.empty())
        return XQ_SUCCESS;
    // The transport is still writing the earlier text from the buffer.
    if (tdata->is_pending)
        return XQSIP_EPENDINGTX;

    const xq_status status = xq::catch_no_memory([tdata] {
        if (tdata->buffer.size() < XQSIP_MAX_PKT_LEN)
            tdata->buffer = xq::pool_buffer<char>(tdata->pool, XQSIP_MAX_PKT_LEN);
        const int length = xqsip_msg_print(tdata->msg, tdata->buffer);
        if (length < 0)
            return XQSIP_EMSGTOOLONG;
        tdata->text = {tdata->buffer.data(), static_cast<std::size_t>(length)};
        return XQ_SUCCESS;
    });
    // Whoever sends it may only drop it, so this is the one place that can tell.
    if (status != XQ_SUCCESS)
        XQ_PERROR(3, tdata->obj_name, status, "Unable to print %s", xqsip_tx_data_get_info(tdata));
    return status;
}

void xqsip_tx_data_invalidate_msg(xqsip_tx_data *tdata)
{
    tdata->text = {};
    tdata->info.front() = '\0';
}

const char *xqsip_tx_data_get_info(xqsip_tx_data *tdata)
{
    if (!tdata)
        return "NULL";
    if (tdata->info.front() == '\0')
        xqsip::describe_message(tdata->msg, tdata->obj_name, tdata->info);
    return tdata->info.data();
}

void xqsip::describe_message(const xqsip_msg *msg, const char *object_name, std::span<char> buffer)
{
    xq::text_writer out{buffer};
    const auto *cseq = msg ? xqsip_msg_find_hdr<xqsip_cseq_hdr>(msg, XQSIP_H_CSEQ) : nullptr;
    if (!cseq)
        out << "INVALID MSG";
    else if (msg->type == XQSIP_REQUEST_MSG)
        out.printf("Request msg %.*s/cseq=%d (%s)", XQ_STR_ARG(msg->request.method.name), cseq->number, object_name);
    else
        out.printf("Response msg %d/%.*s/cseq=%d (%s)", msg->status.code, XQ_STR_ARG(cseq->method.name), cseq->number,
                   object_name);
    out.c_str();
}

void xqsip_tx_data_set_transport(xqsip_tx_data *tdata, const xqsip_tpselector &selector)
{
    xqsip_tpselector_assign(&tdata->tp_sel, selector);
}

void xqsip_tx_data_set_via_sent_by(xqsip_tx_data *tdata, const xqsip_host_port &address,
                                   const xqsip_transport *transport)
{
    tdata->via_addr = {xq_str_dup(tdata->pool, address.host), address.port};
    tdata->via_tp = transport;
}

xqsip::transport_ref xqsip_tx_data_get_transport(xqsip_tx_data *tdata)
{
    xq::lock_guard guard{&tdata->lock};
    return xqsip::share(tdata->tp_info.transport);
}

void xqsip::note_destination(xqsip_tx_data *tdata, xqsip_transport *transport, const xq_sockaddr &remote)
{
    xq::lock_guard guard{&tdata->lock};
    xqsip_tx_tp_info &info = tdata->tp_info;
    // Only the memory is kept: a message that lies about must not keep a connection open.
    info.transport_memory.hold(transport->grp_lock);
    info.transport = transport;

    info.dst_addr = remote;
    xq_sockaddr_print(remote, info.dst_name, XQ_SOCKADDR_HOST_ONLY);
    info.dst_port = xq_sockaddr_get_port(remote);
}
