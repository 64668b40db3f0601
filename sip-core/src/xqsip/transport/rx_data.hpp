// A received message with where it came from. It belongs to its transport and is valid only during the callback that
// is given it: whatever is kept longer is cloned into another pool.
#pragma once

#include <xq/log.hpp>
#include <xq/sockaddr.hpp>
#include <xq/time.hpp>
#include <xqsip/message/log_text.hpp>
#include <xqsip/message/parser.hpp>
#include <xqsip/transport/limits.hpp>

struct xqsip_transport;

struct xqsip_rx_tp_info {
    /// Reset after each packet.
    xq_pool *pool = nullptr;
    xqsip_transport *transport = nullptr;
};

struct xqsip_rx_pkt_info {
    xq_time_val timestamp;
    /// With room for a NUL behind the longest packet.
    std::array<char, XQSIP_MAX_PKT_LEN + 1> packet{};
    std::size_t len = 0;
    xq_sockaddr src_addr;
    char src_name[XQ_INET6_ADDRSTRLEN] = "";
    int src_port = 0;
};

/// A message that reaches a module has its `msg`, `cid`, `from`, `to`, `via` and `cseq`.
struct xqsip_rx_msg_info : xqsip_parsed_msg {
    /// As it arrived.
    xq_str text;
    const char *info = nullptr;

    /// As much of the text as leaves a log line room for what it says about it, and without SRTP keys.
    std::string text_for_log() const { return xqsip::without_keys(text.substr(0, XQ_LOG_MAX_SIZE - 500)); }
};

struct xqsip_rx_data {
    xqsip_rx_tp_info tp_info;
    xqsip_rx_pkt_info pkt_info;
    xqsip_rx_msg_info msg_info;
    xqsip_mod_data mod_data{};
};

/// One line for the log, such as "Request msg INVITE/cseq=1 (rdata0055d0c8)".
const char *xqsip_rx_data_get_info(xqsip_rx_data *rdata);
