// The endpoint's modules, and the way of a message through them.
#include <xqsip/endpoint/module.hpp>

#include <xqsip/endpoint/endpoint_internal.hpp>

#include <algorithm>

namespace {

constexpr const char *sender = xqsip::endpoint_sender;

/// The list's size when the module is not in it.
std::size_t position_of(const xqsip::module_list &modules, const xqsip_module *module)
{
    return static_cast<std::size_t>(std::ranges::find(modules, module) - modules.begin());
}

int first_free_id(const xqsip::module_list &modules)
{
    int id = 0;
    while (std::ranges::count(modules, id, &xqsip_module::id) > 0)
        ++id;
    return id;
}

template <class Operation, class... Arguments>
xq_status run_if_present(Operation operation, Arguments... arguments)
{
    return operation ? operation(arguments...) : XQ_SUCCESS;
}

xq_status unload(xqsip_endpoint *endpoint, xqsip_module *module)
{
    XQ_TRY(run_if_present(module->unload));
    endpoint->modules.erase(position_of(endpoint->modules, module));
    module->id = -1;
    XQ_LOG(4, sender, "Module \"%.*s\" unregistered", XQ_STR_ARG(module->name));
    return XQ_SUCCESS;
}

xq_status stop_and_unload(xqsip_endpoint *endpoint, xqsip_module *module)
{
    xq::write_guard guard{endpoint->module_lock};
    if (position_of(endpoint->modules, module) == endpoint->modules.size())
        return XQ_ENOTFOUND;
    XQ_TRY(run_if_present(module->stop));
    return unload(endpoint, module);
}

bool offer(const xqsip_module &module, xqsip_rx_data *rdata)
{
    const auto receive = rdata->msg_info.msg->type == XQSIP_REQUEST_MSG ? module.on_rx_request : module.on_rx_response;
    return receive && receive(rdata);
}

void log_unusable(xq_status status, const xqsip_rx_data &rdata)
{
    const xqsip_rx_msg_info &msg = rdata.msg_info;
    xq::text_buffer<32> missing;
    if (status == XQSIP_EMISSINGHDR)
        missing << (msg.cid && !msg.cid->value.empty() ? "" : "Call-ID") << (msg.from ? "" : " From")
                << (msg.to ? "" : " To") << (msg.via ? "" : " Via") << (msg.cseq ? "" : " CSeq");

    XQ_LOG(1, sender, "Error processing packet from %s:%d: %s %s [code %d]:\n%.*s\n-- end of packet.",
           rdata.pkt_info.src_name, rdata.pkt_info.src_port, xq::status_text{status}.c_str(), missing.c_str(), status,
           XQ_STR_ARG(msg.text_for_log()));
}

} // namespace

bool xqsip::insert_by_priority(module_list &modules, xqsip_module *module)
{
    const auto *behind = std::ranges::upper_bound(modules, module->priority, {}, &xqsip_module::priority);
    return modules.insert(static_cast<std::size_t>(behind - modules.begin()), module);
}

xq_status xqsip_endpt_register_module(xqsip_endpoint *endpoint, xqsip_module *module)
{
    if (!endpoint || !module)
        return XQ_EINVAL;

    xq::write_guard guard{endpoint->module_lock};
    const auto same_name = [module](const xqsip_module *other) { return xq::iequals(other->name, module->name); };
    if (std::ranges::any_of(endpoint->modules, same_name))
        return XQ_EEXISTS;
    if (endpoint->modules.full())
        return XQ_ETOOMANY;

    module->id = first_free_id(endpoint->modules);
    xq::scope_exit undo{[module] { module->id = -1; }};
    XQ_TRY(run_if_present(module->load, endpoint));
    XQ_TRY(run_if_present(module->start));
    undo.dismiss();

    xqsip::insert_by_priority(endpoint->modules, module);
    XQ_LOG(4, sender, "Module \"%.*s\" registered", XQ_STR_ARG(module->name));
    return XQ_SUCCESS;
}

xq_status xqsip_endpt_unregister_module(xqsip_endpoint *endpoint, xqsip_module *module)
{
    if (!endpoint || !module)
        return XQ_EINVAL;

    const xq_status status = stop_and_unload(endpoint, module);
    if (status != XQ_SUCCESS)
        XQ_LOG(3, sender, "Module \"%.*s\" can not be unregistered: %s", XQ_STR_ARG(module->name),
               xq::status_text{status}.c_str());
    return status;
}

void xqsip::shut_down_modules(xqsip_endpoint *endpoint)
{
    // Without the write lock: no other thread runs, and a module that stops may still send.
    module_list last_first = endpoint->modules;
    std::ranges::reverse(last_first);
    for (const xqsip_module *module : last_first)
        run_if_present(module->stop);
    for (xqsip_module *module : last_first)
        unload(endpoint, module);
}

xq_status xqsip_endpt_process_rx_data(xqsip_endpoint *endpoint, xqsip_rx_data *rdata,
                                      const xqsip_process_rdata_param &param, bool *handled)
{
    if (!endpoint || !rdata)
        return XQ_EINVAL;

    std::optional<xq::log_indent> indent;
    if (!param.silent) {
        XQ_LOG(5, sender, "Distributing rdata to modules: %s", xqsip_rx_data_get_info(rdata));
        indent.emplace();
    }

    xq::read_guard guard{endpoint->module_lock};
    const xqsip::module_list &modules = endpoint->modules;
    const std::size_t start = param.start_mod ? position_of(modules, param.start_mod) : 0;
    bool taken = false;
    for (std::size_t i = start + param.idx_after_start; i < modules.size() && !taken; ++i)
        taken = modules[i]->priority >= param.start_prio && offer(*modules[i], rdata);

    if (handled)
        *handled = taken;
    return param.start_mod && start == modules.size() ? XQ_ENOTFOUND : XQ_SUCCESS;
}

void xqsip::on_rx_msg(xqsip_endpoint *endpoint, xq_status status, xqsip_rx_data *rdata)
{
    if (status != XQ_SUCCESS) {
        // Syntax errors are logged where they are found, with their places, and so are messages too large to read.
        if (status != XQSIP_EINVALIDMSG && status != XQSIP_EMSGTOOLONG)
            log_unusable(status, *rdata);
        xqsip::answer_undeliverable(endpoint, status, *rdata);
        return;
    }

    XQ_LOG(5, sender, "Processing incoming message: %s", xqsip_rx_data_get_info(rdata));
    const xq::log_indent indent;
    bool handled = false;
    xqsip_endpt_process_rx_data(endpoint, rdata, {.silent = true}, &handled);
    if (!handled)
        XQ_LOG(4, sender, "%s from %s:%d was dropped/unhandled by any modules", xqsip_rx_data_get_info(rdata),
               rdata->pkt_info.src_name, rdata->pkt_info.src_port);
    rdata->mod_data = {};
}

xq_status xqsip::on_tx_msg(xqsip_endpoint *endpoint, xqsip_tx_data *tdata)
{
    const auto hook =
        tdata->msg->type == XQSIP_REQUEST_MSG ? &xqsip_module::on_tx_request : &xqsip_module::on_tx_response;
    xq::read_guard guard{endpoint->module_lock};
    for (std::size_t i = endpoint->modules.size(); i > 0; --i)
        XQ_TRY(run_if_present(endpoint->modules[i - 1]->*hook, tdata));
    return XQ_SUCCESS;
}
