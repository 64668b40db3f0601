// What makes two DNS queries the same one.
#pragma once

#include <xq/host_lookup.hpp>
#include <xq/log.hpp>
#include <xqlib-util/dns/message.hpp>

#include <algorithm>

namespace xq::dns {

/// A hash table's key for a type and a name, without regard to letter case.
class query_key {
public:
    static constexpr std::size_t max_name_length = XQ_MAX_HOSTNAME - 1;

    query_key() = default;

    query_key(xq_dns_type type, xq_str name) : type_{type}
    {
        const xq_str kept = name.substr(0, max_name_length);
        std::transform(kept.begin(), kept.end(), name_.begin(), to_lower);
    }

    xq_dns_type type() const { return type_; }
    const char *type_name() const { return xq_dns_get_type_name(type_); }
    const char *name() const { return name_.data(); }

    // Exposes the object itself as the key, so the view is valid only as long as this object.
    // Comparing raw bytes works because the assertion rules out padding and the unused end of the
    // name is zero.
    xq_str bytes() const
    {
        static_assert(std::has_unique_object_representations_v<query_key>);
        return {reinterpret_cast<const char *>(this), sizeof *this};
    }

    bool matches(const xq_dns_parsed_query &question) const
    {
        std::string_view asked = name();
        // Parsed names have no trailing dot, so a key for "host." has to lose its own to match the
        // question "HOST".
        if (asked.ends_with('.'))
            asked.remove_suffix(1);
        return question.type == type_ && question.dns_class == XQ_DNS_CLASS_IN && iequals(question.name, asked);
    }

    void dump(const char *sender) const { XQ_LOG(3, sender, "   Type %s: %s", type_name(), name()); }

private:
    xq_dns_type type_{};
    // The extra element stays zero and ends the text that name() returns, even for a name of full
    // length.
    std::array<char, max_name_length + 1> name_{};
};

} // namespace xq::dns
