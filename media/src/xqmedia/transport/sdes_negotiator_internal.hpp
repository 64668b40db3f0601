// Agreeing on SRTP keys through offer and answer (SDES, RFC 4568). There is no lock.
//
// What is agreed is read from the two negotiated lines alone. An exchange may be refused after encode(), and a session
// refresh then offers the line in force again without passing through it.
#pragma once

#include <xqmedia/transport/srtp_transport.hpp>

#include <optional>

struct xqmedia_sdp_media;

namespace xqmedia {

class sdes_negotiator {
public:
    struct agreement {
        xqmedia_srtp_crypto tx;
        xqmedia_srtp_crypto rx;
    };

    /// Checks the setting, and keeps a copy of its use and cryptos.
    [[nodiscard]] xq_status configure(const xqmedia_srtp_setting &setting);

    // `offer` is the peer's line, or null when this side offers.

    /// Refuses an offer whose protocol does not go with the use.
    [[nodiscard]] xq_status begin(const xqmedia_sdp_media *offer);
    /// Puts protocol and keys into the local line.
    [[nodiscard]] xq_status encode(xq_pool *pool, xqmedia_sdp_media &local, const xqmedia_sdp_media *offer);

    /// Takes the negotiated lines. After a success, `agreed` is what to run with; it is empty only where plain RTP is
    /// allowed. A failure deactivates the local line.
    [[nodiscard]] xq_status conclude(xqmedia_sdp_media &local, const xqmedia_sdp_media &remote,
                                     std::optional<agreement> &agreed);

    xqmedia_srtp_use use() const { return use_; }
    xqmedia_srtp_use peer_use() const { return peer_use_; }

private:
    /// Our crypto for one that the peer offers, and the tag of that one.
    struct choice {
        xqmedia_srtp_crypto *own = nullptr;
        std::uint32_t tag = 0;
    };

    xq_status check_offered_protocol(const xqmedia_sdp_media &offer) const;
    xq_status write_offer(xq_pool *pool, xqmedia_sdp_media &local);
    xq_status write_answer(xq_pool *pool, xqmedia_sdp_media &local, const xqmedia_sdp_media &offer);
    xq_status choose_crypto(const xqmedia_sdp_media &offer, choice &chosen);
    xq_status read_answer(const xqmedia_sdp_media &local, const xqmedia_sdp_media &answer,
                          std::optional<agreement> &agreed);
    xq_status read_answered_offer(const xqmedia_sdp_media &local, const xqmedia_sdp_media &offer,
                                  std::optional<agreement> &agreed);
    xq_status pair_with_own(const xqmedia_sdp_media &local, const xqmedia_sdp_attr &peers,
                            std::optional<agreement> &agreed);
    std::optional<xqmedia_srtp_crypto> announced_crypto(const xqmedia_sdp_media &local, std::uint32_t tag);
    xqmedia_srtp_crypto *find_own_crypto(xq_str suite_name);

    xqmedia_srtp_use use_ = XQMEDIA_SRTP_DISABLED;
    xqmedia_srtp_use peer_use_ = XQMEDIA_SRTP_DISABLED;
    /// Each keeps its key once that has been generated, so a further offer repeats it.
    decltype(xqmedia_srtp_setting::crypto) own_cryptos_;
    bool offerer_ = false;
};

} // namespace xqmedia
