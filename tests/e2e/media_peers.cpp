#include <tests/e2e/media_peers.hpp>

#include <tests/support/sip_text.hpp>
#include <xq/bytes.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <algorithm>

namespace xq::test {

using namespace std::chrono_literals;

std::vector<std::uint8_t> pcmu_tone(double frequency)
{
    const sound tone = make_tone(frequency, 8000, 20ms);
    std::vector<std::uint8_t> payload(tone.samples.size());
    xqmedia::ulaw.compress(tone.samples, payload);
    return payload;
}

std::vector<std::uint8_t> rtp_packet(std::uint32_t ssrc, std::uint16_t seq, const std::vector<std::uint8_t> &payload)
{
    std::vector<std::uint8_t> bytes(12 + payload.size());
    xq::byte_writer{bytes}.u8(0x80).u8(0).be16(seq).be32(seq * 160u).be32(ssrc);
    std::ranges::copy(payload, bytes.begin() + 12);
    return bytes;
}

std::vector<std::uint8_t> receiver_report(std::uint32_t sender, std::uint32_t reported, std::uint32_t lost,
                                          std::uint32_t highest, std::uint32_t jitter)
{
    std::vector<std::uint8_t> bytes(32);
    // A fraction lost of all of them, and the cumulative count below it.
    xq::byte_writer{bytes}
        .u8(0x81)
        .u8(201)
        .be16(7)
        .be32(sender)
        .be32(reported)
        .be32(0xff000000u | (lost & 0xffffff))
        .be32(highest)
        .be32(jitter);
    return bytes;
}

std::optional<rtp_header_fields> rtp_fields(const std::string &datagram)
{
    if (datagram.size() < 12 || (static_cast<std::uint8_t>(datagram[0]) & 0xc0) != 0x80)
        return std::nullopt;
    const std::uint8_t type = static_cast<std::uint8_t>(datagram[1]) & 0x7f;
    if (type >= 64 && type < 96)
        return std::nullopt;
    xq::byte_reader header{xq::as_bytes(xq_str{datagram})};
    header.skip(2);
    const std::uint16_t seq = header.be16();
    header.skip(4);
    return rtp_header_fields{header.be32(), seq};
}

rtp_sender::rtp_sender(const sending &how)
    : ssrc_{how.ssrc}, seq_{how.first_seq}, paused_{how.steered}, rtcp_target_{how.target}
{
    EXPECT_OK(xq_sockaddr_set_port(&rtcp_target_, static_cast<std::uint16_t>(xq_sockaddr_get_port(how.target) + 1)));
    const xq_sockaddr wanted = how.local.value_or(loopback(how.port));
    if (xq_sockaddr_get_port(wanted) == 0)
        sockets_.push_back(udp_peer_below_a_free_port(wanted));
    else
        sockets_.emplace_back(wanted);
    xq_sockaddr next = sockets_.front().address();
    EXPECT_OK(xq_sockaddr_set_port(&next, static_cast<std::uint16_t>(xq_sockaddr_get_port(next) + 1)));
    rtcp_.emplace(next);
    // The others on the same host.
    xq_sockaddr other = sockets_.front().address();
    EXPECT_OK(xq_sockaddr_set_port(&other, 0));
    while (sockets_.size() < how.ports)
        sockets_.emplace_back(other);
    thread_ = std::jthread{[this, how](const std::stop_token &stop) { run(how, stop); }};
}

std::uint16_t rtp_sender::current_port() const
{
    return sockets_[current_ % sockets_.size()].port();
}

std::optional<rtp_header_fields> rtp_sender::last_rtp() const
{
    const std::scoped_lock hold{heard_lock_};
    return last_rtp_;
}

std::optional<rtp_header_fields> rtp_sender::first_rtp() const
{
    const std::scoped_lock hold{heard_lock_};
    return first_rtp_;
}

std::optional<rtp_header_fields> rtp_sender::stream_start() const
{
    const std::scoped_lock hold{heard_lock_};
    return stream_start_;
}

void rtp_sender::forget_received()
{
    const std::scoped_lock hold{heard_lock_};
    first_rtp_.reset();
    last_rtp_.reset();
    stream_start_.reset();
    received = 0;
    received_rtcp = 0;
    first_received_ = 0;
    last_received_ = 0;
}

void rtp_sender::move(std::optional<std::uint32_t> ssrc, std::uint16_t jump)
{
    // The thread reads these between packets, so a packet is sent either wholly before the move or wholly after it.
    const std::scoped_lock hold{heard_lock_};
    if (ssrc)
        ssrc_ = *ssrc;
    seq_ = static_cast<std::uint16_t>(seq_ + jump);
    ++current_;
}

void rtp_sender::resume(std::optional<std::uint32_t> ssrc, std::uint16_t jump)
{
    const std::scoped_lock hold{heard_lock_};
    if (ssrc)
        ssrc_ = *ssrc;
    seq_ = static_cast<std::uint16_t>(seq_ + jump);
    paused_ = false;
}

void rtp_sender::send_rtcp(const std::vector<std::uint8_t> &packet)
{
    rtcp_->send(rtcp_target_, xq::bytes{packet.data(), packet.size()});
}

void rtp_sender::run(const sending &how, const std::stop_token &stop)
{
    const std::vector<std::uint8_t> payload = pcmu_tone(how.tone);
    std::size_t turn = 0;
    steady::time_point next = steady::now();
    while (!stop.stop_requested()) {
        // A stranger in the middle only passes on what it gets, once it gets anything.
        const bool relaying = how.relays_between && received > 0;
        if (steady::now() >= next && !relaying) {
            for (std::size_t i = 0; i < how.burst; ++i)
                send_one(how, payload, turn);
            next += how.interval;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - steady::now());
        listen(how, std::max(wait, 0ms));
    }
}

void rtp_sender::send_one(const sending &how, const std::vector<std::uint8_t> &payload, std::size_t &turn)
{
    const std::scoped_lock hold{heard_lock_};
    if (how.steered && paused_)
        return;
    const std::vector<std::uint8_t> packet =
        how.reports ? receiver_report(ssrc_, reported_) : rtp_packet(ssrc_, seq_++, payload);
    if (how.fresh_ports) {
        xq_sockaddr local = sockets_.front().address();
        EXPECT_OK(xq_sockaddr_set_port(&local, 0));
        udp_peer{local}.send(how.target, xq::bytes{packet.data(), packet.size()});
    } else {
        const std::size_t from = how.steered ? current_.load() : turn++;
        sockets_[from % sockets_.size()].send(how.target, xq::bytes{packet.data(), packet.size()});
    }
    ++sent;
}

void rtp_sender::listen(const sending &how, std::chrono::milliseconds limit)
{
    const auto note = [&](const std::optional<std::string> &got) {
        const steady::rep now = steady::now().time_since_epoch().count();
        steady::rep none = 0;
        first_received_.compare_exchange_strong(none, now);
        last_received_ = now;
        if (const auto fields = got ? rtp_fields(*got) : std::nullopt) {
            const std::scoped_lock hold{heard_lock_};
            if (!first_rtp_)
                first_rtp_ = fields;
            if (!last_rtp_ || last_rtp_->ssrc != fields->ssrc)
                stream_start_ = fields;
            last_rtp_ = fields;
        }
    };
    const std::size_t listening = how.steered ? current_ % sockets_.size() : 0;
    if (const auto got = sockets_[listening].receive(limit)) {
        ++received;
        note(got);
        // A sender report names the phone's SSRC, which the reports that follow are then about.
        if (got->size() >= 8 && static_cast<std::uint8_t>((*got)[1]) == 200) {
            xq::byte_reader report{xq::as_bytes(xq_str{*got})};
            report.skip(4);
            reported_ = report.be32();
        }
        if (const auto &ends = how.relays_between) {
            const bool from_first =
                xq_sockaddr_get_port(sockets_.front().source()) == xq_sockaddr_get_port(ends->first);
            sockets_.front().send(from_first ? ends->second : ends->first, *got);
        }
    }
    for (std::size_t i = 0; i < sockets_.size(); ++i)
        if (i != listening)
            if (const auto got = sockets_[i].receive(0ms)) {
                ++received;
                note(got);
            }
    if (rtcp_->receive(0ms)) {
        ++received_rtcp;
        note(std::nullopt);
    }
}

std::chrono::milliseconds until_both_hear(listener &first, double first_hears, listener &second, double second_hears)
{
    constexpr std::chrono::milliseconds enough = 300ms;
    first.forget_heard();
    second.forget_heard();
    const steady::time_point start = steady::now();
    if (!first.hears(first_hears, enough) || !second.hears(second_hears, enough))
        return std::chrono::milliseconds::max();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start) - enough;
}

std::chrono::milliseconds longest_gap(const sound &recording, double frequency)
{
    constexpr std::chrono::milliseconds piece = 20ms;
    std::chrono::milliseconds longest{0};
    std::chrono::milliseconds gap{0};
    for (std::chrono::milliseconds at{0}; at + piece <= recording.duration(); at += piece) {
        const bool heard = recording.after(at).first(piece).amplitude_at(frequency) > default_amplitude / 4;
        gap = heard ? 0ms : gap + piece;
        longest = std::max(longest, gap);
    }
    return longest;
}

std::chrono::milliseconds first_heard(const sound &recording, double frequency)
{
    constexpr std::chrono::milliseconds piece = 20ms;
    std::chrono::milliseconds at{0};
    for (; at + piece <= recording.duration(); at += piece)
        if (recording.after(at).first(piece).amplitude_at(frequency) > default_amplitude / 4)
            return at;
    return at;
}

std::string callee_description(std::uint16_t port, int version, const std::string &direction, const std::string &host)
{
    const std::string at = "IN IP4 " + host + "\r\n";
    return "v=0\r\no=- 1 " + std::to_string(version) + ' ' + at + "s=-\r\nc=" + at + "t=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
}

namespace {

const std::string sdp_type = "Content-Type: application/sdp\r\n";

/// The URI in a Contact or Record-Route value.
std::string uri_in(const std::string &value)
{
    const std::size_t open = value.find('<');
    if (open == std::string::npos)
        return value.substr(0, value.find(';'));
    return value.substr(open + 1, value.find('>') - open - 1);
}

/// The host and port of a SIP URI, as an address.
xq_sockaddr target_of(const std::string &uri)
{
    std::string rest = uri.substr(uri.find(':') + 1);
    if (const std::size_t at = rest.find('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(';'));
    const std::size_t colon = rest.find(':');
    const std::string host = rest.substr(0, colon);
    const int port = colon == std::string::npos ? 5060 : std::stoi(rest.substr(colon + 1));
    return address(xq_str{host}, static_cast<std::uint16_t>(port));
}

} // namespace

std::string scripted_sip::await_request(const std::string &method)
{
    while (const auto got = sip_.receive())
        if (start_line(*got).starts_with(method + ' ')) {
            phone_ = sip_.source();
            return *got;
        }
    return {};
}

void scripted_sip::respond(const std::string &request, int code, const std::string &description, const std::string &tag)
{
    std::string extra = contact_line();
    for (const std::string &route : headers(request, "Record-Route"))
        extra += "Record-Route: " + route + "\r\n";
    if (!description.empty())
        extra += sdp_type;
    sip_.send(phone_, response_to(request, code, tag, extra, description));
}

std::optional<std::string> scripted_sip::transact(const xq_sockaddr &target, const std::string &request,
                                                  const std::string &method)
{
    sip_.send(target, request);
    steady::time_point resend = steady::now() + 500ms;
    for (const steady::time_point end = steady::now() + patience; steady::now() < end;) {
        const auto got = sip_.receive(100ms);
        if (!got) {
            if (steady::now() > resend) {
                sip_.send(target, request);
                resend = steady::now() + 500ms;
            }
            continue;
        }
        if (status_code(*got) == 0) {
            // A request of the phone's, such as an OPTIONS or an UPDATE, is taken.
            if (!start_line(*got).starts_with("ACK "))
                sip_.send(sip_.source(), response_to(*got, 200, "caller"));
            continue;
        }
        if (header(*got, "CSeq") == std::to_string(cseq_) + " " + method && status_code(*got) >= 200)
            return got;
    }
    return std::nullopt;
}

std::string scripted_sip::send_invite(const std::string &description, const std::string &answer)
{
    const std::string branch = "z9hG4bKinv" + std::to_string(cseq_);
    sip_request invite{.method = "INVITE",
                       .uri = invite_uri_,
                       .branch = branch,
                       .from = "<" + uri_ + ">;tag=caller",
                       .to = "<" + invite_uri_ + ">" + (remote_tag_.empty() ? "" : ";tag=" + remote_tag_),
                       .call_id = "scripted-call",
                       .cseq = cseq_,
                       .via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) + ";rport",
                       .extra = behind_ + contact_line() + (description.empty() ? "" : sdp_type),
                       .content = description};
    const xq_sockaddr target = target_of(route_target_.empty() ? invite_uri_ : route_target_);
    const auto got = transact(target, invite.text(), "INVITE");
    if (!got || status_code(*got) >= 300)
        return {};
    remote_tag_ = parameter(header(*got, "To"), "tag");
    if (const std::string contact = header(*got, "Contact"); !contact.empty())
        route_target_ = uri_in(contact);
    sip_request ack{.method = "ACK",
                    .uri = route_target_,
                    .branch = branch + "ack",
                    .from = invite.from,
                    .to = "<" + invite_uri_ + ">;tag=" + remote_tag_,
                    .call_id = invite.call_id,
                    .cseq = cseq_,
                    .via = invite.via,
                    .extra = behind_ + (answer.empty() ? "" : sdp_type),
                    .content = answer};
    sip_.send(target_of(route_target_), ack.text());
    ++cseq_;
    return *got;
}

std::string scripted_sip::invite(const std::string &uri, const std::string &description)
{
    invite_uri_ = uri;
    return send_invite(description);
}

std::string scripted_sip::reinvite(const std::string &description)
{
    return send_invite(description);
}

std::string scripted_sip::update()
{
    const std::string branch = "z9hG4bKupd" + std::to_string(cseq_);
    const sip_request update{.method = "UPDATE",
                             .uri = route_target_,
                             .branch = branch,
                             .from = "<" + uri_ + ">;tag=caller",
                             .to = "<" + invite_uri_ + ">;tag=" + remote_tag_,
                             .call_id = "scripted-call",
                             .cseq = cseq_,
                             .via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) + ";rport",
                             .extra = behind_ + contact_line()};
    const auto got = transact(target_of(route_target_), update.text(), "UPDATE");
    if (!got)
        return {};
    ++cseq_;
    return status_code(*got) < 300 ? *got : std::string{};
}

void scripted_sip::bye()
{
    sip_request bye{.method = "BYE",
                    .uri = route_target_,
                    .branch = "z9hG4bKbye",
                    .from = "<" + uri_ + ">;tag=caller",
                    .to = "<" + invite_uri_ + ">;tag=" + remote_tag_,
                    .call_id = "scripted-call",
                    .cseq = cseq_++,
                    .via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_.port()) + ";rport"};
    sip_.send(target_of(route_target_), bye.text());
}

namespace {

/// In one transaction: a packet that came between two of the rules would make a connection without the mapping.
void set_up(const std::string &script)
{
    const run_result result = run({"sh", "-c", "set -e\n" + script});
    EXPECT_EQ(result.status, 0) << result.output;
}

void change(const std::string &rules)
{
    set_up("nft -f - <<EOF\n" + rules + "EOF\n");
}

} // namespace

loopback_nat::loopback_nat(std::uint16_t inside, std::uint16_t peer, std::uint16_t outside)
    : inside_{std::to_string(inside)}, peer_{std::to_string(peer)}, outside_{std::to_string(outside)}
{
    // What the peer sends to the inside address directly never gets there, as from the Internet to a private
    // address; the replies that the mapping turns back to it are not original packets.
    change("table ip loopback_nat {\n"
           "  chain outage { type filter hook output priority raw; }\n"
           "  chain direct { type filter hook output priority filter; ct direction original udp sport " +
           peer_ + " udp dport " + inside_ +
           " drop; }\n"
           "  chain mapping { type nat hook postrouting priority srcnat; }\n"
           "}\n" +
           map_to(outside_));
    set_up("echo 1 > /proc/sys/net/netfilter/nf_conntrack_udp_timeout\n"
           "echo 1 > /proc/sys/net/netfilter/nf_conntrack_udp_timeout_stream");
}

void loopback_nat::cut() const
{
    change("add rule ip loopback_nat outage udp sport " + inside_ + " udp dport " + peer_ +
           " drop\nadd rule ip loopback_nat outage udp sport " + peer_ + " udp dport " + outside_ + " drop\n");
}

void loopback_nat::reconnect(std::uint16_t outside)
{
    const std::string old = std::exchange(outside_, std::to_string(outside));
    change("flush chain ip loopback_nat outage\nadd rule ip loopback_nat outage udp sport " + peer_ + " udp dport " +
           old + " drop\n" + map_to(outside_));
}

void loopback_nat::heal() const
{
    change("flush chain ip loopback_nat outage\n");
}

std::string loopback_nat::map_to(const std::string &outside) const
{
    return "flush chain ip loopback_nat mapping\nadd rule ip loopback_nat mapping udp sport " + inside_ +
           " udp dport " + peer_ + " snat to 127.0.0.1:" + outside + '\n';
}

} // namespace xq::test
