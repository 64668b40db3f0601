// What the sender of a malformed request hears, tried with the torture messages of RFC 4475, byte for byte.
#include "endpoint_test.hpp"

#include <fstream>
#include <sstream>

namespace {

constexpr auto udp = XQSIP_TRANSPORT_UDP;
constexpr auto tcp = XQSIP_TRANSPORT_TCP;

/// None of them asks for rport, so that a response over UDP goes to the port of its Via, or else to 5060.
class MalformedRequests : public endpoint_test {
protected:
    MalformedRequests() : endpoint_test{{.port = 5080}} { answer_all_statelessly(); }

    static std::string torture_message(const std::string &name)
    {
        std::ifstream file{source_path("sip-core/tests/endpoint/rfc4475/" + name + ".dat"), std::ios::binary};
        EXPECT_TRUE(file) << name;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    /// The answer, or "closed" when the connection is closed instead.
    std::string answer_over(xqsip_transport_type type, const std::string &message)
    {
        std::string answer;
        if (type == udp) {
            via_port.send(endpoint.address(), message);
            EXPECT_TRUE(endpoint.run_until([&] {
                answer = via_port.receive(0ms).value_or(other_via_port.receive(0ms).value_or(""));
                return !answer.empty();
            }));
            return answer;
        }

        tcp_peer connection{endpoint.address()};
        connection.send(message);
        bool closed = false;
        EXPECT_TRUE(endpoint.run_until([&] {
            const std::optional<std::string> arrived = connection.receive(0ms);
            closed = arrived && arrived->empty();
            answer += arrived.value_or("");
            return closed || answer.find("\r\n\r\n") != std::string::npos;
        }));
        return closed ? "closed" : answer;
    }

    udp_peer via_port{5060};
    udp_peer other_via_port{5050};
};

/// The names of the headers that identify a response, in their order.
std::string identifying_headers(const std::string &response)
{
    std::istringstream lines{response.substr(0, response.find("\r\n\r\n"))};
    std::string line;
    std::string names;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name != "Content-Length")
            names += (names.empty() ? "" : " ") + name;
    }
    return names;
}

TEST_F(MalformedRequests, GetTheAnswersOfRfc4475)
{
    const std::string all = "Via Call-ID From To CSeq";
    const struct {
        const char *name;
        xqsip_transport_type type;
        std::string answer;
        std::string copied;
    } cases[] = {
        // Its Via is read as far as its sent-by.
        {"badinv01", udp, "SIP/2.0 400 Bad Request (Via)", all},
        {"clerr", udp, "SIP/2.0 400 Bad Request (Content-Length)", all},
        {"scalar02", tcp, "SIP/2.0 400 Bad Request (CSeq)", "Via Call-ID From To"},
        // Answered on the port of its Via, 5050.
        {"quotbal", udp, "SIP/2.0 400 Bad Request (To)", "Via Call-ID From CSeq"},
        {"ltgtruri", udp, "SIP/2.0 400 Bad Request (Request Line)", all},
        {"lwsruri", udp, "SIP/2.0 400 Bad Request (Request Line)", all},
        {"insuf", udp, "SIP/2.0 400 Bad Request (Call-ID)", "Via CSeq"},
        // The second CSeq comes before the second Call-ID, To and From.
        {"multi01", udp, "SIP/2.0 400 Bad Request (CSeq)", all},
        {"mcl01", udp, "SIP/2.0 400 Bad Request (Content-Length)", all},
        {"mismatch01", udp, "SIP/2.0 400 Bad Request (CSeq)", "Via Call-ID From To"},
        {"ncl", udp, "SIP/2.0 400 Bad Request (Content-Length)", all},
        // Nothing tells where its body ends and the next message begins.
        {"ncl", tcp, "closed", ""},
        {"badvers", udp, "SIP/2.0 505 Version Not Supported", all},
        // Valid, and answered by the application.
        {"intmeth", tcp, "SIP/2.0 200 OK", all},
        {"regaut01", tcp, "SIP/2.0 200 OK", all},
    };
    for (const auto &[name, type, expected, copied] : cases) {
        const std::string answer = answer_over(type, torture_message(name));
        EXPECT_EQ(start_line(answer), expected) << name;
        EXPECT_EQ(identifying_headers(answer), copied) << name;
    }
}

} // namespace
