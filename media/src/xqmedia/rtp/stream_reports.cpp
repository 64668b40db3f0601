// When a stream sends RTCP, and what.
#include <xqmedia/rtp/stream_internal.hpp>

#include <xq/random.hpp>
#include <xq/text_writer.hpp>

#include <cstdlib>

namespace xqmedia::stream {

namespace {

// RFC 3550 6.2: about five seconds, spread so that the participants do not report in step.
constexpr unsigned min_interval_ms = 4500;
constexpr int interval_spread_ms = 1000;

constexpr std::uint32_t packets_before_initial_report = 10;

constexpr std::size_t cname_size = 18;
/// A sender report, the source description and a goodbye.
constexpr std::size_t max_report_size = cname_size + 96;

/// G.722's usual packet, by its RTP clock.
constexpr unsigned g722_ticks_per_packet = 160;

enum class report_parts { bare, with_sdes, with_sdes_and_bye };

/// Looks like user@host, but gives neither away.
xq_str make_cname(xq_pool *pool)
{
    std::array<char, 5> user;
    std::array<char, 6> host;
    xq::text_buffer<cname_size> cname;
    cname << xq_random_string_create(user) << "@xq" << xq_random_string_create(host) << ".org";
    return xq_str_dup(pool, cname.str());
}

void build_report(xqmedia_stream &stream, report_parts parts, xq::byte_writer &out)
{
    const auto check = [&](xq_status status, const char *part) {
        if (status != XQ_SUCCESS)
            XQ_PERROR(4, stream.name, status, "Error generating RTCP %s", part);
    };

    const xq::lock_guard guard{stream.mutex};
    check(xqmedia_rtcp_build_rtcp(&stream.rtcp, out), "report");
    if (parts != report_parts::bare)
        check(xqmedia_rtcp_build_rtcp_sdes(&stream.rtcp, out, {.cname = stream.cname}), "SDES");
    if (parts == report_parts::with_sdes_and_bye)
        check(xqmedia_rtcp_build_rtcp_bye(&stream.rtcp, out), "BYE");
}

/// Three threads send reports, so each builds its own.
xq_status send_report(xqmedia_stream &stream, report_parts parts)
{
    std::array<std::uint8_t, max_report_size> buffer;
    xq::byte_writer out{buffer};
    build_report(stream, parts, out);
    return xqmedia_transport_send_rtcp(stream.transport, out.written());
}

xq_status send_regular_report(xqmedia_stream &stream)
{
    return send_report(stream, stream.info.rtcp_sdes_bye_disabled ? report_parts::bare : report_parts::with_sdes);
}

bool timer_expired(xqmedia_stream &stream, std::uint32_t rtp_ts)
{
    const xq::lock_guard guard{stream.mutex};
    report_schedule &reports = stream.reports;
    if (!reports.last_ts)
        reports.last_ts = rtp_ts;

    // The peer's timestamps step back a little when packets are reordered, and a lot when it restarts.
    const std::int64_t elapsed = static_cast<std::int32_t>(rtp_ts - *reports.last_ts);
    if (std::abs(elapsed) < reports.interval)
        return false;
    reports.last_ts = rtp_ts;
    return true;
}

bool initial_report_due(xqmedia_stream &stream)
{
    const xq::lock_guard guard{stream.mutex};
    return !stream.reports.initial_sent && stream.rtcp.reception.received >= packets_before_initial_report;
}

} // namespace

void init_reports(xqmedia_stream &stream, xq_pool *pool)
{
    const bool g722 = stream.is_g722();
    const unsigned clock_rate = g722 ? XQMEDIA_G722_RTP_CLOCK_RATE : stream.port.info.clock_rate();
    const xqmedia_rtp_hdr &first = stream.encoder.rtp.out;
    const xqmedia_rtcp_session_setting setting{
        .name = stream.name,
        .clock_rate = clock_rate,
        .samples_per_frame = g722 ? g722_ticks_per_packet : stream.rtp_ticks(stream.port.info.samples_per_frame()),
        .ssrc = first.ssrc,
        .rtp_ts_base = first.ts,
    };
    xqmedia_rtcp_init(&stream.rtcp, setting);
    stream.rtcp.stat.rtp_tx_last_ts = first.ts;
    stream.rtcp.stat.rtp_tx_last_seq = first.seq;
    stream.rtcp.source.carried_on = stream.info.rtp_seq.has_value();

    stream.reports.interval = (min_interval_ms + xq_rand() % interval_spread_ms) * clock_rate / 1000;
    stream.cname = make_cname(pool);
}

void on_rx_rtcp(void *user_data, xq::bytes packet, xq_status status)
{
    auto &stream = *static_cast<xqmedia_stream *>(user_data);
    if (status != XQ_SUCCESS)
        return log_error(stream, "RTCP recv() error", status);

    const xq::lock_guard guard{stream.mutex};
    xqmedia_rtcp_rx_rtcp(&stream.rtcp, packet);
}

void check_report_timer(xqmedia_stream &stream, std::uint32_t rtp_ts)
{
    if (!timer_expired(stream, rtp_ts))
        return;
    if (const xq_status status = send_regular_report(stream); status != XQ_SUCCESS)
        XQ_PERROR(4, stream.name, status, "Error sending RTCP");
}

void check_initial_report(xqmedia_stream &stream)
{
    if (!initial_report_due(stream))
        return;
    if (const xq_status status = send_regular_report(stream); status != XQ_SUCCESS)
        return XQ_PERROR(4, stream.name, status, "Error sending initial RTCP RR");

    const xq::lock_guard guard{stream.mutex};
    stream.reports.initial_sent = true;
}

} // namespace xqmedia::stream

xq_status xqmedia_stream_send_rtcp_sdes(xqmedia_stream *stream)
{
    using namespace xqmedia::stream;
    return stream ? send_report(*stream, report_parts::with_sdes) : XQ_EINVAL;
}

xq_status xqmedia_stream_send_rtcp_bye(xqmedia_stream *stream)
{
    using namespace xqmedia::stream;
    return stream ? send_report(*stream, report_parts::with_sdes_and_bye) : XQ_EINVAL;
}
