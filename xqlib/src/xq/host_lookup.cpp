#include <xq/host_lookup.hpp>

#include <xq/platform/host.hpp>
#include <xq/sockaddr.hpp>

namespace {

bool parse_numeric(int wanted_family, xq_str name, xq_sockaddr *out)
{
    for (const int family : {XQ_AF_INET, XQ_AF_INET6}) {
        xq_in6_addr bytes{};
        if ((wanted_family == family || wanted_family == XQ_AF_UNSPEC) &&
            xq_inet_pton(family, name, bytes.data()) == XQ_SUCCESS) {
            *out =
                xq::make_sockaddr(xq::bytes{bytes}.first(family == XQ_AF_INET ? sizeof(xq_in_addr) : sizeof bytes), 0);
            return true;
        }
    }
    return false;
}

} // namespace

xq_str xq_get_host_name()
{
    return xq::platform::describe_host().name;
}

xq_status xq_gethostbyname(xq_str name, xq_hostent *out)
{
    if (!out)
        return XQ_EINVAL;
    if (name.size() >= XQ_MAX_HOSTNAME)
        return XQ_ENAMETOOLONG;

    // A NUL inside the name would make the system look up another one.
    char terminated[XQ_MAX_HOSTNAME];
    xq_str_ncopy_nul(terminated, name);
    if (name != terminated)
        return XQ_ERESOLVE;

    const xq::platform::host_record found = xq::platform::look_up_ipv4(terminated);
    if (found.addresses.empty())
        return XQ_ERESOLVE;

    xq_str_ncopy_nul(out->name, found.canonical_name);
    out->addresses.clear();
    for (const xq_in_addr address : found.addresses)
        out->addresses.push_back(address);
    return XQ_SUCCESS;
}

xq_status xq_getaddrinfo(int family, xq_str name, std::span<xq_addrinfo> records, std::size_t *count)
{
    if (!count || records.empty())
        return XQ_EINVAL;

    *count = 0;
    records.front() = {};
    if (parse_numeric(family, name, &records.front().address)) {
        xq_str_ncopy_nul(records.front().canonical_name, name);
        *count = 1;
        return XQ_SUCCESS;
    }
    if (family != XQ_AF_INET && family != XQ_AF_UNSPEC)
        return XQ_EIPV6NOTSUP;

    xq_hostent found;
    XQ_TRY(xq_gethostbyname(name, &found));
    for (; *count < records.size() && *count < found.addresses.size(); ++*count)
        records[*count] = {found.name, xq::make_sockaddr(found.addresses[*count], 0)};
    return XQ_SUCCESS;
}
