/*
 * Checks error texts across two library starts, since the second start has to make them known
 * again.
 */
#include <xqlib-util/errors.hpp>

#include <tests/support/runtime.hpp>

namespace {

TEST(UtilErrors, TextsAreKnownAfterEachStart)
{
    for (int start = 0; start < 2; ++start) {
        const xq::test::runtime runtime;
        ASSERT_OK(xqlib_util_init());
        EXPECT_STREQ(xq::status_text{320053}.c_str(), "DNS \"Name Error\" (XQLIB_UTIL_EDNS_NXDOMAIN)");
        EXPECT_STREQ(xq::status_text{320208}.c_str(), "Unknown xqlib-util error 320208");
    }

    // Nine characters come back from a buffer of ten.
    std::array<char, 10> small;
    EXPECT_EQ(xqlib_util_strerror(XQLIB_UTIL_EDNS_NXDOMAIN, small), "DNS \"Name");
}

} // namespace
