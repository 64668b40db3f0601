#include <xqlib-util/cli/telnet/session_internal.hpp>

#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqlib-util/cli/telnet/terminal_internal.hpp>

#include <memory>

namespace xq::cli::telnet {
namespace {

/// Goes with the last reference to its group lock. Its socket holds one for as long as it is open.
struct session : xq_cli_sess {
    session(server *owner, xq_pool *own_pool) : pool{own_pool}, input{this, owner->cfg.prompt, out}
    {
        front_end = owner;
        log_level = owner->cfg.log_level;
    }

    xq_pool *pool;
    xq_group_lock *group_lock = nullptr;
    xq_activesock *sock = nullptr;
    output out;
    terminal input;
};

void free_session(void *member)
{
    auto *sess = static_cast<session *>(member);
    const owned_pool pool{sess->pool};
    std::destroy_at(sess);
}

/// The caller holds a reference, as every callback does. Repeating it does nothing.
void xq_cli_telnet_sess_destroy(xq_cli_sess *base)
{
    auto *sess = static_cast<session *>(base);
    const lock_guard no_callback_running{sess->group_lock};
    xq_activesock_close(sess->sock);

    const lock_guard guard{&static_cast<server *>(sess->front_end)->mutex};
    xq_list_erase(sess);
}

constexpr xq_cli_sess_op session_operations{.destroy = xq_cli_telnet_sess_destroy};

/// A send that fails at once, on whichever thread, also ends the session here: the connection is gone, so the end of
/// its input follows. Until then the lines of a script that has not waited for the replies are still executed.
bool on_data_read(xq_activesock *sock, mutable_bytes data, xq_status status, std::size_t *)
{
    auto *sess = static_cast<session *>(xq_activesock_get_user_data(sock));
    if (status == XQ_SUCCESS) {
        sess->input.receive(data.front());
        return true;
    }
    XQ_LOG(3, log_sender, "Error on data read %d", status);
    xq_cli_telnet_sess_destroy(sess);
    return false;
}

bool on_data_sent(xq_activesock *sock, xq_ioqueue_op_key *, xq_ssize bytes_sent)
{
    auto *sess = static_cast<session *>(xq_activesock_get_user_data(sock));
    if (bytes_sent <= 0)
        XQ_LOG(3, log_sender, "Error On data send");
    else if (sess->out.on_sent() == XQ_SUCCESS)
        return true;
    xq_cli_telnet_sess_destroy(sess);
    return false;
}

constexpr xq_activesock_callback session_callbacks{.on_data_read = on_data_read, .on_data_sent = on_data_sent};

session *create_session(server *owner)
{
    xq_pool *pool = xq_pool_create(xq_cli_get_cfg(owner->cli)->factory, "telnet_sess", 1024, 512);
    if (!pool)
        return nullptr;

    owned<session, free_session> sess{pool_new_with_destructor<session>(pool, owner, pool)};
    sess->op = &session_operations;
    if (xq_group_lock_create_with_handler(pool, sess.get(), free_session, &sess->group_lock) != XQ_SUCCESS)
        return nullptr;
    return sess.release();
}

void add_to_list(server *owner, session *sess)
{
    const lock_guard guard{&owner->mutex};
    owner->sessions.push_back(sess);
}

} // namespace

void start_session(server *owner, owned_sock connection)
{
    session *sess = create_session(owner);
    if (!sess) {
        XQ_LOG(3, log_sender, "Not enough memory to create a new telnet session");
        return;
    }

    // Echoes are tiny and must not wait for one another, nor a last reply be still unsent when the session ends.
    xq_sock_setsockopt(connection.get(), XQ_SOL_TCP, XQ_TCP_NODELAY, 1);

    const lock_guard no_callback_yet{sess->group_lock};
    const xq_activesock_cfg settings{.group_lock = sess->group_lock};
    if (xq_activesock_create(sess->pool, connection.get(), XQ_SOCK_STREAM, &settings, owner->cfg.ioqueue,
                             session_callbacks, sess, &sess->sock) != XQ_SUCCESS) {
        XQ_LOG(3, log_sender, "Failure creating active socket");
        return;
    }
    connection.release();

    sess->out.attach(sess->sock);
    sess->input.greet();
    add_to_list(owner, sess);

    // One byte at a time, so that each key is answered as it comes and nothing is read beyond an "exit".
    if (xq_activesock_start_read_alloc(sess->sock, sess->pool, 1, 0) != XQ_SUCCESS) {
        XQ_LOG(3, log_sender, "Failure reading active socket");
        xq_cli_telnet_sess_destroy(sess);
    }
}

void write_to_sessions(server *owner, int level, xq_str text)
{
    const lock_guard guard{&owner->mutex};
    for (xq_cli_sess &sess : owner->sessions)
        if (level < sess.log_level)
            static_cast<session &>(sess).out.send_text(text);
}

void end_sessions(server *owner)
{
    for (;;) {
        lock_guard guard{&owner->mutex};
        auto *sess = static_cast<session *>(owner->sessions.front());
        if (!sess)
            return;
        const group_ref keep_alive{sess->group_lock};
        guard.unlock();
        xq_cli_telnet_sess_destroy(sess);
    }
}

} // namespace xq::cli::telnet
