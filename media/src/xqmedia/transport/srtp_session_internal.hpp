// One direction of SRTP and SRTCP, over a libsrtp session. There is no lock.
#pragma once

#include <xq/bytes.hpp>
#include <xqmedia/transport/transport.hpp>

struct srtp_ctx_t_;

namespace xqmedia {

enum class srtp_payload { rtp, rtcp };

/// A copy of a packet that libsrtp can work on in place: aligned, and with room for any trailer.
class srtp_packet {
public:
    static constexpr std::size_t max_size = XQMEDIA_MAX_MRU;
    static constexpr std::size_t trailer_room = 148;

    /// Of at most max_size bytes.
    srtp_packet(srtp_payload kind, xq::bytes packet)
        : kind_{kind}, size_{static_cast<int>(xq::byte_writer{storage_}.bytes(packet).size())}
    {}

    xq::bytes bytes() const { return {storage_.data(), static_cast<std::size_t>(size_)}; }

private:
    friend class srtp_session;

    srtp_payload kind_;
    alignas(std::uint32_t) std::array<std::uint8_t, max_size + trailer_room> storage_;
    int size_;
};

/// Whether the crypto's suite and flags leave any protection.
bool protects(const xqmedia_srtp_crypto &crypto);

/// Must be closed before it goes.
class srtp_session {
public:
    enum direction { sending, receiving };

    explicit srtp_session(direction way) : direction_{way} {}

    /// Does nothing when the crypto is in force already: starting again with the same key would repeat its keystream.
    [[nodiscard]] xq_status open(const xqmedia_srtp_crypto &crypto, const char *log_sender);
    void close(const char *log_sender);

    bool is_open() const { return context_ != nullptr; }
    const xqmedia_srtp_crypto &crypto() const { return crypto_; }

    // Of an open session.
    [[nodiscard]] xq_status protect(srtp_packet &packet);
    [[nodiscard]] xq_status unprotect(srtp_packet &packet);

    /// Whether a status of unprotect says that the packet's number lies before the replay window.
    static bool is_too_old(xq_status status);

    /// For a peer that may have started its numbering again under the same key: tries the packet on a fresh session,
    /// which replaces this one only if the packet proves genuine.
    [[nodiscard]] xq_status unprotect_afresh(srtp_packet &packet, const char *log_sender);

private:
    const char *direction_name() const { return direction_ == sending ? "TX" : "RX"; }
    xq_status create_context(const xqmedia_srtp_crypto &crypto);

    direction direction_;
    xqmedia_srtp_crypto crypto_;
    srtp_ctx_t_ *context_ = nullptr;
};

} // namespace xqmedia
