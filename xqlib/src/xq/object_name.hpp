// The names of pools, threads, locks and protocol objects, as they appear in the log.
#pragma once

#include <xq/str.hpp>

#include <array>

inline constexpr std::size_t XQ_MAX_OBJ_NAME = 32;

namespace xq {

/// At most 31 characters, NUL-terminated.
class object_name {
public:
    object_name() = default;

    /// Copies the pattern, which is no printf format: only its first "%p" is replaced, by the low 32 bits of the
    /// address as 8 hexadecimal digits, so that "tdta%p" still fits the log's sender column.
    object_name(xq_str pattern, const void *address);

    const char *c_str() const { return text_.data(); }
    operator const char *() const { return c_str(); }

private:
    std::array<char, XQ_MAX_OBJ_NAME> text_{};
};

} // namespace xq
