// Sound headers and bodies for every kind of message that the phone acts on, to be drawn from at random.
#pragma once

#include <tests/e2e/mutator.hpp>

#include <cstdint>
#include <vector>

namespace xq::test {

/// What a message has beyond the headers that name its transaction and dialog.
struct message_parts {
    std::string headers;
    std::string content;
};

struct request_kind {
    const char *method;
    /// How seldom it is sent outside a dialog.
    unsigned outside_dialog_one_in;
    const char *headers = "";
    /// A session description is made up on the spot.
    std::string_view content_type = {};
    const char *content = "";
};

const request_kind &any_request_kind(dice &random);
message_parts parts_of(const request_kind &kind, dice &random);

/// More often 200 than not.
int any_final_code(dice &random);
message_parts parts_of_response(const std::string &request, int code, dice &random);

/// Takes all that the offer holds: its codecs, its keys and its ICE.
std::string answer_to(const std::string &offer);

/// The first RTP port and the first RTCP port that the text announces, as far as it does.
std::vector<std::uint16_t> media_ports(const std::string &text);

} // namespace xq::test
