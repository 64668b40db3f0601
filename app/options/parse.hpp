// From the command line to the configuration.
#pragma once

#include <app/options/config.hpp>

/// Applies the arguments, the first of which is the program's name, and those of the file that --config-file names.
/// Their texts must outlive the configuration. The library must have been created. A failure has been logged; --help
/// and
/// --version end the parse with XQ_EINVAL too, and set `inquiry_answered`.
[[nodiscard]] xq_status app_parse_args(std::vector<char *> arguments, xqsua_app_config &config);
