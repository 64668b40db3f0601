// What nearly every test starts with: a running base runtime, and ways to print and check its types.
#pragma once

#include <xq/caching_pool.hpp>
#include <xq/sockaddr.hpp>

#include <gtest/gtest.h>

#include <string>

/// Checks for XQ_SUCCESS, showing the status's text otherwise.
#define EXPECT_OK(...) EXPECT_TRUE(xq::test::succeeded(__VA_ARGS__))
#define ASSERT_OK(...) ASSERT_TRUE(xq::test::succeeded(__VA_ARGS__))

void PrintTo(const xq_str &text, std::ostream *out);
void PrintTo(const xq_sockaddr &address, std::ostream *out);

namespace xq::test {

testing::AssertionResult succeeded(xq_status status);

/// Starts the runtime with a pool factory and one pool. When it goes, the test fails if any other pool is left.
/// It logs up to level 1, or to the level in the environment variable XQ_TEST_LOG.
class runtime {
public:
    runtime();
    ~runtime();
    runtime(const runtime &) = delete;
    runtime &operator=(const runtime &) = delete;

    xq_caching_pool *factory() { return &factory_; }
    xq_pool *pool() const { return pool_; }

    /// Pools in use, its own aside.
    std::size_t pools_in_use() const { return factory_.used_count - 1; }

private:
    xq_caching_pool factory_;
    xq_pool *pool_;
};

/// The log level that XQ_TEST_LOG asks for, else 1.
int log_level();

/// A numeric address of either family.
xq_sockaddr address(xq_str host, std::uint16_t port);
xq_sockaddr loopback(std::uint16_t port);

/// The absolute path of a file in the source tree.
std::string source_path(const std::string &relative);

/// Whether the test has a network namespace of its own, in which it may make others.
bool isolated();

} // namespace xq::test
