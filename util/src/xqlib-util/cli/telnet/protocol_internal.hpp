// The bytes of the telnet protocol (RFC 854 and the options' own RFCs).
#pragma once

#include <cstdint>

namespace xq::cli::telnet {

/// "Interpret as command".
inline constexpr std::uint8_t iac = 255;

enum verb : std::uint8_t { verb_will = 251, verb_wont = 252, verb_do = 253, verb_dont = 254 };

enum option : std::uint8_t {
    option_binary = 0,
    option_echo = 1,
    option_suppress_go_ahead = 3,
    option_status = 5,
    option_timing_mark = 6,
    option_terminal_type = 24,
    option_terminal_speed = 32,
};

} // namespace xq::cli::telnet
