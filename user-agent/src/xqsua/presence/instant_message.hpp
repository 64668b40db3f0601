// Instant messages (RFC 3428) and typing indications (RFC 3994).
#pragma once

#include <xqsip/transaction/transaction.hpp>
#include <xqsip/transport/rx_data.hpp>
#include <xqsua/core/ids.hpp>
#include <xqsua/core/msg_data.hpp>

#include <string>

// Both answer challenges with the account's credentials, and give XQ_EINVAL for an invalid account or an empty `to`.
// `msg_data` may be null.

/// An empty MIME type means "text/plain". The content may be "", but not missing. Once this has succeeded, the result
/// goes to on_im_status, with the user data; a failure is told by the status alone.
xq_status xqsua_im_send(xqsua_acc_id account, xq_str to, xq_str mime_type, xq_str content,
                        const xqsua_msg_data *msg_data, void *user_data);

/// No result is reported.
xq_status xqsua_im_typing(xqsua_acc_id account, xq_str to, bool is_typing, const xqsua_msg_data *msg_data);

namespace xqsua {

inline constexpr xqsip_method message_method{XQSIP_OTHER_METHOD, "MESSAGE"};

/// What is kept with a MESSAGE until its result is reported.
struct sent_message {
    xqsua_acc_id account = XQSUA_INVALID_ID;
    xqsua_call_id call = XQSUA_INVALID_ID;
    xq_str to;
    xq_str body;
    void *user_data = nullptr;
};

/// A MESSAGE's first sending, on this thread. Its transaction may end before the send returns, and a send that fails
/// is told by its status alone, so that the application hears of a message's fate once: until then a result is held
/// here instead of being reported. A send that succeeds reports a held result itself.
class first_sending {
public:
    explicit first_sending(const sent_message &message);
    ~first_sending();
    first_sending(const first_sending &) = delete;
    first_sending &operator=(const first_sending &) = delete;

    /// For a result handler: true when the message's first sending is under way on this thread, which holds the result.
    static bool holds(const sent_message &message, const xqsip_transaction &tsx);

    bool has_ended() const { return has_ended_; }
    int code() const { return code_; }
    xq_str reason() const { return reason_; }

private:
    const sent_message &message_;
    first_sending *outer_;
    bool has_ended_ = false;
    int code_ = 0;
    std::string reason_;
};

/// Gives a MESSAGE its Accept header and its body. An empty MIME type means "text/plain".
void set_message_content(xqsip_tx_data *request, xq_str mime_type, xq_str content);

/// Hands a MESSAGE that has been answered to the application. Outside calls, both ids are XQSUA_INVALID_ID and the
/// account is looked up. The library's lock need not be held.
void deliver_message(xqsua_call_id call, xqsua_acc_id account, xq_str from, xq_str to, xqsip_rx_data *request);

/// Registers "mod-xqsua-im" and its capabilities.
[[nodiscard]] xq_status init_instant_messages();

} // namespace xqsua
