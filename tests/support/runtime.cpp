/*
 * Brings the base runtime up and down around a test and turns its types into readable test output.
 * The destructor releases its own pool first, so that whatever is still in used_list was left by
 * the test and is reported, before the factory and the runtime go.
 */
#include <tests/support/runtime.hpp>

#include <xq/log.hpp>
#include <xq/runtime.hpp>

#include <cstdlib>

void PrintTo(const xq_str &text, std::ostream *out)
{
    *out << testing::PrintToString(std::string{text});
}

void PrintTo(const xq_sockaddr &address, std::ostream *out)
{
    *out << xq::address_text{address}.c_str();
}

namespace xq::test {

testing::AssertionResult succeeded(xq_status status)
{
    if (status == XQ_SUCCESS)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << status << ": " << status_text{status}.c_str();
}

runtime::runtime()
{
    xq_log_set_level(log_level());
    EXPECT_OK(xq_init());
    // Nothing is cached, so that AddressSanitizer sees every released pool as freed.
    EXPECT_OK(xq_caching_pool_init(&factory_, nullptr, 0));
    pool_ = xq_pool_create(&factory_, "test", 4096, 4096);
}

runtime::~runtime()
{
    xq_pool_release(pool_);
    for (const xq_pool &left : factory_.used_list)
        ADD_FAILURE() << "the pool " << left.name.c_str() << " was not released";
    xq_caching_pool_destroy(&factory_);
    xq_shutdown();
}

int log_level()
{
    const char *level = std::getenv("XQ_TEST_LOG");
    return level ? xq_str_to_long(level) : 1;
}

xq_sockaddr address(xq_str host, std::uint16_t port)
{
    xq_sockaddr made;
    EXPECT_OK(xq_sockaddr_init(xq_str_find(host, ":") ? XQ_AF_INET6 : XQ_AF_INET, &made, host, port));
    return made;
}

xq_sockaddr loopback(std::uint16_t port)
{
    return address("127.0.0.1", port);
}

std::string source_path(const std::string &relative)
{
    const char *root = std::getenv("XQ_SOURCE_DIR");
    EXPECT_TRUE(root) << "start the test through tests/support/isolate";
    // Without the variable the test fails, and the path is still built from the working directory.
    return std::string{root ? root : "."} + "/" + relative;
}

bool isolated()
{
    // Only the variable's presence counts, not its value.
    return std::getenv("XQ_TEST_ISOLATED");
}

} // namespace xq::test
