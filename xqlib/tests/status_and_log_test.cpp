/*
 * Pins down the exact texts and limits of status codes, logging, library start and exit, and
 * exception ids. The log tests change settings that apply to the whole process, such as the
 * decoration and the writer, and read back what a `log_capture` collected.
 */
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>
#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xq/sys_info.hpp>

#include <thread>

namespace {

using namespace xq::test;

xq_str example_strerror(xq_status status, std::span<char> buffer)
{
    static constexpr xq_status EXAMPLE_EODD = 170001;
    static constexpr xq_error_text table[] = {XQ_ERROR_ROW(EXAMPLE_EODD, "Odd")};
    // Codes missing from the table fall back to the format, which receives the full status number.
    return xq::describe_error(table, "Unknown example error %d", status, buffer);
}

TEST(Status, EverySpaceHasItsTexts)
{
    runtime started;
    ASSERT_OK(xq_strerror_register(170000, 50000, example_strerror));

    // The cases sit on the borders of the number ranges. The registered one covers 170000 to
    // 219999, so 169999 still counts as a system error, 169999 - 120000 = 49999, and 220000
    // belongs to nobody.
    const std::pair<xq_status, const char *> cases[] = {
        {0, "Success"},
        {-1, "Unknown error -1"},
        {69999, "Unknown error 69999"},
        {XQ_EINVAL, "Invalid value or argument (XQ_EINVAL)"},
        {70025, "Unknown xqlib error 70025"},
        {XQ_OS_ECONNRESET, "Connection reset by peer"},
        {169999, "System error code 49999"},
        {170001, "Odd (EXAMPLE_EODD)"},
        {170002, "Unknown example error 170002"},
        {220000, "Unknown error 220000"},
    };
    for (const auto &[status, text] : cases)
        EXPECT_STREQ(xq::status_text{status}.c_str(), text);

    // Ten characters hold nine of the text and the terminator.
    char small[10];
    EXPECT_EQ(xq_strerror(XQ_EINVAL, small), "Invalid v");
    EXPECT_EQ(xq_strerror(69999, small), "Unknown e");
}

TEST(Status, SpacesMayRepeatButNotOverlap)
{
    runtime started;
    // Ten ranges fill the table.
    for (int i = 0; i < 10; ++i)
        EXPECT_OK(xq_strerror_register(200000 + i * 100, 10, example_strerror));

    // An exact repeat is accepted even with the table full. The next two overlap the range 200000
    // to 200009 from inside and from below, and 100000 falls into the library's own numbers.
    EXPECT_OK(xq_strerror_register(200000, 10, example_strerror));
    EXPECT_EQ(xq_strerror_register(200005, 10, example_strerror), XQ_EEXISTS);
    EXPECT_EQ(xq_strerror_register(199990, 50, example_strerror), XQ_EEXISTS);
    EXPECT_EQ(xq_strerror_register(100000, 10, example_strerror), XQ_EEXISTS);
    // Overlaps nothing, so here the full table is the reason. The null function after it is
    // refused before the table is looked at.
    EXPECT_EQ(xq_strerror_register(300000, 10, example_strerror), XQ_ETOOMANY);
    EXPECT_EQ(xq_strerror_register(300000, 10, nullptr), XQ_EINVAL);
}

class Log : public testing::Test {
protected:
    ~Log() override { xq_log_set_decor(XQ_LOG_DEFAULT_DECOR); }

    runtime started;
    // Level 4 lets the messages of level 3 through and stops those of level 5.
    log_capture log{4};
};

TEST_F(Log, LaysALineOutByItsDecoration)
{
    const std::pair<unsigned, const char *> cases[] = {
        {0, "text"},
        {XQ_LOG_HAS_NEWLINE, "text\n"},
        {XQ_LOG_HAS_LEVEL_TEXT | XQ_LOG_HAS_CR | XQ_LOG_HAS_NEWLINE, " INFO: text\r\n"},
        {XQ_LOG_HAS_SENDER | XQ_LOG_HAS_SPACE | XQ_LOG_HAS_INDENT, "a_sender_of_tw  ..text"},
    };
    // Two live indents produce the two dots in the last case, where the sender is also cut to 14
    // characters.
    const xq::log_indent first, second;
    for (const auto &[decor, line] : cases) {
        log.clear();
        xq_log_set_decor(decor);
        XQ_LOG(3, "a_sender_of_twenty_c", "text");
        EXPECT_EQ(log.text(), line);
    }
}

TEST_F(Log, MarksAChangeOfThreadInTheDefaultLayout)
{
    std::thread{[] { XQ_LOG(3, "other", "first"); }}.join();
    // This line takes the mark for the change of thread, so that "third" is laid out without one.
    XQ_LOG(3, "sip_endpoint", "second");
    log.clear();
    XQ_LOG(3, "sip_endpoint", "third");
    // Skips the 12 characters of the time, which differ from run to run.
    EXPECT_EQ(log.text().substr(sizeof "12:34:56.789" - 1), "   sip_endpoint  third\n");

    std::thread{[] { XQ_LOG(3, "other", "fourth"); }}.join();
    // The mark takes the place of the second space before the text, so columns stay aligned.
    EXPECT_TRUE(log.contains("other !fourth"));
}

TEST_F(Log, ADisabledLevelEvaluatesNothing)
{
    int evaluated = 0;
    XQ_LOG(5, "test", "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Log, ReplacesWhatDoesNotFit)
{
    xq_log_set_decor(XQ_LOG_HAS_NEWLINE);
    // The longest message that is still accepted; its last character gives way to the newline.
    XQ_LOG(3, "test", "%s", std::string(XQ_LOG_MAX_SIZE - 1, 'x').c_str());
    EXPECT_EQ(log.text(), std::string(XQ_LOG_MAX_SIZE - 2, 'x') + "\n");

    log.clear();
    XQ_LOG(3, "test", "%s", std::string(XQ_LOG_MAX_SIZE, 'x').c_str());
    // When title and status text don't fit together, the title is replaced by "Error" and the
    // status text is kept.
    XQ_PERROR(3, "test", XQ_EEOF, "%s", std::string(150, 'x').c_str());
    EXPECT_EQ(log.text(), "<logging error: msg too long>\nError: End of file (XQ_EEOF)\n");
}

TEST_F(Log, DropsWhatItsWriterLogs)
{
    xq_log_set_writer([](int level, xq_str line) {
        // Were this call not dropped, the writer would call itself without end.
        XQ_LOG(1, "writer", "inner");
        log_capture::write(level, line);
    });
    XQ_LOG(3, "test", "outer");
    EXPECT_TRUE(log.contains("outer"));
    EXPECT_FALSE(log.contains("inner"));
}

TEST_F(Log, DumpsTheTrueConfiguration)
{
    xq_config_dump();
    EXPECT_TRUE(log.contains(" XQ_OS_NAME                : Linux\n"));
    EXPECT_TRUE(log.contains(" XQ_EXCEPTION_USE_WIN32_SEH: 0\n"));
    EXPECT_TRUE(xq_sys_info_get()->info.view().starts_with("Linux-"));
}

TEST(Runtime, TheLastShutdownRunsTheExitFunctionsInReverse)
{
    static std::string order;
    order.clear();
    xq_log_set_level(log_level());
    // Initialised by hand and twice, because the number of shutdowns due has to be known exactly.
    ASSERT_OK(xq_init());
    ASSERT_OK(xq_init());
    EXPECT_OK(xq_atexit([] { order += 'a'; }));
    // With the 'a' before it, this makes 32 functions, which is the limit.
    for (int i = 1; i < 32; ++i)
        EXPECT_OK(xq_atexit([] { order += 'b'; }));
    EXPECT_EQ(xq_atexit([] {}), XQ_ETOOMANY);

    xq_shutdown();
    // One initialisation is still open, so nothing has run yet. The next shutdown runs the
    // functions, last registered first, and the one after that must not run them again.
    EXPECT_EQ(order, "");
    xq_shutdown();
    xq_shutdown();
    EXPECT_EQ(order, std::string(31, 'b') + 'a');
}

TEST(Exception, IdsAreLimitedAndNamed)
{
    runtime started;
    int id = 0;
    while (xq_exception_id_alloc("example", &id) == XQ_SUCCESS) {
    }
    // The failing call leaves `id` at the last number it was given.
    EXPECT_EQ(id, 15);
    EXPECT_STREQ(xq_exception_id_name(id), "example");
    EXPECT_OK(xq_exception_id_free(id));
    EXPECT_STREQ(xq_exception_id_name(id), "exception 15");
    EXPECT_STREQ(xq_exception_id_name(0), "<Invalid ID>");
}

TEST(Exception, AnUncaughtOneIsLoggedAndFatal)
{
    runtime started;
    const auto throw_uncaught = [] {
        // A death test matches what the child process writes to stderr, so log lines are sent
        // there.
        xq_log_set_writer([](int, xq_str line) { std::fputs(line.ptr, stderr); });
        std::thread{[] { xq_exception_throw(xq_no_memory_exception_id()); }}.join();
    };
    EXPECT_DEATH(throw_uncaught(), "!!!FATAL: unhandled exception XQLIB/No memory!");
}

} // namespace
