/*
 * Runs up to four Binding tests over one UDP socket and derives the NAT type from which of them
 * are answered and which addresses come back. A timer starts the first three tests, and each
 * completion stores its result and calls take_stock, which starts Test IB if it is needed or ends
 * the run once nothing is outstanding. The verdict goes to the callback through finish, which lets
 * through only the first one. Destruction is left to the timer, because finish can run inside a
 * callback of the session or socket that would be destroyed. The state is shared between these
 * callbacks and guarded by the group lock.
 */
#include <xqnath/stun/nat_detect.hpp>

#include <xq/host_address.hpp>
#include <xq/log.hpp>
#include <xq/random.hpp>
#include <xqnath/common/names.hpp>
#include <xqnath/common/packet_sender.hpp>
#include <xqnath/common/socket_setup.hpp>
#include <xqnath/stun/session.hpp>

#include <algorithm>
#include <bit>

using namespace std::chrono_literals;

struct xq_stun_nat_detection : xqnath::group_member {};

namespace {

constexpr xqnath::pool_sizes detection_pool{512, 512};
constexpr auto test_spacing = 50ms;
constexpr xq_status server_error = xq_status_from_stun_code(XQ_STUN_SC_SERVER_ERROR);

/// The first three are always run, side by side; the last only when their results call for it.
enum test_id : std::uint32_t { test_1, test_2, test_3, test_1b, test_count };

// The flags combine: Test II sends 4 | 2 = 6 and Test III sends 2.
enum change_request : std::uint32_t { change_nothing = 0, change_port = 2, change_address = 4 };

struct test_description {
    const char *name;
    std::uint32_t change;
};

constexpr test_description test_descriptions[test_count] = {
    {"Test I: Binding request", change_nothing},
    {"Test II: Binding request with change address and port request", change_address | change_port},
    {"Test III: Binding request with change port request", change_port},
    {"Test IB: Binding request to alternate address", change_nothing},
};

struct test_result {
    bool executed = false;
    /// XQ_EPENDING until the test is complete.
    xq_status status = XQ_EPENDING;
    // Both addresses are filled in only for an answered test, so check answered() before using
    // them.
    xq_sockaddr mapped;
    xq_sockaddr changed;

    bool complete() const { return status != XQ_EPENDING; }
    bool answered() const { return status == XQ_SUCCESS; }
    bool timed_out() const { return status == XQNATH_ESTUNTIMEDOUT; }
};

// One timer entry does both jobs, and its id tells which is due.
enum timer_id { no_timer, next_test, destruction };

struct detection : xq_stun_nat_detection {
    xq_stun_nat_detect_cb callback = nullptr;
    void *user_data = nullptr;
    xq_timer_heap *timer_heap = nullptr;
    xq_timer_entry timer;

    xq_activesock *active = nullptr;
    xqnath::packet_sender sender;
    xq_stun_session *session = nullptr;
    xq_sockaddr local_addr;
    xq_sockaddr server;

    std::array<test_result, test_count> tests;
    // Also the id of the next test to start; Test IB is not counted.
    std::uint32_t tests_started = 0;
    bool reported = false;

    void on_group_gone() {}
};

struct verdict {
    xq_stun_nat_type type;
    xq_status status = XQ_SUCCESS;
};

/// For a test whose two outcomes, an answer and silence, each tell the type.
verdict judge_by(const test_result &test, xq_stun_nat_type if_answered, xq_stun_nat_type if_silent)
{
    // Any failure other than a timeout says nothing about the NAT, so it is passed on as the
    // status of an undetermined type.
    if (test.answered())
        return {if_answered};
    return test.timed_out() ? verdict{if_silent} : verdict{XQ_STUN_NAT_TYPE_ERR_UNKNOWN, test.status};
}

/// Behind a NAT that lets nothing in from a stranger.
verdict judge_filtering_nat(const std::array<test_result, test_count> &tests)
{
    // Test IB is complete by now: take_stock starts it before it looks for running tests, in just
    // the case that leads here.
    const test_result &alternate = tests[test_1b];
    // Without Test IB the two mappings cannot be compared. An answer to Test III still shows that
    // another port of the same host gets in; otherwise the type stays undetermined.
    if (alternate.timed_out())
        return {tests[test_3].answered() ? XQ_STUN_NAT_TYPE_RESTRICTED : XQ_STUN_NAT_TYPE_ERR_UNKNOWN};
    if (!alternate.answered())
        return {XQ_STUN_NAT_TYPE_ERR_UNKNOWN, alternate.status};
    if (alternate.mapped != tests[test_1].mapped)
        return {XQ_STUN_NAT_TYPE_SYMMETRIC};
    // Test III is answered from another port of the same host, so silence means that the NAT
    // filters by port as well.
    return judge_by(tests[test_3], XQ_STUN_NAT_TYPE_RESTRICTED, XQ_STUN_NAT_TYPE_PORT_RESTRICTED);
}

verdict judge(const detection &run)
{
    const test_result &plain = run.tests[test_1];
    const test_result &from_stranger = run.tests[test_2];
    if (plain.timed_out())
        return {XQ_STUN_NAT_TYPE_BLOCKED};
    if (!plain.answered())
        return {XQ_STUN_NAT_TYPE_ERR_UNKNOWN, plain.status};
    // Address and port both match, so nothing translates in between, and Test II only tells
    // whether a firewall stops strangers.
    if (plain.mapped == run.local_addr)
        return judge_by(from_stranger, XQ_STUN_NAT_TYPE_OPEN, XQ_STUN_NAT_TYPE_SYMMETRIC_UDP);
    if (from_stranger.timed_out())
        return judge_filtering_nat(run.tests);
    if (from_stranger.answered())
        return {XQ_STUN_NAT_TYPE_FULL_CONE};
    return {XQ_STUN_NAT_TYPE_ERR_UNKNOWN, from_stranger.status};
}

void arm(detection *run, timer_id id, std::chrono::milliseconds delay)
{
    // The entry may still be waiting for the next test when a socket error ends the run. Replacing
    // that job also keeps further tests from being started by the timer.
    xq_timer_heap_cancel_if_active(run->timer_heap, &run->timer, no_timer);
    xq_timer_heap_schedule_with_group_lock(run->timer_heap, &run->timer, delay, id, run->group_lock);
}

void destroy(detection *run)
{
    // Also runs on a detection whose opening failed halfway, which is why the socket and the
    // session may be null.
    run->destroying = true;
    if (run->active)
        xq_activesock_close(run->active);
    if (run->session)
        xq_stun_session_destroy(run->session);
    run->membership.drop();
}

void finish(detection *run, verdict outcome)
{
    // A socket error and the last completion can both arrive here, and only the first may call
    // back.
    if (std::exchange(run->reported, true))
        return;
    // The timer cannot destroy the run during the callback, since on_timer first has to take the
    // group lock.
    arm(run, destruction, 0ms);

    const xq::status_text text{outcome.status};
    run->callback(run->user_data, {outcome.status, text.c_str(), outcome.type, xq_stun_get_nat_name(outcome.type)});
}

/// Anything but the magic cookie makes an RFC 3489 request, which is the kind that may ask for a change of address.
std::uint32_t classic_magic()
{
    const std::uint32_t magic = xq_random_u32();
    // A random number equals the cookie once in 2^32 times. Inverting its bits then gives
    // 0xDEED5BBD, which cannot be the cookie.
    return magic == XQ_STUN_MAGIC ? ~magic : magic;
}

using tsx_id_words = std::array<std::uint32_t, 3>;

xq_status send_test_request(detection *run, test_id id, const xq_sockaddr &destination)
{
    // The last word carries the test's id, which on_request_complete reads back. Both conversions
    // happen on this host, so byte order does not matter.
    const auto tsx_id = std::bit_cast<xq_stun_tsx_id>(tsx_id_words{xq_random_u32(), xq_random_u32(), id});
    // Owns the request until release() below, so a failure before that point does not leak it.
    xqnath::unsent_tx_data request;
    XQ_TRY(xq_stun_session_create_req(run->session, XQ_STUN_BINDING_METHOD, classic_magic(), &tsx_id, request.out()));
    XQ_TRY(xq_stun_msg_add_uint_attr(request->pool, request->msg, XQ_STUN_ATTR_CHANGE_REQUEST,
                                     test_descriptions[id].change));

    XQ_LOG(5, run->name(), "Performing %s to %s", test_descriptions[id].name, xq::address_text{destination}.c_str());
    return xq_stun_session_send_msg(run->session, nullptr, false, true, destination, request.release());
}

void start_test(detection *run, test_id id, const xq_sockaddr &destination)
{
    run->tests[id].executed = true;
    // No completion is awaited for a request that could not be sent. Its error is stored at once,
    // or the test would count as running for ever.
    if (const xq_status status = send_test_request(run, id, destination); !xqnath::is_sent(status))
        run->tests[id].status = status;
}

/// Test IB opens the NAT to the server's other address, so it must wait until Test II has failed to get in from there.
bool needs_alternate_test(const detection &run)
{
    const auto &tests = run.tests;
    return !tests[test_1b].executed && tests[test_2].complete() && !tests[test_2].answered() &&
           tests[test_1].answered() && tests[test_1].mapped != run.local_addr;
}

void take_stock(detection *run)
{
    // This has to come before the check for running tests, or the run would be judged without Test
    // IB. As IB may follow a timeout of Test II, the longest run is two timeouts one after the
    // other.
    if (needs_alternate_test(*run))
        start_test(run, test_1b, run->tests[test_1].changed);

    const auto is_running = [](const test_result &test) { return test.executed && !test.complete(); };
    if (run->tests[test_3].executed && std::ranges::none_of(run->tests, is_running))
        finish(run, judge(*run));
}

void start_next_test(detection *run)
{
    // Tests I, II and III start at about 0, 50 and 100 ms.
    const auto id = static_cast<test_id>(run->tests_started++);
    if (id != test_3)
        arm(run, next_test, test_spacing);
    start_test(run, id, run->server);
    // If Test III could not be sent and the others are already complete, no later event would end
    // the run.
    take_stock(run);
}

void on_timer(xq_timer_heap *, xq_timer_entry *timer)
{
    auto *run = static_cast<detection *>(timer->user_data);
    xq::lock_guard guard{run->group_lock};
    // The job is read only under the lock, since another thread may cancel or replace it while
    // this one waits.
    const int id = xq_timer_entry_claim(timer);
    if (id == next_test)
        start_next_test(run);
    else if (id == destruction)
        destroy(run);
}

xq_status read_answer(xq_status status, const xq_stun_msg *response, test_result *test)
{
    // This goes before the status check, so that a malformed error response is reported as the
    // server's error whatever the status says.
    if (response && response->is_error_response() && !xqnath::find_error_code(*response))
        return server_error;
    // The response is dereferenced from here on, so a status of XQ_SUCCESS must come with one.
    XQ_TRY(status);

    const xq_sockaddr *mapped = xqnath::find_mapped_address(*response);
    const auto *changed = xqnath::find_attr<xq_stun_sockaddr_attr>(*response, XQ_STUN_ATTR_CHANGED_ADDRESS);
    if (!mapped)
        return XQNATH_ESTUNNOMAPPEDADDR;
    // Without a second address the server cannot serve these tests, as Test IB has nowhere to go.
    if (!changed)
        return server_error;
    if (mapped->family() != XQ_AF_INET || changed->address.family() != XQ_AF_INET)
        return XQNATH_ESTUNIPV6NOTSUPP;

    // Stored only after all checks, so a failed test leaves no half-filled result.
    test->mapped = *mapped;
    test->changed = changed->address;
    return XQ_SUCCESS;
}

detection *owner_of(const xq_stun_session *session)
{
    return static_cast<detection *>(xq_stun_session_get_user_data(session));
}

void on_request_complete(xq_stun_session *session, xq_status status, void *, xq_stun_tx_data *request,
                         const xq_stun_msg *response, const xq_sockaddr *)
{
    detection *run = owner_of(session);
    // The id is taken from the request sent, not from the response, so it is one that
    // send_test_request wrote and a valid index.
    const std::uint32_t id = std::bit_cast<tsx_id_words>(request->msg->tsx_id).back();
    test_result &test = run->tests[id];
    test.status = read_answer(status, response, &test);
    XQ_LOG(5, run->name(), "Completed %s, status=%d", test_descriptions[id].name, test.status);
    take_stock(run);
}

xq_status on_session_send(xq_stun_session *session, void *, xq::bytes packet, const xq_sockaddr &destination)
{
    detection *run = owner_of(session);
    return run->sender.sendto(run->active, packet, 0, destination);
}

detection *owner_of(const xq_activesock *active)
{
    return static_cast<detection *>(xq_activesock_get_user_data(active));
}

bool on_datagram(xq_activesock *active, xq::mutable_bytes packet, const xq_sockaddr &source, xq_status status)
{
    detection *run = owner_of(active);
    constexpr unsigned options = XQ_STUN_IS_DATAGRAM | XQ_STUN_CHECK_PACKET;
    if (status == XQ_SUCCESS)
        xq_stun_session_on_rx_pkt(run->session, packet, options, nullptr, nullptr, source);
    else
        finish(run, {XQ_STUN_NAT_TYPE_ERR_UNKNOWN, status});
    return true;
}

bool on_sent(xq_activesock *active, xq_ioqueue_op_key *, xq_ssize)
{
    owner_of(active)->sender.release();
    return true;
}

/// The address that the server sees when there is no NAT in between.
xq_status find_local_address(detection *run, xq_sock sock)
{
    const xq::address_text server_host{run->server, XQ_SOCKADDR_HOST_ONLY};
    xq_sockaddr interface;
    XQ_TRY(xq_get_interface_for_dest(XQ_AF_INET, server_host.str(), &interface, false, nullptr));
    // The socket is not bound to a particular interface, so it supplies the port, and the route to
    // the server supplies the host address. judge needs both to recognise its own address in a
    // reply.
    XQ_TRY(xq_sock_getsockname(sock, &run->local_addr));
    xq_sockaddr_copy_addr(&run->local_addr, interface);

    XQ_LOG(5, run->name(), "Local address is %s", xq::address_text{run->local_addr}.c_str());
    XQ_LOG(5, run->name(), "Server set to %s", xq::address_text{run->server}.c_str());
    return XQ_SUCCESS;
}

xq_status open(detection *run, const xq_stun_config &stun_cfg)
{
    // Closes the socket on an early return, until activate_socket takes it over.
    xq::owned_sock sock;
    XQ_TRY(xqnath::open_bound_socket(run->name(), XQ_AF_INET, XQ_SOCK_DGRAM, {}, &sock));
    XQ_TRY(find_local_address(run, sock.get()));
    XQ_TRY(xqnath::activate_socket(run, std::move(sock), XQ_SOCK_DGRAM, 1, stun_cfg.ioqueue,
                                   {.on_data_recvfrom = on_datagram, .on_data_sent = on_sent}, &run->active));

    XQ_TRY(xq_stun_session_create(stun_cfg, run->name(),
                                  {.on_send_msg = on_session_send, .on_request_complete = on_request_complete}, false,
                                  run->group_lock, &run->session));
    xq_stun_session_set_user_data(run->session, run);
    // Receiving starts last, because on_datagram needs the session and the session's callbacks
    // need its user data.
    return xq_activesock_start_recvfrom(run->active, run->pool, XQ_STUN_MAX_PKT_LEN, 0);
}

} // namespace

const char *xq_stun_get_nat_name(xq_stun_nat_type type)
{
    // In the order of xq_stun_nat_type, whose values are the indexes: 5 gives "Full Cone".
    static constexpr const char *names[] = {"Unknown",   "ErrUnknown", "Open",       "Blocked",        "Symmetric UDP",
                                            "Full Cone", "Symmetric",  "Restricted", "Port Restricted"};
    return xqnath::name_of(type, names, "*Invalid*");
}

xq_status xq_stun_detect_nat_type(const xq_sockaddr &server, const xq_stun_config &stun_cfg, void *user_data,
                                  xq_stun_nat_detect_cb callback, xq_stun_nat_detection **out)
{
    if (server.family() != XQ_AF_INET || !stun_cfg.is_complete() || !callback)
        return XQ_EINVAL;

    detection *run = nullptr;
    XQ_TRY(xqnath::create_member(stun_cfg.pool_factory, "natck%p", detection_pool, nullptr, &run));
    xq::lock_guard guard{run->group_lock};
    // Declared after the guard and so undone before it: if a step below fails, destroy runs with
    // the lock still held.
    xq::owned<detection, destroy> half_built{run};

    run->callback = callback;
    run->user_data = user_data;
    run->server = server;
    run->timer_heap = stun_cfg.timer_heap;
    run->sender.init(run->pool, XQ_STUN_MAX_PKT_LEN);
    xq_timer_entry_init(&run->timer, no_timer, run, on_timer);
    XQ_TRY(open(run, stun_cfg));

    // Set while the lock is held and before the first test, so the handle is in place before the
    // timer can advance the run.
    if (out)
        *out = run;
    // Opening has succeeded, so the run now ends through its timer or a cancel. This call cannot
    // reach a verdict itself, as Test III has not started.
    start_next_test(half_built.release());
    return XQ_SUCCESS;
}

void xq_stun_nat_detection_cancel(xq_stun_nat_detection *running)
{
    auto *run = static_cast<detection *>(running);
    xq::lock_guard guard{run->group_lock};
    // Set before the teardown, so that a completion arriving during it cannot reach the callback.
    run->reported = true;
    // A pending timer would otherwise act on a detection that is already destroyed.
    xq_timer_heap_cancel_if_active(run->timer_heap, &run->timer, no_timer);
    destroy(run);
}
