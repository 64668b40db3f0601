/*
 * Checks text, byte, random, number and time helpers, mostly with values at the edge where a
 * simpler calculation would wrap, truncate or read too far. The tests share no objects, but
 * seeding the generator and setting the time zone affect the whole process.
 */
#include <tests/support/runtime.hpp>
#include <xq/bytes.hpp>
#include <xq/math.hpp>
#include <xq/random.hpp>
#include <xq/text_writer.hpp>
#include <xq/time.hpp>

#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(String, OrdersAndSearches)
{
    // A default string equals an empty one, a prefix sorts before the longer text, and "\xe4"
    // sorts after "z" because bytes compare as unsigned.
    const std::tuple<xq_str, xq_str, int> cases[] = {
        {{}, "", 0}, {{}, "a", -1}, {"a", {}, 1}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"\xe4", "z", 1},
    };
    for (const auto &[a, b, order] : cases) {
        // Only the sign of the result is compared, not its size.
        EXPECT_EQ(xq_str_compare(a, b) <=> 0, order <=> 0);
        EXPECT_EQ(xq_str_icompare(a, b) <=> 0, order <=> 0);
    }
    EXPECT_EQ(xq_str_icompare("ABC", "abc"), 0);
    EXPECT_EQ(xq_str_nicompare("ABCx", "abcy", 3), 0);

    const xq_str text = "one Two";
    EXPECT_EQ(xq_str_ifind(text, "tWO"), text.ptr + 4);
    EXPECT_EQ(xq_str_find(text, "two"), nullptr);
    // An empty search text is found at the very start.
    EXPECT_EQ(xq_str_find(text, {}), text.ptr);
    EXPECT_EQ(xq_str_trim(" \t\v x y\r\n\f"), "x y");
}

TEST(String, NumbersSaturate)
{
    EXPECT_EQ(xq_str_to_ulong("12ab"), 12u);
    // This is 2^32 + 1 and the next is 2^64 + 1; wrapping at 32 or 64 bits would turn either into
    // 1.
    EXPECT_EQ(xq_str_to_ulong("4294967297"), UINT32_MAX);
    EXPECT_EQ(xq_str_to_ulong("18446744073709551617"), UINT32_MAX);
    EXPECT_EQ(xq_str_to_long("-42x"), -42);
    EXPECT_EQ(xq_str_to_long("+2147483648"), INT32_MAX);
    EXPECT_EQ(xq_str_to_long("-99999999999"), INT32_MIN);

    xq_str rest;
    EXPECT_EQ(xq_str_to_ulong_base("1F;x", &rest, 16), 31u);
    EXPECT_EQ(rest, ";x");
    EXPECT_EQ(xq_str_to_ulong_base("100000001", &rest, 16), UINT32_MAX);
    // Base 12 is not supported: the result is the maximum and the whole input is left as rest.
    EXPECT_EQ(xq_str_to_ulong_base("1F;x", &rest, 12), UINT32_MAX);
    EXPECT_EQ(rest, "1F;x");
}

TEST(TextWriter, GivesAPrefixInABufferOfAnySize)
{
    const std::string whole = "id=-7 007 ab12 [text] end";
    // Tries every size from 0 to one more than the 25 characters need with their terminator left
    // out.
    for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
        std::vector<char> buffer(size);
        xq::text_writer out{buffer};
        (out << "id=" << -7 << ' ').decimal(7, 3).repeat(' ', 1).hex(xq::as_bytes("\xab\x12"));
        out.printf(" [%s]", "text") << ' ';
        out.printf("end");

        // At size 25 the text fits and `ok` holds, yet `c_str` must give up the last character for
        // the terminator and returns 24.
        EXPECT_EQ(out.ok(), size >= whole.size());
        EXPECT_TRUE(whole.starts_with(out.str())) << size;
        EXPECT_EQ(out.c_str(), whole.substr(0, size ? size - 1 : 0));
    }
}

TEST(Bytes, FieldsRoundTripAndFailureSticks)
{
    std::uint8_t buffer[16];
    xq::byte_writer out{buffer};
    // Holds the place of a length that is known only after the fields are written; it is filled in
    // below through a writer of its own.
    const auto length = out.reserve(2);
    // Two reserved bytes, then 3, 2 and 1 make 8, so `align` adds nothing and the last field ends
    // at 12.
    out.be24(0x010203).le16(0x0504).text("x").align(4).be32(0xfffefdfc);
    xq::byte_writer{length}.be16(12);
    EXPECT_EQ(xq::as_str(out.written()), xq_str("\0\x0c\1\2\3\4\5x\xff\xfe\xfd\xfc", 12));
    // Four bytes are left, too few for the 64-bit field. The single byte would fit but is refused
    // too, because a failure lasts.
    EXPECT_FALSE(out.be64(1).u8(1).ok());
    EXPECT_EQ(out.size(), 12u);

    xq::byte_reader in{out.written()};
    EXPECT_EQ(in.be16(), 12);
    EXPECT_EQ(in.be24(), 0x010203u);
    EXPECT_EQ(in.le16(), 0x0504);
    // Five bytes remain, so this read fails and gives 0. The next one gives 0 as well, although
    // 'x' is there to be read.
    EXPECT_EQ(in.be64(), 0u);
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());
}

TEST(Random, ThreadsShareOneGeneratorButNoSecrets)
{
    std::set<std::int32_t> numbers;
    std::set<std::string> secrets;
    // Each thread is joined before the next starts, so the set needs no lock. Separate generators
    // with equal seeds would repeat the same number.
    for (int i = 0; i < 8; ++i)
        std::thread{[&] { numbers.insert(xq_rand()); }}.join();
    for (int i = 0; i < 8; ++i) {
        // Seeding alike before each string would make them equal if they came from this generator.
        xq_srand(1);
        char digits[21];
        secrets.emplace(xq_random_string_create(digits));
    }

    EXPECT_EQ(numbers.size(), 8u);
    for (const std::int32_t number : numbers)
        EXPECT_EQ(number & ~0x7fff7fff, 0);
    EXPECT_EQ(secrets.size(), 8u);
    EXPECT_EQ(secrets.begin()->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Math, StatisticsHoldLargeDeviations)
{
    xq_math_stat stat;
    xq_math_stat_update(&stat, 1'000'000);
    xq_math_stat_update(&stat, 2'000'000);
    EXPECT_EQ(std::tuple(stat.count, stat.min, stat.max, stat.mean), std::tuple(2, 1'000'000, 2'000'000, 1'500'000));
    // Both values lie 500,000 from the mean, and the square, 2.5 * 10^11, no longer fits into 32
    // bits.
    EXPECT_NEAR(xq_math_stat_get_stddev(&stat), 500'000, 1);

    for (const std::uint64_t root : {1u, 2u, 4u, 1000u, 65535u, UINT32_MAX}) {
        // The product is computed in 64 bits, where even the square of UINT32_MAX fits. One less
        // than a square must round down.
        EXPECT_EQ(xq_isqrt(root * root), root);
        EXPECT_EQ(xq_isqrt(root * root - 1), root - 1);
    }
    // Digits are cut off, not rounded: 123456 gives 123.4K.
    for (const auto &[value, text] : {std::pair{999, "999"}, {1000, "1.0K"}, {123456, "123.4K"}, {1034567, "1.03M"}})
        EXPECT_STREQ(xq::scaled_number(value).c_str(), text);
}

TEST(Time, NormalisesAndDecodes)
{
    // Seconds and milliseconds end up with the same sign: -1 s and 200 ms are -800 ms in all.
    const std::pair<xq_time_val, xq_time_val> cases[] = {
        {{1, 1500}, {2, 500}}, {{1, -200}, {0, 800}}, {{-1, 200}, {0, -800}}, {{0, -2500}, {-2, -500}}};
    for (auto [time, normal] : cases) {
        xq_time_val_normalize(&time);
        EXPECT_EQ(std::pair(time.sec, time.msec), std::pair(normal.sec, normal.msec));
    }

    // The seconds exceed a signed 32-bit number. Months count from 0, so 1 is February, and
    // weekday 1 is Monday.
    const xq_parsed_time after_2038 = xq_time_decode({4107585601, 250});
    EXPECT_EQ(std::tuple(after_2038.year, after_2038.mon, after_2038.day, after_2038.wday), std::tuple(2100, 2, 1, 1));
    EXPECT_EQ(std::tuple(after_2038.hour, after_2038.min, after_2038.sec, after_2038.msec), std::tuple(12, 0, 1, 250));

    // At a frequency of 10^9, multiplying a year of ticks by 1000 before dividing would overflow
    // 64 bits.
    const xq_timestamp year = 365 * 86400 * xq_timestamp_get_freq();
    EXPECT_EQ(xq_timestamp_elapsed_time(0, year), xq_time_val{365 * 24h});
}

TEST(Time, LocalTimeHasTheZonesOffset)
{
    // In a POSIX zone string the sign is reversed, so -5 lies five hours ahead of UTC.
    setenv("TZ", "TEST-5", 1);
    tzset();
    // Rounding absorbs the moment that passes between the two clock readings.
    EXPECT_EQ(std::chrono::round<std::chrono::hours>((xq_time_get_local() - xq_time_get_utc()).duration()), 5h);
}

} // namespace
