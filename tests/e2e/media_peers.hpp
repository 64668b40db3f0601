// The other side of a call's media, played by the test: RTP senders that a stranger or a peer may be, a callee and a
// caller whose SIP is scripted, and a NAT on loopback.
#pragma once

#include <app/tests/support/phone.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace xq::test {

/// A case of a parameterised test, which names it in the test's name and in failures' messages.
struct named_case {
    std::string name;
};

inline void PrintTo(const named_case &kind, std::ostream *out)
{
    *out << kind.name;
}

/// For INSTANTIATE_TEST_SUITE_P: the test's name ends with its case's.
inline constexpr auto case_name = [](const auto &info) { return info.param.name; };

using steady = std::chrono::steady_clock;

/// What the phone under test takes for its RTP port.
constexpr std::uint16_t rtp_port_of(std::uint16_t sip_port)
{
    return static_cast<std::uint16_t>(20000 + sip_port % 100 * 400);
}

/// What a stranger's packets carry, so that a recording shows whether any was played.
inline constexpr double stranger_tone = 1000;

/// The two phones of a call: the caller on SIP port 5060, the callee on 5062, each sending its own tone.
inline constexpr std::uint16_t caller_rtp = rtp_port_of(5060);
inline constexpr std::uint16_t callee_rtp = rtp_port_of(5062);
inline constexpr double caller_tone = 440;
inline constexpr double callee_tone = 700;

/// PCMU alone, so that every packet is 20 ms of G.711; and SRTP that both sides insist on.
inline const words pcmu{"--dis-codec", "*", "--add-codec", "PCMU"};
inline const words srtp{"--use-srtp", "2", "--srtp-secure", "0"};

/// 20 ms of a tone in PCMU: a whole number of its periods, so that packet follows packet without a click.
std::vector<std::uint8_t> pcmu_tone(double frequency);

std::vector<std::uint8_t> rtp_packet(std::uint32_t ssrc, std::uint16_t seq, const std::vector<std::uint8_t> &payload);

/// A receiver report from `sender` about `reported`, which claims that `lost` of its packets were lost (24 bits, as
/// sent), that the highest number received is `highest`, and the jitter in timestamp units.
std::vector<std::uint8_t> receiver_report(std::uint32_t sender, std::uint32_t reported, std::uint32_t lost = 0x7fffff,
                                          std::uint32_t highest = 0x10000, std::uint32_t jitter = 0);

/// The SSRC and the number of an RTP packet, or none for anything else.
struct rtp_header_fields {
    std::uint32_t ssrc;
    std::uint16_t seq;
};
std::optional<rtp_header_fields> rtp_fields(const std::string &datagram);

struct sending {
    xq_sockaddr target;
    std::uint32_t ssrc = 0xbad;
    double tone = stranger_tone;
    /// So many packets at every interval, one SSRC with consecutive numbers.
    std::size_t burst = 2;
    std::chrono::milliseconds interval{2};
    /// The source ports that it goes round, a packet from each in turn.
    std::size_t ports = 1;
    /// Its first source port; 0 takes any.
    std::uint16_t port = 0;
    /// Where its first socket is bound, in place of loopback and `port`. Its port may be 0.
    std::optional<xq_sockaddr> local;
    /// Receiver reports instead of RTP, about the SSRC of the last sender report that reached it, if any.
    bool reports = false;
    /// What reaches its first port from either of these goes on to the other, from that port: a stranger that sits
    /// in the middle.
    std::optional<std::pair<xq_sockaddr, xq_sockaddr>> relays_between;
    /// The number of its first packet.
    std::uint16_t first_seq = 1;
    /// Every packet from a port of its own, bound for it and closed after it, on the host of its first socket.
    bool fresh_ports = false;
    /// Its sockets are not gone round: it sends from the first until `move` is called, and sends nothing while it is
    /// paused, which it is until first resumed.
    bool steered = false;
};

/// Sends RTP from its own sockets, and notes what reaches them, its RTCP port (the first one's next) included.
class rtp_sender {
public:
    explicit rtp_sender(const sending &how);

    std::uint16_t port() const { return sockets_.front().port(); }
    xq_sockaddr address() const { return sockets_.front().address(); }
    std::uint16_t port_of(std::size_t socket) const { return sockets_.at(socket).port(); }
    /// Of the socket that it sends from now, when steered.
    std::uint16_t current_port() const;

    /// Of whatever reached it; none before the first.
    std::optional<steady::time_point> first_received() const { return time_of(first_received_); }
    std::optional<steady::time_point> last_received() const { return time_of(last_received_); }

    /// Of the last RTP packet that reached it, and of the first.
    std::optional<rtp_header_fields> last_rtp() const;
    std::optional<rtp_header_fields> first_rtp() const;
    /// Of the first that reached it under the SSRC of the last.
    std::optional<rtp_header_fields> stream_start() const;
    /// Forgets what has reached it, its counts and times included.
    void forget_received();

    /// When steered: from now on it sends from its next socket, under another SSRC if one is given, with its numbers
    /// going on or, with `jump`, that many further on.
    void move(std::optional<std::uint32_t> ssrc = {}, std::uint16_t jump = 0);
    /// When steered: it sends nothing until resumed, and then goes on under another SSRC if one is given, with its
    /// numbers going on or, with `jump`, that many further on.
    void pause() { paused_ = true; }
    void resume(std::optional<std::uint32_t> ssrc = {}, std::uint16_t jump = 0);
    /// From its RTCP port to the target's next.
    void send_rtcp(const std::vector<std::uint8_t> &packet);
    /// The number of its next packet.
    std::uint16_t next_seq() const { return seq_; }
    std::uint32_t ssrc() const { return ssrc_; }

    std::atomic<std::size_t> sent = 0;
    std::atomic<std::size_t> received = 0;
    std::atomic<std::size_t> received_rtcp = 0;

private:
    void run(const sending &how, const std::stop_token &stop);
    void send_one(const sending &how, const std::vector<std::uint8_t> &payload, std::size_t &turn);
    void listen(const sending &how, std::chrono::milliseconds limit);

    static std::optional<steady::time_point> time_of(const std::atomic<steady::rep> &ticks)
    {
        const steady::rep value = ticks;
        return value == 0 ? std::nullopt : std::optional{steady::time_point{steady::duration{value}}};
    }

    std::deque<udp_peer> sockets_;
    std::optional<udp_peer> rtcp_;
    std::uint32_t reported_ = 0;
    std::atomic<steady::rep> first_received_ = 0;
    std::atomic<steady::rep> last_received_ = 0;
    std::atomic<std::uint32_t> ssrc_;
    std::atomic<std::uint16_t> seq_;
    std::atomic<std::size_t> current_ = 0;
    std::atomic<bool> paused_;
    xq_sockaddr rtcp_target_;
    mutable std::mutex heard_lock_;
    std::optional<rtp_header_fields> first_rtp_;
    std::optional<rtp_header_fields> last_rtp_;
    std::optional<rtp_header_fields> stream_start_;
    std::jthread thread_;
};

/// How long from now until each hears the other's tone: the time until both have heard 300 ms of it, less that. Less
/// would let what the recording had yet to write, or a decoder's concealment of a loss, pass for the tone.
std::chrono::milliseconds until_both_hear(listener &first, double first_hears, listener &second, double second_hears);

/// The longest stretch of the recording in which the tone is not heard, judged 20 ms at a time.
std::chrono::milliseconds longest_gap(const sound &recording, double frequency);

/// How far into the recording the tone is first heard, judged 20 ms at a time; its length when it never is.
std::chrono::milliseconds first_heard(const sound &recording, double frequency);

/// A description of a callee on `host` that sends PCMU from that port.
std::string callee_description(std::uint16_t port, int version, const std::string &direction = "sendrecv",
                               const std::string &host = "127.0.0.1");

/// A callee or a caller played by the test over UDP, on 127.0.0.1 and the port given. It keeps one dialog.
class scripted_sip {
public:
    explicit scripted_sip(std::uint16_t port = 5090) : sip_{port}, uri_{"sip:peer@127.0.0.1:" + std::to_string(port)} {}

    const std::string &uri() const { return uri_; }

    /// The next request of that method, others being dropped; empty when none comes.
    std::string await_request(const std::string &method);

    /// The To tag of its responses is `tag`; a Record-Route of the request goes back in them.
    void respond(const std::string &request, int code, const std::string &description = {},
                 const std::string &tag = "callee");

    /// As a caller: an INVITE to `uri` with that description, and its ACK once it is answered with 2xx. Returns the
    /// 2xx, or empty when none came.
    std::string invite(const std::string &uri, const std::string &description);
    /// Another INVITE in the dialog of the last, with its ACK.
    std::string reinvite(const std::string &description);
    /// An UPDATE in the dialog, without a body (RFC 3311 5.1); the 2xx, or empty when none came.
    std::string update();
    /// From now on it is a phone at a private address behind a proxy on its own port, which Record-Routes: its
    /// requests come under the proxy's Via, that of the phone without `received`, and its Contact, in requests and
    /// responses, names the phone's private address. So neither its requests nor its responses tell its host.
    void pass_through_proxy()
    {
        behind_ = "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKbehind\r\nRecord-Route: <sip:127.0.0.1:" +
                  std::to_string(sip_.port()) + ";lr>\r\n";
        contact_ = "sip:peer@10.9.9.9:5060";
    }
    void bye();
    /// Another INVITE in the dialog of the last, without an offer: the phone's comes in the 2xx, and `answer` goes in
    /// the ACK (RFC 3261 13.2.1). Returns the 2xx, or empty when none came.
    std::string reinvite_without_offer(const std::string &answer) { return send_invite({}, answer); }

private:
    /// Without a description the INVITE carries no body, and `answer` goes in its ACK.
    std::string send_invite(const std::string &description, const std::string &answer = {});
    /// Sends the request, and again every 500 ms, until its final response comes; the phone's own requests meanwhile
    /// are answered with 200. None when no final response came.
    std::optional<std::string> transact(const xq_sockaddr &target, const std::string &request,
                                        const std::string &method);

    udp_peer sip_;
    std::string uri_;
    xq_sockaddr phone_{};
    std::string invite_uri_;
    std::string remote_tag_;
    std::string route_target_;
    std::string behind_;
    long long cseq_ = 1;
    /// What its Contact names, where that is not its own URI.
    std::string contact_;

    std::string contact_line() const { return "Contact: <" + (contact_.empty() ? uri_ : contact_) + ">\r\n"; }
};

/// A NAT on loopback between the RTP ports of a phone inside and of its peer: the peer sees the inside phone's RTP
/// come from an outside port, which no SDP names, and its replies to that port reach the inside one. RTCP passes as it
/// is. Its mappings last a second without traffic, so that after an outage the next packet gets a new one. The outside
/// port may be the inside one, for a peer that is reached directly until its NAT moves it.
class loopback_nat {
public:
    loopback_nat(std::uint16_t inside, std::uint16_t peer, std::uint16_t outside);

    /// Loses every RTP packet between the two, both ways, before the mapping sees it.
    void cut() const;

    /// Ends the outage with the inside phone's RTP mapped to another outside port. Whatever the peer sends to the old
    /// one is lost from now on.
    void reconnect(std::uint16_t outside);

    /// Ends the outage on the mapping that there was.
    void heal() const;

private:
    std::string map_to(const std::string &outside) const;

    std::string inside_;
    std::string peer_;
    std::string outside_;
};

} // namespace xq::test
