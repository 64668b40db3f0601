// The description of the host, for banners and the User-Agent text.
#pragma once

#include <xq/str.hpp>

/// Versions are packed as major << 24 | minor << 16 | revision << 8 | suffix. The texts are NUL-terminated.
struct xq_sys_info {
    xq_str machine;
    xq_str os_name;
    std::uint32_t os_version = 0;
    xq_str compiler_name;
    std::uint32_t compiler_version = 0;
    /// All of it in one word, such as "Linux-6.1/x86_64/gcc-12.2".
    xq_str info;
};

/// Filled on first use and kept for the life of the process.
const xq_sys_info *xq_sys_info_get();
