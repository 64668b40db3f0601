// Any text gives a tree or null, and a tree can be cloned and printed into a buffer that may be too small.
#include <xq/bytes.hpp>
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xqlib-util/xml.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static xq_caching_pool factory;
    [[maybe_unused]] static const xq_status started = xq_caching_pool_init(&factory, nullptr, 0);
    xq_log_set_level(0);

    const xq::owned_pool pool{xq_pool_create(&factory, "fuzz", 4000, 4000)};
    if (const xq_xml_node *root = xq_xml_parse(pool.get(), xq::as_str({data, size}))) {
        std::vector<char> buffer(size);
        xq_xml_print(xq_xml_clone(pool.get(), root), buffer, size % 2 == 0);
    }
    return 0;
}
