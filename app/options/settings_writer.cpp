/*
 * Writes a configuration as option lines, section by section. The sections go through
 * settings_text, which does the quoting, holds back passwords in the display form and remembers
 * whether a value cannot be read back. Order matters: when the text is read, lines in an account's
 * section also set the library's own policy, ICE and TURN values. The library's lines therefore
 * come after the accounts, and the read_back functions work out what the reader will hold by then,
 * to decide which of those lines are needed.
 */
#include <app/options/settings_writer.hpp>

#include <app/options/config_file.hpp>
#include <xq/file.hpp>

namespace {

/// Writes one option a line.
class settings_text {
public:
    settings_text(xq::text_writer &out, app_settings_form form) : out_{out}, form_{form} {}

    bool reads_back() const { return reads_back_; }
    app_settings_form form() const { return form_; }

    // The blank line that parts two sections is left out while the writer is still empty.
    void heading(xq_str title) { out_ << (out_.empty() ? "" : "\n") << "#\n# " << title << ":\n#\n"; }

    void flag(const char *name, bool set = true)
    {
        if (set)
            out_ << "--" << name << '\n';
    }

    void number(const char *name, std::int64_t value) { out_ << "--" << name << ' ' << value << '\n'; }

    void number_unless(const char *name, std::int64_t value, std::int64_t standard)
    {
        if (value != standard)
            number(name, value);
    }

    /// A default is shown too, as a comment.
    void number_or_default(const char *name, std::int64_t value, std::int64_t standard)
    {
        // With value and standard both 5, quality gives "#using default --quality 5", which the
        // reader skips as a comment.
        out_ << (value == standard ? "#using default " : "");
        number(name, value);
    }

    /// Nothing for an empty value.
    void text(const char *name, xq_str value);

    void texts(const char *name, std::span<const xq_str> values)
    {
        for (const xq_str value : values)
            text(name, value);
    }

    // The display form drops the whole line, so a password that no quoting would bring back does
    // not clear reads_back_ there.
    void secret(const char *name, xq_str value)
    {
        if (form_ == app_settings_form::file)
            text(name, value);
    }

private:
    xq::text_writer &out_;
    app_settings_form form_;
    // Once false it stays false, whatever is written afterwards.
    bool reads_back_ = true;
};

void settings_text::text(const char *name, xq_str value)
{
    // Also guards the looks at value[0] below.
    if (value.empty())
        return;

    const auto has = [value](std::string_view any_of) {
        return value.view().find_first_of(any_of) != std::string_view::npos;
    };
    const bool has_separator = has(APP_WORD_SEPARATORS);
    const bool has_both_quotes = has("\"") && has("'");
    const bool starts_with_quote = value[0] == '"' || value[0] == '\'';
    // A separator calls for quotes in any case. A leading quote does too, unless the value has
    // both kinds and so leaves none free to put around it; then the "=" form below keeps that
    // quote away from the start of the word.
    const bool needs_quotes = has_separator || (starts_with_quote && !has_both_quotes);
    // Double quotes are the usual choice and single ones serve a value that contains a double
    // quote: a "b" is written as 'a "b"'.
    const xq_str quote = !needs_quotes ? "" : has("\"") ? "'" : "\"";
    // The value is written even when this turns false; app_write_settings decides whether that is
    // an error. Both kinds of quote without a separator are still fine: realm "a'b gives
    // --realm="a'b with no quotes around it.
    reads_back_ = reads_back_ && !has("\n") && !(has_separator && has_both_quotes);

    // A word that starts with "#" is a comment even in quotes, so such a value hides behind its option's name.
    if (value[0] == '#' || (starts_with_quote && !needs_quotes))
        out_ << quote << "--" << name << '=' << value << quote << '\n';
    else
        out_ << "--" << name << ' ' << quote << value << quote << '\n';
}

// These two are what the writers below compare with to leave a line out, so a default that changes
// in the structs is followed here by itself.
const xqsua_app_config defaults;
const xqsua_acc_config account_defaults;

int srtp_option_value(const xqsua_session_policy &policy)
{
    // One option number carries two fields. The duplicate flag counts only in the optional mode,
    // so in other modes a difference in it neither causes a line nor makes two policies unequal.
    const bool duplicated = policy.use_srtp == XQMEDIA_SRTP_OPTIONAL && policy.srtp_optional_dup_offer;
    return duplicated ? APP_SRTP_OPTIONAL_DUPLICATED : policy.use_srtp;
}

// The library's policy is measured against the account defaults as well, so both kinds of section
// agree on what may be left out.
const xqsua_session_policy &policy_defaults = account_defaults;

/// A line is left out when its value is the default and, since reading a line of an account's section sets the
/// library's value too, when the reader will hold that value anyway: `read_back` is what it holds at that point.
void write_srtp(settings_text &out, const xqsua_session_policy &policy, const xqsua_session_policy &read_back)
{
    const int use = srtp_option_value(policy);
    // The second test matters for the library's own lines. Say the default is 0 and an account's
    // section has set 2: a library value of 0 must then be written, or the reader would be left
    // with 2.
    if (use != srtp_option_value(policy_defaults) || use != srtp_option_value(read_back))
        out.number("use-srtp", use);
    const int secure = policy.srtp_secure_signaling;
    if (secure != policy_defaults.srtp_secure_signaling || secure != read_back.srtp_secure_signaling)
        out.number("srtp-secure", secure);
}

void write_extensions(settings_text &out, const xqsua_session_policy &policy, const xqsua_session_policy &read_back)
{
    out.flag("use-100rel", policy.require_100rel == XQSUA_100REL_MANDATORY);
    // Written in every case, even for the default, so policy_read_back need not follow it.
    out.number("use-timer", policy.use_timer);
    for (const auto &[name, member] : {std::pair{"timer-min-se", &xqsip_timer_setting::min_se},
                                       std::pair{"timer-se", &xqsip_timer_setting::sess_expires}}) {
        const std::uint32_t value = policy.timer_setting.*member;
        if (value != policy_defaults.timer_setting.*member || value != read_back.timer_setting.*member)
            out.number(name, value);
    }
}

/// The library's policy once the account sections have been read, each line of which set it too.
xqsua_session_policy policy_read_back(const xqsua_app_config &config)
{
    // Repeats the effect of reading the sections in order, so the last account with a line wins:
    // with a default of 0 and accounts of 1, 2 and 0, the result is 2, as the third writes
    // nothing. The conditions must match those under which write_srtp and write_extensions give an
    // account a line.
    xqsua_session_policy read = policy_defaults;
    for (const xqsua_session_policy &account : config.accounts) {
        if (srtp_option_value(account) != srtp_option_value(policy_defaults)) {
            read.use_srtp = account.use_srtp;
            read.srtp_optional_dup_offer = account.srtp_optional_dup_offer;
        }
        if (account.srtp_secure_signaling != policy_defaults.srtp_secure_signaling)
            read.srtp_secure_signaling = account.srtp_secure_signaling;
        for (const auto member : {&xqsip_timer_setting::min_se, &xqsip_timer_setting::sess_expires})
            if (account.timer_setting.*member != policy_defaults.timer_setting.*member)
                read.timer_setting.*member = account.timer_setting.*member;
    }
    return read;
}

void write_credentials(settings_text &out, const xqsua_credentials &credentials)
{
    for (const xqsip_cred_info &credential : credentials) {
        // The address tells the first credential, which needs no separator, from the others, so
        // the loop must go by reference and not by copy.
        out.flag("next-cred", &credential != credentials.begin());
        out.text("realm", credential.realm);
        out.text("username", credential.username);
        out.secret("password", credential.data);
    }
}

void write_nat_traversal(settings_text &out, const xqsua_acc_config &account)
{
    out.flag("disable-stun",
             account.sip_stun_use == XQSUA_STUN_USE_DISABLED || account.media_stun_use == XQSUA_STUN_USE_DISABLED);
    out.flag("use-ice", account.ice.enabled);
    out.flag("ice-regular", !account.ice.options.aggressive);
    out.flag("use-turn", account.turn.enabled);
    // A negative count gets no line in an account's section, whereas zero does.
    if (account.ice.max_host_candidates >= 0)
        out.number("ice-max-hosts", account.ice.max_host_candidates);
    out.flag("ice-no-rtcp", account.ice.no_rtcp);
    out.text("turn-srv", account.turn.server);
    out.flag("turn-tcp", account.turn.connection_type == XQ_TURN_TP_TCP);
    out.text("turn-user", account.turn.credential.static_cred.username);
    out.secret("turn-passwd", account.turn.credential.static_cred.data);
}

void app_write_account_settings(settings_text &out, std::size_t index, const xqsua_acc_config &account)
{
    xq::text_buffer<32> title;
    out.heading((title << "Account " << index).str());
    out.text("id", account.id);
    out.text("registrar", account.reg_uri);
    if (!account.reg_uri.empty())
        out.number("reg-timeout", account.reg_timeout.count());
    out.text("contact", account.force_contact);
    out.text("contact-params", account.contact_params);
    out.text("contact-uri-params", account.contact_uri_params);
    out.number_unless("auto-update-nat", account.allow_contact_rewrite, account_defaults.allow_contact_rewrite);
    // With the defaults as read_back, both halves of each test are the same, and an account's line
    // appears exactly when its value differs from the default. policy_read_back relies on this.
    write_srtp(out, account, policy_defaults);
    out.texts("proxy", account.proxies);
    write_credentials(out, account.credentials);
    out.number_unless("reg-use-proxy", account.reg_use_proxy, account_defaults.reg_use_proxy);
    out.number_unless("rereg-delay", account.reg_retry_interval.count(), account_defaults.reg_retry_interval.count());
    write_extensions(out, account, policy_defaults);
    out.flag("publish", account.publish_enabled);
    out.flag("mwi", account.mwi_enabled);
    write_nat_traversal(out, account);
}

struct nat_traversal {
    xqsua_ice_config ice;
    xqsua_turn_config turn;
};

/// The library's ICE and TURN settings once the account sections have been read, each line of which set them too.
nat_traversal nat_read_back(const xqsua_app_config &config, app_settings_form form)
{
    nat_traversal read;
    for (const xqsua_acc_config &account : config.accounts) {
        // The flags have no opposite that an account's section could write, so one account is
        // enough to switch a setting for good. Counts and texts, in contrast, are replaced by each
        // later account that writes them.
        read.ice.enabled |= account.ice.enabled;
        read.ice.options.aggressive &= account.ice.options.aggressive;
        if (account.ice.max_host_candidates >= 0)
            read.ice.max_host_candidates = account.ice.max_host_candidates;
        read.ice.no_rtcp |= account.ice.no_rtcp;

        read.turn.enabled |= account.turn.enabled;
        if (!account.turn.server.empty())
            read.turn.server = account.turn.server;
        if (account.turn.connection_type == XQ_TURN_TP_TCP)
            read.turn.connection_type = XQ_TURN_TP_TCP;
        const xq_stun_static_cred &credential = account.turn.credential.static_cred;
        if (!credential.username.empty())
            read.turn.credential.static_cred.username = credential.username;
        // The display form writes no passwords, so its reader would get none from the accounts.
        if (!credential.data.empty() && form == app_settings_form::file)
            read.turn.credential.static_cred.data = credential.data;
    }
    return read;
}

/// Only what the account sections have not brought back already: with no account at all, the library's ICE and TURN
/// settings would be lost, and they are what calls without a registrar use.
void write_library_nat_traversal(settings_text &out, const xqsua_app_config &config)
{
    const nat_traversal read = nat_read_back(config, out.form());
    const xqsua_ice_config &ice = config.media_config.ice;
    const xqsua_turn_config &turn = config.media_config.turn;
    const xq_stun_static_cred &credential = turn.credential.static_cred;

    out.flag("use-ice", ice.enabled && !read.ice.enabled);
    out.flag("ice-regular", !ice.options.aggressive && read.ice.options.aggressive);
    out.flag("use-turn", turn.enabled && !read.turn.enabled);
    // Unlike in an account's section, a negative count can be written here: if the library has -1
    // and an account brought back 4, the line is --ice-max-hosts -1.
    if (ice.max_host_candidates != read.ice.max_host_candidates)
        out.number("ice-max-hosts", ice.max_host_candidates);
    out.flag("ice-no-rtcp", ice.no_rtcp && !read.ice.no_rtcp);
    if (turn.server != read.turn.server)
        out.text("turn-srv", turn.server);
    out.flag("turn-tcp", turn.connection_type == XQ_TURN_TP_TCP && read.turn.connection_type != XQ_TURN_TP_TCP);
    if (credential.username != read.turn.credential.static_cred.username)
        out.text("turn-user", credential.username);
    if (credential.data != read.turn.credential.static_cred.data)
        out.secret("turn-passwd", credential.data);
}

// Does a dry run into a scratch buffer and looks whether anything came out. Using the real writer
// keeps this answer in step with the lines that write_media adds later. The form is passed on
// because a differing password counts only where it is written.
bool needs_library_nat_traversal(const xqsua_app_config &config, app_settings_form form)
{
    xq::text_buffer<APP_SETTINGS_SIZE> lines;
    settings_text scratch{lines, form};
    write_library_nat_traversal(scratch, config);
    return !lines.empty();
}

// Compares the values that write_srtp and write_extensions put out. A policy option added to those
// must be added here too, or the library's line for it could change the last account unnoticed.
bool same_policy(const xqsua_session_policy &a, const xqsua_session_policy &b)
{
    return srtp_option_value(a) == srtp_option_value(b) && a.srtp_secure_signaling == b.srtp_secure_signaling &&
           a.require_100rel == b.require_100rel && a.use_timer == b.use_timer && a.timer_setting == b.timer_setting;
}

// Sections are parted by next-account, so the first has none before it. The closing one is left
// out when the library's later lines would not alter the last account: its policy is the same and
// no ICE or TURN line is due.
void write_accounts(settings_text &out, const xqsua_app_config &config)
{
    for (std::size_t i = 0; i < config.accounts.size(); ++i) {
        out.flag("next-account", i > 0);
        app_write_account_settings(out, i, config.accounts[i]);
    }
    // The library's policy, ICE and TURN follow, and when read also go to whichever account is current. One without
    // an id is dropped, so it can take the blow.
    if (!config.accounts.empty())
        out.flag("next-account", !same_policy(config.accounts.back(), config.ua_config) ||
                                     needs_library_nat_traversal(config, out.form()));
}

void write_logging(settings_text &out, const xqsua_logging_config &logging)
{
    out.heading("Logging options");
    out.number("log-level", logging.level);
    out.number("app-log-level", logging.console_level);
    out.text("log-file", logging.log_filename);
    out.flag("log-append", logging.log_file_flags & XQ_O_APPEND);
}

void write_network(settings_text &out, const xqsua_app_config &config)
{
    out.heading("Network settings");
    out.texts("nameserver", config.ua_config.nameservers);
    out.texts("outbound", config.ua_config.outbound_proxies);
    out.flag("set-qos", config.set_qos);
    out.number("local-port", config.sip_transport_config.port);
    out.text("ip-addr", config.sip_transport_config.public_addr);
    out.text("bound-addr", config.sip_transport_config.bound_addr);
    out.flag("no-tcp", config.no_tcp);
    out.flag("no-udp", config.no_udp);
    out.texts("stun-srv", config.ua_config.stun_servers);
}

void write_sources_and_devices(settings_text &out, const xqsua_app_config &config)
{
    out.flag("null-audio", config.null_audio);
    out.flag("auto-play", config.auto_play);
    out.flag("auto-loop", config.auto_loop);
    out.flag("auto-conf", config.auto_conf);
    out.texts("play-file", config.play_files);
    for (const xqmedia_tone_desc &tone : config.play_tones) {
        // Two frequencies, then the times on and off: 400, 0, 1000 and 500 become
        // "400,0,1000,500".
        xq::text_buffer<32> value;
        out.text("play-tone", value.printf("%d,%d,%d,%d", tone.freq1, tone.freq2, tone.on_msec, tone.off_msec).str());
    }
    out.text("rec-file", config.rec_file);
    out.flag("auto-rec", config.auto_rec);
    out.number_unless("capture-dev", config.capture_dev, defaults.capture_dev);
    out.number_unless("playback-dev", config.playback_dev, defaults.playback_dev);
    out.number("snd-auto-close", config.media_config.snd_auto_close_time.count());
    out.flag("no-tones", config.no_tones);
    out.number_unless("jb-max-size", config.media_config.jb_max, defaults.media_config.jb_max);
    out.number_unless("capture-lat", config.capture_lat, defaults.capture_lat);
    out.number_unless("playback-lat", config.playback_lat, defaults.playback_lat);
}

void write_media(settings_text &out, const xqsua_app_config &config)
{
    const xqsua_media_config &media = config.media_config;
    const xqsua_media_config &standard = defaults.media_config;

    out.heading("Media settings");
    out.flag("video", config.video_count > 0);
    // The first stream needs no option, so a count of 3 gives two lines, and 0 or 1 gives none.
    for (unsigned stream = 1; stream < config.audio_count; ++stream)
        out.flag("extra-audio");
    write_srtp(out, config.ua_config, policy_read_back(config));
    write_sources_and_devices(out, config);

    out.number_or_default("clock-rate", media.clock_rate, standard.clock_rate);
    // Zero gets no line. Any other rate is compared with the media clock rate in use, not with a
    // default: 16000 for both gives no line.
    if (media.snd_clock_rate != 0)
        out.number_unless("snd-clock-rate", media.snd_clock_rate, media.clock_rate);
    out.flag("stereo", media.channel_count == 2);
    out.number_or_default("quality", media.quality, standard.quality);

    out.number_unless("vcapture-dev", config.video.capture_device, defaults.video.capture_device);
    out.number_unless("vrender-dev", config.video.render_device, defaults.video.render_device);
    out.texts("play-avi", config.avi_files);
    out.flag("auto-play-avi", config.auto_play_avi);

    out.number_unless("ptime", media.ptime_ms, standard.ptime_ms);
    out.flag("no-vad", media.no_vad);
    out.number_or_default("ec-tail", media.ec_tail_ms, standard.ec_tail_ms);
    out.number_unless("ec-opt", static_cast<int>(media.ec_options), standard.ec_options);
    out.number_or_default("ilbc-mode", media.ilbc_mode, standard.ilbc_mode);
    out.number_unless("tx-drop-pct", media.tx_drop_percent, standard.tx_drop_percent);
    out.number_unless("rx-drop-pct", media.rx_drop_percent, standard.rx_drop_percent);
    out.number("rtp-port", config.media_transport_config.port);
    write_library_nat_traversal(out, config);
    out.texts("dis-codec", config.dis_codecs);
    out.texts("add-codec", config.add_codecs);
}

void write_user_agent(settings_text &out, const xqsua_app_config &config)
{
    out.heading("User agent");
    out.number_unless("auto-answer", config.auto_answer, defaults.auto_answer);
    out.number_unless("accept-redirect", config.redirect_answer, defaults.redirect_answer);
    out.number("max-calls", config.ua_config.max_calls);
    out.number_unless("duration", static_cast<std::int32_t>(config.duration), defaults.duration);
    out.flag("norefersub", config.no_refer_sub);
    // Taken from the SIP library's global settings, not from config, so the same config can give
    // different texts.
    out.flag("use-compact-form", xqsip_cfg().use_compact_form);
    out.flag("no-force-lr", !config.ua_config.force_lr);
}

} // namespace

xq_status app_write_settings(const xqsua_app_config &config, xq::text_writer &out, app_settings_form form)
{
    settings_text text{out, form};
    write_logging(text, config.log_config);
    // Must come before the media settings and the SIP extensions, whose lines assume that the
    // accounts have been read.
    write_accounts(text, config);
    write_network(text, config);
    write_media(text, config);
    write_user_agent(text, config);

    text.heading("Buddies");
    for (const xqsua_buddy_config &buddy : config.buddies)
        text.text("add-buddy", buddy.uri);

    text.heading("SIP extensions");
    write_extensions(text, config.ua_config, policy_read_back(config));

    // A text that fills the writer to the last byte leaves no room for the NUL. This is tested
    // first, so a text that is too long is reported as such even if it also has a value that
    // cannot be read back.
    if (!out.ok() || out.remaining() == 0)
        return XQ_ETOOSMALL;
    return form == app_settings_form::display || text.reads_back() ? XQ_SUCCESS : XQ_EINVAL;
}
