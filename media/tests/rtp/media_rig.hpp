// What the tests of streams and transports run on.
#pragma once

#include "packets.hpp"

#include <media/tests/support/media_runtime.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/rtp/stream.hpp>
#include <xqmedia/transport/ice_transport.hpp>
#include <xqmedia/transport/srtp_transport.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace xq::test {

using audio = std::vector<std::int16_t>;

inline constexpr std::uint8_t event_pt = 101;

/// Stands in for a stream, and keeps what a transport hands it.
class packet_sink {
public:
    xqmedia_transport_receiver receiver();

    // Each takes what has arrived so far. Identical neighbours count as one.
    std::vector<packet> take_rtp() { return take(rtp_); }
    std::vector<packet> take_rtcp() { return take(rtcp_); }

    // Each waits for such a packet and takes everything up to it; nothing when it does not come.
    std::vector<packet> await_rtp(const packet &last) { return await(rtp_, last); }
    std::vector<packet> await_rtcp(const packet &last) { return await(rtcp_, last); }

    std::atomic<xq_status> last_error = XQ_SUCCESS;

private:
    void keep(std::vector<packet> &list, bytes data, xq_status status);
    std::vector<packet> take(std::vector<packet> &list);
    std::vector<packet> await(std::vector<packet> &list, const packet &last);

    std::mutex mutex_;
    std::vector<packet> rtp_;
    std::vector<packet> rtcp_;
};

/// The descriptions of one offer and its answer.
struct sdp_exchange {
    xqmedia_sdp_session *offer = nullptr;
    xqmedia_sdp_session *answer = nullptr;
};

/// A media endpoint with all codecs. One thread polls its I/O queue, and a timer heap for ICE.
class media_rig : public testing::Test {
protected:
    media_rig();
    ~media_rig() override;

    xq_pool *pool() const { return runtime.pool(); }

    /// A session at 127.0.0.1 around the lines, which end in "\n".
    xqmedia_sdp_session *sdp(const std::string &lines) const;
    static std::string text(const xqmedia_sdp_session *sdp);

    /// For both directions, with telephone events and without VAD. `codec_id` is such as "PCMU" or "speex/16000".
    xqmedia_stream_info stream_info(xq_str codec_id, unsigned ptime = 20) const;
    xqmedia::owned_stream start_stream(const xqmedia_stream_info &info, xqmedia_transport *transport) const;

    /// On two free loopback ports.
    xqmedia::owned_transport udp_transport(unsigned options = 0) const;
    /// With host candidates on loopback.
    xqmedia::owned_transport ice_transport(unsigned comp_count = 2);
    /// Takes over the member. Without a suite it has both.
    xqmedia::owned_transport srtp_transport(xqmedia_transport *member, xqmedia_srtp_use use, xq_str suite = {}) const;

    /// An audio line with PCMU at the transport's addresses, before the transport has had its say.
    xqmedia_sdp_session *local_sdp(xqmedia_transport *transport) const;
    /// The same afterwards: an offer, or the answer to one.
    xqmedia_sdp_session *encoded_sdp(xqmedia_transport *transport, const xqmedia_sdp_session *offer = nullptr) const;
    /// One whole exchange, from encode_sdp to media_start; `negotiate` is the first one.
    sdp_exchange renegotiate(xqmedia_transport *offerer, xqmedia_transport *answerer) const;
    sdp_exchange negotiate(xqmedia_transport *offerer, xqmedia_transport *answerer) const;

    static xqmedia_transport_info info_of(xqmedia_transport *transport);
    /// Returns once `tested` has judged every packet that reached its RTP port so far.
    static void await_judged(xqmedia_transport *tested);
    /// Succeeds at once for a transport without ICE.
    [[nodiscard]] static bool await_ice(xqmedia_transport *transport,
                                        xq_ice_strans_state state = XQ_ICE_STRANS_STATE_RUNNING);

    media_runtime runtime;
    xqmedia_endpt *const endpt = runtime.endpoint();
    /// Over all ICE transports.
    std::atomic<int> ice_successes = 0;

private:
    xq_timer_heap *timers_ = nullptr;
    std::jthread poller_;
};

xqmedia_port *port_of(const xqmedia::owned_stream &stream);
xqmedia_rtcp_stat stat_of(const xqmedia::owned_stream &stream);
std::string digits_of(const xqmedia::owned_stream &stream);

/// Puts one frame of these samples; none makes a frame of type none.
void put(const xqmedia::owned_stream &stream, xqmedia::samples frame = {});
/// Gets one frame; empty for one of type none.
audio get(const xqmedia::owned_stream &stream);

} // namespace xq::test
