// Our sender and receiver reports, source descriptions and goodbyes.
#include <xqmedia/rtp/rtcp_internal.hpp>

#include <algorithm>

using namespace xqmedia::rtcp;

namespace {

/// Version 2, no padding, and one report block or source.
constexpr std::uint8_t first_byte = 0x81;

// Each size includes the common header and our SSRC.
constexpr std::size_t header_size = 8;
// The 8 bytes above, 20 of sender information and 24 of one report block. They must match what
// write_sender_info and write_report_block put out, since begin_part takes the length field from
// them.
constexpr std::size_t sender_report_size = 52;
constexpr std::size_t receiver_report_size = 32;

constexpr std::size_t max_text_size = 255;

constexpr struct {
    xqmedia_rtcp_sdes_type type;
    xq_str xqmedia_rtcp_sdes::*text;
} sdes_items[] = {
    {XQMEDIA_RTCP_SDES_CNAME, &xqmedia_rtcp_sdes::cname}, {XQMEDIA_RTCP_SDES_NAME, &xqmedia_rtcp_sdes::name},
    {XQMEDIA_RTCP_SDES_EMAIL, &xqmedia_rtcp_sdes::email}, {XQMEDIA_RTCP_SDES_PHONE, &xqmedia_rtcp_sdes::phone},
    {XQMEDIA_RTCP_SDES_LOC, &xqmedia_rtcp_sdes::loc},     {XQMEDIA_RTCP_SDES_TOOL, &xqmedia_rtcp_sdes::tool},
    {XQMEDIA_RTCP_SDES_NOTE, &xqmedia_rtcp_sdes::note},
};

/// Writes the header of a part that takes `size` bytes before padding, provided that the whole part fits.
xq_status begin_part(const xqmedia_rtcp_session &session, xq::byte_writer &out, packet_type type, std::size_t size)
{
    // Rounds up to whole words; the length field then holds their number less one. A description
    // of 21 bytes takes 6 words: it needs 24 free bytes and announces 5.
    const std::size_t words = (size + word_size - 1) / word_size;
    if (words * word_size > out.remaining())
        return XQ_ETOOSMALL;
    out.u8(first_byte).u8(static_cast<std::uint8_t>(type)).be16(static_cast<std::uint16_t>(words - 1));
    out.be32(session.setting.ssrc);
    return XQ_SUCCESS;
}

void write_text(xq::byte_writer &out, xq_str text)
{
    out.u8(static_cast<std::uint8_t>(text.size())).text(text);
}

void write_sender_info(xqmedia_rtcp_session &session, xq::byte_writer &out)
{
    const xqmedia_rtcp_ntp_time now = xqmedia_rtcp_get_ntp_time(&session);
    out.be32(now.seconds).be32(now.fraction);
    // The RTP timestamp that belongs to this moment, not that of the last packet: the starting
    // value plus the clock ticks since then, silence included.
    out.be32(session.setting.rtp_ts_base + ticks_since(session.counter_base, session.setting.clock_rate));
    // RFC 3550 6.4.1: the counts start again with a new SSRC.
    const auto &source = session.source;
    out.be32(session.stat.tx.packets - source.packets_before);
    out.be32(static_cast<std::uint32_t>(session.stat.tx.bytes - source.bytes_before));
    // The total, not the difference written above, because xqmedia_rtcp_build_rtcp compares it
    // with the total to choose the kind of the next report.
    session.reported_tx_packets = session.stat.tx.packets;
}

/// Ends a reporting interval, and tells how many 256ths of its packets were lost (RFC 3550 A.3).
std::uint8_t close_interval(xqmedia_rtcp_session &session)
{
    auto &reception = session.reception;
    const std::uint32_t expected = session.sequence.extended_highest() - session.sequence.base;
    const std::int64_t expected_in_interval = static_cast<std::int32_t>(expected - reception.expected_prior);
    const std::int64_t lost_in_interval = expected_in_interval - (reception.received - reception.received_prior);
    reception.expected_prior = expected;
    reception.received_prior = reception.received;

    // Repeated packets count as received, so more can arrive than the numbers span, and the loss
    // is negative. Past this test the divisor is above zero, since it exceeds a count that cannot
    // be negative.
    if (lost_in_interval <= 0)
        return 0;
    // 5 lost of 50 give 5 * 256 / 50 = 25. The loss of a whole interval would come to 256, which a
    // byte turns into 0 without the limit.
    return static_cast<std::uint8_t>(std::min<std::int64_t>(lost_in_interval * 256 / expected_in_interval, UINT8_MAX));
}

// Not a plain read: filling in the block closes the interval, so a second call straight after
// would report no fraction lost. Call it once for each report that is really written.
report_block next_report_block(xqmedia_rtcp_session &session)
{
    // Empty until a sender report has arrived, and again after our SSRC changes; both fields about
    // it are then 0.
    const auto &last = session.last_sender_report;
    return {
        .ssrc = session.peer_ssrc,
        .fraction_lost = close_interval(session),
        .cumulative_lost =
            static_cast<std::int32_t>(std::min(session.stat.rx.lost, static_cast<std::uint32_t>(max_cumulative_lost))),
        .extended_highest_seq = session.sequence.extended_highest(),
        .jitter = static_cast<std::uint32_t>(session.reception.jitter >> 4),
        .lsr = last ? last->lsr : 0,
        .dlsr = last ? ticks_since(last->time, short_ntp_rate) : 0,
    };
}

void write_report_block(xq::byte_writer &out, const report_block &block)
{
    out.be32(block.ssrc).u8(block.fraction_lost).be24(static_cast<std::uint32_t>(block.cumulative_lost));
    out.be32(block.extended_highest_seq).be32(block.jitter).be32(block.lsr).be32(block.dlsr);
}

} // namespace

// The room is checked before any statistics change, so after XQ_ETOOSMALL the interval is still
// open and the report can be built again in a larger buffer.
xq_status xqmedia_rtcp_build_rtcp(xqmedia_rtcp_session *session, xq::byte_writer &out)
{
    if (session->reported_tx_packets == session->stat.tx.packets) {
        XQ_TRY(begin_part(*session, out, packet_type::receiver_report, receiver_report_size));
    } else {
        XQ_TRY(begin_part(*session, out, packet_type::sender_report, sender_report_size));
        write_sender_info(*session, out);
    }
    write_report_block(out, next_report_block(*session));
    mark_updated(&session->stat.rx);
    return XQ_SUCCESS;
}

xq_status xqmedia_rtcp_build_rtcp_sdes(const xqmedia_rtcp_session *session, xq::byte_writer &out,
                                       const xqmedia_rtcp_sdes &sdes)
{
    // The enumerator has a one-byte type, so this adds the terminator of the item list. A lone
    // name of 10 characters makes 9 + 2 + 10 = 21 bytes.
    std::size_t size = header_size + sizeof XQMEDIA_RTCP_SDES_END;
    for (const auto &item : sdes_items) {
        const xq_str text = sdes.*item.text;
        if (text.size() > max_text_size)
            return XQ_EINVAL;
        size += text.empty() ? 0 : 2 + text.size();
    }

    XQ_TRY(begin_part(*session, out, packet_type::sdes, size));
    for (const auto &item : sdes_items)
        if (const xq_str text = sdes.*item.text; !text.empty())
            write_text(out.u8(item.type), text);
    out.u8(XQMEDIA_RTCP_SDES_END).align(word_size);
    return XQ_SUCCESS;
}

xq_status xqmedia_rtcp_build_rtcp_bye(const xqmedia_rtcp_session *session, xq::byte_writer &out, xq_str reason)
{
    if (reason.size() > max_text_size)
        return XQ_EINVAL;

    // Without a reason the part ends after the SSRC, with no length byte either.
    XQ_TRY(begin_part(*session, out, packet_type::bye, header_size + (reason.empty() ? 0 : 1 + reason.size())));
    if (!reason.empty())
        write_text(out, reason);
    out.align(word_size);
    return XQ_SUCCESS;
}
