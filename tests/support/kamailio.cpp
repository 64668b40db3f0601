#include <tests/support/kamailio.hpp>

#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>
#include <tests/support/sip_text.hpp>

#include <sstream>

namespace xq::test {

namespace {

const std::string schema_directory = "/usr/share/kamailio/db_sqlite/";

std::string text_define(const std::string &name, const std::string &value)
{
    return name + "=\"" + value + '"';
}

/// "|user=password|user=password|", in which the configuration looks a user up.
std::string password_list(const kamailio_options &options)
{
    std::string list = "|";
    for (const auto &[user, password] : options.user_passwords)
        list += user + '=' + password + '|';
    return list;
}

} // namespace

kamailio::kamailio(kamailio_options options) : options_{std::move(options)}
{
    if (options_.presence) {
        const run_result made = run({"sqlite3", directory_.path("presence.db"), "pragma synchronous=off",
                                     ".read " + schema_directory + "standard-create.sql",
                                     ".read " + schema_directory + "presence-create.sql"});
        EXPECT_EQ(made.status, 0) << made.output;
    }
    start();
}

std::vector<std::string> kamailio::command() const
{
    std::vector<std::string> defines{
        text_define("DOMAIN", options_.domain),
        "MIN_EXPIRES=" + std::to_string(options_.min_expires),
        "MAX_EXPIRES=" + std::to_string(options_.max_expires),
    };
    if (!options_.password.empty())
        defines.insert(defines.end(),
                       {text_define("PASSWORD", options_.password),
                        text_define("USER_PASSWORDS", password_list(options_)), text_define("REALM", options_.realm),
                        text_define("CHALLENGE_FLAGS", options_.qop ? "1" : "0")});
    if (options_.helps_nat)
        defines.emplace_back("HELPS_NAT");
    if (!options_.record_routes)
        defines.emplace_back("NO_RECORD_ROUTE");
    if (!options_.media_relay.empty())
        defines.push_back(text_define("MEDIA_RELAY", options_.media_relay));
    if (options_.presence)
        defines.insert(defines.end(), {text_define("PRESENCE_DB", "sqlite:///" + directory_.path("presence.db")),
                                       text_define("SERVER_URI", uri())});

    std::vector<std::string> words{"kamailio", "-DD", "-E", "-f", source_path("tests/support/kamailio.cfg")};
    words.insert(words.end(), {"-Y", directory_.path(), "-l", "udp:" + host_port(), "-l", "tcp:" + host_port()});
    for (const std::string &define : defines)
        words.insert(words.end(), {"-A", define});
    return words;
}

void kamailio::start()
{
    server_.reset();
    server_.emplace(command());
    // Its sockets are bound before its workers run, so the question waits for them.
    ASSERT_TRUE(await_udp_port(options_.port) && await_tcp_port(options_.port)) << "kamailio did not start";
    bindings("fixture");
}

std::string kamailio::host_port() const
{
    return options_.ip + ':' + std::to_string(options_.port);
}

std::string kamailio::uri(const std::string &user) const
{
    return "sip:" + (user.empty() ? "" : user + '@') + host_port();
}

std::string kamailio::ask_registrar(const std::string &user, const std::string &extra)
{
    const std::string id = "fixture" + std::to_string(++questions_);
    const std::string party = '<' + uri(user) + '>';
    const sip_request request{.method = "REGISTER",
                              .uri = uri(),
                              .branch = "z9hG4bK" + id,
                              .from = party + ";tag=" + id,
                              .to = party,
                              .call_id = id,
                              .extra = "X-Fixture: yes\r\n" + extra};

    udp_peer client{address(options_.ip, 0)};
    // It is repeated like any request over UDP: the port may still belong to a server that has just been killed.
    constexpr std::chrono::seconds repeat_interval{1};
    std::string response;
    EXPECT_TRUE(wait_until([&] {
        client.send(address(options_.ip, options_.port), request.text());
        response = client.receive(repeat_interval).value_or("");
        return !response.empty();
    }));
    EXPECT_EQ(status_code(response), 200) << response;
    return response;
}

std::vector<std::string> kamailio::bindings(const std::string &user)
{
    std::vector<std::string> contacts;
    std::istringstream list{header(ask_registrar(user, ""), "Contact")};
    for (std::string contact; std::getline(list >> std::ws, contact, ',');)
        contacts.push_back(contact);
    return contacts;
}

void kamailio::add_binding(const std::string &user, const std::string &contact_uri, unsigned expires)
{
    ask_registrar(user, "Contact: <" + contact_uri + ">;expires=" + std::to_string(expires) + "\r\n");
}

} // namespace xq::test
