// The STUN session's life, settings and log.
#include <xqnath/stun/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/stun/dump.hpp>

namespace {

constexpr xqnath::pool_sizes session_pool{1000, 1000};
constexpr std::size_t dump_size = 1000;

// A message that is neither request nor response counts as an indication. A sent response gives
// 0x02 and a received one 0x10, so `log_flags` of 0x12 dumps responses both ways and nothing else.
unsigned log_flag_for(xqnath::direction way, const xq_stun_msg &msg)
{
    const bool sent = way == xqnath::direction::sent;
    if (msg.is_request())
        return sent ? XQ_STUN_SESS_LOG_TX_REQ : XQ_STUN_SESS_LOG_RX_REQ;
    if (msg.is_response())
        return sent ? XQ_STUN_SESS_LOG_TX_RES : XQ_STUN_SESS_LOG_RX_RES;
    return sent ? XQ_STUN_SESS_LOG_TX_IND : XQ_STUN_SESS_LOG_RX_IND;
}

} // namespace

void xqnath::log_message(const xq_stun_session *session, direction way, const xq_stun_msg &msg, xq::bytes packet,
                         const xq_sockaddr &peer)
{
    if (!(session->log_flags & log_flag_for(way, msg)))
        return;

    const bool sent = way == direction::sent;
    std::array<char, dump_size> dump;
    XQ_LOG(5, session->name(),
           "%s %zu bytes STUN message %s %s:\n--- begin STUN message ---\n%s--- end of STUN message ---\n",
           sent ? "TX" : "RX", packet.size(), sent ? "to" : "from", xq::address_text{peer}.c_str(),
           xq_stun_msg_dump(msg, dump).data());
}

void xq_stun_session::on_group_gone()
{
    // Each record has a pool of its own, which has to be released here because it does not go with
    // the session's. This reads the session's lists and name, so the session must still be whole.
    xqnath::free_records(this);
    xq_pool_release(rx_pool);
    XQ_LOG(5, name(), "STUN session %p destroyed", static_cast<void *>(this));
}

xq_status xq_stun_session_create(const xq_stun_config &cfg, const char *name, const xq_stun_session_cb &callbacks,
                                 bool fingerprint, xq_group_lock *group_lock, xq_stun_session **out)
{
    if (!cfg.pool_factory || !cfg.timer_heap || !callbacks.on_send_msg || !out)
        return XQ_EINVAL;
    if (!name)
        name = "stuse%p";

    // The pool stays owned until the session takes it over, so a failing create_member returns
    // without leaking it.
    xq::owned_pool rx_pool{xq_pool_create(cfg.pool_factory, name, session_pool.initial, session_pool.increment)};
    if (!rx_pool)
        return XQ_ENOMEM;

    xq_stun_session *session = nullptr;
    XQ_TRY(xqnath::create_member(cfg.pool_factory, name, session_pool, group_lock, &session));
    session->rx_pool = rx_pool.release();
    session->cfg = cfg;
    // The settings copied above still point to the caller's text. The session makes its own copy,
    // so that text may go after the call, while the pool factory and the timer heap stay shared
    // and must outlive the session.
    session->cfg.software_name = xq_str_dup(session->pool, cfg.software_name);
    session->callbacks = callbacks;
    session->use_fingerprint = fingerprint;

    *out = session;
    return XQ_SUCCESS;
}

xq_status xq_stun_session_destroy(xq_stun_session *session)
{
    if (!session)
        return XQ_EINVAL;
    XQ_LOG(5, session->name(), "STUN session %p destroy request, ref_cnt=%d", static_cast<void *>(session),
           xq_group_lock_get_ref(session->group_lock));

    xq::lock_guard guard{session->group_lock};
    // The flag goes up before the records are stopped, because the callbacks' helpers and
    // destroy_record consult it. A second call finds it set and changes nothing.
    if (std::exchange(session->destroying, true))
        return XQ_EINVALIDOP;
    xqnath::stop_records(session);
    // This comes last, since stopping the records still needs the session. The records themselves
    // are freed later, in on_group_gone.
    session->membership.drop();
    return XQ_SUCCESS;
}

void xq_stun_session_set_user_data(xq_stun_session *session, void *user_data)
{
    session->user_data = user_data;
}

void *xq_stun_session_get_user_data(const xq_stun_session *session)
{
    return session->user_data;
}

void xq_stun_session_set_software_name(xq_stun_session *session, xq_str name)
{
    xq::lock_guard guard{session->group_lock};
    session->cfg.software_name = xq_str_dup(session->pool, name);
}

void xq_stun_session_set_credential(xq_stun_session *session, xq_stun_auth_type type, const xq_stun_auth_cred *cred)
{
    xq::lock_guard guard{session->group_lock};
    // A null credential overrides `type`, and an empty one replaces the old. A request that was
    // already made keeps the key it got in choose_credential.
    session->auth_type = cred ? type : XQ_STUN_AUTH_NONE;
    xq_stun_auth_cred_dup(session->pool, &session->cred, cred ? *cred : xq_stun_auth_cred{});
}

void xq_stun_session_set_log(xq_stun_session *session, unsigned flags)
{
    xq::lock_guard guard{session->group_lock};
    session->log_flags = flags;
}

bool xq_stun_session_use_fingerprint(xq_stun_session *session, bool use)
{
    xq::lock_guard guard{session->group_lock};
    return std::exchange(session->use_fingerprint, use);
}
