// A SIP peer that knows the protocol well enough to get deep into a phone, and abuses it there.
#pragma once

#include <tests/e2e/mutator.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/sip_text.hpp>

#include <deque>

namespace xq::test {

/// It is caller and callee, registrar, watcher and notifier, over UDP and TCP, to the phone on 127.0.0.1:5060. It
/// follows the dialogs that come about, sends anything at any time in them, and mutates most of what it sends.
class hostile_peer {
public:
    static constexpr const char *uri = "sip:peer@127.0.0.1:5090";

    /// Sends a few requests and some junk, and answers the phone until it has read them all. False when it fails to.
    [[nodiscard]] bool attack();
    /// Junk goes to the media ports that the phone tells this peer of, and to those of the first session description in
    /// this text.
    void aim_at(const std::string &overheard);

    /// Ends its dialogs, and from now on damages nothing and answers as one that knows of none.
    void relent();
    /// Only answers.
    void serve_for(std::chrono::milliseconds time);

    unsigned mutated_count() const { return mutated_count_; }

private:
    struct dialog {
        std::string call_id;
        std::string local;
        std::string remote;
        long long cseq = 1;
        /// The phone's INVITE, if that is how the dialog began.
        std::string invitation;
        /// For a PRACK.
        std::string rack = "1 1 INVITE";
    };

    struct connection {
        tcp_peer socket;
        std::string unread;
    };

    sip_request new_request(const std::string &method);
    sip_request request_in(dialog &call, const std::string &method);
    void send_any_request();
    void send_junk();
    void remember(const dialog &call);
    void end(dialog &call);

    void serve();
    void on_message(const std::string &message);
    void on_request(const std::string &request);
    void on_response(const std::string &response);
    void respond(const std::string &request, int code, const std::string &tag);

    void send(const std::string &message, bool may_mutate);
    void read_from(connection &source);
    bool await_phone();
    void reconnect();

    dice random_;
    udp_peer udp_{5090};
    tcp_listener listener_{5090};
    /// The first is the one that this side opened, and sends on.
    std::deque<connection> connections_;
    std::deque<dialog> dialogs_;
    sip_request last_invite_;
    std::vector<std::uint16_t> overheard_ports_;
    std::vector<std::uint16_t> latest_ports_;
    std::string last_answered_call_id_;
    unsigned serial_ = 0;
    unsigned mutated_count_ = 0;
    bool relented_ = false;
};

} // namespace xq::test
