// Making calls, and what can be done with the current one.
//
// An action that needs more input comes in two steps. The first tells whether it makes sense, and gives the call; the
// second checks that this is still the current call, since the peer may have hung up while the user typed.
#pragma once

#include <app/actions/destination.hpp>
#include <app/actions/numbers.hpp>

#include <optional>

namespace app {

using optional_call = std::optional<xqsua_call_id>;

// First steps. Each tells the front why there is no such call.
optional_call require_current_call(const front &user);
optional_call require_call_to_answer(const front &user);
optional_call require_call_with_media(const front &user);
/// The current call, when there is another one for its peer to replace.
optional_call require_call_to_hand_over(const front &user);

/// "(You currently have N calls)"
void show_call_count(const front &user);
/// How many calls there are, and which is the current one.
void show_calls(const front &user);

/// The new call becomes the current one.
void make_call(const front &user, const destination &callee);
/// Stops at the first that fails.
void make_calls(const front &user, const destination &callee, int count);

/// RFC 3261 7.2: anything else the library would not send, and the caller would be left ringing.
inline constexpr number_range answer_codes{100, 699};

constexpr bool is_answer_code(int code)
{
    return code >= answer_codes.lowest && code <= answer_codes.highest;
}

/// Whether the answer needs a URL for its Contact.
constexpr bool redirects(int code)
{
    return code / 100 == 3;
}

/// A redirection's `contact` must read as a Contact header's value, a SIP or SIPS URI or a name-address, or nothing is
/// sent and the call rings on: the caller could not parse anything else, and would repeat its INVITE until it gave up.
void answer_call(const front &user, xqsua_call_id call, int code, xq_str contact);
void hang_up(const front &user);
void hang_up_all(const front &user);

void hold_call(const front &user);
void release_hold(const front &user);
void update_call(const front &user);

void select_next_call(const front &user);
void select_previous_call(const front &user);

void transfer_call(const front &user, xqsua_call_id call, const destination &target);
void transfer_call_replacing(const front &user, xqsua_call_id call, xqsua_call_id replaced);
void decide_redirection(const front &user, xqsip_redirect_op decision);

/// As telephone events (RFC 2833).
void dial_dtmf(const front &user, xqsua_call_id call, xq_str digits);
/// As one INFO for each digit, whose body has that line end.
void dial_dtmf_info(const front &user, xqsua_call_id call, xq_str digits, const char *line_end);

void dump_call_quality(const front &user);

/// The first step of an arbitrary request: false without an account.
bool begin_arbitrary_request(const front &user);
void send_arbitrary_request(const front &user, xq_str method, const destination &target);

} // namespace app
