/*
 * Checks the option scanner by turning each scan into one line of text. scan() splits a command
 * line into words, calls the scanner until it reports the end, lets describe() render each result
 * from the global variables, and appends the elements left over.
 */
#include <xqlib-util/getopt.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Written through the flag pointer of the "quiet" row; the scanner then returns 0 instead of the
// value 7.
int quiet_flag = 0;

constexpr xq_getopt_option long_options[] = {
    {.name = "log", .value = 'L'},
    {.name = "log-file", .argument = xq_getopt_argument::required, .value = 'F'},
    {.name = "log-level", .argument = xq_getopt_argument::required, .value = 'V'},
    {.name = "color", .argument = xq_getopt_argument::optional, .value = 'C'},
    {.name = "quiet", .flag = &quiet_flag, .value = 7},
};

// Results below a space are not printable and appear as numbers, such as 0 for a flag or 1 for a
// plain argument. Errors add the option at fault when it is known, so "?L" is an error about L and
// "?" alone names none.
std::string describe(int result)
{
    std::string text = result < ' ' ? std::to_string(result) : std::string(1, static_cast<char>(result));
    if ((result == XQ_GETOPT_ERROR || result == XQ_GETOPT_MISSING_ARGUMENT) && xq_optopt != 0)
        text += static_cast<char>(xq_optopt);
    return xq_optarg ? text + '=' + xq_optarg : text;
}

/// Scans from the start, and tells each result, then "|" and the elements that are left.
std::string scan(const std::string &command_line, std::string_view short_options, int *long_index = nullptr)
{
    std::istringstream in{"program " + command_line};
    // argv points into these strings, so the list must not change once the pointers have been
    // taken.
    std::vector<std::string> words{std::istream_iterator<std::string>{in}, {}};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    const int argc = static_cast<int>(argv.size());

    std::string story;
    // The scanner keeps its position in globals, and 0 makes it start afresh rather than go on
    // from the previous command line.
    xq_optind = 0;
    for (int result;
         (result = xq_getopt_long(argc, argv.data(), short_options, long_options, long_index)) != XQ_GETOPT_END;)
        story += describe(result) + ' ';
    story += '|';
    for (int i = xq_optind; i < argc; ++i)
        story += std::string{" "} + argv[i];
    return story;
}

TEST(Getopt, ScansCommandLines)
{
    // "--log-f" is a unique abbreviation, while "--log-" fits two rows and is an error; "--log" is
    // an exact match and wins over the longer names. A required argument takes the next word even
    // if it looks like an option, hence "V=--log".
    const struct {
        const char *short_options;
        const char *command_line;
        const char *story;
    } cases[] = {
        {"", "", "|"},
        {"", "a --log b - --log-file f c", "L F=f | a b - c"},
        {"", "a --log -- --color b", "L | a --color b"},
        {"+", "--log a --color", "L | a --color"},
        {"-", "a --log b", "1=a L 1=b |"},
        {"", "--log-f=x --log-l --log --log- --nothing", "F=x V=--log ? ? |"},
        {"", "--log=1 --log-file= --log-file", "?L F= ?F |"},
        {":", "--log-file", ":F |"},
        {"", "--color red --color=red", "C C=red | red"},
        {"ab:c::", "-aabx -b y -c z -cw -xa -: -b", "a a b=x b=y c c=w ?x a ?: ?b | z"},
        {"+:b:", "-b", ":b |"},
        {"W;", "-W log -Wlog-file=f -W log-level 3 -W other", "L F=f V=3 W=other |"},
    };
    for (const auto &[short_options, command_line, story] : cases)
        EXPECT_EQ(scan(command_line, short_options), story) << command_line;
}

TEST(Getopt, SetsTheFlagAndTellsTheRow)
{
    int row = -1;
    EXPECT_EQ(scan("--q", "", &row), "0 |");
    EXPECT_EQ(quiet_flag, 7);
    EXPECT_EQ(row, 4);
}

} // namespace
