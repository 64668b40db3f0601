// The system's files. Code outside the base runtime uses <xq/file.hpp>.
#pragma once

#include <xq/platform/error.hpp>

#include <cstddef>
#include <optional>
#include <span>

namespace xq::platform {

/// Writing creates a missing file, and empties an existing one unless it appends.
struct open_mode {
    bool read = false;
    bool write = false;
    bool append = false;
    bool owner_only = false;
};

enum class seek_origin { start, current, end };

/// Refuses a directory.
xq_status open_file(const char *name, open_mode mode, int *descriptor);
xq_status close_file(int descriptor);

/// Stops short only at the end of the file.
xq_status read_file(int descriptor, std::span<std::uint8_t> buffer, std::size_t *count);
xq_status write_file(int descriptor, std::span<const std::uint8_t> data);
xq_status seek_file(int descriptor, std::int64_t offset, seek_origin origin, std::int64_t *position);

/// None for what does not exist or is a directory.
std::optional<std::int64_t> file_size(const char *name);

} // namespace xq::platform
