// A message to be sent, with its own pool, its printed text and where it goes.
//
// It is reference-counted, and each function that sends one says what becomes of the caller's reference. Only the count
// and the functions marked so are safe on any thread. All else belongs to its creator until it is sent, and from then
// on is touched under the lock of its transaction or dialog.
#pragma once

#include <xq/array.hpp>
#include <xq/group_lock.hpp>
#include <xqsip/message/message.hpp>
#include <xqsip/transport/limits.hpp>
#include <xqsip/transport/transport.hpp>

struct xqsip_server_address {
    xqsip_transport_type type = XQSIP_TRANSPORT_UNSPECIFIED;
    unsigned priority = 0;
    unsigned weight = 0;
    xq_sockaddr addr;
};

/// In the order in which they are tried.
using xqsip_server_addresses = xq::fixed_vector<xqsip_server_address, 8>;

/// The outcome of resolving the destination. Assign `{}` to have it resolved afresh.
struct xqsip_tx_dest_info {
    xq_str name;
    xqsip_server_addresses addr;
    /// The index of the address in use.
    std::size_t cur_addr = 0;
};

/// Where the last send went.
struct xqsip_tx_tp_info {
    /// Readable while the tx data lives, though it may have been closed.
    xqsip_transport *transport = nullptr;
    /// Keeps only the memory of `transport`, until another takes its place or the tx data is destroyed.
    xq::group_ref_slot transport_memory;
    xq_sockaddr dst_addr;
    char dst_name[XQ_INET6_ADDRSTRLEN] = "";
    int dst_port = 0;
};

/// How often a realm has called the credentials of one request stale.
struct xqsip_stale_count : xq_list_node {
    xq_str realm;
    unsigned count = 0;
};

/// The links are for whoever queues it.
struct xqsip_tx_data : xq_list_node {
    xq_pool *pool = nullptr;
    xq::object_name obj_name;
    xqsip_msg *msg = nullptr;
    /// For a response: when its request arrived.
    xq_time_val rx_timestamp;
    /// The Route header of a strict router, while its URI stands in the request line.
    xqsip_routing_hdr *saved_strict_route = nullptr;

    /// The printed message, in `buffer`; empty until it is encoded.
    xq_str text;
    std::span<char> buffer;
    /// What xqsip_tx_data_get_info made, or empty.
    std::array<char, XQSIP_MAX_INFO_LEN> info{};

    xqsip_tx_dest_info dest_info;
    xqsip_tpselector tp_sel;
    /// Stands in the top Via in place of the published name, when the message leaves through `via_tp`.
    xqsip_host_port via_addr;
    const xqsip_transport *via_tp = nullptr;

    /// The request has been rebuilt to answer its last challenge.
    bool auth_retry = false;
    xq_list<xqsip_stale_count> stale_counts;

    xqsip_mod_data mod_data{};

    std::atomic<int> ref_cnt = 0;
    /// A transport is still writing `text`, and will tell `send_callback`.
    std::atomic<bool> is_pending = false;
    void *send_token = nullptr;
    xqsip_tp_send_callback send_callback = nullptr;
    /// Guards `tp_info`, which only a send changes.
    xq_mutex lock;
    xqsip_tx_tp_info tp_info;
};

/// Without a message, and without a reference yet.
[[nodiscard]] xq_status xqsip_tx_data_create(xqsip_tpmgr *manager, xqsip_tx_data **out);

void xqsip_tx_data_add_ref(xqsip_tx_data *tdata);
/// XQSIP_EBUFDESTROYED when that was the last reference.
xq_status xqsip_tx_data_dec_ref(xqsip_tx_data *tdata);

/// Prints the message unless it has been; XQSIP_EMSGTOOLONG when it does not fit a packet.
[[nodiscard]] xq_status xqsip_tx_data_encode(xqsip_tx_data *tdata);
/// To be called after changing the message, so that it is printed again.
void xqsip_tx_data_invalidate_msg(xqsip_tx_data *tdata);

/// One line for the log, such as "Request msg INVITE/cseq=1 (tdta0055d0c8)"; "NULL" for none.
const char *xqsip_tx_data_get_info(xqsip_tx_data *tdata);

void xqsip_tx_data_set_transport(xqsip_tx_data *tdata, const xqsip_tpselector &selector);
/// Copies the host.
void xqsip_tx_data_set_via_sent_by(xqsip_tx_data *tdata, const xqsip_host_port &address,
                                   const xqsip_transport *transport);

/// A reference to the transport of the last send, or none before the first. Safe on any thread.
[[nodiscard]] xqsip::transport_ref xqsip_tx_data_get_transport(xqsip_tx_data *tdata);

namespace xqsip {

/// Takes over one reference. Fill it with `.out()`, and hand it to a function that consumes it with `.release()`.
using tdata_ref = xq::owned<xqsip_tx_data, xqsip_tx_data_dec_ref>;

/// A further reference; the tx data may be null.
[[nodiscard]] inline tdata_ref share(xqsip_tx_data *tdata)
{
    if (tdata)
        xqsip_tx_data_add_ref(tdata);
    return tdata_ref{tdata};
}

/// Makes a record's member, which holds a reference unless it is null, hold `tdata` instead.
inline void keep(xqsip_tx_data *&member, xqsip_tx_data *tdata)
{
    const tdata_ref previous{std::exchange(member, share(tdata).release())};
}

} // namespace xqsip
