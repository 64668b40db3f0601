#include <xqsua/core/message_logger.hpp>

#include <xq/log.hpp>
#include <xqsip/message/log_text.hpp>
#include <xqsua/core/library.hpp>

namespace {

bool log_received(xqsip_rx_data *rdata)
{
    const xq_str text = rdata->msg_info.text;
    XQ_LOG(4, xqsua::core_sender, "RX %d bytes %s from %s %s:%d:\n%.*s\n--end msg--", text.len,
           xqsip_rx_data_get_info(rdata), rdata->tp_info.transport->type_name, rdata->pkt_info.src_name,
           rdata->pkt_info.src_port, text.len, xqsip::without_keys(text).c_str());
    return false;
}

xq_status log_sent(xqsip_tx_data *tdata)
{
    const xq_str text = tdata->text;
    XQ_LOG(4, xqsua::core_sender, "TX %d bytes %s to %s %s:%d:\n%.*s\n--end msg--", text.len,
           xqsip_tx_data_get_info(tdata), tdata->tp_info.transport->type_name, tdata->tp_info.dst_name,
           tdata->tp_info.dst_port, text.len, xqsip::without_keys(text).c_str());
    return XQ_SUCCESS;
}

/// Below the module that prints, so that it sees a message first on its way in and last on its way out.
xqsip_module logger_module{
    .name = "mod-xqsua-log",
    .priority = XQSIP_MOD_PRIORITY_TRANSPORT_LAYER - 1,
    .on_rx_request = log_received,
    .on_rx_response = log_received,
    .on_tx_request = log_sent,
    .on_tx_response = log_sent,
};

} // namespace

xq_status xqsua::set_message_logging(bool enabled)
{
    const bool registered = logger_module.id >= 0;
    if (enabled == registered)
        return XQ_SUCCESS;
    return enabled ? xqsip_endpt_register_module(xqsua_get_endpt(), &logger_module)
                   : xqsip_endpt_unregister_module(xqsua_get_endpt(), &logger_module);
}
