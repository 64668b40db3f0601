// Any bytes may arrive as a STUN message, and as the stream from a TURN server.
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xq/timer.hpp>
#include <xqnath/stun/dump.hpp>
#include <xqnath/stun/wire.hpp>
#include <xqnath/turn/framing.hpp>
#include <xqnath/turn/session.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using packet_buffer = std::vector<std::uint8_t>;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

/// What decodes can be shown, authenticated, copied and encoded; what does not may have an answer, which encodes.
void read_as_message(xq_pool *pool, xq::bytes packet)
{
    // The status is dropped: the check only has to survive the packet, and decoding is tried
    // whatever it says.
    static_cast<void>(xq_stun_msg_check(packet, XQ_STUN_IS_DATAGRAM));
    xq_stun_msg *msg = nullptr;
    // May be filled by a failed decode or by the authentication of a request. Either way it must
    // encode at the end.
    xq_stun_msg *answer = nullptr;
    packet_buffer buffer(packet.size() + XQ_STUN_MAX_PKT_LEN);
    xq::bytes encoded;

    if (xq_stun_msg_decode(pool, packet, 0, &msg, nullptr, &answer) == XQ_SUCCESS) {
        // Gives the dump a buffer of 0 to 499 characters, depending on the packet: 20 bytes give
        // 140, 72 give 4 and 500 give none. Text that does not fit is thus tried too.
        std::vector<char> text(packet.size() * 7 % 500);
        xq_stun_msg_dump(*msg, text);

        // The size picks the realm: a packet of 28 bytes gets the first, one of 32, a multiple of
        // 8, the second.
        const xq_str realm = packet.size() % 8 ? "example.org" : "";
        const xq_stun_auth_cred cred{.static_cred = {.realm = realm, .username = "user", .data = "pass", .nonce = "n"}};
        static_cast<void>(xq_stun_authenticate_request(packet, *msg, cred, pool, nullptr, &answer));
        static_cast<void>(xq_stun_authenticate_response(packet, *msg, "key"));

        // Taken by reference, so each clone replaces its source in the message and the encoder
        // below reads only clones.
        for (xq_stun_attr_hdr *&attr : msg->attrs)
            attr = xq_stun_attr_clone(pool, *attr);
        // Encoding may be refused, but what it does produce must decode, and here as a datagram,
        // which is stricter than the first decode with no options.
        if (xq_stun_msg_encode(msg, buffer, "key", &encoded) == XQ_SUCCESS)
            require(xq_stun_msg_decode(pool, encoded, XQ_STUN_IS_DATAGRAM, &msg, nullptr, nullptr) == XQ_SUCCESS);
    }
    if (answer)
        require(xq_stun_msg_encode(answer, buffer, {}, &encoded) == XQ_SUCCESS);
}

/// A TURN session that binds a channel as soon as it has its allocation.
struct turn_client {
    xq_turn_session *session = nullptr;
    xq_stun_tsx_id latest_request{};

    // Relies on the session having been created with a turn_client as its user data. The callbacks
    // are static and have no other way to their client.
    static turn_client &of(xq_turn_session *session)
    {
        return *static_cast<turn_client *>(xq_turn_sess_get_user_data(session));
    }

    // Nothing is sent, yet success is reported, so the session goes on to wait for a response.
    // Only requests update the id: channel data and indications get no response that would have to
    // match.
    static xq_status on_send(xq_turn_session *session, xq::bytes packet, const xq_sockaddr &)
    {
        xq::byte_reader in{packet};
        xq_stun_msg header;
        xqnath::read_header(in, &header);
        if (!xqnath::is_channel_data(packet[0]) && header.is_request())
            of(session).latest_request = header.tsx_id;
        return XQ_SUCCESS;
    }

    // Echoes the data to its sender, so that whatever gets through also exercises the sending
    // side.
    static void on_data(xq_turn_session *session, xq::mutable_bytes data, const xq_sockaddr &peer)
    {
        xq_turn_sess_sendto(session, data, peer);
    }

    static void on_state(xq_turn_session *session, xq_turn_state, xq_turn_state state)
    {
        if (state == XQ_TURN_STATE_READY)
            xq_turn_sess_bind_channel(session, xq::make_sockaddr(xq_in_addr{1}, 1));
    }

    /// No fuzzer guesses a transaction id, so every STUN message is made to answer the latest request.
    void receive(xq::bytes message)
    {
        // Works on a copy, since the input is const and the id is written into it. The message
        // must not be empty, as its first byte is read. With a STUN header of 20 bytes and an id
        // of 12, the id goes to offset 8. Anything shorter than a header is passed on unchanged.
        packet_buffer copy{message.begin(), message.end()};
        if (!xqnath::is_channel_data(copy[0]) && copy.size() >= XQ_STUN_HEADER_SIZE)
            std::ranges::copy(latest_request, copy.begin() + (XQ_STUN_HEADER_SIZE - latest_request.size()));

        std::size_t parsed = 0;
        xq_turn_sess_on_rx_pkt(session, copy, &parsed);
        require(parsed <= copy.size());
    }
};

// Cuts the stream into pieces of 1 to 97 bytes, so that messages arrive split and joined: a stream
// of 200 bytes comes in sevens, as 200 % 97 is 6. What the framer leaves over is kept in front of
// the next piece.
void feed_in_pieces(turn_client *client, xq::bytes stream)
{
    constexpr std::size_t buffer_size = 256;
    const std::size_t piece_size = 1 + stream.size() % 97;
    xqnath::stream_framer framer{buffer_size};
    packet_buffer held;

    for (xq::byte_reader in{stream}; !in.empty();) {
        // The framer must never leave a full buffer unread. There would be no room for another
        // byte, every piece would be empty, and the loop would not end.
        require(held.size() < buffer_size);
        const xq::bytes piece = in.bytes(std::min({piece_size, buffer_size - held.size(), in.remaining()}));
        held.insert(held.end(), piece.begin(), piece.end());

        xq::mutable_bytes unread = held;
        // An empty message means that the framer needs more bytes. The messages may be views into
        // held, so each is handled before held is replaced.
        for (xq::bytes message; !(message = framer.next(&unread)).empty();)
            client->receive(message);
        // Builds a new vector first, because unread points into the one being replaced.
        held = packet_buffer{unread.begin(), unread.end()};
    }
}

void read_as_turn_stream(xq_pool *pool, xq::bytes stream)
{
    xq::owned<xq_timer_heap, xq_timer_heap_destroy> timers;
    require(xq_timer_heap_create(pool, 16, timers.out()) == XQ_SUCCESS);

    turn_client client;
    const xq_turn_session_cb callbacks{
        .on_send_pkt = turn_client::on_send,
        .on_rx_data = turn_client::on_data,
        .on_state = turn_client::on_state,
    };
    // The session takes its memory from the same factory as the pool, so the count at the end of
    // the run covers it too.
    require(xq_turn_sess_create({.pool_factory = pool->factory, .timer_heap = timers.get()}, nullptr, XQ_AF_INET,
                                XQ_TURN_TP_TCP, nullptr, callbacks, &client, &client.session) == XQ_SUCCESS);
    // Without a password there is no key, so responses need no MESSAGE-INTEGRITY.
    xq_turn_sess_set_credential(client.session, {.static_cred = {.username = "u", .data_type = XQ_STUN_PASSWD_HASHED}});
    require(xq_turn_sess_set_server(client.session, "192.0.2.1", XQ_STUN_PORT, nullptr) == XQ_SUCCESS);
    require(xq_turn_sess_alloc(client.session, nullptr) == XQ_SUCCESS);

    feed_in_pieces(&client, stream);
    // Then the whole input arrives as one message, past the framer, in whatever state the pieces
    // have left the session.
    client.receive(stream);

    xq_turn_sess_destroy(client.session, XQ_SUCCESS);
    // Runs the timers that are already due until a poll finds none, while the client and the heap
    // still exist.
    while (xq_timer_heap_poll(timers.get(), nullptr) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static xq_caching_pool factory;
    [[maybe_unused]] static const bool started = [] {
        xq_log_set_writer(nullptr);
        return xq_init() == XQ_SUCCESS && xqnath_init() == XQ_SUCCESS &&
               xq_caching_pool_init(&factory, nullptr, 0) == XQ_SUCCESS;
    }();

    // An empty input is skipped, since receive() reads the first byte.
    if (size > 0) {
        const xq::owned_pool pool{xq_pool_create(&factory, "fuzz", 4000, 4000)};
        read_as_message(pool.get(), {data, size});
        read_as_turn_stream(pool.get(), {data, size});
    }
    // The pool is gone with its block and the session has been destroyed, so a pool still in use
    // here is a leak. As the factory is static, it would otherwise carry over to later inputs.
    require(factory.used_count == 0);
    return 0;
}
