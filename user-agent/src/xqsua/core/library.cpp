#include <xqsua/core/library.hpp>

#include <xq/log.hpp>

#include <memory>

namespace {

constexpr const char *state_names[] = {"NULL", "CREATED", "INIT", "STARTING", "RUNNING", "CLOSING"};

xqsua_state context;
std::atomic<xqsua_lib_state> current_state = XQSUA_STATE_NULL;

} // namespace

xqsua_lib_state xqsua_get_state()
{
    return current_state;
}

xqsip_endpoint *xqsua_get_endpt()
{
    return context.endpoint;
}

xq_pool *xqsua_pool_create(const char *name, std::size_t initial_size, std::size_t increment)
{
    return context.pool ? xq_pool_create(&context.factory, name, initial_size, increment) : nullptr;
}

xq_status xqsua_perror(const char *sender, const char *title, xq_status status)
{
    XQ_LOG(1, sender, "%s: %s [status=%d]", title, xq::status_text{status}.c_str(), status);
    return status;
}

xqsua_state &xqsua::library()
{
    return context;
}

void xqsua::reset_library()
{
    std::destroy_at(&context);
    std::construct_at(&context);
}

void xqsua::set_state(xqsua_lib_state state)
{
    const xqsua_lib_state previous = current_state.exchange(state);
    XQ_LOG(4, core_sender, "XQSUA state changed: %s --> %s", state_names[previous], state_names[state]);
}

bool xqsua::is_closing()
{
    return current_state == XQSUA_STATE_CLOSING;
}
