/*
 * Sends an account's keep-alive data over UDP at a fixed interval, from the transport that carried
 * its registration. Starting takes a reference to that transport, and the timer then arms itself
 * again after each packet. A transport in the account's state means that there is a keep-alive to
 * go on with, and stopping clears it.
 */
#include <xqsua/account/keep_alive.hpp>

#include <xq/log.hpp>
#include <xqsip/transaction/transaction_layer.hpp>
#include <xqsua/account/table.hpp>
#include <xqsua/core/library.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/timer.hpp>

namespace xqsua {
namespace {

constexpr const char *sender = account_sender;

bool is_wanted(const xqsua_acc &account)
{
    return account.cfg().keep_alive_interval.count() > 0;
}

void send_packet(const xqsua_acc &account)
{
    const keep_alive_state &keep_alive = account.keep_alive;
    const xq_str data = account.cfg().keep_alive_data;
    XQ_LOG(5, sender, "Sending %d bytes keep-alive packet for acc %d to %s", data.len, account.index,
           xq::address_text{keep_alive.destination}.c_str());

    // The selector names the transport because a NAT's mapping belongs to one local port: a packet
    // from another socket would not refresh it. XQ_EPENDING is the normal result of a send still
    // under way and is not logged.
    const xq_status status = xqsip_tpmgr_send_raw(xqsip_endpt_get_tpmgr(xqsua_get_endpt()), XQSIP_TRANSPORT_UDP,
                                                  {.transport = keep_alive.transport}, nullptr, data,
                                                  keep_alive.destination, nullptr, nullptr);
    if (status != XQ_EPENDING)
        logged(sender, "Error sending keep-alive packet", status);
}

void on_timer(xq_timer_heap *, xq_timer_entry *entry);

xq_status schedule(xqsua_acc &account)
{
    const xq_status status = arm_timer(account.keep_alive.timer, account.cfg().keep_alive_interval, on_timer, &account);
    // A timer that cannot be armed ends the keep-alive, so that no transport stays referenced
    // without a timer to use it.
    if (status != XQ_SUCCESS)
        stop_keep_alive(account);
    return logged(sender, "Error starting keep-alive timer", status);
}

void on_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const library_guard guard;
    // The claim is made under the lock and before the account is touched. If it fails, this run
    // neither sends nor arms anything.
    if (!xq_timer_entry_claim(entry))
        return;

    auto &account = *static_cast<xqsua_acc *>(entry->user_data);
    // The packet goes first, since a failure to schedule gives up the transport that it needs.
    send_packet(account);
    schedule(account);
}

} // namespace

void start_keep_alive(xqsua_acc &account, const xqsip_rx_data *response)
{
    // Must come before the checks and the assignment below: the old keep-alive ends even if no new
    // one follows, and its reference is released before the pointer is overwritten.
    stop_keep_alive(account);
    xqsip_transport *transport = response->tp_info.transport;
    if (!is_wanted(account) || transport->key.type != XQSIP_TRANSPORT_UDP)
        return;

    // The state holds a raw pointer that owns one reference; stop_keep_alive takes it back.
    account.keep_alive.transport = xqsip::share(transport).release();
    account.keep_alive.destination = xqsip_rdata_get_tsx(response)->addr;
    if (schedule(account) == XQ_SUCCESS)
        XQ_LOG(4, sender, "Keep-alive timer started for acc %d, destination:%s:%d, interval:%ds", account.index,
               response->pkt_info.src_name, response->pkt_info.src_port,
               static_cast<int>(account.cfg().keep_alive_interval.count()));
}

bool reschedule_keep_alive(xqsua_acc &account)
{
    if (!is_wanted(account)) {
        stop_keep_alive(account);
        return true;
    }
    // The transport and destination stay, and only the timer starts anew with the new interval.
    // The new data needs no step here, as each packet reads it from the settings.
    return account.keep_alive.transport && schedule(account) == XQ_SUCCESS;
}

void stop_keep_alive(xqsua_acc &account)
{
    cancel_timer(account.keep_alive.timer);
    // The reference moves into a local owner, which drops it on return. With nothing running it is
    // empty, so stopping twice does no harm.
    const xqsip::transport_ref kept{std::exchange(account.keep_alive.transport, nullptr)};
}

} // namespace xqsua
