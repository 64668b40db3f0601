// What passes through a TURN allocation: permissions (RFC 5766, section 8), channels (section 11) and the data itself.
#include <xqnath/turn/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/turn/framing.hpp>

#include <algorithm>
#include <bit>

using namespace std::chrono_literals;
using namespace xqnath::turn;
using xqnath::find_attr;
using xqnath::unsent_tx_data;

namespace {

/// A second short of the five minutes that the server keeps a permission.
constexpr auto permission_lifetime = 299s;
constexpr std::uint16_t channel_number_limit = 0x8000;

/// Leaves room in the message for the attributes that sign it.
constexpr std::size_t max_renewals_per_request = 8;

/// The record of a host stays when its permission goes, for the next one: a pool takes nothing back.
struct permission {
    xq_sockaddr host;
    /// Granted, or being asked for.
    bool held = false;
    bool renew = false;
    xq_time_val refresh_due;
    /// The token of the latest request that carried it.
    void *request = nullptr;
};

struct channel {
    xq_sockaddr peer;
    std::uint16_t number = 0;
    bool bound = false;
    xq_time_val refresh_due;
};

xq_time_val next_refresh(const xq_turn_session *session)
{
    return xq_monotonic_time_get() + (permission_lifetime - session->timer_interval);
}

xq_str host_key(const xq_sockaddr &address)
{
    return xq::as_str(xq_sockaddr_get_addr(address));
}

/// A host and its port.
class peer_key {
public:
    explicit peer_key(const xq_sockaddr &peer)
        : size_{xq::byte_writer{bytes_}.be16(xq_sockaddr_get_port(peer)).text(host_key(peer)).size()}
    {}

    xq_str str() const { return xq::as_str(xq::bytes{bytes_}.first(size_)); }

private:
    std::array<std::uint8_t, sizeof(std::uint16_t) + sizeof(xq_in6_addr)> bytes_{};
    std::size_t size_;
};

xq_str number_key(const std::uint16_t &number)
{
    return {reinterpret_cast<const char *>(&number), sizeof number};
}

permission *permission_for(xq_turn_session *session, const xq_sockaddr &peer)
{
    if (void *known = xq_hash_get(session->permissions_by_host, host_key(peer)))
        return static_cast<permission *>(known);

    auto *added = xq::pool_new<permission>(session->pool, peer);
    xq_hash_set(session->pool, session->permissions_by_host, host_key(peer), 0, added);
    return added;
}

channel *find_channel(const xq_turn_session *session, const xq_sockaddr &peer)
{
    return static_cast<channel *>(xq_hash_get(session->channels_by_peer, peer_key{peer}.str()));
}

xq_status add_peer_address(xq_stun_tx_data *request, const xq_sockaddr &peer)
{
    return xq_stun_msg_add_sockaddr_attr(request->pool, request->msg, XQ_STUN_ATTR_XOR_PEER_ADDRESS, true, peer);
}

void hold(const xq_turn_session *session, permission *granted)
{
    granted->held = true;
    granted->refresh_due = next_refresh(session);
}

xq_status build_permission_request(xq_turn_session *session, std::span<permission *const> wanted, unsent_tx_data *out)
{
    XQ_TRY(create_request(session, XQ_STUN_CREATE_PERM_METHOD, out));
    for (const permission *each : wanted)
        XQ_TRY(add_peer_address(out->get(), each->host));
    return XQ_SUCCESS;
}

xq_status send_permission_request(xq_turn_session *session, std::span<permission *const> wanted, unsent_tx_data request)
{
    auto *token = reinterpret_cast<void *>(++session->permission_request_count);
    XQ_TRY(send_request(session, std::move(request), token));
    for (permission *each : wanted) {
        each->request = token;
        hold(session, each);
    }
    return XQ_SUCCESS;
}

/// Those that cannot be asked for stay due, for the timer's next tick.
void renew_permissions(xq_turn_session *session, std::span<permission *const> due)
{
    unsent_tx_data request;
    if (const xq_status built = build_permission_request(session, due, &request); built != XQ_SUCCESS)
        XQ_LOG(1, session->name(), "Error creating CreatePermission request: %d", built);
    else if (const xq_status sent = send_permission_request(session, due, std::move(request)); sent != XQ_SUCCESS)
        XQ_LOG(1, session->name(), "Error sending CreatePermission request: %d", sent);
}

bool refresh_permissions(xq_turn_session *session)
{
    const xq_time_val horizon = xq_monotonic_time_get() + 1s;
    xq::fixed_vector<permission *, max_renewals_per_request> due;
    xq::hash_for_each<permission>(session->permissions_by_host, [&](permission *each) {
        if (!each->held || each->refresh_due > horizon)
            return;
        each->held = each->renew;
        if (!each->renew)
            return;
        if (due.full()) {
            renew_permissions(session, due);
            due.clear();
        }
        due.push_back(each);
    });

    if (!due.empty())
        renew_permissions(session, due);
    return !due.empty();
}

/// Binding a channel also installs, or refreshes, its peer's permission.
void note_channel_refreshed(xq_turn_session *session, channel *refreshed)
{
    refreshed->refresh_due = next_refresh(session);
    hold(session, permission_for(session, refreshed->peer));
}

xq_status request_channel(xq_turn_session *session, channel *wanted)
{
    unsent_tx_data request;
    XQ_TRY(create_request(session, XQ_STUN_CHANNEL_BIND_METHOD, &request));
    XQ_TRY(xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_CHANNEL_NUMBER,
                                     std::uint32_t{wanted->number} << 16));
    XQ_TRY(add_peer_address(request.get(), wanted->peer));
    XQ_TRY(send_request(session, std::move(request), wanted));
    note_channel_refreshed(session, wanted);
    return XQ_SUCCESS;
}

bool refresh_channels(xq_turn_session *session)
{
    const xq_time_val now = xq_monotonic_time_get();
    bool any = false;
    xq::hash_for_each<channel>(session->channels_by_number, [&](channel *each) {
        if (each->refresh_due <= now)
            any |= request_channel(session, each) == XQ_SUCCESS;
    });
    return any;
}

/// The server has forgotten the allocation itself.
void fail_on_mismatch(xq_turn_session *session, std::uint16_t method, const failure &cause)
{
    if (cause.code() == XQ_STUN_SC_ALLOCATION_MISMATCH)
        fail(session, method, cause);
}

xq_status frame_channel_data(xq_turn_session *session, const channel &through, xq::bytes data, xq::bytes *packet)
{
    xq::byte_writer out{session->send_buffer};
    out.be16(through.number).be16(static_cast<std::uint16_t>(data.size())).bytes(data).align(xqnath::wire_alignment);
    *packet = out.written();
    return out.ok() ? XQ_SUCCESS : XQ_ETOOBIG;
}

/// Built on the stack and past the STUN session, since media flows this way until a channel is bound.
xq_status frame_send_indication(xq_turn_session *session, const xq_sockaddr &peer, xq::bytes data, xq::bytes *packet)
{
    xq::stack_pool<sizeof(xq_stun_sockaddr_attr) + sizeof(xq_stun_binary_attr) + 4 * XQ_POOL_ALIGNMENT> scratch{"ind"};
    ++session->indication_id.back();
    const auto id = std::bit_cast<xq_stun_tsx_id>(session->indication_id);

    xq_stun_msg msg;
    xq_stun_msg_init(&msg, XQ_STUN_SEND_METHOD | XQ_STUN_INDICATION_CLASS, XQ_STUN_MAGIC, &id);
    XQ_TRY(xq_stun_msg_add_sockaddr_attr(scratch.get(), &msg, XQ_STUN_ATTR_XOR_PEER_ADDRESS, true, peer));
    XQ_TRY(xq_stun_msg_add_attr(
        &msg, xqnath::new_attr<xq_stun_binary_attr>(scratch.get(), XQ_STUN_ATTR_DATA, data.size(), data)));
    return xq_stun_msg_encode(&msg, session->send_buffer, {}, packet);
}

void deliver(xq_turn_session *session, xq::mutable_bytes data, const xq_sockaddr &peer)
{
    if (session->callbacks.on_rx_data)
        session->callbacks.on_rx_data(session, data, peer);
}

xq_status on_channel_data(xq_turn_session *session, xq::mutable_bytes packet, std::size_t *parsed_length)
{
    xq::byte_reader in{packet};
    const std::uint16_t number = in.be16();
    const std::size_t length = in.be16();
    if (!in.ok())
        return XQ_ETOOSMALL;
    if (length > in.remaining()) {
        *parsed_length = session->conn_type == XQ_TURN_TP_UDP ? packet.size() : 0;
        return XQ_ETOOSMALL;
    }

    // A datagram may leave its padding out.
    *parsed_length = std::min(xqnath::channel_header_size + xqnath::padded(length), packet.size());
    const auto *from = static_cast<const channel *>(xq_hash_get(session->channels_by_number, number_key(number)));
    if (!from)
        return XQ_ENOTFOUND;
    deliver(session, packet.subspan(xqnath::channel_header_size, length), from->peer);
    return XQ_SUCCESS;
}

} // namespace

bool xqnath::turn::refresh_relay(xq_turn_session *session)
{
    // Channels first, since they take their permissions along.
    const bool channels_refreshed = refresh_channels(session);
    return refresh_permissions(session) || channels_refreshed;
}

void xqnath::turn::on_channel_bind_result(xq_turn_session *session, xq_status status, void *token,
                                          const xq_stun_msg *response)
{
    if (status != XQ_SUCCESS) {
        const failure cause{status, response};
        XQ_LOG(1, session->name(), "ChannelBind failed: %d/%.*s", cause.code(), XQ_STR_ARG(cause.reason()));
        return fail_on_mismatch(session, XQ_STUN_CHANNEL_BIND_METHOD, cause);
    }

    auto *granted = static_cast<channel *>(token);
    note_channel_refreshed(session, granted);
    if (std::exchange(granted->bound, true))
        return;
    xq_hash_set(session->pool, session->channels_by_number, number_key(granted->number), 0, granted);
    if (session->callbacks.on_channel_bound)
        session->callbacks.on_channel_bound(session, granted->peer, granted->number);
}

void xqnath::turn::on_permission_result(xq_turn_session *session, xq_status status, void *token,
                                        const xq_stun_msg *response)
{
    if (status == XQ_SUCCESS)
        return;

    const failure cause{status, response};
    xq::hash_for_each<permission>(session->permissions_by_host, [&](permission *each) {
        if (each->request != token)
            return;
        XQ_LOG(1, session->name(), "CreatePermission failed for IP %s: %d/%.*s",
               xq::address_text(each->host, XQ_SOCKADDR_HOST_ONLY).c_str(), cause.code(), XQ_STR_ARG(cause.reason()));
        each->held = each->renew = false;
    });
    fail_on_mismatch(session, XQ_STUN_CREATE_PERM_METHOD, cause);
}

xq_status xqnath::turn::on_indication(xq_turn_session *session, const xq_stun_msg &msg)
{
    if (msg.method() != XQ_STUN_DATA_METHOD) {
        XQ_LOG(4, session->name(), "Unexpected STUN %s indication", xq_stun_get_method_name(msg.type));
        return XQ_EINVALIDOP;
    }
    if (xq_stun_msg_find_attr(msg, XQ_STUN_ATTR_ICMP))
        return XQ_SUCCESS;

    const auto *peer = find_attr<xq_stun_sockaddr_attr>(msg, XQ_STUN_ATTR_XOR_PEER_ADDRESS);
    const auto *payload = find_attr<xq_stun_binary_attr>(msg, XQ_STUN_ATTR_DATA);
    if (!peer || !payload) {
        XQ_LOG(4, session->name(), "Received Data indication with missing attributes");
        return XQ_EINVALIDOP;
    }
    // Decoding made this copy in the receive pool, and nothing reads it after the owner.
    deliver(session, {const_cast<std::uint8_t *>(payload->data.data()), payload->data.size()}, peer->address);
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_set_perm(xq_turn_session *session, std::span<const xq_sockaddr> addresses, unsigned options)
{
    if (!session || addresses.empty())
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    if (session->state != XQ_TURN_STATE_READY)
        return XQ_EINVALIDOP;

    xq::fixed_vector<permission *, XQ_STUN_MAX_ATTR> wanted;
    for (const xq_sockaddr &address : addresses) {
        permission *each = permission_for(session, address);
        if (std::ranges::find(wanted, each) == wanted.end() && !wanted.push_back(each))
            return XQ_ETOOMANY;
    }

    unsent_tx_data request;
    XQ_TRY(build_permission_request(session, wanted, &request));
    XQ_TRY(send_permission_request(session, wanted, std::move(request)));
    for (permission *each : wanted)
        each->renew = options & XQ_TURN_PERM_RENEW;
    return XQ_SUCCESS;
}

xq_status xq_turn_sess_bind_channel(xq_turn_session *session, const xq_sockaddr &peer)
{
    if (!session || xq_sockaddr_get_addr_len(peer) == 0)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    if (session->state != XQ_TURN_STATE_READY)
        return XQ_EINVALIDOP;

    channel *wanted = find_channel(session, peer);
    if (!wanted) {
        if (session->next_channel_number == channel_number_limit)
            return XQ_ETOOMANY;
        wanted = xq::pool_new<channel>(session->pool, peer, session->next_channel_number++);
        xq_hash_set(session->pool, session->channels_by_peer, peer_key{peer}.str(), 0, wanted);
    }
    return request_channel(session, wanted);
}

xq_status xq_turn_sess_sendto(xq_turn_session *session, xq::bytes data, const xq_sockaddr &peer)
{
    if (!session || data.empty() || xq_sockaddr_get_addr_len(peer) == 0)
        return XQ_EINVAL;
    xq::lock_guard guard{session->group_lock};
    if (session->state != XQ_TURN_STATE_READY)
        return XQ_EIGNORED;

    if (!permission_for(session, peer)->held) {
        XQ_LOG(4, session->name(), "sendto(): IP %s has no permission, requesting it first..",
               xq::address_text(peer, XQ_SOCKADDR_HOST_ONLY).c_str());
        XQ_TRY(xq_turn_sess_set_perm(session, {&peer, 1}, 0));
    }

    xq::bytes packet;
    const channel *through = find_channel(session, peer);
    XQ_TRY(through && through->bound ? frame_channel_data(session, *through, data, &packet)
                                     : frame_send_indication(session, peer, data, &packet));
    return session->callbacks.on_send_pkt(session, packet, session->server());
}

xq_status xq_turn_sess_on_rx_pkt(xq_turn_session *session, xq::mutable_bytes packet, std::size_t *parsed_length)
{
    std::size_t unwanted = 0;
    if (!parsed_length)
        parsed_length = &unwanted;
    *parsed_length = 0;
    if (!session || packet.empty())
        return XQ_EINVAL;

    xq::lock_guard guard{session->group_lock};
    if (session->state == XQ_TURN_STATE_DESTROYING)
        return XQ_EINVALIDOP;
    if (xqnath::is_channel_data(packet[0]))
        return on_channel_data(session, packet, parsed_length);

    const unsigned framing = session->conn_type == XQ_TURN_TP_UDP ? XQ_STUN_IS_DATAGRAM : 0u;
    const unsigned options = XQ_STUN_CHECK_PACKET | XQ_STUN_NO_FINGERPRINT_CHECK | framing;
    return xq_stun_session_on_rx_pkt(session->stun, packet, options, nullptr, parsed_length, session->server());
}
