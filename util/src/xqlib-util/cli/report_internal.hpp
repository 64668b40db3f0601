// How the front ends show hints and errors: a caret under the place in the line, the text, and the prompt again.
#pragma once

#include <xqlib-util/cli/parser.hpp>

namespace xq::cli {

struct report_style {
    xq_str prompt;
    /// What stands between "<" and ">" for an argument that is still to be typed.
    xq_str xq_cli_hint::*placeholder;
};

std::string report_hints(const xq_cli_exec_info &info, const report_style &style);

/// The hints or the error text that go with the parser's status; empty for any other status.
std::string report_failure(xq_status status, const xq_cli_exec_info &info, const report_style &style);

} // namespace xq::cli
