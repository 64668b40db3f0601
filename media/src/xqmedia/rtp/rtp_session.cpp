/*
 * Numbers and writes outgoing RTP headers, and parses and judges incoming ones. The sending side
 * keeps its last header in `out`: initialisation fills it with the state before the first packet,
 * and encoding moves it on and then writes it. On the receiving side, a decoded header goes to
 * xqmedia_rtp_session_update, which leaves the verdict on its number to the sequence tracker. The
 * two directions share only the default payload type, and both need an initialised session.
 */
#include <xqmedia/rtp/rtp_session.hpp>

#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqmedia/errors.hpp>

namespace {

constexpr const char *sender = "rtp";

// The first byte of the header.
constexpr unsigned version_shift = 6;
constexpr std::uint8_t padding_bit = 0x20;
constexpr std::uint8_t extension_bit = 0x10;
constexpr std::uint8_t csrc_count_mask = 0x0f;
// The second.
constexpr std::uint8_t marker_bit = 0x80;

constexpr std::size_t word_size = 4;

// RFC 3711 3.3.1: an SRTP receiver that misses the first packets must not also miss a wrap.
constexpr std::int32_t initial_seq_mask = 0x7fff;

bool is_usable_ssrc(std::uint32_t ssrc)
{
    return ssrc != 0 && ssrc != UINT32_MAX;
}

// The last byte tells the size of the padding, itself included: a payload of 164 bytes that ends
// in 4 leaves 160. A size larger than the payload cannot be true, and the payload then stays
// whole.
xq::bytes without_padding(xq::bytes payload)
{
    if (payload.empty() || payload.back() > payload.size())
        return payload;
    return payload.first(payload.size() - payload.back());
}

} // namespace

void xqmedia_rtp_session_init(xqmedia_rtp_session *session, std::uint8_t default_pt, std::uint32_t ssrc)
{
    xqmedia_rtp_session_init2(session, {.default_pt = default_pt, .ssrc = ssrc});
}

void xqmedia_rtp_session_init2(xqmedia_rtp_session *session, const xqmedia_rtp_session_setting &setting)
{
    XQ_LOG(5, sender, "xqmedia_rtp_session_init: ses=%p, default_pt=%d, ssrc=0x%x", static_cast<void *>(session),
           setting.default_pt, setting.ssrc);

    const bool ssrc_given = is_usable_ssrc(setting.ssrc);
    *session = {.default_pt = setting.default_pt};
    session->out = {
        .pt = setting.default_pt,
        .seq = setting.seq ? *setting.seq : static_cast<std::uint16_t>(xq_rand() & initial_seq_mask),
        .ts = setting.ts,
        .ssrc = ssrc_given ? setting.ssrc : xq_random_u32(),
    };
}

void xqmedia_rtp_session_change_source(xqmedia_rtp_session *session, std::uint32_t avoid)
{
    xqmedia_rtp_hdr &next = session->out;
    // From the operating system's source, since the point is that nobody can guess them.
    std::uint32_t ssrc = 0;
    do
        ssrc = xq_random_u32();
    while (!is_usable_ssrc(ssrc) || ssrc == next.ssrc || ssrc == avoid);
    next.ssrc = ssrc;

    // Nor may the first new number pass for the old source's going on, or for one of its late packets (RFC 3550 A.1).
    const std::uint16_t last_sent = next.seq;
    // After 1000 this refuses 900 to 4000, which a receiver with the limits of
    // xqmedia_rtp_seq_update could take for late packets or a mere gap.
    const auto follows_on = [&](std::uint16_t first) {
        const auto ahead = static_cast<std::uint16_t>(first - last_sent);
        return ahead <= XQMEDIA_RTP_MAX_DROPOUT || ahead >= 65536 - XQMEDIA_RTP_MAX_MISORDER;
    };
    // Encoding adds one before it writes, so the number to test is next.seq + 1.
    do
        next.seq = static_cast<std::uint16_t>(xq_random_u32() & initial_seq_mask);
    while (follows_on(static_cast<std::uint16_t>(next.seq + 1)));
}

xq_status xqmedia_rtp_encode_rtp(xqmedia_rtp_session *session, const xqmedia_rtp_outgoing &packet,
                                 xq::mutable_bytes header)
{
    xqmedia_rtp_hdr &next = session->out;
    // Comes before the test for an empty payload, so that silence moves the timestamp without
    // leaving a gap in the sequence numbers.
    next.ts += packet.ts_increment;
    if (packet.payload_size == 0)
        return XQ_SUCCESS;

    ++next.seq;
    next.pt = packet.pt.value_or(session->default_pt) & XQMEDIA_RTP_MAX_PT;
    next.marker = packet.marker;

    xq::byte_writer out{header};
    out.u8(XQMEDIA_RTP_VERSION << version_shift).u8(next.marker ? next.pt | marker_bit : next.pt);
    out.be16(next.seq).be32(next.ts).be32(next.ssrc);
    return out.ok() ? XQ_SUCCESS : XQ_ETOOSMALL;
}

xq_status xqmedia_rtp_decode_rtp(xq::bytes packet, xqmedia_rtp_hdr *header, xq::bytes *payload)
{
    xq::byte_reader in{packet};
    const std::uint8_t flags = in.u8();
    const std::uint8_t marker_and_pt = in.u8();
    header->marker = marker_and_pt & marker_bit;
    header->pt = marker_and_pt & XQMEDIA_RTP_MAX_PT;
    header->seq = in.be16();
    header->ts = in.be32();
    header->ssrc = in.be32();
    // A packet too short for the fixed header goes on to the length error below.
    if (in.ok() && flags >> version_shift != XQMEDIA_RTP_VERSION)
        return XQMEDIA_RTP_EINVER;

    in.skip((flags & csrc_count_mask) * word_size);
    if (flags & extension_bit) {
        [[maybe_unused]] const std::uint16_t profile = in.be16();
        in.skip(in.be16() * word_size);
    }
    // The one length check for all the reads and skips above; the payload is set only past it.
    if (!in.ok())
        return XQMEDIA_RTP_EINLEN;

    *payload = flags & padding_bit ? without_padding(in.rest()) : in.rest();
    return XQ_SUCCESS;
}

xqmedia_rtp_status xqmedia_rtp_session_update(xqmedia_rtp_session *session, const xqmedia_rtp_hdr &header,
                                              bool check_pt)
{
    const bool ssrc_changed = session->peer_ssrc != 0 && session->peer_ssrc != header.ssrc;
    // Set before the type check, so a changed SSRC is reported once, even when the packet has the
    // wrong type.
    session->peer_ssrc = header.ssrc;

    if (check_pt && header.pt != session->default_pt)
        return {.bad = true, .wrong_pt = true, .ssrc_changed = ssrc_changed};

    // The tracker is made to expect this very number, so the packet is accepted and `received`
    // leaves 0: the set-up happens once.
    if (session->received == 0)
        xqmedia_rtp_seq_init(&session->incoming, header.seq);
    xqmedia_rtp_status status = xqmedia_rtp_seq_update(&session->incoming, header.seq);
    status.ssrc_changed = ssrc_changed;
    if (!status.bad)
        ++session->received;
    return status;
}
