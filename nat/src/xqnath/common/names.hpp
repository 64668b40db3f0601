// Looking up the name of an enumerator.
#pragma once

#include <cstddef>

namespace xqnath {

template <std::size_t Count>
constexpr const char *name_of(int value, const char *const (&names)[Count], const char *fallback = "???")
{
    return value >= 0 && static_cast<std::size_t>(value) < Count ? names[value] : fallback;
}

} // namespace xqnath
