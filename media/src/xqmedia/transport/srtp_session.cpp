// All that calls libsrtp.
#include <xqmedia/transport/srtp_session_internal.hpp>

#include <xq/log.hpp>
#include <xq/platform/host.hpp>
#include <xq/runtime.hpp>
#include <xqmedia/endpoint/endpoint.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/transport/srtp_transport.hpp>

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <algorithm>

namespace {

constexpr const char *sender = "transport_srtp";

// SRTCP adds its index to what SRTP adds.
static_assert(xqmedia::srtp_packet::trailer_room >= SRTP_MAX_TRAILER_LEN + sizeof(std::uint32_t));

/// libsrtp refuses to be started twice. Guarded by the runtime's critical section.
bool library_running = false;

xq_status to_status(srtp_err_status_t result)
{
    return result == srtp_err_status_ok ? XQ_SUCCESS : xqmedia_status_from_libsrtp(result);
}

void forward_log_line(srtp_log_level_t level, const char *message, void *)
{
    XQ_LOG_AT(level == srtp_log_level_error ? 1 : 5, "libsrtp", "%.*s", XQ_STR_ARG(xq_str_rtrim(message)));
}

/// A libsrtp that is built on NSS, as Debian's is, has these loaded and unloaded again for each of the dozen self-tests
/// in srtp_init. That would take longer than all the rest of a phone's start.
void keep_crypto_modules_loaded()
{
    for (const char *module : {"libsoftokn3.so", "libfreeblpriv3.so"})
        xq::platform::keep_library_loaded(module);
}

// Runs when the endpoint goes. The flag is cleared even if libsrtp reports an error, so a later
// xqmedia_srtp_init_lib starts the library again.
void shut_library_down(xqmedia_endpt *)
{
    const xq::critical_section guard;
    if (const xq_status status = to_status(srtp_shutdown()); status != XQ_SUCCESS)
        XQ_LOG(4, sender, "Failed to deinitialize libsrtp: %s", xq::status_text{status}.c_str());
    library_running = false;
}

// Called once for RTP and once for RTCP, which differ in the tag size alone:
// AES_CM_128_HMAC_SHA1_32 gets 4 bytes on RTP and 10 on RTCP. A flag turns its half into the null
// cipher or null authentication and takes it out of sec_serv.
srtp_crypto_policy_t make_policy(const xqmedia_srtp_suite &suite, unsigned flags, int tag_size)
{
    const bool encrypt = !suite.is_null() && !(flags & XQMEDIA_SRTP_NO_ENCRYPTION);
    const bool authenticate = !suite.is_null() && !(flags & XQMEDIA_SRTP_NO_AUTHENTICATION);
    return {
        .cipher_type = static_cast<srtp_cipher_type_id_t>(encrypt ? SRTP_AES_ICM_128 : SRTP_NULL_CIPHER),
        // Even without a cipher: the authentication key is derived from the master key too.
        .cipher_key_len = SRTP_AES_ICM_128_KEY_LEN_WSALT,
        .auth_type = static_cast<srtp_auth_type_id_t>(authenticate ? SRTP_HMAC_SHA1 : SRTP_NULL_AUTH),
        .auth_key_len = authenticate ? suite.auth_key_size : 0,
        .auth_tag_len = authenticate ? tag_size : 0,
        .sec_serv = static_cast<srtp_sec_serv_t>((encrypt ? sec_serv_conf : sec_serv_none) |
                                                 (authenticate ? sec_serv_auth : sec_serv_none)),
    };
}

} // namespace

xq_status xqmedia_srtp_init_lib(xqmedia_endpt *endpt)
{
    const xq::critical_section guard;
    if (library_running)
        return XQ_SUCCESS;

    keep_crypto_modules_loaded();
    if (const xq_status status = to_status(srtp_init()); status != XQ_SUCCESS) {
        XQ_LOG(4, sender, "Failed to initialize libsrtp: %s", xq::status_text{status}.c_str());
        return status;
    }
    library_running = true;
    srtp_install_log_handler(forward_log_line, nullptr);

    // The library is running by now and usable without the exit hook, so a failure here is only
    // logged.
    if (xqmedia_endpt_atexit(endpt, shut_library_down) != XQ_SUCCESS)
        XQ_LOG(4, sender, "Failed to register libsrtp deinit.");
    return XQ_SUCCESS;
}

namespace xqmedia {

// An unknown suite counts as protecting. The start of the transport then goes on to open(), which
// fails with XQMEDIA_SRTP_ENOTSUPCRYPTO, instead of taking the crypto for plain RTP and sending in
// the clear.
bool protects(const xqmedia_srtp_crypto &crypto)
{
    constexpr unsigned nothing = XQMEDIA_SRTP_NO_ENCRYPTION | XQMEDIA_SRTP_NO_AUTHENTICATION;
    const xqmedia_srtp_suite *suite = xqmedia_srtp_find_suite(crypto.name);
    return !(suite && suite->is_null()) && (crypto.flags & nothing) != nothing;
}

xq_status srtp_session::open(const xqmedia_srtp_crypto &crypto, const char *log_sender)
{
    log_sender_ = log_sender;
    if (holds(crypto)) {
        // Opens a context that was set aside. If it was open already, nothing changes and nothing
        // is logged.
        if (std::exchange(open_, true))
            return XQ_SUCCESS;
    } else {
        // The old context must go first, since create_context overwrites the pointer to it. If
        // creating fails, the session is left closed and holds nothing.
        discard(log_sender);
        XQ_TRY(create_context(crypto));
        open_ = true;
    }

    XQ_LOG(5, log_sender, "%s: %.*s", direction_name(), XQ_STR_ARG(crypto_.name));
    if (crypto_.flags != 0)
        XQ_LOG(5, log_sender, "%s: disable%s%s", direction_name(),
               crypto_.flags & XQMEDIA_SRTP_NO_ENCRYPTION ? " enc" : "",
               crypto_.flags & XQMEDIA_SRTP_NO_AUTHENTICATION ? " auth" : "");
    return XQ_SUCCESS;
}

void srtp_session::close()
{
    open_ = false;
}

void srtp_session::discard(const char *log_sender)
{
    open_ = false;
    if (!context_)
        return;
    if (const xq_status status = to_status(srtp_dealloc(context_)); status != XQ_SUCCESS)
        XQ_LOG(4, log_sender, "Failed to dealloc %s SRTP context: %s", direction_name(),
               xq::status_text{status}.c_str());
    // Forgotten even if libsrtp failed to free it, so a second discard does nothing. The crypto
    // goes along with it, and holds() is false from here on.
    context_ = nullptr;
    crypto_ = {};
}

xq_status srtp_session::protect(srtp_packet &packet)
{
    // libsrtp works in place and updates the size. With a 10-byte tag, 172 bytes of RTP become
    // 182, and 100 bytes of RTCP become 114, as its 4-byte index is added too.
    const auto apply = packet.kind_ == srtp_payload::rtp ? srtp_protect : srtp_protect_rtcp;
    return to_status(apply(context_, packet.storage_.data(), &packet.size_));
}

xq_status srtp_session::unprotect(srtp_packet &packet)
{
    const auto apply = packet.kind_ == srtp_payload::rtp ? srtp_unprotect : srtp_unprotect_rtcp;
    const xq_status status = to_status(apply(context_, packet.storage_.data(), &packet.size_));
    if (packet.kind_ == srtp_payload::rtp)
        watch_numbering(packet, status);
    return status;
}

void srtp_session::watch_numbering(const srtp_packet &packet, xq_status status)
{
    // The finding dates from an earlier packet. Had unprotect_afresh taken that packet, it would
    // have cleared the mark, and nothing would be told.
    if (std::exchange(renumbering_found_, false) && !std::exchange(renumbering_told_, true))
        XQ_LOG(3, log_sender_ ? log_sender_ : sender,
               "Dropping the peer's SRTP packets as replays: it has started its numbering again under the same key, "
               "which RFC 3711 forbids as that repeats the keystream, so its audio is lost until it sends a new key");

    if (status == XQ_SUCCESS) {
        too_old_in_a_row_ = 0;
        next_check_ = renumbering_run;
        return;
    }
    // Only packets before the replay window count. Those refused for another reason neither add to
    // the run nor end it; a success does end it.
    if (!is_too_old(status) || renumbering_told_ || ++too_old_in_a_row_ < next_check_)
        return;
    // The distance doubles up to its limit: while checks keep failing they come at 10, 20, 40, 80,
    // 160, 320 and 640 packets, then at 1140, 1640 and so on.
    next_check_ = too_old_in_a_row_ + std::min(too_old_in_a_row_, most_between_checks);
    renumbering_found_ = proves_genuine_afresh(packet);
}

bool srtp_session::proves_genuine_afresh(const srtp_packet &packet) const
{
    // A refused packet is still as it arrived, and the transport may yet want it so.
    srtp_packet copy = packet;
    // A fresh context under the same key has seen no numbers, so the replay check passes and
    // authentication decides. The other session sees just this one packet, far below its own first
    // check, so the check can't call itself. This session's context is left untouched.
    srtp_session other{direction_};
    const xq::scope_exit discard_other{[&] { other.discard(log_sender_); }};
    return other.create_context(crypto_) == XQ_SUCCESS && other.unprotect(copy) == XQ_SUCCESS;
}

bool srtp_session::is_too_old(xq_status status)
{
    // A repeated number inside the window has a status of its own in libsrtp, and is not meant
    // here.
    return status == to_status(srtp_err_status_replay_old);
}

xq_status srtp_session::unprotect_afresh(srtp_packet &packet, const char *log_sender)
{
    srtp_session other{direction_};
    const xq::scope_exit discard_other{[&] { other.discard(log_sender); }};
    if (const xq_status status = other.create_context(crypto_); status != XQ_SUCCESS) {
        XQ_LOG(5, log_sender, "Failed to restart SRTP, err=%s", xq::status_text{status}.c_str());
        return status;
    }
    XQ_TRY(other.unprotect(packet));
    // After the swap the old context belongs to the other session, and the scope exit frees it.
    // The crypto stays as it is, because both contexts were made from it.
    std::swap(context_, other.context_);
    too_old_in_a_row_ = 0;
    next_check_ = renumbering_run;
    renumbering_found_ = false;
    return XQ_SUCCESS;
}

xq_status srtp_session::create_context(const xqmedia_srtp_crypto &crypto)
{
    const xqmedia_srtp_suite *suite = xqmedia_srtp_find_suite(crypto.name);
    if (!suite)
        return XQMEDIA_SRTP_ENOTSUPCRYPTO;
    if (crypto.key.size() != suite->key_size)
        return XQMEDIA_SRTP_EINKEYLEN;

    std::array<std::uint8_t, SRTP_MAX_KEY_LEN> key{};
    xq::byte_writer{key}.bytes(crypto.key);
    // The wildcard SSRC makes the context a template: libsrtp sets up a stream, with its own
    // replay list and rollover count, for each new SSRC it meets.
    const srtp_policy_t policy{
        .ssrc = {.type = direction_ == sending ? ssrc_any_outbound : ssrc_any_inbound},
        .rtp = make_policy(*suite, crypto.flags, suite->srtp_tag_size),
        .rtcp = make_policy(*suite, crypto.flags, suite->srtcp_tag_size),
        .key = key.data(),
    };
    srtp_t created = nullptr;
    XQ_TRY(to_status(srtp_create(&created, &policy)));

    // Members change only after libsrtp has accepted the policy. The name is taken from the suite
    // table, because the caller's may point into an SDP attribute that doesn't live as long as the
    // session.
    context_ = created;
    crypto_ = {.key = crypto.key, .name = suite->name, .flags = crypto.flags};
    too_old_in_a_row_ = 0;
    next_check_ = renumbering_run;
    renumbering_found_ = false;
    renumbering_told_ = false;
    return XQ_SUCCESS;
}

} // namespace xqmedia
