/*
 * Keeps the table of known STUN attributes and answers lookups by type number with a range check
 * and one array read. Two indexes, built at compile time, hold pointers into the table, one for
 * the low types and one for those from 0x8022. The name lookup and the clone both go through the
 * descriptor lookup. The clone lets the record's family pick its concrete type, copies the record
 * flat, then replaces borrowed text or bytes with pool copies.
 */
#include <xqnath/stun/attribute.hpp>

namespace {

using enum xq_stun_attr_family;
constexpr bool xor_ed = true;

constexpr xq_stun_attr_desc descriptors[] = {
    {XQ_STUN_ATTR_MAPPED_ADDRESS, "MAPPED-ADDRESS", address},
    {XQ_STUN_ATTR_RESPONSE_ADDRESS, "RESPONSE-ADDRESS", address},
    {XQ_STUN_ATTR_CHANGE_REQUEST, "CHANGE-REQUEST", uint32},
    {XQ_STUN_ATTR_SOURCE_ADDRESS, "SOURCE-ADDRESS", address},
    {XQ_STUN_ATTR_CHANGED_ADDRESS, "CHANGED-ADDRESS", address},
    {XQ_STUN_ATTR_USERNAME, "USERNAME", string},
    {XQ_STUN_ATTR_PASSWORD, "PASSWORD", string},
    {XQ_STUN_ATTR_MESSAGE_INTEGRITY, "MESSAGE-INTEGRITY", msgint},
    {XQ_STUN_ATTR_ERROR_CODE, "ERROR-CODE", errcode},
    {XQ_STUN_ATTR_UNKNOWN_ATTRIBUTES, "UNKNOWN-ATTRIBUTES", unknown_list},
    {XQ_STUN_ATTR_REFLECTED_FROM, "REFLECTED-FROM", address},
    {XQ_STUN_ATTR_CHANNEL_NUMBER, "CHANNEL-NUMBER", uint32},
    {XQ_STUN_ATTR_LIFETIME, "LIFETIME", uint32},
    {XQ_STUN_ATTR_MAGIC_COOKIE, "MAGIC-COOKIE", uint32},
    {XQ_STUN_ATTR_BANDWIDTH, "BANDWIDTH", uint32},
    {XQ_STUN_ATTR_XOR_PEER_ADDRESS, "XOR-PEER-ADDRESS", address, xor_ed},
    {XQ_STUN_ATTR_DATA, "DATA", binary},
    {XQ_STUN_ATTR_REALM, "REALM", string},
    {XQ_STUN_ATTR_NONCE, "NONCE", string},
    {XQ_STUN_ATTR_XOR_RELAYED_ADDRESS, "XOR-RELAYED-ADDRESS", address, xor_ed},
    {XQ_STUN_ATTR_REQUESTED_ADDRESS_TYPE, "REQUESTED-ADDRESS-TYPE", uint32},
    {XQ_STUN_ATTR_EVEN_PORT, "EVEN-PORT", uint32},
    {XQ_STUN_ATTR_REQUESTED_TRANSPORT, "REQUESTED-TRANSPORT", uint32},
    {XQ_STUN_ATTR_DONT_FRAGMENT, "DONT-FRAGMENT", empty},
    {XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, "XOR-MAPPED-ADDRESS", address, xor_ed},
    {XQ_STUN_ATTR_TIMER_VAL, "TIMER-VAL", uint32},
    {XQ_STUN_ATTR_RESERVATION_TOKEN, "RESERVATION-TOKEN", uint64},
    {XQ_STUN_ATTR_XOR_REFLECTED_FROM, "XOR-REFLECTED-FROM", address, xor_ed},
    {XQ_STUN_ATTR_PRIORITY, "PRIORITY", uint32},
    {XQ_STUN_ATTR_USE_CANDIDATE, "USE-CANDIDATE", empty},
    {XQ_STUN_ATTR_ICMP, "ICMP", uint32},
    {XQ_STUN_ATTR_SOFTWARE, "SOFTWARE", string},
    {XQ_STUN_ATTR_ALTERNATE_SERVER, "ALTERNATE-SERVER", address},
    {XQ_STUN_ATTR_REFRESH_INTERVAL, "REFRESH-INTERVAL", uint32},
    {XQ_STUN_ATTR_FINGERPRINT, "FINGERPRINT", uint32},
    {XQ_STUN_ATTR_ICE_CONTROLLED, "ICE-CONTROLLED", uint64},
    {XQ_STUN_ATTR_ICE_CONTROLLING, "ICE-CONTROLLING", uint64},
};

/// The descriptors of a range of types, by type.
template <std::uint16_t First, std::uint16_t Last>
class descriptor_index {
public:
    // Each index walks the whole table and keeps the rows in its own range. A row outside both
    // ranges would compile but not be found.
    constexpr descriptor_index()
    {
        for (const xq_stun_attr_desc &descriptor : descriptors)
            if (covers(descriptor.type))
                slots_[descriptor.type - First] = &descriptor;
    }

    constexpr const xq_stun_attr_desc *find(std::uint16_t type) const
    {
        // The range check must come first, as the subtraction would otherwise leave the array. A
        // gap inside the range gives null: 0x000E reads slot 13, which no row fills.
        return covers(type) ? slots_[type - First] : nullptr;
    }

private:
    static constexpr bool covers(int type) { return type >= First && type <= Last; }

    std::array<const xq_stun_attr_desc *, Last - First + 1> slots_{};
};

// Two ranges keep the arrays small, with 48 and 9 slots; one array from 0x0001 to 0x802A would
// need 32810.
constexpr descriptor_index<XQ_STUN_ATTR_MAPPED_ADDRESS, XQ_STUN_ATTR_ICMP> required_types;
constexpr descriptor_index<XQ_STUN_ATTR_SOFTWARE, XQ_STUN_ATTR_ICE_CONTROLLING> optional_types;

/// Moves what a record points to into the pool.
void take_contents(xq_pool *, xq_stun_attr_hdr &) {}

void take_contents(xq_pool *pool, xq_stun_string_attr &attr)
{
    attr.value = xq_str_dup(pool, attr.value);
}

void take_contents(xq_pool *pool, xq_stun_errcode_attr &attr)
{
    attr.reason = xq_str_dup(pool, attr.reason);
}

void take_contents(xq_pool *pool, xq_stun_binary_attr &attr)
{
    attr.data = xq::pool_copy(pool, attr.data);
}

} // namespace

const xq_stun_attr_desc *xq_stun_find_attr_desc(std::uint16_t type)
{
    const xq_stun_attr_desc *descriptor = required_types.find(type);
    return descriptor ? descriptor : optional_types.find(type);
}

const char *xq_stun_get_attr_name(std::uint16_t type)
{
    const xq_stun_attr_desc *descriptor = xq_stun_find_attr_desc(type);
    return descriptor ? descriptor->name : "???";
}

xq_stun_attr_hdr *xq_stun_attr_clone(xq_pool *pool, const xq_stun_attr_hdr &attr)
{
    // Without a descriptor, just a binary record is accepted, the form in which unknown attributes
    // are kept.
    if (!xq_stun_find_attr_desc(attr.type) && attr.family != binary)
        return nullptr;

    // The return type is spelled out because each instantiation would otherwise deduce its own
    // record pointer, and `visit_attr` needs one type from every branch.
    return xqnath::visit_attr(attr, [pool]<class Record>(const Record &record) -> xq_stun_attr_hdr * {
        auto *copy = xq::pool_new<Record>(pool);
        *copy = record;
        // The flat copy still shares text and bytes with the source. Overload resolution picks the
        // function for the exact record, and records without one fall to the empty overload for
        // the base, so a new record type that points to data needs its own overload.
        take_contents(pool, *copy);
        return copy;
    });
}
