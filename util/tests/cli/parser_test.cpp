#include <tests/support/runtime.hpp>
#include <util/tests/cli/sample_commands.hpp>
#include <xqlib-util/cli/parser.hpp>

namespace {

using namespace xq::test;

/// A front end of one session that keeps the replies.
struct CliParser : testing::Test, xq_cli_front_end {
    CliParser()
    {
        const xq_cli_cfg cfg{.factory = base.factory()};
        EXPECT_OK(xq_cli_create(&cfg, &cli));
        EXPECT_OK(add(sample_commands));
        op = &operations;
        sess.front_end = this;
    }

    ~CliParser() override { xq_cli_destroy(cli); }

    xq_status add(xq_str xml)
    {
        return xq_cli_add_cmd_from_xml(cli, nullptr, xml, reply_with_summary, nullptr, provide_lamps);
    }

    xq_status execute(const std::string &text)
    {
        replies.clear();
        line = text + "\n";
        return xq_cli_sess_exec(&sess, line, base.pool(), &info);
    }

    std::string hint_names() const
    {
        std::string names;
        for (const xq_cli_hint &hint : info.hints)
            names.append(names.empty() ? "" : " ").append(hint.name.view());
        return names;
    }

    static void keep_reply(xq_cli_front_end *self, int, xq_str text)
    {
        static_cast<CliParser *>(self)->replies += text.view();
    }

    static constexpr xq_cli_front_end_op operations{.on_write_log = keep_reply};

    runtime base;
    xq_cli_sess sess;
    std::string line;
    xq_cli_exec_info info;
    std::string replies;
};

TEST_F(CliParser, ExecutesWhatLeavesNoDoubt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"lamp dim all 50", "dim|all|50"},
        {" \tla dim a 50 ", "dim|all|50"},
        {"lamp dimm", "dimmer"},
        {"dd 1 5", "dim|1|5"},
        {"ld 39 5", "dim|39|5"},
        {"lamp l porch", "label|porch"},
        {"lamp l 7 \"front door\"", "label|7|front door"},
        {"lamp s 'a b' {c 'd'} \"\" 4 5 6", "scene|a b|c 'd'||4|5|6"},
    };
    for (const auto &[text, executed] : cases) {
        EXPECT_OK(execute(text)) << text;
        EXPECT_EQ(replies, "(" + std::string{executed} + ")\n");
    }
    EXPECT_OK(execute("  "));
    EXPECT_EQ(replies, "");
}

TEST_F(CliParser, AFaultyLineTellsWhereAndDoesNothing)
{
    const struct {
        const char *text;
        xq_status status;
        int position;
        const char *hints;
    } cases[] = {
        {"fan", XQ_CLI_EINVARG, 0, ""},
        {"lamp off", XQ_CLI_EINVARG, 5, ""},
        {"l", XQ_CLI_EAMBIGUOUS, 0, "ld log lamp"},
        {"d", XQ_CLI_EAMBIGUOUS, 0, "dd dq"},
        {"lamp di", XQ_CLI_EAMBIGUOUS, 5, "dim dimmer"},
        {"dd all  ", XQ_CLI_EMISSINGARG, 7, "percent"},
        {"lamp label", XQ_CLI_EMISSINGARG, 11, "lamp"},
        {"lamp", XQ_CLI_EAMBIGUOUS, 5, "dim ld dd dimmer dq label scene"},
        {"dd", XQ_CLI_EAMBIGUOUS, 3, "all 1 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24"},
        {"dd 3 50", XQ_CLI_EINVARG, 3, ""},
        {"dd '' 50", XQ_CLI_EINVARG, 3, ""},
        {"dd none 50", XQ_CLI_EINVARG, 3, ""},
        {"''", XQ_CLI_EINVARG, 0, ""},
        {"lamp { }", XQ_CLI_EINVARG, 5, ""},
        {"dd 1 'open", XQ_CLI_EINVARG, 5, nullptr},
        {"dq now", XQ_CLI_ETOOMANYARGS, 3, ""},
        {"lamp s 1 2 3 4 5 6 7", XQ_CLI_ETOOMANYARGS, 19, nullptr},
        {"log x", XQ_CLI_EINVARG, 4, ""},
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(expected.text);
        EXPECT_EQ(execute(expected.text), expected.status);
        EXPECT_EQ(info.error_position, expected.position);
        EXPECT_EQ(hint_names(), expected.hints ? expected.hints : hint_names());
        EXPECT_EQ(replies, "");
    }
}

TEST_F(CliParser, CompletesAWordOrListsWhatMayFollow)
{
    const struct {
        const char *text;
        xq_status status;
        const char *hints;
        const char *line_afterwards;
    } cases[] = {
        {"?", XQ_CLI_EAMBIGUOUS, "log exit lamp", " "},
        {"lamp   \t", XQ_CLI_EAMBIGUOUS, "dim ld dd dimmer dq label scene", "lamp "},
        {"lamp sc\t", XQ_SUCCESS, "scene", "lamp sc"},
        {"dd 3?", XQ_CLI_EAMBIGUOUS, "30 31 32 33 34 35 36 37 38 39", "dd 3"},
        {"dd 1\t", XQ_CLI_EAMBIGUOUS, "1 10 11 12 13 14 15 16 17 18 19", "dd 1"},
        {"dd 1 ?", XQ_CLI_EMISSINGARG, "percent", "dd 1 "},
        {"lamp label porch ?", XQ_CLI_EAMBIGUOUS, "text", "lamp label porch "},
        {"dq ?", XQ_SUCCESS, "", "dq "},
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(expected.text);
        xq_cli_cmd_val value;
        line = expected.text;
        EXPECT_EQ(xq_cli_sess_parse(&sess, line, &value, base.pool(), &info), expected.status);
        EXPECT_EQ(hint_names(), expected.hints);
        EXPECT_EQ(line, expected.line_afterwards);
    }
}

TEST_F(CliParser, ARefusedDescriptionLeavesNoTrace)
{
    const std::string fan = "<CMD name='fan' id='20' sc='f'><CMD name='on' id='21' sc='fo'/>";
    const std::pair<std::string, xq_status> cases[] = {
        {fan, XQ_CLI_EBADXML},
        {"<ARG name='fan' id='20'/>", XQ_EINVAL},
        {"<CMD name='lamp' id='20'/>", XQ_CLI_EBADNAME},
        {fan + "<CMD id='22'/></CMD>", XQ_CLI_EBADNAME},
        {fan + "<CMD name='on' id='22'/></CMD>", XQ_CLI_EBADNAME},
        {fan + "<CMD name='off' id='22' sc='dd'/></CMD>", XQ_CLI_EBADNAME},
        {fan + "<CMD name='off'/></CMD>", XQ_CLI_EBADID},
        {fan + "<CMD name='off' id='11'/></CMD>", XQ_CLI_EBADID},
        {fan + "<CMD name='off' id='20'/></CMD>", XQ_CLI_EBADID},
        {fan + "<CMD name='off' id='22' sc='1,2,,3,4,5'/></CMD>", XQ_CLI_ETOOMANYARGS},
        {fan + "<ARG/><ARG/><ARG/><ARG/><ARG/><ARG/><ARG/><ARG/><ARG/></CMD>", XQ_CLI_ETOOMANYARGS},
    };
    for (const auto &[xml, status] : cases) {
        EXPECT_EQ(add(xml), status) << xml;
        EXPECT_EQ(execute("fo"), XQ_CLI_EINVARG) << xml;
    }
    ASSERT_OK(add(fan + "</CMD>"));
    EXPECT_OK(execute("fo"));
    EXPECT_OK(execute("dd 1 1"));
}

TEST_F(CliParser, NothingRunsAfterQuitting)
{
    xq_cli_quit(cli, &sess, true);
    xq_cli_quit(cli, &sess, false);
    EXPECT_TRUE(xq_cli_is_restarting(cli));
    EXPECT_EQ(execute("dq"), XQ_EINVALIDOP);
    EXPECT_EQ(replies, "");
}

} // namespace
