// The session's clocks, and its statistics of RTP packets.
#include <xqmedia/rtp/rtcp_session.hpp>

#include <xqmedia/rtp/rtcp_internal.hpp>
#include <xqmedia/types.hpp>

#include <algorithm>
#include <cstdlib>

using namespace std::chrono_literals;
using namespace xqmedia::rtcp;

namespace {

constexpr auto max_counter_drift = 400ms;

/// The first packets of a call come in bursts that say nothing about the network.
constexpr std::uint32_t packets_before_jitter = 24;

std::int32_t to_microseconds(std::uint64_t rtp_units, unsigned clock_rate)
{
    // Long durations are kept in whole milliseconds.
    constexpr std::uint64_t longest_exact = 4294;
    const std::uint64_t microseconds =
        rtp_units > longest_exact ? rtp_units * 1000 / clock_rate * 1000 : rtp_units * 1'000'000 / clock_rate;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(microseconds, INT32_MAX));
}

xqmedia_rtcp_ntp_time to_ntp(std::chrono::nanoseconds since_1970)
{
    const auto nanoseconds = static_cast<std::uint64_t>((since_1970 % 1s).count());
    return {
        .seconds = static_cast<std::uint32_t>(since_1970 / 1s) + XQMEDIA_NTP_SECONDS_BEFORE_1970,
        .fraction = static_cast<std::uint32_t>((nanoseconds << 32) / std::nano::den),
    };
}

/// Everything between the last highest sequence number and the new one is lost, until it turns up.
void count_gap(xqmedia_rtcp_session &session, std::uint16_t advance)
{
    auto &missing = session.reception.missing;
    missing <<= advance;
    if (advance <= 1)
        return;

    for (std::size_t behind = 1; behind < std::min<std::size_t>(advance, missing.size()); ++behind)
        missing[behind] = true;
    session.stat.rx.lost += advance - 1;
    add_loss_period(session, &session.stat.rx, advance - 1);
}

// RFC 3550 6.4.1: packets that arrive late are not counted as lost.
void count_late_packet(xqmedia_rtcp_session &session, std::uint16_t seq)
{
    auto &missing = session.reception.missing;
    const auto behind = static_cast<std::uint16_t>(session.sequence.highest - seq);
    if (missing[behind]) {
        missing[behind] = false;
        --session.stat.rx.lost;
        ++session.stat.rx.reordered;
    } else {
        ++session.stat.rx.duplicates;
    }
}

// RFC 3550 A.8
void estimate_jitter(xqmedia_rtcp_session &session, std::uint32_t rtp_ts)
{
    auto &reception = session.reception;
    const std::uint32_t transit = ticks_since(session.counter_base, session.setting.clock_rate) - rtp_ts;
    if (reception.transit && reception.received > packets_before_jitter) {
        const std::int64_t change = static_cast<std::int32_t>(transit - *reception.transit);
        reception.jitter += static_cast<std::uint64_t>(std::abs(change)) - ((reception.jitter + 8) >> 4);
        add_duration(session, &session.stat.rx.jitter, reception.jitter >> 4);
    }
    reception.transit = transit;
}

} // namespace

namespace xqmedia::rtcp {

std::uint32_t ticks_since(xq_timestamp start, unsigned rate)
{
    // Whole seconds go apart, or the product would overflow after a few days.
    constexpr std::uint64_t frequency = xq_timestamp_get_freq();
    const std::uint64_t elapsed = xq_timestamp_get() - start;
    return static_cast<std::uint32_t>(elapsed / frequency * rate + elapsed % frequency * rate / frequency);
}

void add_duration(const xqmedia_rtcp_session &session, xq_math_stat *stat, std::uint64_t rtp_units)
{
    if (session.setting.clock_rate != 0)
        xq_math_stat_update(stat, to_microseconds(rtp_units, session.setting.clock_rate));
}

void add_loss_period(const xqmedia_rtcp_session &session, xqmedia_rtcp_stream_stat *direction, std::uint32_t packets)
{
    add_duration(session, &direction->loss_period, std::uint64_t{packets} * session.setting.samples_per_frame);
}

void mark_updated(xqmedia_rtcp_stream_stat *direction)
{
    direction->update_time = xq_time_get_local();
    ++direction->update_count;
}

} // namespace xqmedia::rtcp

void xqmedia_rtcp_init_settings(xqmedia_rtcp_session_setting *setting)
{
    *setting = {};
}

void xqmedia_rtcp_init(xqmedia_rtcp_session *session, const xqmedia_rtcp_session_setting &setting)
{
    *session = {.setting = setting, .wall_clock_base = xq_time_get_utc(), .counter_base = xq_timestamp_get()};
    if (!setting.name)
        session->setting.name = "rtcp";
    session->stat.start = xq_time_get_local();
}

void xqmedia_rtcp_change_ssrc(xqmedia_rtcp_session *session, std::uint32_t ssrc)
{
    session->setting.ssrc = ssrc;
    xqmedia_rtcp_stream_stat &tx = session->stat.tx;
    session->source = {.packets_before = tx.packets, .bytes_before = tx.bytes};
    // The source that held our media told of the old SSRC: its figures end here, and the peer's start afresh. Its
    // count of our lost packets is one of them: a stranger's claim would else stay in ours for the rest of the call.
    tx.lost = 0;
    tx.jitter = {};
    tx.loss_period = {};
    session->stat.rtt = {};
    session->last_sender_report.reset();
}

xqmedia_rtcp_ntp_time xqmedia_rtcp_get_ntp_time(const xqmedia_rtcp_session *session)
{
    static_assert(xq_timestamp_get_freq() == std::nano::den);
    const std::chrono::nanoseconds counted(xq_timestamp_get() - session->counter_base);
    const xq_time_val wall_clock = xq_time_get_utc();

    if (std::chrono::abs(counted - (wall_clock - session->wall_clock_base).duration()) >= max_counter_drift)
        return to_ntp(wall_clock.duration());
    return to_ntp(std::chrono::seconds{session->wall_clock_base.sec} + counted);
}

void xqmedia_rtcp_rx_rtp(xqmedia_rtcp_session *session, std::uint16_t seq, std::uint32_t rtp_ts,
                         std::size_t payload_size)
{
    xqmedia_rtcp_stream_stat &rx = session->stat.rx;
    if (rx.packets == 0)
        xqmedia_rtp_seq_init(&session->sequence, seq);
    ++rx.packets;
    rx.bytes += payload_size;

    const xqmedia_rtp_status status = xqmedia_rtp_seq_update(&session->sequence, seq);
    if (status.restart)
        session->reception = {};
    if (status.duplicate)
        ++rx.duplicates;
    if (status.bad) {
        if (status.out_of_order && !status.probation)
            ++rx.reordered;
        ++rx.discarded;
        return;
    }

    ++session->reception.received;
    if (status.out_of_order)
        count_late_packet(*session, seq);
    else
        count_gap(*session, status.advance);

    // The packets of one telephone event share a timestamp, and would look like jitter.
    if (status.advance == 1 && rtp_ts != session->last_rtp_ts)
        estimate_jitter(*session, rtp_ts);
    session->last_rtp_ts = rtp_ts;
}

void xqmedia_rtcp_tx_rtp(xqmedia_rtcp_session *session, std::size_t payload_size)
{
    ++session->stat.tx.packets;
    session->stat.tx.bytes += payload_size;
}
