// The sizes that received and sent messages have in common.
#pragma once

#include <array>
#include <cstddef>

/// The longest message that is received or sent.
inline constexpr std::size_t XQSIP_MAX_PKT_LEN = 4000;

/// The room for the line by which the log knows a message.
inline constexpr std::size_t XQSIP_MAX_INFO_LEN = 128;

inline constexpr std::size_t XQSIP_MAX_MODULE = 32;

/// A pointer of its own for each module, indexed by the module's id.
using xqsip_mod_data = std::array<void *, XQSIP_MAX_MODULE>;
