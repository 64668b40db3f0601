// ICE candidates (RFC 5245, 4.1): the addresses at which a component might be reached, and how they rank.
#pragma once

#include <xq/sockaddr.hpp>

#include <array>

enum xq_ice_cand_type : int {
    XQ_ICE_CAND_TYPE_HOST,
    XQ_ICE_CAND_TYPE_SRFLX,
    XQ_ICE_CAND_TYPE_PRFLX,
    XQ_ICE_CAND_TYPE_RELAYED,
};

/// A preference from 0 to 126 for each xq_ice_cand_type.
using xq_ice_type_prefs = std::array<std::uint8_t, 4>;

inline constexpr xq_ice_type_prefs XQ_ICE_DEFAULT_TYPE_PREFS{126, 100, 110, 0};
inline constexpr std::uint16_t XQ_ICE_MAX_LOCAL_PREF = 65535;

/// Of a remote candidate only type, component id, foundation, priority and address matter.
struct xq_ice_sess_cand {
    xq_ice_cand_type type = XQ_ICE_CAND_TYPE_HOST;
    /// XQ_EPENDING while the address is being obtained, and an error when it could not be.
    xq_status status = XQ_SUCCESS;
    /// From 1.
    std::uint8_t comp_id = 0;
    /// Which of the owner's sockets carries it.
    std::uint8_t transport_id = 0;
    std::uint16_t local_pref = 0;
    xq_str foundation;
    std::uint32_t prio = 0;
    xq_sockaddr addr;
    /// The local address that the candidate's packets leave from.
    xq_sockaddr base_addr;
    /// The "raddr" and "rport" of SDP.
    xq_sockaddr rel_addr;
};

/// As in SDP: "host", "srflx", "prflx" or "relay".
const char *xq_ice_get_cand_type_name(xq_ice_cand_type type);

/// A text in the pool that is the same for all candidates of one type on one base host.
[[nodiscard]] xq_str xq_ice_calc_foundation(xq_pool *pool, xq_ice_cand_type type, const xq_sockaddr &base_addr);

std::uint32_t xq_ice_calc_cand_prio(const xq_ice_type_prefs &prefs, xq_ice_cand_type type, std::uint16_t local_pref,
                                    unsigned comp_id);
