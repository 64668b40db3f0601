/*
 * Uses the type as an index into a table of names, checked against its size first.
 */
#include <xqmedia/types.hpp>

#include <iterator>

const char *xqmedia_type_name(xqmedia_type type)
{
    static constexpr const char *names[] = {"none", "audio", "video", "application", "unknown"};
    return type < std::size(names) ? names[type] : "??";
}
