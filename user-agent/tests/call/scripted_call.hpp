// The other end of one call, played by the test in plain text.
#pragma once

#include "call_agent.hpp"

#include <tests/support/sip_text.hpp>
#include <user-agent/tests/support/ua_peer.hpp>

namespace xq::test {

inline const std::string audio_line = "m=audio 6000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
inline const std::string video_line = "m=video 6002 RTP/AVP 31\r\n";
inline const std::string sdp_type = "Content-Type: application/sdp\r\n";

/// A description with those media lines, at that address.
std::string sdp(const std::string &lines = audio_line, const std::string &address = "127.0.0.1");

/// The type and the port of each "m=" line, as in "audio 4000, video 0".
std::string media_ports(const std::string &message);

testing::AssertionResult has(const std::string &text, const std::string &part);

class scripted_call {
public:
    explicit scripted_call(ua_peer &peer, const std::string &call_id = "call@peer");

    /// Sends a request, in the dialog once there is one. A body is SDP unless `extra` says otherwise.
    void send(const std::string &method, const std::string &content = {}, const std::string &extra = {});

    /// The same, and returns the final response. That to an INVITE is acknowledged, unless it makes an offer.
    std::string ask(const std::string &method, const std::string &content = {}, const std::string &extra = {});

    /// The next response but a 100.
    std::string response();
    void acknowledge(const std::string &response, const std::string &content = {});
    void cancel();

    /// The next request with that method; the test fails when any but an ACK comes first. An INVITE starts the dialog.
    std::string expect(const std::string &method);
    void respond(const std::string &request, int code, const std::string &content = {}, const std::string &extra = {});

    /// Expects an INVITE, answers it with 200 and waits for the ACK.
    std::string accept_invite(const std::string &content = sdp(), const std::string &extra = {});

    /// The Replaces header line that names this dialog.
    std::string replaces() const;

private:
    std::string content_headers(const std::string &content, const std::string &extra) const;

    ua_peer &peer_;
    sip_request dialog_;
    sip_request last_invite_;
};

/// An agent without workers and its peer, for a test to name in one line.
struct call_stage {
    explicit call_stage(const user_agent_options &options = call_options(), const call_agent::account_editor &edit = {})
        : agent{options, edit}
    {}

    // Each makes call 0 and returns the message with our SDP.
    std::string call_out(const std::string &answer = sdp(), const std::string &extra = {});
    std::string call_in(const std::string &offer = sdp());

    call_agent agent;
    ua_peer peer{agent};
    scripted_call remote{peer};
};

} // namespace xq::test
