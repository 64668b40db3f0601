#include <xqsip/transport/pending_sends.hpp>

namespace xqsip {

pending_send *pending_sends::add(xqsip_tx_data *tdata)
{
    xq::lock_guard guard{&transport_->lock};
    pending_send *send = spare_.pop_front();
    if (!send)
        send = xq::pool_new<pending_send>(transport_->pool);
    send->tdata = tdata;
    send->text = xq::as_bytes(tdata->text);
    send->expiry.reset();
    active_.push_back(send);
    return send;
}

void pending_sends::forget(pending_send *send)
{
    take(send);
}

void pending_sends::complete(pending_send *send, xq_ssize sent)
{
    if (xqsip_tx_data *tdata = take(send))
        complete_send(tdata, sent);
}

void pending_sends::fail_all(xq_status reason)
{
    while (xqsip_tx_data *tdata = take_oldest())
        complete_send(tdata, -reason);
}

xqsip_tx_data *pending_sends::take(pending_send *send)
{
    xq::lock_guard guard{&transport_->lock};
    xq_list_erase(send);
    spare_.push_front(send);
    return std::exchange(send->tdata, nullptr);
}

xqsip_tx_data *pending_sends::take_oldest()
{
    xq::lock_guard guard{&transport_->lock};
    return active_.empty() ? nullptr : take(active_.front());
}

} // namespace xqsip
