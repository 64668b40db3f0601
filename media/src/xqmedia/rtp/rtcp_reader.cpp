// The peer's reports. Each part is read through a reader of its own, so no length inside it reaches beyond it.
#include <xqmedia/rtp/rtcp_internal.hpp>

#include <xq/log.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>

using namespace xqmedia::rtcp;

namespace {

constexpr std::uint8_t count_mask = 0x1f;
constexpr std::size_t ssrc_size = 4;
/// What follows the NTP time in a sender report: RTP timestamp, packet count and octet count.
constexpr std::size_t sender_counters_size = 12;

constexpr std::int64_t max_rtt_microseconds = 30'000'000;
/// A sample above this multiple of the mean is taken for a hiccup and cut down to it.
constexpr std::int32_t max_rtt_growth = 3;

// RFC 3550 6.4.1, figure 2
void measure_round_trip(xqmedia_rtcp_session &session, const report_block &block)
{
    const std::uint32_t now = xqmedia_rtcp_get_ntp_time(&session).middle();
    const std::uint32_t ticks = now - block.dlsr - block.lsr;
    if (static_cast<std::int32_t>(ticks) < 0) {
        XQ_LOG(5, session.setting.name,
               "Internal RTCP NTP clock skew detected: lsr=%08X, now=%08X, dlsr=%08X (%d:%03dms), diff=%d", block.lsr,
               now, block.dlsr, block.dlsr / short_ntp_rate, block.dlsr % short_ntp_rate * 1000 / short_ntp_rate,
               0 - ticks);
        return;
    }

    const std::int64_t microseconds = std::int64_t{ticks} * 1'000'000 / short_ntp_rate;
    if (microseconds > max_rtt_microseconds)
        return;

    xq_math_stat &rtt = session.stat.rtt;
    auto sample = static_cast<std::int32_t>(microseconds);
    // A mean of zero, which loopback can give, sets no limit: it would hold every later sample at zero.
    if (const std::int32_t limit = rtt.mean * max_rtt_growth; limit > 0 && sample > limit) {
        XQ_LOG(5, session.setting.name, "RTT value %d usec is normalized to %d usec", sample, limit);
        sample = limit;
    }
    xq_math_stat_update(&rtt, sample);
}

/// What the peer counts lost of what this stream sent under our SSRC. Where the stream carries on from an earlier one's
/// numbers, the peer's count includes what it lost of that one's, which its first report to this stream tells.
std::int64_t own_lost(const xqmedia_rtcp_session &session, const report_block &block)
{
    const auto &source = session.source;
    const std::int32_t before = source.carried_on ? source.carried_lost.value_or(block.cumulative_lost) : 0;
    return std::int64_t{block.cumulative_lost} - before;
}

/// RFC 3550 6.4.1 and A.3: a receiver counts as lost at most the packets that it expected of us, and duplicates take
/// the count below zero by no more than that either. Of this stream it expected at most what it sent under our SSRC; of
/// an earlier one, at most its own highest number and those before it.
bool could_be_true(xqmedia_rtcp_session &session, const report_block &block)
{
    const auto &source = session.source;
    const std::int64_t sent = session.stat.tx.packets - source.packets_before;
    const std::int64_t numbered = std::int64_t{block.extended_highest_seq} + 1;
    const auto [claimed, most] = source.carried_on && std::abs(block.cumulative_lost) > numbered
                                     ? std::pair{std::int64_t{block.cumulative_lost}, numbered}
                                     : std::pair{own_lost(session, block), sent};
    if (std::abs(claimed) <= most)
        return true;
    if (!std::exchange(session.untrue_report_noted, true))
        XQ_LOG(4, session.setting.name,
               "Ignoring RTCP reports that cannot be true of our RTP: one says that %lld of at most %lld packets were "
               "lost; such a report changes no statistic",
               static_cast<long long>(claimed), static_cast<long long>(most));
    return false;
}

/// RFC 3550 6.4.1: the interarrival jitter is a smoothed difference of transit times, so it is never more than the time
/// since our stream began (at least what the session has run, and what we have sent), and no call that works has 10 s
/// of it.
bool jitter_could_be_true(xqmedia_rtcp_session &session, const report_block &block)
{
    const unsigned rate = session.setting.clock_rate;
    if (rate == 0)
        return true;
    constexpr std::uint64_t most_seconds = 10;
    const std::uint64_t sent = std::uint64_t{session.stat.tx.packets} * session.setting.samples_per_frame;
    const std::uint64_t began = std::max<std::uint64_t>(ticks_since(session.counter_base, rate), sent);
    const std::uint64_t most = std::min<std::uint64_t>(most_seconds * rate, began);
    if (block.jitter <= most)
        return true;
    if (!std::exchange(session.untrue_jitter_noted, true))
        XQ_LOG(4, session.setting.name,
               "Ignoring RTCP reports that cannot be true of our RTP: one says that its jitter is %u timestamp units, "
               "of at most %llu; such a report changes no statistic",
               block.jitter, static_cast<unsigned long long>(most));
    return false;
}

/// Whether the block was taken.
bool read_report_block(xqmedia_rtcp_session &session, const report_block &block)
{
    if (!could_be_true(session, block) || !jitter_could_be_true(session, block))
        return false;

    auto &source = session.source;
    if (source.carried_on && !source.carried_lost)
        source.carried_lost = block.cumulative_lost;
    // Below zero, more arrived than were expected, and none is missing.
    const auto lost = static_cast<std::uint32_t>(std::max<std::int64_t>(own_lost(session, block), 0));
    xqmedia_rtcp_stream_stat &tx = session.stat.tx;
    if (lost > tx.lost)
        add_loss_period(session, &tx, lost - tx.lost);
    tx.lost = lost;

    add_duration(session, &tx.jitter, block.jitter);
    if (block.lsr != 0 && block.dlsr != 0)
        measure_round_trip(session, block);
    mark_updated(&tx);
    return true;
}

std::int32_t signed_24(std::uint32_t field)
{
    constexpr std::uint32_t sign = 1u << (cumulative_lost_bits - 1);
    return static_cast<std::int32_t>(field ^ sign) - static_cast<std::int32_t>(sign);
}

/// RFC 3550 6.4.1: each block describes one source, and only the one about ours tells how our packets fare. A peer
/// that hears several sources, or a stranger, reports on others. Whether that block was there and taken.
bool read_own_report_block(xqmedia_rtcp_session &session, xq::byte_reader &in, unsigned blocks)
{
    for (unsigned index = 0; index < blocks; ++index) {
        const report_block block{in.be32(), in.u8(), signed_24(in.be24()), in.be32(), in.be32(), in.be32(), in.be32()};
        if (!in.ok())
            return false;
        if (block.ssrc == session.setting.ssrc)
            return read_report_block(session, block);
    }
    return false;
}

/// The source whose RTCP counts: the one whose RTP we receive now or, before any, the one that first reported on us
/// with what can be true, as a peer that only receives sends nothing but reports (RFC 3550 6.4.2). Any other, a
/// stranger's or one that the peer has left, tells nothing about the call.
std::uint32_t reporting_peer(const xqmedia_rtcp_session &session)
{
    return session.peer_ssrc != 0 ? session.peer_ssrc : session.reporter_ssrc;
}

bool is_from_peer(const xqmedia_rtcp_session &session, std::uint32_t ssrc)
{
    const std::uint32_t peer = reporting_peer(session);
    return peer != 0 && ssrc == peer;
}

/// Reads the blocks of a sender or receiver report, and whether the report counts.
bool read_report_blocks(xqmedia_rtcp_session &session, std::uint32_t sender, xq::byte_reader &in, unsigned blocks)
{
    if (is_from_peer(session, sender)) {
        read_own_report_block(session, in, blocks);
        return true;
    }
    // 0 stands for nobody.
    if (sender == 0 || reporting_peer(session) != 0 || !read_own_report_block(session, in, blocks))
        return false;
    session.reporter_ssrc = sender;
    return true;
}

void read_sender_report(xqmedia_rtcp_session &session, xq::byte_reader &in, unsigned blocks)
{
    const std::uint32_t sender = in.be32();
    const xqmedia_rtcp_ntp_time sent{in.be32(), in.be32()};
    in.skip(sender_counters_size);
    if (in.ok() && read_report_blocks(session, sender, in, blocks))
        session.last_sender_report = {.lsr = sent.middle(), .time = xq_timestamp_get()};
}

void read_receiver_report(xqmedia_rtcp_session &session, xq::byte_reader &in, unsigned blocks)
{
    const std::uint32_t sender = in.be32();
    if (in.ok())
        read_report_blocks(session, sender, in, blocks);
}

void read_sdes(xqmedia_rtcp_session &session, xq::byte_reader &in)
{
    if (!is_from_peer(session, in.be32()) || !in.ok())
        return;

    session.stat.peer_sdes = {};
    for (std::uint8_t type = in.u8(); type != XQMEDIA_RTCP_SDES_END; type = in.u8()) {
        const xq_str text = in.text(in.u8());
        if (!in.ok() || type > XQMEDIA_RTCP_SDES_NOTE)
            continue;
        if (!session.stat.peer_sdes.store(xqmedia_rtcp_sdes_type{type}, text))
            XQ_LOG(5, session.setting.name, "Unsufficient buffer to save RTCP SDES type %d:%.*s", type,
                   XQ_STR_ARG(text));
    }
}

void read_bye(const xqmedia_rtcp_session &session, xq::byte_reader &in, unsigned sources)
{
    in.skip(sources * ssrc_size);
    const xq_str reason = in.text(in.u8()).substr(0, xqmedia_rtcp_peer_sdes::capacity);
    XQ_LOG(5, session.setting.name, "Received RTCP BYE, reason: %.*s", XQ_STR_ARG(reason.empty() ? "-" : reason));
}

} // namespace

void xqmedia_rtcp_rx_rtcp(xqmedia_rtcp_session *session, xq::bytes packet)
{
    for (xq::byte_reader compound{packet}; !compound.empty();) {
        const unsigned count = compound.u8() & count_mask;
        const packet_type type{compound.u8()};
        xq::byte_reader part{compound.bytes(compound.be16() * word_size)};
        if (!compound.ok())
            return;

        switch (type) {
        case packet_type::sender_report:
            read_sender_report(*session, part, count);
            break;
        case packet_type::receiver_report:
            read_receiver_report(*session, part, count);
            break;
        case packet_type::sdes:
            read_sdes(*session, part);
            break;
        case packet_type::bye:
            read_bye(*session, part, count);
            break;
        }
    }
}
