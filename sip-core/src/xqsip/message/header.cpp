#include <xqsip/message/header.hpp>

#include <xqsip/message/print_internal.hpp>

xq::text_writer &operator<<(xq::text_writer &out, const xqsip_hdr &hdr)
{
    hdr.vptr->print(&hdr, out);
    return out;
}

int xqsip_hdr_print_on(const xqsip_hdr *hdr, std::span<char> buffer)
{
    xq::text_writer out{buffer};
    return xqsip::printed_length(out << *hdr);
}

void xqsip_hdr_list_clone(xq_pool *pool, xqsip_hdr_list &destination, const xqsip_hdr_list &source)
{
    for (const xqsip_hdr &hdr : source)
        if (xqsip_hdr *copy = xqsip_hdr_clone(pool, &hdr))
            destination.push_back(copy);
}

void xqsip_hdr_list_shallow_clone(xq_pool *pool, xqsip_hdr_list &destination, const xqsip_hdr_list &source)
{
    for (const xqsip_hdr &hdr : source)
        destination.push_back(xqsip_hdr_shallow_clone(pool, &hdr));
}
