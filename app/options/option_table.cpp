#include <app/options/option_table.hpp>

#include <xq/file.hpp>
#include <xq/random.hpp>
#include <xq/runtime.hpp>
#include <xqmedia/endpoint/local_sdp.hpp>

#include <cstdio>

namespace app {
namespace {

using context = option_context;
using std::chrono::seconds;

constexpr std::uint32_t max_log_level = 6;
constexpr std::uint32_t min_clock_rate = 8000;
constexpr std::uint32_t max_clock_rate = 192000;

template <bool xqsua_app_config::*Flag>
void set_flag(context &c)
{
    c.config.*Flag = true;
}

template <xqsua_app_config::name_list xqsua_app_config::*List>
void add_name(context &c)
{
    c.append(c.config.*List, c.value);
}

/// Ends the parse like a failure, without being one.
template <void (*Answer)()>
void answer_inquiry(context &c)
{
    Answer();
    c.config.inquiry_answered = true;
    c.status = XQ_EINVAL;
}

void refuse(context &c)
{
    c.refuse();
}

void set_log_level(context &c)
{
    c.config.log_config.level =
        static_cast<int>(c.unsigned_in(0, max_log_level, "Error: expecting integer value 0-6 for --log-level"));
    if (c.status == XQ_SUCCESS)
        xq_log_set_level(c.config.log_config.level);
}

void use_dark_colors(context &)
{
    xq_log_set_color(1, XQ_COLOR_RED);
    xq_log_set_color(2, XQ_COLOR_RED | XQ_COLOR_GREEN);
    xq_log_set_color(3, XQ_COLOR_BLUE | XQ_COLOR_GREEN);
    for (const int level : {4, 5, XQ_LOG_DEFAULT_COLOR_LEVEL})
        xq_log_set_color(level, 0);
}

void discard_stderr(context &c)
{
    if (!std::freopen("/dev/null", "w", stderr))
        c.refuse();
}

void set_username(context &c)
{
    c.credential.username = c.value;
    c.credential.scheme = "Digest";
}

void set_srtp_use(context &c)
{
    const int use = c.level_up_to(APP_SRTP_OPTIONAL_DUPLICATED, "Invalid value for --use-srtp option");
    for (xqsua_session_policy *policy : c.policies()) {
        policy->srtp_optional_dup_offer = use == APP_SRTP_OPTIONAL_DUPLICATED;
        policy->use_srtp = policy->srtp_optional_dup_offer ? XQMEDIA_SRTP_OPTIONAL : static_cast<xqmedia_srtp_use>(use);
    }
}

/// Sets one member of each of the records.
template <class Record, class Member, class Value>
void set_each(std::array<Record *, 2> records, Member Record::*member, Value value)
{
    for (Record *record : records)
        record->*member = static_cast<Member>(value);
}

void set_timer_value(context &c, std::uint32_t xqsip_timer_setting::*member, const char *message)
{
    const std::uint32_t value = c.unsigned_in(XQSIP_TIMER_ABSOLUTE_MIN_SE, UINT32_MAX, message);
    for (xqsua_session_policy *policy : c.policies())
        policy->timer_setting.*member = value;
}

void set_contact_rewrite(context &c)
{
    const std::uint32_t value = c.as_unsigned();
    c.account.allow_contact_rewrite = value <= XQSUA_CONTACT_REWRITE_ALWAYS ? static_cast<xqsua_contact_rewrite>(value)
                                                                            : XQSUA_CONTACT_REWRITE_PUBLIC;
}

void set_qos(context &c)
{
    // Class selector 3, which networks commonly give to call signalling.
    constexpr std::uint8_t signalling_dscp = 24;
    c.config.set_qos = true;
    c.config.sip_transport_config.qos_params = {.flags = XQ_QOS_PARAM_HAS_DSCP, .dscp = signalling_dscp};
    c.config.media_transport_config.qos_type = XQ_QOS_TYPE_VOICE;
}

template <bool xqsua_app_config::*Flag>
void disable_transport(context &c)
{
    c.config.*Flag = true;
    if (c.config.no_tcp && c.config.no_udp)
        c.fail(XQ_EINVAL, "Error: cannot disable both TCP and UDP");
}

void add_stun_server(context &c)
{
    c.config.ua_config.stun_host = c.value;
    c.append(c.config.ua_config.stun_servers, c.value, XQ_ETOOMANY, "Error: too many STUN servers");
}

/// Takes a number from 0 to 32767 and the comma behind it.
bool take_tone_field(xq_str &text, std::int16_t &field)
{
    const xq_str digits = xq_str_ltrim(text);
    const std::uint32_t number = xq_str_to_ulong_base(digits, &text, 10);
    field = static_cast<std::int16_t>(number);
    const bool valid = text.size() < digits.size() && number <= INT16_MAX && (text.empty() || text[0] == ',');
    text = text.substr(1);
    return valid;
}

void add_tone(context &c)
{
    xqmedia_tone_desc tone;
    xq_str rest = c.value;
    for (std::int16_t *field : {&tone.freq1, &tone.freq2, &tone.on_msec, &tone.off_msec}) {
        if (!take_tone_field(rest, *field)) {
            std::puts("Expecting f1,f2,on,off in --play-tone");
            c.status = APP_EOPTION;
            return;
        }
    }
    c.append(c.config.play_tones, tone);
}

void set_ilbc_mode(context &c)
{
    c.config.media_config.ilbc_mode = c.as_signed();
    if (c.as_signed() != 20 && c.as_signed() != 30)
        c.fail(APP_EOPTION, "Error: invalid --ilbc-mode (expecting 20 or 30");
}

void set_rtp_port(context &c)
{
    constexpr int random_ports = 61471;
    const int port = c.signed_in(0, UINT16_MAX, "Error: rtp-port argument value (expecting 1-65535");
    c.config.media_transport_config.port =
        static_cast<std::uint16_t>(port ? port : APP_DEFAULT_RTP_PORT + (xq_rand() % random_ports & ~1));
}

void use_regular_nomination(context &c)
{
    for (xqsua_ice_config *ice : c.ice_configs())
        ice->options.aggressive = false;
}

void set_turn_user(context &c)
{
    for (xqsua_turn_config *turn : c.turn_configs()) {
        turn->credential.static_cred.realm = "*";
        turn->credential.static_cred.username = c.value;
    }
}

void set_turn_password(context &c)
{
    for (xqsua_turn_config *turn : c.turn_configs())
        turn->credential.static_cred.data = c.value;
}

void add_buddy(context &c)
{
    if (c.config.buddies.size() == XQSUA_MAX_BUDDIES)
        return c.fail(APP_EOPTION, "Error: too many buddies in buddy list.");
    c.config.buddies.push_back({.uri = c.url("Error: invalid URL '%s' in --add-buddy option", APP_EOPTION)});
}

void set_max_calls(context &c)
{
    xq::text_buffer<96> message;
    message.printf("Error: maximum call setting exceeds compile time limit (XQSUA_MAX_CALLS=%zu)", XQSUA_MAX_CALLS);
    c.config.ua_config.max_calls = c.signed_in(1, XQSUA_MAX_CALLS, message.c_str());
}

void set_redirect_answer(context &c)
{
    c.config.redirect_answer = static_cast<xqsip_redirect_op>(
        c.signed_in(XQSIP_REDIRECT_REJECT, XQSIP_REDIRECT_STOP, "Error: accept-redirect value '%s' ", XQ_EINVAL));
}

void use_compact_form(context &)
{
    xqsip_cfg().use_compact_form = true;
    xqmedia_add_rtpmap_for_static_pt = false;
}

void set_telnet_port(context &c)
{
    if (c.as_signed() < 0 || c.as_signed() > UINT16_MAX)
        return c.refuse();
    c.config.cli.telnet_port = static_cast<std::uint16_t>(c.as_signed());
    c.config.cli.cli_front_ends |= APP_CLI_TELNET;
}

void enable_video(context &c)
{
    c.config.video_count = 1;
    c.config.video.show_incoming = c.config.video.transmit_outgoing = true;
}

// clang-format off

constexpr option general_options[] = {
    {"config-file", "file", "Read options from the file; those of the command line win",
     [](context &) {}},
    {"help", nullptr, "Show this text", answer_inquiry<app_usage>},
    {"version", nullptr, "Show the version and the build settings", answer_inquiry<xq_config_dump>},
};

constexpr option logging_options[] = {
    {"log-file", "fname", "Also write the log to the file",
     [](context &c) { c.config.log_config.log_filename = c.value; }},
    {"log-level", "N", "Log up to level N, from 0 (nothing) to 6 (default 5)", set_log_level},
    {"app-log-level", "N", "Show the log up to level N on the console (default 4)",
     [](context &c) { c.config.log_config.console_level = static_cast<int>(
         c.unsigned_in(0, max_log_level, "Error: expecting integer value 0-6 for --app-log-level")); }},
    {"log-append", nullptr, "Append to the log file instead of emptying it",
     [](context &c) { c.config.log_config.log_file_flags |= XQ_O_APPEND; }},
    {"color", nullptr, "Colour the log on a terminal (default)",
     [](context &c) { c.config.log_config.decor |= XQ_LOG_HAS_COLOR; }},
    {"no-color", nullptr, "Do not colour the log",
     [](context &c) { c.config.log_config.decor &= ~XQ_LOG_HAS_COLOR; }},
    {"light-bg", nullptr, "Use dark colours, for a light background", use_dark_colors},
    {"no-stderr", nullptr, "Discard whatever is written to standard error", discard_stderr},
};

static_assert(XQSUA_REG_INTERVAL == seconds{300} && XQSUA_REG_RETRY_INTERVAL == seconds{300} &&
              xqsip_timer_setting{}.sess_expires == 1800, "the help texts below state these defaults");

constexpr option account_options[] = {
    {"registrar", "url", "Register at this server",
     [](context &c) { c.account.reg_uri = c.sip_url("Error: invalid SIP URL '%s' in registrar argument"); }},
    {"id", "url", "The account's address, as used in From",
     [](context &c) { c.account.id = c.url("Error: invalid SIP URL '%s' in local id argument"); }},
    {"realm", "string", "The realm of the credential; * for any",
     [](context &c) { c.credential.realm = c.value; }},
    {"username", "string", "The user name of the credential", set_username},
    {"password", "string", "The password of the credential",
     [](context &c) { c.credential.data = c.value; }},
    {"contact", "url", "Use this Contact instead of the generated one",
     [](context &c) { c.account.force_contact = c.sip_url("Error: invalid SIP URL '%s' in contact argument"); }},
    {"contact-params", "S", "Append S, such as ;q=0.5, to the Contact header",
     [](context &c) { c.account.contact_params = c.value; }},
    {"contact-uri-params", "S", "Append S to the Contact's URI",
     [](context &c) { c.account.contact_uri_params = c.value; }},
    {"proxy", "url", "Route the account's requests through this proxy (up to 8)",
     [](context &c) { c.append(c.account.proxies, c.sip_url("Error: invalid SIP URL '%s' in proxy argument")); }},
    {"reg-timeout", "SEC", "Optional registration interval (default 300)",
     [](context &c) { c.account.reg_timeout = seconds{
         c.unsigned_in(1, 3600, "Error: invalid value for --reg-timeout (expecting 1-3600)")}; }},
    {"rereg-delay", "SEC", "Optional auto retry registration interval (default 300)",
     [](context &c) { c.account.reg_retry_interval = seconds{c.as_unsigned()}; }},
    {"reg-use-proxy", "N", "Route REGISTER through 0: no proxy, 1: the outbound\n"
                           "proxies, 2: the account's proxies, 3: all (default)",
     [](context &c) { c.account.reg_use_proxy = c.unsigned_in(0, 3, "Error: invalid --reg-use-proxy value '%s'"); }},
    {"publish", nullptr, "Publish the account's presence with PUBLISH",
     [](context &c) { c.account.publish_enabled = true; }},
    {"mwi", nullptr, "Subscribe to the account's message summary",
     [](context &c) { c.account.mwi_enabled = true; }},
    {"use-ims", nullptr, "Name the user in the first request already, as IMS asks",
     [](context &c) { c.account.auth_pref.initial_auth = true; }},
    {"use-srtp", "N", "SRTP is 0: off (default), 1: optional, 2: mandatory,\n3: the same as 1", set_srtp_use},
    {"srtp-secure", "N", "SRTP needs 0: no secure signalling, 1: TLS (default),\n"
                         "2: sips. There is no TLS here, so SRTP calls need 0",
     [](context &c) { set_each(c.policies(), &xqsua_session_policy::srtp_secure_signaling,
                               c.level_up_to(XQSUA_SECURE_END_TO_END, "Invalid value for --srtp-secure option")); }},
    {"use-100rel", nullptr, "Require reliable provisional responses",
     [](context &c) { set_each(c.policies(), &xqsua_session_policy::require_100rel, XQSUA_100REL_MANDATORY); }},
    {"use-timer", "N", "Session timers are 0: off, 1: optional (default),\n2: required, 3: always used",
     [](context &c) { set_each(c.policies(), &xqsua_session_policy::use_timer,
         c.unsigned_in(0, XQSUA_SIP_TIMER_ALWAYS, "Error: expecting integer value 0-3 for --use-timer")); }},
    {"timer-se", "N", "Session timers expiration period, in secs (def:1800)",
     [](context &c) { set_timer_value(c, &xqsip_timer_setting::sess_expires,
                                      "Error: invalid value for --timer-se (expecting higher than 90)"); }},
    {"timer-min-se", "N", "The shortest period that is accepted, in secs (def:90)",
     [](context &c) { set_timer_value(c, &xqsip_timer_setting::min_se,
                                      "Error: invalid value for --timer-min-se (expecting higher than 90)"); }},
    {"outb-rid", "string", "The reg-id of SIP outbound (default 1)",
     [](context &c) { c.account.outbound_reg_id = c.value; }},
    {"auto-update-nat", "N", "The Contact follows the address that the registrar sees\n"
                             "0: never, 1: where that is plausible (default), 2: always", set_contact_rewrite},
    {"disable-stun", nullptr, "Use no STUN for this account",
     [](context &c) { c.account.sip_stun_use = c.account.media_stun_use = XQSUA_STUN_USE_DISABLED; }},
    {"next-cred", nullptr, "Begin another credential (up to 8)",
     [](context &c) { c.next_credential(); }},
};

constexpr option account_control_options[] = {
    {"next-account", nullptr, "Begin another account (up to 512)",
     [](context &c) { c.next_account(); }},
};

constexpr option transport_options[] = {
    {"set-qos", nullptr, "Mark SIP and media packets for quality of service", set_qos},
    {"local-port", "port", "The SIP port, for UDP and TCP; 0 for any (default 5060)",
     [](context &c) { c.config.sip_transport_config.port = static_cast<std::uint16_t>(
         c.unsigned_in(0, UINT16_MAX, "Error: expecting integer value for --local-port")); }},
    {"ip-addr", "IP", "Tell peers this address, for SIP and for media",
     [](context &c) { c.config.sip_transport_config.public_addr = c.config.media_transport_config.public_addr = c.value; }},
    {"bound-addr", "IP", "Bind the sockets to this interface only",
     [](context &c) { c.config.sip_transport_config.bound_addr = c.config.media_transport_config.bound_addr = c.value; }},
    {"no-tcp", nullptr, "No SIP over TCP", disable_transport<&xqsua_app_config::no_tcp>},
    {"no-udp", nullptr, "No SIP over UDP", disable_transport<&xqsua_app_config::no_udp>},
    {"nameserver", "NS", "Ask this DNS server, for SRV records too (up to 4)",
     [](context &c) { c.append(c.config.ua_config.nameservers, c.value, XQ_ETOOMANY, "Error: too many nameservers"); }},
    {"outbound", "url", "Route every request through this proxy (up to 4)",
     [](context &c) { c.append(c.config.ua_config.outbound_proxies,
                               c.sip_url("Error: invalid SIP URL '%s' in outbound proxy argument")); }},
    {"stun-srv", "HOST", "A STUN server: host, host:port or SRV domain (up to 8)", add_stun_server},
};

constexpr option audio_options[] = {
    {"add-codec", "name", "Enable and prefer the codec; a later one ranks higher",
     add_name<&xqsua_app_config::add_codecs>},
    {"dis-codec", "name", "Disable the codec; * for all", add_name<&xqsua_app_config::dis_codecs>},
    {"clock-rate", "N", "The conference bridge's clock rate (default 16000)",
     [](context &c) { c.config.media_config.clock_rate = c.unsigned_in(min_clock_rate, max_clock_rate,
         "Error: expecting value between 8000-192000 for conference clock rate"); }},
    {"snd-clock-rate", "N", "The sound device's clock rate (default: the bridge's)",
     [](context &c) { c.config.media_config.snd_clock_rate = c.unsigned_in(min_clock_rate, max_clock_rate,
         "Error: expecting value between 8000-192000 for sound device clock rate"); }},
    {"stereo", nullptr, "Run the sound device and the bridge in stereo",
     [](context &c) { c.config.media_config.channel_count = 2; }},
    {"null-audio", nullptr, "Use no sound device", set_flag<&xqsua_app_config::null_audio>},
    {"play-file", "file", "Add a WAV file to the bridge (up to 32)", add_name<&xqsua_app_config::play_files>},
    {"play-tone", "FORMAT", "Add a tone to the bridge (up to 32). FORMAT is F1,F2,ON,OFF:\n"
                            "two frequencies in Hz and two times in ms", add_tone},
    {"auto-play", nullptr, "Play the first file to every call", set_flag<&xqsua_app_config::auto_play>},
    {"auto-loop", nullptr, "Send every call's audio back to it", set_flag<&xqsua_app_config::auto_loop>},
    {"auto-conf", nullptr, "Join all calls in one conference", set_flag<&xqsua_app_config::auto_conf>},
    {"rec-file", "file", "Add a WAV recorder to the bridge",
     [](context &c) { c.config.rec_file = c.value; }},
    {"auto-rec", nullptr, "Record every call to that file", set_flag<&xqsua_app_config::auto_rec>},
    {"quality", "N", "The effort of codecs and resampling, up to 10 (default 8)",
     [](context &c) { c.config.media_config.quality = c.signed_in(0, 10, "Error: invalid --quality (expecting 0-10"); }},
    {"ptime", "MSEC", "The audio in one packet (default: each codec's own)",
     [](context &c) { c.config.media_config.ptime_ms = c.signed_in(10, 1000, "Error: invalid --ptime option"); }},
    {"no-vad", nullptr, "Send packets during silence too",
     [](context &c) { c.config.media_config.no_vad = true; }},
    {"ec-tail", "MSEC", "The echo canceller's tail; 0 for none (default 200)",
     [](context &c) { c.config.media_config.ec_tail_ms =
         c.signed_in(0, 1000, "I think the ec-tail length setting is too big"); }},
    {"ec-opt", "OPT", "Against echo use 0: the default, 1: the Speex canceller,\n2: the suppressor",
     [](context &c) { c.config.media_config.ec_options = c.as_signed(); }},
    {"ilbc-mode", "MODE", "iLBC's frame time: 20 or 30 (default)", set_ilbc_mode},
    {"capture-dev", "id", "The microphone's device (default -1: the system's)",
     [](context &c) { c.config.capture_dev = c.as_signed(); }},
    {"playback-dev", "id", "The speaker's device (default -1: the system's)",
     [](context &c) { c.config.playback_dev = c.as_signed(); }},
    {"capture-lat", "N", "The capture latency, in ms (default 100)",
     [](context &c) { c.config.capture_lat = std::max(c.as_signed(), 0); }},
    {"playback-lat", "N", "The playback latency, in ms (default 140)",
     [](context &c) { c.config.playback_lat = std::max(c.as_signed(), 0); }},
    {"snd-auto-close", "N", "Close the sound device after N idle seconds (default 1);\n-1 for never",
     [](context &c) { c.config.media_config.snd_auto_close_time = seconds{c.as_signed()}; }},
    {"no-tones", nullptr, "No ring and ringback tones", set_flag<&xqsua_app_config::no_tones>},
    {"jb-max-size", "N", "The jitter buffer's largest size, in ms",
     [](context &c) { c.config.media_config.jb_max = c.as_signed(); }},
    {"extra-audio", nullptr, "Give every call one more audio stream",
     [](context &c) { ++c.config.audio_count; }},
};

constexpr option media_transport_options[] = {
    {"use-ice", nullptr, "Find the media's path with ICE",
     [](context &c) { set_each(c.ice_configs(), &xqsua_ice_config::enabled, true); }},
    {"ice-regular", nullptr, "Use regular nomination instead of aggressive", use_regular_nomination},
    {"ice-max-hosts", "N", "Offer at most N host candidates",
     [](context &c) { set_each(c.ice_configs(), &xqsua_ice_config::max_host_candidates, c.as_signed()); }},
    {"ice-no-rtcp", nullptr, "Leave out ICE's RTCP component",
     [](context &c) { set_each(c.ice_configs(), &xqsua_ice_config::no_rtcp, true); }},
    {"rtp-port", "N", "The first RTP port; 0 for a random one (default 4000)", set_rtp_port},
    {"rx-drop-pct", "PCT", "Drop PCT percent of received RTP, for testing",
     [](context &c) { c.config.media_config.rx_drop_percent =
         c.signed_in(0, 100, "Error: invalid --rx-drop-pct (expecting <= 100"); }},
    {"tx-drop-pct", "PCT", "Drop PCT percent of sent RTP, for testing",
     [](context &c) { c.config.media_config.tx_drop_percent =
         c.signed_in(0, 100, "Error: invalid --tx-drop-pct (expecting <= 100"); }},
    {"use-turn", nullptr, "Give ICE a relayed candidate from a TURN server",
     [](context &c) { set_each(c.turn_configs(), &xqsua_turn_config::enabled, true); }},
    {"turn-srv", "HOST", "The TURN server: host:port or SRV domain",
     [](context &c) { set_each(c.turn_configs(), &xqsua_turn_config::server, c.value); }},
    {"turn-tcp", nullptr, "Reach the TURN server over TCP",
     [](context &c) { set_each(c.turn_configs(), &xqsua_turn_config::connection_type, XQ_TURN_TP_TCP); }},
    {"turn-user", "NAME", "The TURN user name", set_turn_user},
    {"turn-passwd", "PASS", "The TURN password", set_turn_password},
};

constexpr option buddy_options[] = {
    {"add-buddy", "url", "Add the URL to the buddy list", add_buddy},
};

constexpr option user_agent_options[] = {
    {"auto-answer", "code", "Answer every call with the code, such as 200",
     [](context &c) { c.config.auto_answer =
         c.signed_in(100, 699, "Error: invalid code in --auto-answer (expecting 100-699"); }},
    {"max-calls", "N", "The most calls at once, up to 32 (default 4)", set_max_calls},
    {"thread-cnt", "N", "The number of SIP worker threads, up to 4 (default 1)",
     [](context &c) { c.config.ua_config.thread_count = c.signed_in(0, 128, "Error: invalid --thread-cnt option"); }},
    {"duration", "SEC", "Hang up every call after SEC seconds",
     [](context &c) { c.config.duration = c.as_signed(); }},
    {"norefersub", nullptr, "Ask for no progress reports when transferring",
     set_flag<&xqsua_app_config::no_refer_sub>},
    {"use-compact-form", nullptr, "Keep SIP messages as small as possible", use_compact_form},
    {"no-force-lr", nullptr, "Do not add ;lr to the URLs of proxies",
     [](context &c) { c.config.ua_config.force_lr = false; }},
    {"accept-redirect", "N", "On a 3xx 0: reject, 1: follow, 2: follow and replace To\n(default), 3: ask, 4: hang up",
     set_redirect_answer},
};

constexpr option cli_options[] = {
    {"use-cli", nullptr, "Use the command-line interface instead of the menu",
     [](context &c) { c.config.cli.use_cli = true; }},
    {"cli-telnet-port", "N", "Also serve it on this telnet port, to anyone, with no login", set_telnet_port},
    {"no-cli-console", nullptr, "Do not serve it on the console",
     [](context &c) { c.config.cli.cli_front_ends &= ~APP_CLI_CONSOLE; }},
};

constexpr option unlisted_options[] = {
    {"stdout-refresh", "SEC", "", [](context &c) { c.config.stdout_refresh = std::max(c.as_signed(), 0); }},
    {"stdout-refresh-text", "S", "", [](context &c) { c.config.stdout_refresh_text = c.value; }},
    {"stdout-no-buf", nullptr, "", [](context &) { std::setvbuf(stdout, nullptr, _IONBF, 0); }},
    {"auto-play-hangup", nullptr, "", set_flag<&xqsua_app_config::auto_play_hangup>},
    {"video", nullptr, "", enable_video},
    {"vcapture-dev", "id", "", [](context &c) { c.config.video.capture_device = c.as_signed(); }},
    {"vrender-dev", "id", "", [](context &c) { c.config.video.render_device = c.as_signed(); }},
    {"play-avi", "file", "", [](context &c) { c.append(c.config.avi_files, c.value, APP_EOPTION, "Too many AVIs"); }},
    {"auto-play-avi", nullptr, "", set_flag<&xqsua_app_config::auto_play_avi>},
    // Known by name, so that they count against abbreviations, but refused.
    {"offer-x-ms-msg", nullptr, "", refuse},
    {"no-presence", nullptr, "", refuse},
    {"complexity", "N", "", refuse},
};

// clang-format on

constexpr option_group groups[] = {
    {"General options:", general_options},
    {"Logging options:", logging_options},
    {"SIP Account options:", account_options},
    {"SIP Account Control:", account_control_options},
    {"Transport Options:", transport_options},
    {"Audio Options:", audio_options},
    {"Media Transport Options:", media_transport_options},
    {"Buddy List (can be more than one):", buddy_options},
    {"User Agent options:", user_agent_options},
    {"CLI options:", cli_options},
    {nullptr, unlisted_options},
};

} // namespace

std::span<const option_group> option_groups()
{
    return groups;
}

} // namespace app
