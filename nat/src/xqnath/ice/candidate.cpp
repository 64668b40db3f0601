/*
 * Names the types of ICE candidates and computes their foundations and priorities.
 */
#include <xqnath/ice/candidate.hpp>

#include <xq/hash.hpp>
#include <xq/text_writer.hpp>
#include <xqnath/common/names.hpp>

const char *xq_ice_get_cand_type_name(xq_ice_cand_type type)
{
    static constexpr const char *names[] = {"host", "srflx", "prflx", "relay"};
    return xqnath::name_of(type, names);
}

xq_str xq_ice_calc_foundation(xq_pool *pool, xq_ice_cand_type type, const xq_sockaddr &base_addr)
{
    static constexpr const char *letters[] = {"H", "S", "P", "R"};
    // An IPv4 address is used itself, so a host candidate on the loopback address gets
    // "H7f000001". Any other address is hashed to the same 32 bits.
    const std::uint32_t host = base_addr.family() == XQ_AF_INET
                                   ? xq_ntohl(base_addr.ipv4.addr)
                                   : xq_hash_calc(0, xq::as_str(xq_sockaddr_get_addr(base_addr)));

    // One letter, eight hexadecimal digits and the terminating null, which sizeof counts.
    xq::text_buffer<sizeof "Hffffffff"> text;
    return xq_str_dup(pool, text.printf("%s%x", xqnath::name_of(type, letters, "U"), host).str());
}

// With the default preferences, a host candidate of component 1 with local preference 65535 gets
// 126 * 2^24 + 65535 * 2^8 + 255 = 2130706431.
std::uint32_t xq_ice_calc_cand_prio(const xq_ice_type_prefs &prefs, xq_ice_cand_type type, std::uint16_t local_pref,
                                    unsigned comp_id)
{
    // RFC 5245, 4.1.2.1.
    return std::uint32_t{prefs[static_cast<std::size_t>(type)]} << 24 | std::uint32_t{local_pref} << 8 |
           ((256 - comp_id) & 0xff);
}
