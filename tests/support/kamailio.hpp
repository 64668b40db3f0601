// A real registrar, proxy and presence server; kamailio.cfg beside this file holds its routing.
#pragma once

#include <tests/support/process.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xq::test {

struct kamailio_options {
    std::string ip = "127.0.0.1";
    /// For UDP and TCP.
    std::uint16_t port = 5080;
    /// A name that it takes as its own, beside its address.
    std::string domain = "example.test";
    std::string realm = "example.test";
    /// Every user's. Unless it is empty, a REGISTER is challenged with 401 and any other request outside a dialog with
    /// 407.
    std::string password;
    /// Other passwords for single users, as {user, password}.
    std::vector<std::pair<std::string, std::string>> user_passwords;
    bool qop = true;
    /// In seconds: less is refused with 423, more is cut.
    unsigned min_expires = 1;
    unsigned max_expires = 3600;
    /// It takes PUBLISH and SUBSCRIBE itself and lets anybody watch, instead of passing them to the user.
    bool presence = false;
    /// Requests within a dialog go to where the party's messages came from, whatever its Contact says.
    bool helps_nat = false;
    /// It puts itself into the route of the dialogs that it passes on. Without, the requests within a dialog and the
    /// ACK of a 2xx go straight to the party's Contact.
    bool record_routes = true;
    /// Where an rtpengine takes its commands, as "udp:127.0.0.1:2223": the descriptions of INVITE, UPDATE and their
    /// answers then name that relay in place of the parties.
    std::string media_relay;
};

/// It record-routes requests to a registered user (404 for any other), unless told not to, and relays those for other
/// hosts. An OPTIONS for itself or for another host is answered 200.
class kamailio {
public:
    /// Returns once it answers.
    explicit kamailio(kamailio_options options = {});

    // For a server that goes away and comes back without its bindings.
    void stop() { server_.reset(); }
    void start();

    /// "127.0.0.1:5080".
    std::string host_port() const;
    /// "sip:USER@127.0.0.1:5080", or without a user the server's own.
    std::string uri(const std::string &user = {}) const;

    /// A user's contacts, in any domain, each as "<sip:...>;expires=N" with any further parameters.
    std::vector<std::string> bindings(const std::string &user);
    /// Registers another device of the user.
    void add_binding(const std::string &user, const std::string &contact_uri, unsigned expires = 3600);

    /// Has a line such as "received REGISTER sip:example.test over udp from 127.0.0.1:5060" for each request.
    std::string log() const { return server_ ? server_->output() : ""; }

private:
    std::vector<std::string> command() const;
    /// Sends a REGISTER that is not challenged, and returns the response.
    std::string ask_registrar(const std::string &user, const std::string &extra);

    kamailio_options options_;
    temp_dir directory_;
    std::optional<process> server_;
    unsigned questions_ = 0;
};

} // namespace xq::test
