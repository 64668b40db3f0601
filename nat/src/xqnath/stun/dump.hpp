// STUN messages as text, for the log.
#pragma once

#include <xqnath/stun/message.hpp>

/// Writes as much as fits, NUL-terminated, and returns it.
xq_str xq_stun_msg_dump(const xq_stun_msg &msg, std::span<char> buffer);
