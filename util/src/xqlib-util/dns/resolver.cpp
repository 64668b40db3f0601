/*
 * Takes a question through its life: start_query() answers it from the cache, lets it join an
 * identical pending one, or sends it out with a timer armed. An arriving datagram goes from
 * on_read_complete() to handle_response(), a firing timer to on_timeout(), and both finish a query
 * through end_query(), which calls the listeners and recycles the records. The group lock guards
 * this state, but tell() may let go of it around a callback, so the state has to be consistent
 * before tell() is called. Resolver and queries live in one pool, which goes with the last
 * reference to that lock.
 */
#include <xqlib-util/dns/resolver.hpp>

#include <xq/ioqueue.hpp>
#include <xq/lock_guard.hpp>
#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xq/timer.hpp>
#include <xqlib-util/dns/cache_internal.hpp>
#include <xqlib-util/dns/name_servers_internal.hpp>
#include <xqlib-util/dns/resolver_internal.hpp>
#include <xqlib-util/errors.hpp>

#include <limits>

namespace xq::dns {

constexpr unsigned table_size = 127;

/// Whom a query reports to.
struct listener {
    /// Null once it has been told, or has cancelled.
    xq_dns_callback callback = nullptr;
    void *user_data = nullptr;
    // Set by start_locked_query() only; tell() then makes the call without letting go of the lock.
    bool runs_under_lock = false;
};

} // namespace xq::dns

// A record is taken from the resolver's pool and never given back to it. It is pending, or among
// the children of a pending query, or on free_queries; the node in its base can be in one list at
// a time.
struct xq_dns_async_query : xq_list_node {
    xq_dns_resolver *resolver = nullptr;
    xq::dns::listener listener;
    unsigned options = 0;

    // A query that joined another uses none of the rest.
    std::uint16_t id = 0;
    // Counts rounds, not datagrams: one round may go to several servers, and a round skipped
    // because the socket was busy counts too.
    unsigned transmissions = 0;
    // Like the id, it must not change while the query is pending, because set_pending() uses it
    // again to find the entry it removes.
    xq::dns::query_key key;
    xq_hash_entry link_by_id;
    xq_hash_entry link_by_key;
    xq_timer_entry timer;
    /// The identical queries that joined this one.
    xq_list<xq_dns_async_query> children;
};

// Members are initialised in the order they are declared: the servers, the cache and the tables
// draw on pool, name and settings, so those three have to stay in front.
struct xq_dns_resolver {
    xq_pool *pool;
    const char *name;
    xq_dns_settings settings;
    /// Guards everything here. The socket and each armed timer hold a reference, and the last one releases the pool.
    xq_group_lock *lock = nullptr;
    /// The owner's reference, which xq_dns_resolver_destroy() drops. Pools run no destructors.
    xq::group_ref_slot owners_reference;
    // Set once and never cleared. From then on start_query() refuses and no further receive is
    // started.
    bool destroyed = false;
    /// Destroyed without notification: not even an answer that is being handed out goes any further.
    bool silenced = false;

    xq_timer_heap *timer_heap = nullptr;
    bool owns_timer_heap = false;
    xq_ioqueue *ioqueue = nullptr;
    bool owns_ioqueue = false;
    xq_ioqueue_key *socket = nullptr;

    // The next receive starts only when a response has been dealt with, so one thread at a time uses these.
    xq_ioqueue_op_key receive_op;
    std::array<std::uint8_t, XQ_DNS_MAX_MESSAGE_SIZE> receive_buffer{};
    // Sender of the datagram in receive_buffer; an answer counts only if this is one of the name
    // servers.
    xq_sockaddr source;
    xq_pool *response_pool = nullptr;

    xq_ioqueue_op_key send_op;
    std::array<std::uint8_t, XQ_DNS_MAX_MESSAGE_SIZE> send_buffer{};

    xq::dns::name_servers servers{name, settings};
    xq::dns::cache cache{pool, xq::dns::table_size};
    // Both tables hold the same queries, since set_pending() changes them together. A query that
    // joined another is in neither and is reached through its parent.
    xq_hash_table *pending_by_id = xq_hash_create(pool, xq::dns::table_size);
    xq_hash_table *pending_by_key = xq_hash_create(pool, xq::dns::table_size);
    xq_list<xq_dns_async_query> free_queries;
};

namespace {

using xq::dns::listener;
using xq::dns::query_key;

constexpr std::size_t own_ioqueue_sockets = 3;
constexpr int retransmit_timer = 1;
// Ids run from 1 to 65535, as 0 is never drawn, so this is also the number of queries that can be
// pending at once.
constexpr std::uint16_t max_id = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint16_t reserved_type = 65535;

// The result points into the argument, so it must not outlive the id it was made from. Byte order
// does not matter, because the table only compares it with others made here.
xq_str id_bytes(const std::uint16_t &id)
{
    return {reinterpret_cast<const char *>(&id), sizeof id};
}

xq_dns_async_query *find_pending(const xq_hash_table *table, xq_str key)
{
    return static_cast<xq_dns_async_query *>(xq_hash_get(table, key));
}

void set_pending(xq_dns_async_query *query, bool pending)
{
    // A null value takes the entry out of a table, so adding and removing share the same two
    // calls.
    xq_dns_async_query *value = pending ? query : nullptr;
    xq_hash_set_no_pool(query->resolver->pending_by_id, id_bytes(query->id), 0, &query->link_by_id, value);
    xq_hash_set_no_pool(query->resolver->pending_by_key, query->key.bytes(), 0, &query->link_by_key, value);
}

void stop_timer(xq_dns_async_query *query)
{
    xq_timer_heap_cancel_if_active(query->resolver->timer_heap, &query->timer, 0);
}

/// Calls a listener back once. The caller holds the lock, which may be let go meanwhile.
void tell(xq_dns_resolver *resolver, listener &whom, xq_status status, const xq_dns_parsed_packet *response)
{
    // The listener is emptied before the call. Whatever happens while the lock is free, a second
    // tell() or a cancellation finds no callback, which is what keeps it to one call.
    const auto [callback, user_data, runs_under_lock] = std::exchange(whom, {});
    if (!callback || resolver->silenced)
        return;
    // With a null lock the guard leaves the lock held. Silenced has been checked just before,
    // while it could not change.
    const xq::unlock_guard unlocked{runs_under_lock ? nullptr : resolver->lock};
    callback(user_data, status, response);
}

// Ends a query for its own listener and for those that joined it. The timer and the table entries
// go first: once a callback runs without the lock, no timeout, second answer or newly joining
// query may find this one, so the list of children stays as it is during the loop.
void end_query(xq_dns_async_query *query, xq_status status, const xq_dns_parsed_packet *response)
{
    xq_dns_resolver *resolver = query->resolver;
    stop_timer(query);
    set_pending(query, false);

    tell(resolver, query->listener, status, response);
    // Children are told in the order they joined. Each tell() looks at silenced again, so when a
    // callback destroys the resolver without notification, the children after it hear nothing.
    for (xq_dns_async_query &child : query->children)
        tell(resolver, child.listener, status, response);

    // Records are recycled only after the last callback, because a query started inside one could
    // otherwise be given a record still in use here. new_query() does not reset the children, so
    // the merge has to leave that list empty.
    xq_list_merge_last(resolver->free_queries, query->children);
    resolver->free_queries.push_back(query);
}

// Sends one round: the same message, with the same id, to each selected server. The first believed
// response ends the query, and later ones no longer find its id. A send that fails is only logged,
// as another server may answer and the timer is armed anyway; an error comes back only when the
// message cannot be built.
xq_status send_query(xq_dns_async_query *query, const xq::dns::name_servers::selection &servers)
{
    xq_dns_resolver *resolver = query->resolver;
    const query_key &key = query->key;

    // The queue still needs the send buffer for an earlier datagram; the timer brings us back.
    if (xq_ioqueue_is_pending(resolver->socket, &resolver->send_op)) {
        // transmissions does not include the current round yet. With a retransmit_count of 5, the
        // fifth round sees 4 + 1 < 5, which is false, so the log promises no further try.
        const bool will_retry = query->transmissions + 1 < resolver->settings.retransmit_count;
        XQ_LOG(4, resolver->name, "Socket busy in transmitting DNS %s query for %s%s", key.type_name(), key.name(),
               will_retry ? ", will try again later" : "");
        return XQ_SUCCESS;
    }

    std::size_t size = 0;
    XQ_TRY(xq_dns_make_query(resolver->send_buffer, &size, query->id, key.type(), key.name()));
    const xq::bytes message{resolver->send_buffer.data(), size};
    for (xq::dns::name_server *server : servers) {
        const xq_status status = xq_ioqueue_sendto(resolver->socket, &resolver->send_op, message, 0, server->address);
        XQ_PERROR(4, resolver->name, status, "%s %d bytes to NS %d (%s:%d): DNS %s query for %s",
                  query->transmissions > 0 ? "Re-transmitting" : "Transmitting", static_cast<int>(size), server->index,
                  XQ_DNS_ADDRESS_ARG(server->address), key.type_name(), key.name());
        server->note_sent(query->id);
    }
    return XQ_SUCCESS;
}

// One round and the timer that waits for its answer. An error means that no timer is armed, so the
// caller has to end the query or put its record back; otherwise nothing would ever finish it.
xq_status transmit(xq_dns_async_query *query)
{
    xq_dns_resolver *resolver = query->resolver;
    xq::dns::name_servers::selection servers;
    XQ_TRY(resolver->servers.choose(&servers));
    XQ_TRY(send_query(query, servers));
    ++query->transmissions;
    return xq_timer_heap_schedule_with_group_lock(
        resolver->timer_heap, &query->timer, resolver->settings.retransmit_delay, retransmit_timer, resolver->lock);
}

void on_timeout(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *query = static_cast<xq_dns_async_query *>(timer->user_data);
    xq_dns_resolver *resolver = query->resolver;
    const xq::lock_guard guard{resolver->lock};
    // While this thread waited for the lock, another may have ended the query, and the record may
    // already serve a new one. The claim fails then, and the firing must not touch the query.
    if (!xq_timer_entry_claim(timer))
        return;

    // With the default settings, rounds go out at 0, 2, 4, 6 and 8 seconds. The firing at 10
    // seconds finds 5 < 5 false and gives up. The first round comes from ask_servers(), so there
    // is one even with a count of 0.
    if (query->transmissions < resolver->settings.retransmit_count) {
        const xq_status status = transmit(query);
        if (status == XQ_SUCCESS)
            return;
        XQ_LOG(4, resolver->name, "Error transmitting request: %s", xq::status_text{status}.c_str());
    }
    // A retransmission that failed ends up here too: the listener gets XQ_ETIMEDOUT, and the real
    // status is only in the log.
    end_query(query, XQ_ETIMEDOUT, nullptr);
}

/// A used record keeps its resolver and its timer entry untouched, because a firing that came too late to be cancelled
/// may still be reading them.
xq_dns_async_query *new_query(xq_dns_resolver *resolver, const listener &whom, unsigned options)
{
    xq_dns_async_query *query = resolver->free_queries.pop_front();
    if (!query) {
        query = xq::pool_new<xq_dns_async_query>(resolver->pool);
        query->resolver = resolver;
        xq_timer_entry_init(&query->timer, 0, query, on_timeout);
    }
    query->listener = whom;
    query->options = options | resolver->settings.options;
    // id and key keep their old values until ask_servers() sets them; a query that joins another
    // is never looked up by them.
    query->transmissions = 0;
    return query;
}

/// Beside the source port, the id is all that a forger has to guess (RFC 5452 4.3).
xq_status draw_unused_id(const xq_dns_resolver *resolver, std::uint16_t *id)
{
    // Also makes the search below end: with fewer than 65535 queries pending, at least one id
    // other than 0 is free.
    if (xq_hash_count(resolver->pending_by_id) >= max_id)
        return XQ_ETOOMANY;
    *id = static_cast<std::uint16_t>(xq_random_u32());
    // Steps on from the random id to the next free one. If 65535 is drawn and taken, the increment
    // wraps to 0, which is skipped, and 1 is tried next.
    while (*id == 0 || find_pending(resolver->pending_by_id, id_bytes(*id)))
        ++*id;
    return XQ_SUCCESS;
}

// Sends a query's first round. On any failure the record goes back to the free list and the
// listener is not told, since the caller returns the error instead.
xq_status ask_servers(xq_dns_async_query *query, const query_key &key)
{
    xq::scope_exit recycle{[query] { query->resolver->free_queries.push_back(query); }};
    query->key = key;
    XQ_TRY(draw_unused_id(query->resolver, &query->id));
    XQ_TRY(transmit(query));
    // Entered only after a successful round, so a failure has nothing to take out. The caller's
    // lock keeps an answer from being looked up before the entry exists.
    set_pending(query, true);
    recycle.dismiss();
    return XQ_SUCCESS;
}

// The common path of public and locked queries. It tries the cache, then an identical pending
// query, then the servers, all under one hold of the lock, so that two threads asking the same at
// once do not both send.
xq_status start_query(xq_dns_resolver *resolver, xq_str name, xq_dns_type type, unsigned options, listener whom,
                      xq_dns_async_query **out)
{
    if (out)
        *out = nullptr;
    // The name is passed on as a C string, which a NUL inside would cut short.
    if (!resolver || type == 0 || type == reserved_type || name.view().find('\0') != std::string_view::npos)
        return XQ_EINVAL;
    if (name.empty() || name.size() > query_key::max_name_length)
        return XQ_ENAMETOOLONG;

    const query_key key{type, name};
    const xq::lock_guard guard{resolver->lock};
    if (resolver->destroyed)
        return XQ_ECANCELLED;

    // The reference is held across tell(), because the callback reads the cached response while
    // the lock may be free and the cache may change. A cached failure is handed out in the same
    // way, with its own status.
    if (const xq::dns::cache_entry_ref cached = resolver->cache.find(key)) {
        XQ_LOG(5, resolver->name, "Picked up DNS %s record for %.*s from cache, ttl=%d", key.type_name(),
               XQ_STR_ARG(name), static_cast<int>((cached->expiry - xq_monotonic_time_get()).sec));
        tell(resolver, whom, cached->response->status(), cached->response);
        return XQ_SUCCESS;
    }

    xq_dns_async_query *query = new_query(resolver, whom, options);
    // A joining query gets no timer and shares what is left of the other's tries: with the default
    // settings, one that joins after 7 seconds times out 3 seconds later. Options play no part in
    // the match. A cancelled query can still be joined, as it stays pending.
    if (xq_dns_async_query *identical = find_pending(resolver->pending_by_key, key.bytes()))
        identical->children.push_back(query);
    else
        XQ_TRY(ask_servers(query, key));
    // Still under the lock, so an answer on another thread cannot run the callback before the
    // handle is written.
    if (out)
        *out = query;
    return XQ_SUCCESS;
}

/// The pending query that a message answers, if it can be believed (RFC 5452 9.1).
xq_dns_async_query *query_answered_by(const xq_dns_resolver *resolver, const xq_dns_parsed_packet &message)
{
    xq_dns_async_query *query = find_pending(resolver->pending_by_id, id_bytes(message.id));
    if (!query || !message.is_response() || !resolver->servers.contains(resolver->source))
        return nullptr;

    // A server that refuses a query need not repeat it.
    const bool fits = message.questions.empty() ? message.answers.empty() : query->key.matches(message.questions[0]);
    // Without a question the message must not carry answers either, as nothing would show what
    // they belong to.
    return fits ? query : nullptr;
}

void handle_response(xq_dns_resolver *resolver, xq::bytes datagram)
{
    XQ_LOG(5, resolver->name, "Received %d bytes DNS response from %s:%d", static_cast<int>(datagram.size()),
           XQ_DNS_ADDRESS_ARG(resolver->source));

    // Frees the previous response. Its callbacks have returned by now, as the next receive starts
    // only after them.
    xq_pool_reset(resolver->response_pool);
    xq_dns_parsed_packet *response = nullptr;
    const xq_status status = xq_dns_parse_packet(resolver->response_pool, datagram, &response);
    // Comes before the check of the status, so that a datagram that cannot be parsed is noted for
    // its sender too; response may still be null then.
    resolver->servers.note_response(resolver->source, response);
    if (status != XQ_SUCCESS) {
        XQ_LOG(3, resolver->name, "Error parsing DNS response from %s:%d: %s", XQ_DNS_ADDRESS_ARG(resolver->source),
               xq::status_text{status}.c_str());
        return;
    }

    xq_dns_async_query *query = query_answered_by(resolver, *response);
    if (!query) {
        XQ_LOG(5, resolver->name, "DNS response from %s:%d id=%d discarded", XQ_DNS_ADDRESS_ARG(resolver->source),
               response->id);
        // The query, if there is one, stays pending: a stray or forged datagram must not end it,
        // and the real answer or the timer still can.
        return;
    }
    // Before the callbacks, so that whoever asks again because of them finds it.
    resolver->cache.store(query->key, *response, resolver->settings.cache_max_ttl);
    // A failure code ends the query as well; other servers that were asked are not waited for.
    end_query(query, response->status(), response);
}

xq_status start_receive(xq_dns_resolver *resolver)
{
    // The flag asks for completion through on_read_complete() even when a datagram is already
    // waiting, so XQ_EPENDING is the normal outcome and not an error.
    const xq_status status = xq_ioqueue_recvfrom(resolver->socket, &resolver->receive_op, resolver->receive_buffer,
                                                 nullptr, XQ_IOQUEUE_ALWAYS_ASYNC, &resolver->source);
    return status == XQ_EPENDING ? XQ_SUCCESS : status;
}

void on_read_complete(xq_ioqueue_key *, xq_ioqueue_op_key *op_key, xq_ssize bytes_read)
{
    auto *resolver = static_cast<xq_dns_resolver *>(op_key->user_data);
    const xq::lock_guard guard{resolver->lock};
    if (resolver->destroyed)
        return;

    // A negative count is a status with its sign turned. A count of 0 carries nothing to parse and
    // only leads to the next receive.
    if (bytes_read < 0)
        XQ_LOG(4, resolver->name, "DNS resolver read error from %s:%d: %s", XQ_DNS_ADDRESS_ARG(resolver->source),
               xq::status_text{static_cast<xq_status>(-bytes_read)}.c_str());
    else if (bytes_read > 0)
        handle_response(resolver, {resolver->receive_buffer.data(), static_cast<std::size_t>(bytes_read)});

    // Checked again because a callback inside handle_response() may have destroyed the resolver,
    // and its socket is unregistered then.
    if (resolver->destroyed)
        return;
    if (const xq_status status = start_receive(resolver); status != XQ_SUCCESS)
        XQ_LOG(4, resolver->name, "DNS resolver ioqueue read error: %s", xq::status_text{status}.c_str());
}

xq_status attach_to_event_loop(xq_dns_resolver *resolver, xq_timer_heap *timer_heap, xq_ioqueue *ioqueue)
{
    resolver->timer_heap = timer_heap;
    resolver->ioqueue = ioqueue;
    if (!timer_heap) {
        XQ_TRY(xq_timer_heap_create(resolver->pool, xq::dns::table_size, &resolver->timer_heap));
        // Set only once the heap exists, so that undoing a failed creation destroys just what was
        // made here. The same goes for the queue below.
        resolver->owns_timer_heap = true;
    }
    if (!ioqueue) {
        XQ_TRY(xq_ioqueue_create(resolver->pool, own_ioqueue_sockets, &resolver->ioqueue));
        resolver->owns_ioqueue = true;
    }
    return XQ_SUCCESS;
}

xq_status open_socket(xq_dns_resolver *resolver)
{
    xq::owned_sock sock;
    XQ_TRY(xq_sock_socket(XQ_AF_INET, XQ_SOCK_DGRAM, 0, sock.out()));
    // Port 0 lets the system choose the source port.
    XQ_TRY(xq_sock_bind_in(sock.get(), XQ_INADDR_ANY, 0));
    XQ_TRY(xq_ioqueue_register_sock_grp_lock(resolver->ioqueue, sock.get(), resolver->lock, resolver,
                                             {.on_read_complete = on_read_complete}, &resolver->socket));
    // From here on the socket is given up through its key, in xq_dns_resolver_destroy(); closing
    // it here as well would be once too often.
    sock.release();

    // Must precede the first receive, as on_read_complete() finds the resolver through it.
    resolver->receive_op.user_data = resolver;
    return start_receive(resolver);
}

/// Large enough for any datagram that fits the receive buffer, so parsing never runs out of memory.
xq_pool *create_response_pool(xq_pool *parent)
{
    // The buffer comes from the parent pool and goes with it, so this pool is never released by
    // itself.
    return xq_pool_create_on_buffer("restmp",
                                    xq::pool_buffer<std::byte>(parent, XQ_POOL_OVERHEAD + XQ_DNS_MAX_PARSED_SIZE));
}

// Run by the group lock when its last reference goes. The resolver and the lock live in this pool,
// so nothing may use them afterwards.
void release_pool(void *pool)
{
    xq_pool_release(static_cast<xq_pool *>(pool));
}

} // namespace

xq_group_lock *xq::dns::lock_of(const xq_dns_resolver *resolver)
{
    return resolver->lock;
}

xq_status xq::dns::start_locked_query(xq_dns_resolver *resolver, xq_str name, xq_dns_type type,
                                      xq_dns_callback callback, void *user_data, xq_dns_async_query **out)
{
    return start_query(resolver, name, type, 0, {callback, user_data, true}, out);
}

void xq_dns_settings_default(xq_dns_settings *settings)
{
    *settings = {};
}

xq_status xq_dns_resolver_create(xq_pool_factory *factory, const char *name, unsigned options,
                                 xq_timer_heap *timer_heap, xq_ioqueue *ioqueue, xq_dns_resolver **out)
{
    if (!factory || !out)
        return XQ_EINVAL;
    if (!name)
        name = "resolver";

    xq::owned_pool pool{xq_pool_create(factory, name, 4000, 4000)};
    if (!pool)
        return XQ_ENOMEM;

    // The name is copied into the pool, so the caller's string need not outlive this call.
    auto *resolver = xq::pool_new<xq_dns_resolver>(pool.get(), pool.get(), xq_str_dup_nul(pool.get(), name).data());
    resolver->settings.options = options;
    resolver->response_pool = create_response_pool(pool.get());
    XQ_TRY(xq_group_lock_create_with_handler(pool.get(), pool.get(), release_pool, &resolver->lock));
    resolver->owners_reference.hold(resolver->lock);
    // The lock's handler now releases the pool. Until this point owned_pool did so on failure;
    // keeping both would release it twice.
    pool.release();

    // Destruction copes with a half-built resolver: it skips a socket that is still null and a
    // heap or queue that is not its own.
    xq::scope_exit undo{[resolver] { xq_dns_resolver_destroy(resolver, false); }};
    XQ_TRY(attach_to_event_loop(resolver, timer_heap, ioqueue));
    XQ_TRY(open_socket(resolver));
    undo.dismiss();

    *out = resolver;
    return XQ_SUCCESS;
}

xq_status xq_dns_resolver_destroy(xq_dns_resolver *resolver, bool notify)
{
    if (!resolver)
        return XQ_EINVAL;

    const xq::lock_guard guard{resolver->lock};
    // Catches a second call, including one made by a callback that the first call is running.
    if (std::exchange(resolver->destroyed, true))
        return XQ_EINVALIDOP;
    resolver->silenced = !notify;

    // The callbacks let go of the lock, and nothing may time out meanwhile.
    xq::hash_for_each<xq_dns_async_query>(resolver->pending_by_id, stop_timer);
    // Callbacks may run without the lock here, but destroyed is already set, so start_query() adds
    // nothing and the table only shrinks. Queries that joined others are ended along with them.
    xq::hash_for_each<xq_dns_async_query>(resolver->pending_by_id,
                                          [](xq_dns_async_query *query) { end_query(query, XQ_ECANCELLED, nullptr); });
    resolver->cache.clear();

    // Null when creation failed before the socket was registered. It is unregistered before the
    // queue that serves it is destroyed.
    if (resolver->socket)
        xq_ioqueue_unregister(resolver->socket);
    if (resolver->owns_timer_heap)
        xq_timer_heap_destroy(resolver->timer_heap);
    if (resolver->owns_ioqueue)
        xq_ioqueue_destroy(resolver->ioqueue);
    // Comes last, because the pool may go as soon as the remaining references do.
    resolver->owners_reference.drop();
    return XQ_SUCCESS;
}

xq_status xq_dns_resolver_set_ns(xq_dns_resolver *resolver, std::span<const xq_str> hosts,
                                 std::span<const std::uint16_t> ports)
{
    if (!resolver || hosts.empty() || hosts.size() > XQ_DNS_RESOLVER_MAX_NS ||
        (!ports.empty() && ports.size() != hosts.size()))
        return XQ_EINVAL;

    // Looking a host up may block, so it is done before taking the lock.
    xq::fixed_vector<xq_sockaddr, XQ_DNS_RESOLVER_MAX_NS> addresses;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        xq_sockaddr address;
        if (xq_sockaddr_init(XQ_AF_INET, &address, hosts[i], ports.empty() ? XQ_DNS_PORT : ports[i]) != XQ_SUCCESS) {
            // One bad host discards them all. hosts is not empty, so an empty list below can only
            // mean this failure, and it still replaces the old servers.
            addresses.clear();
            break;
        }
        addresses.push_back(address);
    }

    const xq::lock_guard guard{resolver->lock};
    // Pending queries go on and choose among the new servers in their next round. An answer from a
    // server that is no longer listed is discarded.
    resolver->servers.replace(addresses);
    return addresses.empty() ? XQLIB_UTIL_EDNSINNSADDR : XQ_SUCCESS;
}

xq_status xq_dns_resolver_start_query(xq_dns_resolver *resolver, xq_str name, xq_dns_type type, unsigned options,
                                      xq_dns_callback callback, void *user_data, xq_dns_async_query **out)
{
    return start_query(resolver, name, type, options, {callback, user_data}, out);
}

// Takes only the listener away. The query stays pending and is retransmitted as before, so its
// answer still reaches those that joined it and the cache.
xq_status xq_dns_resolver_cancel_query(xq_dns_async_query *query, bool notify)
{
    if (!query)
        return XQ_EINVAL;

    const xq::lock_guard guard{query->resolver->lock};
    listener cancelled = std::exchange(query->listener, {});
    if (!cancelled.callback)
        return XQ_EINVALIDOP;
    // Works on the local copy. The query's own listener is already empty, so an answer that
    // arrives while the lock is free cannot call it again.
    if (notify)
        tell(query->resolver, cancelled, XQ_ECANCELLED, nullptr);
    return XQ_SUCCESS;
}

void xq_dns_resolver_dump(xq_dns_resolver *resolver, bool detail)
{
    const xq::lock_guard guard{resolver->lock};
    const char *sender = resolver->name;

    XQ_LOG(3, sender, " Dumping resolver state:");
    resolver->servers.dump();
    resolver->cache.dump(sender, detail);
    // The two counts should agree, as each pending query is in both tables. Queries that joined
    // another are not counted.
    XQ_LOG(3, sender, "  Nb. of pending queries: %u (%u)", xq_hash_count(resolver->pending_by_id),
           xq_hash_count(resolver->pending_by_key));
    if (detail)
        xq::hash_for_each<xq_dns_async_query>(resolver->pending_by_id,
                                              [sender](const xq_dns_async_query *query) { query->key.dump(sender); });
    XQ_LOG(3, sender, "  Nb. of pending query free nodes: %u", static_cast<unsigned>(resolver->free_queries.size()));
    XQ_LOG(3, sender, "  Nb. of timer entries: %u", static_cast<unsigned>(xq_timer_heap_count(resolver->timer_heap)));
    XQ_LOG(3, sender, "  Pool capacity: %d, used size: %d", static_cast<int>(xq_pool_get_capacity(resolver->pool)),
           static_cast<int>(xq_pool_get_used_size(resolver->pool)));
}
