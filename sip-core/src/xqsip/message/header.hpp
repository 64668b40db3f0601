// What all headers have in common, and lists of them.
//
// A header lives in a pool and is in at most one list. Its record derives from xqsip_hdr and has a static member
// `operations`, the table that tells the record apart from all others; header_operations.hpp shows how to add one.
#pragma once

#include <xq/list.hpp>
#include <xq/text_writer.hpp>
#include <xqsip/message/header_type.hpp>

#include <type_traits>

struct xqsip_hdr;

struct xqsip_hdr_vptr {
    xqsip_hdr *(*clone)(xq_pool *pool, const xqsip_hdr *hdr);
    xqsip_hdr *(*shallow_clone)(xq_pool *pool, const xqsip_hdr *hdr);
    /// The line without its line end, or nothing for a header that is to be left out.
    void (*print)(const xqsip_hdr *hdr, xq::text_writer &out);
};

struct xqsip_hdr : xq_list_node {
    xqsip_hdr_type type = XQSIP_H_OTHER;
    xq_str name;
    /// The compact form where there is one, else the name.
    xq_str short_name;
    const xqsip_hdr_vptr *vptr = nullptr;
};

using xqsip_hdr_list = xq_list<xqsip_hdr>;

/// Gives a header a type and that type's names.
inline void xqsip_hdr_set_type(xqsip_hdr *hdr, xqsip_hdr_type type)
{
    hdr->type = type;
    hdr->name = xqsip_hdr_names[type].full;
    hdr->short_name = xqsip_hdr_names[type].compact;
}

/// Fills the base of a header that is in no list.
inline void xqsip_hdr_init(xqsip_hdr *hdr, xqsip_hdr_type type, const xqsip_hdr_vptr *operations)
{
    hdr->prev = hdr->next = hdr;
    hdr->vptr = operations;
    xqsip_hdr_set_type(hdr, type);
}

/// The header as its record, or null when it is null or another record. A name says nothing of the record behind it,
/// so this is the only safe way down from a header that was found by name.
template <class Hdr>
Hdr *xqsip_hdr_cast(xqsip_hdr *hdr)
{
    if constexpr (std::is_same_v<Hdr, xqsip_hdr>)
        return hdr;
    else
        return hdr && hdr->vptr == &Hdr::operations ? static_cast<Hdr *>(hdr) : nullptr;
}

template <class Hdr>
const Hdr *xqsip_hdr_cast(const xqsip_hdr *hdr)
{
    return xqsip_hdr_cast<Hdr>(const_cast<xqsip_hdr *>(hdr));
}

/// A deep copy that is in no list. Null only for an authorization header of a scheme other than Digest.
template <class Hdr>
[[nodiscard]] Hdr *xqsip_hdr_clone(xq_pool *pool, const Hdr *hdr)
{
    return static_cast<Hdr *>(hdr->vptr->clone(pool, hdr));
}

/// A copy that shares the strings and URIs, so the original's pool must outlive it.
template <class Hdr>
[[nodiscard]] Hdr *xqsip_hdr_shallow_clone(xq_pool *pool, const Hdr *hdr)
{
    return static_cast<Hdr *>(hdr->vptr->shallow_clone(pool, hdr));
}

/// The line without its line end.
xq::text_writer &operator<<(xq::text_writer &out, const xqsip_hdr &hdr);
/// The same into a buffer, without a NUL: the length, 0 for a header that is left out, -1 when it does not fit.
int xqsip_hdr_print_on(const xqsip_hdr *hdr, std::span<char> buffer);

// Append copies of the headers of `source` to `destination`.
void xqsip_hdr_list_clone(xq_pool *pool, xqsip_hdr_list &destination, const xqsip_hdr_list &source);
void xqsip_hdr_list_shallow_clone(xq_pool *pool, xqsip_hdr_list &destination, const xqsip_hdr_list &source);

/// The first header behind `after` (null: from the start) that is an `Hdr` and that the predicate accepts, or null.
template <class Hdr, class Predicate>
Hdr *xqsip_hdr_search(const xqsip_hdr_list &list, const xqsip_hdr *after, Predicate &&accepts)
{
    for (xqsip_hdr *hdr = after ? list.after(after) : list.front(); hdr; hdr = list.after(hdr))
        if (Hdr *record = xqsip_hdr_cast<Hdr>(hdr); record && accepts(*hdr))
            return record;
    return nullptr;
}

template <class Hdr = xqsip_hdr>
Hdr *xqsip_hdr_find(const xqsip_hdr_list &list, xqsip_hdr_type type, const xqsip_hdr *after = nullptr)
{
    return xqsip_hdr_search<Hdr>(list, after, [type](const xqsip_hdr &hdr) { return hdr.type == type; });
}

/// Compares each header's name, never its short name, in any letter case.
template <class Hdr = xqsip_hdr>
Hdr *xqsip_hdr_find_by_name(const xqsip_hdr_list &list, xq_str name, const xqsip_hdr *after = nullptr)
{
    return xqsip_hdr_search<Hdr>(list, after, [name](const xqsip_hdr &hdr) { return xq::iequals(hdr.name, name); });
}

namespace xqsip {

/// The headers of one type, for a range-for that may unlink the one it stands on:
///
///     for (auto &contact : xqsip::headers_of<xqsip_contact_hdr>{msg->headers, XQSIP_H_CONTACT})
template <class Hdr = xqsip_hdr>
class headers_of {
public:
    headers_of(const xqsip_hdr_list &list, xqsip_hdr_type type)
        : list_{&list}, type_{type}, next_{xqsip_hdr_find<Hdr>(list, type)}
    {
        ++*this;
    }

    headers_of begin() const { return *this; }
    std::default_sentinel_t end() const { return {}; }

    Hdr &operator*() const { return *current_; }
    bool operator==(std::default_sentinel_t) const { return current_ == nullptr; }

    headers_of &operator++()
    {
        current_ = next_;
        if (current_)
            next_ = xqsip_hdr_find<Hdr>(*list_, type_, current_);
        return *this;
    }

private:
    const xqsip_hdr_list *list_;
    xqsip_hdr_type type_;
    Hdr *current_ = nullptr;
    Hdr *next_;
};

} // namespace xqsip
