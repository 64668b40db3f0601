/*
 * Feeds command lines and settings files to the app's option parser and checks the status, the log
 * and the configuration that results. The fixture turns a list of words into an argv, hands it to
 * app_load_config and then reads the global app_config(), which is torn down before the next load
 * and when the test ends. Saving is tested as a round trip: settings() writes the configuration as
 * text, load_file() reads that text back, and a second writing must give the same text. Where the
 * exit status or an endless file matters, the real executable is run instead.
 */
#include <app/options/settings_writer.hpp>
#include <app/phone/setup.hpp>
#include <app/tests/support/phone.hpp>
#include <tests/support/log_capture.hpp>
#include <tests/support/runtime.hpp>

namespace {

using namespace xq::test;

class Options : public testing::Test {
protected:
    ~Options() override { unload(); }

    xq_status load(const words &options)
    {
        // Several tests load more than once, so what the last load left behind goes before the new
        // one starts.
        unload();
        // The strings are kept in a member because argv holds pointers into them: they stay valid
        // until the next load, while argv itself ends with this call.
        arguments_ = words{"xqsua"} + options;
        std::vector<char *> argv;
        for (std::string &argument : arguments_)
            argv.push_back(argument.data());
        return app_load_config(argv);
    }

    xq_status load_file(const std::string &content, const words &more = {})
    {
        // The extra words stand after --config-file, so a test can give an option in the file and
        // again on the command line.
        return load(words{"--config-file", directory_.write("settings", content)} + more);
    }

    // When writing fails this gives the status as text instead, so a failed comparison shows the
    // reason and a test can expect a certain error.
    static std::string settings(app_settings_form form = app_settings_form::file)
    {
        xq::text_buffer<APP_SETTINGS_SIZE> text;
        const xq_status status = app_write_settings(app_config(), text, form);
        return status == XQ_SUCCESS ? text.c_str() : xq::status_text{status}.c_str();
    }

    // Refers to the global itself, so after another load it shows the new values.
    const xqsua_app_config &config = app_config();
    log_capture log{1};

private:
    static void unload()
    {
        // The exchange leaves null behind, so two unloads in a row do not release the same pool
        // twice.
        xq_pool_release(std::exchange(app_config().pool, nullptr));
        xqsua_destroy2(XQSUA_DESTROY_NO_NETWORK);
    }

    temp_dir directory_;
    words arguments_;
};

// Recurses once per repetition, so the count must not be negative. Two words repeated 511 times
// give 1022 words.
words repeated(const words &option, int count)
{
    return count == 0 ? words{} : option + repeated(option, count - 1);
}

TEST_F(Options, ABadOneGetsItsStatusAndMessage)
{
    // The messages need only be part of the log. Two numbers would look valid if they were cut to
    // fewer bits: 4294972356 is 2^32 + 5060, and 65559 is 2^16 + 23. The "%s" in the URL must
    // appear in the log as it stands, not be taken as a format. A first account exists without
    // being asked for, so 512 times --next-account asks for a 513th.
    const std::tuple<words, xq_status, const char *> cases[] = {
        {{"--nonsense"}, -1, "Argument \"--nonsense\" is not valid. Use --help to see help"},
        {{"--no-presence"}, -1, "Argument \"--no-presence\" is not valid"},
        {{"--id"}, -1, "Argument \"--id\" is not valid"},
        {{"--registrar", "tel:+1%s"}, XQ_EINVAL, "Error: invalid SIP URL 'tel:+1%s' in registrar argument"},
        {{"--timer-se=89"}, XQ_EINVAL, "Error: invalid value for --timer-se"},
        {{"--local-port=4294972356"}, XQ_EINVAL, "Error: expecting integer value for --local-port"},
        {{"--use-srtp=+1"}, -1, "Invalid value for --use-srtp option"},
        {{"--quality=-1"}, -1, "Error: invalid --quality (expecting 0-10"},
        {{"--thread-cnt=-1"}, -1, "Error: invalid --thread-cnt option"},
        {{"--accept-redirect=-1"}, XQ_EINVAL, "Error: accept-redirect value '-1' "},
        {{"--cli-telnet-port=65559"}, -1, "is not valid"},
        {{"--play-tone=440,0,70000,0"}, -1, ""},
        {{"--max-calls=33"}, -1, "(XQSUA_MAX_CALLS=32)"},
        {{"--no-tcp", "--no-udp"}, XQ_EINVAL, "Error: cannot disable both TCP and UDP"},
        {repeated({"--nameserver=a"}, 5), XQ_ETOOMANY, "Error: too many nameservers"},
        {repeated({"--proxy=sip:a"}, 9), -1, "too often"},
        {repeated({"--next-cred"}, 8), -1, "too many credentials"},
        {repeated({"--next-account"}, 512), -1, "too many accounts"},
        {{"--id=sip:a", "--use-ims", "--realm=*", "--username=a@b"}, XQ_EINVAL, "cannot use '*' as realm with IMS"},
        {{"no url"}, -1, "Invalid SIP URI no url"},
        {{"sip:a", "sip:b"}, XQ_EINVAL, "Error: unknown options sip:b"},
        {{"--config-file=/missing"}, -1, "Unable to open config file /missing"},
    };
    for (const auto &[options, status, message] : cases) {
        // Otherwise the message of an earlier case could satisfy a later one.
        log.clear();
        EXPECT_EQ(load(options), status) << options[0];
        // An empty message, as with --play-tone, leaves the status as the only check.
        EXPECT_TRUE(!*message || log.contains(message)) << options[0] << ": " << log.text();
    }
}

TEST_F(Options, AccountsAndCredentialsFollowOneAnother)
{
    // Options go to the account being filled until --next-account starts another. The third one
    // has a user name but no id and must be dropped, which leaves two. The --use-srtp=3 of the
    // second must not change the first.
    ASSERT_OK(load({"--id=sip:a", "--username=one", "--next-cred", "--username=two", "--use-ice", "sip:callee",
                    "--next-account", "--id=sip:b", "--use-srtp=3", "--next-account", "--username=nobody"}));
    ASSERT_EQ(config.accounts.size(), 2u);
    EXPECT_EQ(config.accounts[0].credentials[1].username, "two");
    EXPECT_EQ(config.accounts[0].ice_config_use, XQSUA_CONFIG_USE_CUSTOM);
    EXPECT_EQ(config.accounts[0].use_srtp, XQMEDIA_SRTP_DISABLED);
    EXPECT_EQ(config.accounts[1].use_srtp, XQMEDIA_SRTP_OPTIONAL);
    EXPECT_EQ(config.buddies.at(0).uri, "sip:callee");

    // 511 finished accounts and the last one make 512, the most that are accepted. A bare tel: URL
    // becomes the one to call and adds no buddy.
    ASSERT_OK(load(repeated({"--id=sip:a", "--next-account"}, 511) + words{"--id=sip:last", "tel:+15551234"}));
    EXPECT_EQ(config.accounts.size(), 512u);
    EXPECT_EQ(config.url_to_call, "tel:+15551234");
    EXPECT_TRUE(config.buddies.empty());
}

TEST_F(Options, AFileIsReadInWholeLinesAndTheCommandLineWins)
{
    const std::string long_password(300, 'p');
    // A wrong --nonsense stands behind a "#" twice, once after 300 blanks and once after a quoted
    // word that begins with "#"; the load succeeds only if both are skipped. The open quote before
    // "u v" ends with its line, and the carriage return must not become part of the name.
    ASSERT_OK(load_file("--id '\"A B\" <sip:a@b>' \"\" # " + std::string(300, ' ') + "--nonsense\r\n" +
                            "--username \"u v\r\n--password " + long_password + " \"#quoted\" --nonsense\n--ptime 30",
                        {"--ptime=40"}));
    EXPECT_EQ(config.accounts.at(0).id, "\"A B\" <sip:a@b>");
    EXPECT_EQ(config.accounts[0].credentials[0].username, "u v");
    EXPECT_EQ(config.accounts[0].credentials[0].data, long_password);
    EXPECT_EQ(config.media_config.ptime_ms, 40u);

    std::string flags;
    // With the program's name, --config-file and the path, 125 flags make 128 arguments. One flag
    // more is refused.
    for (int i = 0; i < 125; ++i)
        flags += "--no-vad\n";
    EXPECT_OK(load_file(flags));
    EXPECT_EQ(load_file(flags + "--no-vad"), -1);
    EXPECT_TRUE(log.contains("Too many arguments specified in cmd line/config file"));
}

TEST(ConfigFile, OneWithoutAnEndIsRefusedAndAnOpenQuoteIsWarnedOf)
{
    const temp_dir files;
    std::string flags;
    // Ends at 500,000 lines of 20 characters, a million options. This is far over 64 KiB too, but
    // the number of arguments is what must be reported.
    while (flags.size() < 10'000'000)
        flags += "--no-vad --no-tones\n";
    const std::string many = files.write("many", flags);
    const std::string open_quote = files.write("open", "--no-vad\n--username \"u v --no-tones\n--help\n");

    const std::tuple<std::string, int, std::string> cases[] = {
        {"/dev/zero", 1, "Config file /dev/zero is larger than 64 KiB"},
        {many, 1, "Too many arguments specified in cmd line/config file " + many},
        // The quote runs to the end of its line, and the file is read on.
        {open_quote, 0, "Warning: quote not closed in config file " + open_quote + ", line 2"},
    };
    for (const auto &[file, status, message] : cases) {
        const run_result result = run({phone_executable(), "--null-audio", "--config-file", file});
        EXPECT_EQ(result.status, status) << file;
        EXPECT_NE(result.output.find(message), std::string::npos) << result.output.substr(0, 2000);
    }
    // The usage text proves that --help, on the line after the open quote, took effect.
    EXPECT_NE(run({phone_executable(), "--config-file", open_quote}).output.find("Usage:"), std::string::npos);
}

TEST_F(Options, SavedSettingsReadBackTheSame)
{
    // Mixes two credentials, two accounts, a negative number, and values with blanks and quotes,
    // which need quoting in the file.
    ASSERT_OK(load({"--id=sip:a@b",        "--registrar=sip:b",    "--realm=*",
                    "--username=a",        "--password=x",         "--next-cred",
                    "--username=second",   "--use-turn",           "--turn-srv=t:1",
                    "--turn-user=u",       "--turn-passwd=secret", "--use-srtp=2",
                    "--use-timer=0",       "--rereg-delay=7",      "--next-account",
                    "--id=sip:c@d",        "--snd-auto-close=-1",  "--play-tone=1,2,3,4",
                    "--clock-rate=8000",   "--extra-audio",        "--add-buddy=\"E F\" <sip:e@f>",
                    "--play-file=a b.wav", "--duration=5"}));
    const std::string saved = settings();
    // The password "x" is too short to search for, so its option's name is looked up instead; the
    // TURN password is searched for by value.
    EXPECT_EQ(settings(app_settings_form::display).find("--password"), std::string::npos);
    EXPECT_EQ(settings(app_settings_form::display).find("secret"), std::string::npos);

    ASSERT_OK(load_file(saved));
    // Equal texts alone would miss a setting that is never written, so some fields are checked
    // directly below.
    EXPECT_EQ(settings(), saved);
    ASSERT_EQ(config.accounts.size(), 2u);
    EXPECT_EQ(config.accounts[0].use_timer, XQSUA_SIP_TIMER_INACTIVE);
    EXPECT_EQ(config.accounts[1].use_srtp, XQMEDIA_SRTP_DISABLED);
    EXPECT_EQ(config.ua_config.use_srtp, XQMEDIA_SRTP_MANDATORY);
    EXPECT_EQ(config.media_config.snd_auto_close_time.count(), -1);

    // An account's lines set the library's values too, which the library's own lines must then put back.
    ASSERT_OK(
        load({"--id=sip:a", "--use-srtp=2", "--srtp-secure=0", "--timer-se=100", "--timer-min-se=95", "--next-account",
              "--id=sip:b", "--use-srtp=0", "--srtp-secure=1", "--timer-se=1800", "--timer-min-se=90"}));
    // The second account's options come last and so decide the library's values: SRTP is disabled
    // there, while the first account keeps its mandatory SRTP.
    const std::string second = settings();
    ASSERT_OK(load_file(second));
    EXPECT_EQ(settings(), second);
    EXPECT_EQ(config.ua_config.use_srtp, XQMEDIA_SRTP_DISABLED);
    EXPECT_EQ(config.ua_config.srtp_secure_signaling, XQSUA_SECURE_TRANSPORT);
    EXPECT_EQ(config.ua_config.timer_setting.sess_expires, 1800u);
    EXPECT_EQ(config.accounts.at(0).use_srtp, XQMEDIA_SRTP_MANDATORY);

    // ICE and TURN without an account are what calls without a registrar use, and must not reach an account either.
    for (const words &accounts : {words{}, words{"--id=sip:a", "--next-account"}}) {
        // In the second round the options follow --next-account, so they must not count as those
        // of "sip:a".
        ASSERT_OK(load(accounts + words{"--use-ice", "--ice-regular", "--ice-max-hosts=2", "--use-turn",
                                        "--turn-srv=t:1", "--turn-tcp", "--turn-user=u", "--turn-passwd=p"}));
        const std::string third = settings();
        ASSERT_OK(load_file(third));
        EXPECT_EQ(settings(), third);
        EXPECT_TRUE(config.media_config.ice.enabled);
        EXPECT_FALSE(config.media_config.ice.options.aggressive);
        EXPECT_EQ(config.media_config.ice.max_host_candidates, 2);
        EXPECT_TRUE(config.media_config.turn.enabled);
        EXPECT_EQ(config.media_config.turn.connection_type, XQ_TURN_TP_TCP);
        EXPECT_EQ(config.media_config.turn.credential.static_cred.data, "p");
        for (const xqsua_acc_config &account : config.accounts)
            EXPECT_FALSE(account.ice.enabled || account.turn.enabled);
    }
}

TEST_F(Options, AnAwkwardValueReadsBackOrIsNotSaved)
{
    // Covers blanks, a leading "#", quotes of either kind, something that looks like an option,
    // and a tab and carriage return at the ends.
    for (const std::string password : {"a b", "#a", "#a b", "\"a", "'a b", "'a\"b", "a'\"b", "--a", "\ta\r"}) {
        ASSERT_OK(load({"--id=sip:a", "--username=u", "--password", password}));
        ASSERT_OK(load_file(settings())) << password;
        EXPECT_EQ(config.accounts.at(0).credentials[0].data, password);
    }
    // The first has a blank and both kinds of quote, so neither kind can enclose it; the second
    // would break its line in two. Saving must fail rather than write something that reads back
    // differently.
    for (const std::string password : {"a' \"b", "a\nb"}) {
        ASSERT_OK(load({"--id=sip:a", "--username=u", "--password", password}));
        EXPECT_EQ(settings(), xq::status_text{XQ_EINVAL}.c_str());
    }
    // A name of 2000 characters must overflow the text buffer and be reported, not cut short.
    ASSERT_OK(load({"--rec-file", std::string(2000, 'x')}));
    EXPECT_EQ(settings(), xq::status_text{XQ_ETOOSMALL}.c_str());
}

} // namespace
