#include <tests/e2e/hostile_peer.hpp>

#include <tests/e2e/sip_repertoire.hpp>
#include <tests/support/runtime.hpp>

#include <algorithm>

namespace xq::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t phone_port = 5060;
/// So few that the phone's socket buffer never overflows: all that is sent is read.
constexpr unsigned requests_per_attack = 6;
/// A wrong Content-Length spoils the rest of a stream.
constexpr unsigned attacks_per_connection = 8;
constexpr std::size_t most_dialogs = 6;
constexpr std::size_t largest_datagram = 60000;

std::string method_of(const std::string &message)
{
    const std::string cseq = header(message, "CSeq");
    return cseq.substr(cseq.find(' ') + 1);
}

long long cseq_of(const std::string &message)
{
    return std::atoll(header(message, "CSeq").c_str());
}

bool starts_dialog(const std::string &method)
{
    return method == "INVITE" || method == "SUBSCRIBE";
}

} // namespace

bool hostile_peer::attack()
{
    if (connections_.empty() || random_.one_in(attacks_per_connection))
        reconnect();
    for (unsigned i = 0; i < requests_per_attack; ++i) {
        send_any_request();
        send_junk();
    }
    return await_phone();
}

void hostile_peer::aim_at(const std::string &overheard)
{
    overheard_ports_ = media_ports(overheard);
    EXPECT_EQ(overheard_ports_.size(), 2u);
}

void hostile_peer::relent()
{
    relented_ = true;
    connections_.clear();
    for (dialog &call : dialogs_)
        end(call);
}

void hostile_peer::serve_for(std::chrono::milliseconds time)
{
    const auto serve_on = [this] {
        serve();
        return false;
    };
    std::ignore = wait_until(serve_on, time);
}

void hostile_peer::serve()
{
    while (const auto message = udp_.receive(0ms))
        on_message(*message);
    while (auto accepted = listener_.accept(0ms))
        connections_.push_back({std::move(*accepted), {}});
    for (connection &source : connections_)
        read_from(source);
    if (relented_)
        connections_.clear();
}

sip_request hostile_peer::new_request(const std::string &method)
{
    const std::string serial = std::to_string(++serial_);
    return {.method = method,
            .uri = "sip:127.0.0.1:5060",
            .branch = "z9hG4bK" + serial,
            .call_id = "hostile-" + serial,
            .via = "SIP/2.0/UDP 127.0.0.1:5090;rport"};
}

sip_request hostile_peer::request_in(dialog &call, const std::string &method)
{
    sip_request request = new_request(method);
    request.call_id = call.call_id;
    request.from = call.local;
    request.to = call.remote;
    request.cseq = ++call.cseq;
    if (method == "PRACK")
        request.extra = "RAck: " + call.rack + "\r\n";
    return request;
}

void hostile_peer::send_any_request()
{
    const request_kind &kind = any_request_kind(random_);
    sip_request request = new_request(kind.method);
    if (!dialogs_.empty()) {
        const dialog &other = random_.pick(dialogs_);
        if (!random_.one_in(kind.outside_dialog_one_in))
            request = request_in(dialogs_[random_.below(dialogs_.size())], kind.method);
        else if (request.method == "INVITE" && random_.one_in(4))
            request.extra = "Replaces: " + other.call_id + ";to-tag=" + parameter(other.remote, "tag") +
                            ";from-tag=" + parameter(other.local, "tag") + "\r\n";
    }

    if (request.method == "CANCEL") {
        request = last_invite_;
        request.method = "CANCEL";
    } else if (request.method == "INVITE") {
        last_invite_ = request;
    }

    const message_parts parts = parts_of(kind, random_);
    request.extra += parts.headers;
    request.content = parts.content;
    send(request.text(), true);
}

void hostile_peer::send_junk()
{
    for (const auto &ports : {overheard_ports_, latest_ports_})
        if (!ports.empty())
            udp_.send(loopback(random_.pick(ports)), media_junk(random_));
}

void hostile_peer::remember(const dialog &call)
{
    const auto is_same = [&](const dialog &known) { return known.call_id == call.call_id; };
    if (const auto known = std::find_if(dialogs_.begin(), dialogs_.end(), is_same); known != dialogs_.end()) {
        known->rack = call.rack;
        return;
    }
    dialogs_.push_back(call);
    if (dialogs_.size() > most_dialogs) {
        end(dialogs_.front());
        dialogs_.pop_front();
    }
}

/// Or the phone would soon have no slot left, and refuse every INVITE unseen.
void hostile_peer::end(dialog &call)
{
    if (!call.invitation.empty())
        send(response_to(call.invitation, 487), false);
    call.cseq = INT32_MAX - 1;
    send(request_in(call, "BYE").text(), false);
}

void hostile_peer::on_message(const std::string &message)
{
    if (const auto ports = media_ports(message); !ports.empty())
        latest_ports_ = ports;
    if (status_code(message) != 0)
        on_response(message);
    else if (!header(message, "CSeq").empty() && method_of(message) != "ACK")
        on_request(message);
}

void hostile_peer::on_request(const std::string &request)
{
    if (relented_)
        return send(response_to(request, 481), false);

    const std::string method = method_of(request);
    const std::string to = header(request, "To");
    if (starts_dialog(method) && parameter(to, "tag").empty())
        remember({.call_id = header(request, "Call-ID"),
                  .local = to + ";tag=peer",
                  .remote = header(request, "From"),
                  .invitation = method == "INVITE" ? request : ""});

    while (random_.one_in(method == "INVITE" ? 2 : 8))
        respond(request, random_.one_in(2) ? 180 : 183, random_.one_in(4) ? "fork" : "peer");
    respond(request, any_final_code(random_), "peer");
    if (random_.one_in(8))
        respond(request, any_final_code(random_), "fork");
}

void hostile_peer::on_response(const std::string &response)
{
    const int code = status_code(response);
    const std::string method = method_of(response);
    const dialog call{.call_id = header(response, "Call-ID"),
                      .local = header(response, "From"),
                      .remote = header(response, "To"),
                      .cseq = cseq_of(response),
                      .rack = header(response, "RSeq") + " " + header(response, "CSeq")};
    if (call.call_id.starts_with("probe"))
        last_answered_call_id_ = call.call_id;
    if (starts_dialog(method) && code > 100 && code < 300)
        remember(call);
    if (method != "INVITE" || code < 200)
        return;

    dialog acknowledged = call;
    sip_request ack = request_in(acknowledged, "ACK");
    ack.cseq = call.cseq;
    if (code >= 300)
        ack.branch = parameter(header(response, "Via"), "branch");
    if (code < 300 && !random_.one_in(4)) {
        ack.extra = "Content-Type: application/sdp\r\n";
        ack.content = answer_to(body(response));
    }
    send(ack.text(), random_.one_in(4));
}

void hostile_peer::respond(const std::string &request, int code, const std::string &tag)
{
    const message_parts parts = parts_of_response(request, code, random_);
    send(response_to(request, code, tag, parts.headers, parts.content), random_.one_in(2));
}

void hostile_peer::send(const std::string &message, bool may_mutate)
{
    const bool mutated = may_mutate && !relented_ && !random_.one_in(4);
    const std::string text = mutated ? mutate(message, random_) : message;
    mutated_count_ += mutated;
    if (!may_mutate || connections_.empty() || !random_.one_in(3))
        return udp_.send(loopback(phone_port), text.substr(0, largest_datagram));

    const std::size_t split = random_.below(text.size() + 1);
    for (const std::string &piece : {text.substr(0, split), text.substr(split)})
        connections_.front().socket.send(piece);
}

void hostile_peer::read_from(connection &source)
{
    while (const auto data = source.socket.receive(0ms)) {
        if (data->empty())
            return;
        source.unread += *data;
        for (const std::string &message : take_messages(source.unread))
            on_message(message);
    }
}

/// The phone reads its socket in order, so the answer to a probe shows that it has come through all before.
bool hostile_peer::await_phone()
{
    sip_request probe = new_request("OPTIONS");
    probe.call_id = "probe-" + probe.call_id;
    const auto is_answered = [&] {
        serve();
        return last_answered_call_id_ == probe.call_id;
    };
    for (auto waited = 0s; waited < patience; waited += 1s) {
        send(probe.text(), false);
        if (wait_until(is_answered, 1s))
            return true;
    }
    return false;
}

void hostile_peer::reconnect()
{
    connections_.clear();
    connections_.push_back({tcp_peer{loopback(phone_port)}, {}});
}

} // namespace xq::test
