// What drives a transaction, and what its user is told.
#pragma once

struct xq_timer_entry;
struct xqsip_rx_data;
struct xqsip_transaction;
struct xqsip_tx_data;

/// In the order in which a transaction can pass through them.
enum xqsip_tsx_state {
    XQSIP_TSX_STATE_NULL,
    XQSIP_TSX_STATE_CALLING,
    XQSIP_TSX_STATE_TRYING,
    XQSIP_TSX_STATE_PROCEEDING,
    XQSIP_TSX_STATE_COMPLETED,
    XQSIP_TSX_STATE_CONFIRMED,
    XQSIP_TSX_STATE_TERMINATED,
    XQSIP_TSX_STATE_DESTROYED,
};

enum xqsip_role { XQSIP_ROLE_UAC, XQSIP_ROLE_UAS };

enum xqsip_event_id {
    XQSIP_EVENT_UNKNOWN,
    XQSIP_EVENT_TIMER,
    XQSIP_EVENT_TX_MSG,
    XQSIP_EVENT_RX_MSG,
    XQSIP_EVENT_TRANSPORT_ERROR,
    XQSIP_EVENT_TSX_STATE,
    XQSIP_EVENT_USER,
};

/// Valid during the call that is given it.
struct xqsip_event {
    xqsip_event_id type = XQSIP_EVENT_UNKNOWN;

    // The source: at most one is set, the one that goes with `type`, or for TSX_STATE with `cause`.
    xqsip_rx_data *rdata = nullptr;
    xqsip_tx_data *tdata = nullptr;
    xq_timer_entry *timer = nullptr;

    // For TSX_STATE.
    xqsip_transaction *tsx = nullptr;
    xqsip_tsx_state prev_state = XQSIP_TSX_STATE_NULL;
    xqsip_event_id cause = XQSIP_EVENT_UNKNOWN;
};

const char *xqsip_event_str(xqsip_event_id id);
const char *xqsip_tsx_state_str(xqsip_tsx_state state);
const char *xqsip_role_name(xqsip_role role);
