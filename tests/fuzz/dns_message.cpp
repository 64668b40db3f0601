// Any datagram either parses or gets a status, within the memory that the resolver sets aside for it.
#include <xq/pool.hpp>
#include <xqlib-util/dns/a_record.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > XQ_DNS_MAX_MESSAGE_SIZE)
        return 0;

    static std::vector<std::byte> parse_memory(XQ_POOL_OVERHEAD + XQ_DNS_MAX_PARSED_SIZE);
    static std::vector<std::byte> copy_memory(parse_memory.size());

    xq_dns_parsed_packet *packet = nullptr;
    if (xq_dns_parse_packet(xq_pool_create_on_buffer("parse", parse_memory), {data, size}, &packet) != XQ_SUCCESS)
        return 0;

    const xq_dns_parsed_packet *copy = xq_dns_packet_dup(xq_pool_create_on_buffer("copy", copy_memory), *packet, 0);
    xq_dns_a_record record;
    if (xq_dns_parse_a_response(*copy, &record) == XQ_SUCCESS && record.addresses.empty())
        __builtin_trap();
    return 0;
}
