// A call's state and statistics, for people to read.
#pragma once

#include <xq/status.hpp>
#include <xqsua/core/ids.hpp>

/// Writes as many whole parts of the report as fit, and a NUL. Each line starts with the indent.
xq_status xqsua_call_dump(xqsua_call_id id, bool with_media, std::span<char> buffer, const char *indent);
