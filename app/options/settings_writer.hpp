// The configuration written back as options, for --config-file to read. Defaults are mostly left out.
#pragma once

#include <app/options/config.hpp>

/// The most that is shown or saved, NUL included.
inline constexpr std::size_t APP_SETTINGS_SIZE = 2000;

enum class app_settings_form {
    /// Complete, and so with the passwords.
    file,
    /// Without them.
    display,
};

/// XQ_ETOOSMALL when the text and a NUL do not fit. XQ_EINVAL when the file form has a value that no quoting would
/// bring back: one with a line break, or with white space and both kinds of quote.
[[nodiscard]] xq_status app_write_settings(const xqsua_app_config &config, xq::text_writer &out,
                                           app_settings_form form);
