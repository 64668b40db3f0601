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

/// Must be discarded before it goes.
class srtp_session {
public:
    enum direction { sending, receiving };

    explicit srtp_session(direction way) : direction_{way} {}

    /// Takes up the context it holds when that is of the same crypto, open or closed: the replay list and the rollover
    /// counts belong to the key (RFC 3711, 3.3.2), and a context made afresh would take recorded packets again and
    /// repeat its keystream.
    [[nodiscard]] xq_status open(const xqmedia_srtp_crypto &crypto, const char *log_sender);
    /// Sets the context aside for a later open with the same crypto.
    void close();
    void discard(const char *log_sender);

    bool is_open() const { return open_; }
    /// Whether open would take up the context it holds.
    bool holds(const xqmedia_srtp_crypto &crypto) const { return context_ && crypto == crypto_; }
    /// Of an open session; empty otherwise.
    xqmedia_srtp_crypto crypto() const { return open_ ? crypto_ : xqmedia_srtp_crypto{}; }

    // Of an open session.
    [[nodiscard]] xq_status protect(srtp_packet &packet);
    [[nodiscard]] xq_status unprotect(srtp_packet &packet);

    /// Whether a status of unprotect says that the packet's number lies before the replay window.
    static bool is_too_old(xq_status status);

    /// For a peer that may have started its numbering again under the same key: tries the packet on a fresh session,
    /// which replaces this one only if the packet proves genuine.
    [[nodiscard]] xq_status unprotect_afresh(srtp_packet &packet, const char *log_sender);

private:
    /// Packets refused in a row as older than the replay window before it is worth asking whether they are genuine.
    static constexpr unsigned renumbering_run = 10;
    /// The most that checks grow apart: a forger's packets numbered in the past delay the news of a peer's only so
    /// long.
    static constexpr unsigned most_between_checks = 500;

    const char *direction_name() const { return direction_ == sending ? "TX" : "RX"; }
    xq_status create_context(const xqmedia_srtp_crypto &crypto);
    /// Follows what unprotect makes of the peer's RTP, to tell once when its genuine packets all come with numbers used
    /// already: a peer that starts its numbering again under the same key, whose audio is then lost.
    void watch_numbering(const srtp_packet &packet, xq_status status);
    bool proves_genuine_afresh(const srtp_packet &packet) const;

    direction direction_;
    xqmedia_srtp_crypto crypto_;
    srtp_ctx_t_ *context_ = nullptr;
    bool open_ = false;
    const char *log_sender_ = nullptr;

    unsigned too_old_in_a_row_ = 0;
    /// Each check makes a context, so they grow apart while a forger's packets keep failing.
    unsigned next_check_ = renumbering_run;
    /// Told at the next packet, since the transport may yet take this one as a numbering started afresh.
    bool renumbering_found_ = false;
    /// Once for each key.
    bool renumbering_told_ = false;
};

} // namespace xqmedia
