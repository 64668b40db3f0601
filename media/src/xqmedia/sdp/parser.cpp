/*
 * Turns SDP text into a session description in one forward pass, line by line. The first letter of
 * a line picks its handler; all handlers read through one scanner and write to the session or,
 * once an "m=" line has come, to the latest media description. A handler notes its status before
 * it reads on, so that a syntax error, which arrives as an exception, can be reported as the fault
 * of that kind of line. When the whole text is read, a restricting session-level direction is
 * moved down into the media.
 */
#include <xqmedia/sdp/parser.hpp>

#include <xq/exception.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/sdp/syntax_internal.hpp>

#include <algorithm>

namespace {

using namespace xqmedia::sdp;

constexpr const char *log_sender = "sdp";

constexpr bool is_line_break(char c)
{
    return c == '\r' || c == '\n';
}

/// Peers often send ids and times of 64 bits, whose low bits still tell them apart.
std::uint32_t decimal_modulo_32_bits(xq_str text)
{
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!xq::is_digit(c))
            break;
        // Unsigned arithmetic wraps, which gives the modulo: 4294967297, that is 2^32 + 1, becomes
        // 1. Reading ends at the first character that is no digit, so "12ab" gives 12 and an empty
        // text 0.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

class parser {
public:
    parser(xq_pool *pool, xq_str text) : pool_{pool}, scanner_{make_scanner(text, XQ_SCAN_NO_AUTOSKIP)} {}

    xqmedia_sdp_session *parse()
    {
        session_ = xq::pool_new<xqmedia_sdp_session>(pool_);
        skip_line_breaks();
        // Each pass must consume something or throw, or this loop would not end. The handlers
        // ensure it by taking at least the line's first character.
        while (!scanner_.at_end())
            parse_line();
        return session_;
    }

    xq_status report_error() const
    {
        XQ_LOG(4, log_sender, "Error parsing SDP in line %d col %d: %s", scanner_.line, scanner_.column() - 1,
               xq::status_text{line_error_}.c_str());
        return line_error_;
    }

private:
    void parse_line()
    {
        // Replaces the status left by the line before. It stands for errors found before a handler
        // sets its own, such as a line that starts with a capital letter.
        line_error_ = XQMEDIA_SDP_EINSDP;
        switch (scanner_.current()) {
        case 'a':
            return parse_attribute();
        case 'b':
            return parse_bandwidth();
        case 'c':
            return parse_connection();
        case 'm':
            return parse_media();
        case 'o':
            return parse_origin();
        case 's':
            return parse_name();
        case 't':
            return parse_time();
        case 'v':
            return parse_version();
        case '\r':
        case '\n':
            return parse_trailing_empty_lines();
        default:
            return skip_unknown_line();
        }
    }

    void parse_version()
    {
        begin_line(XQMEDIA_SDP_EINVER);
        xq_scan_expect(&scanner_, '0');
        xq_scan_skip_line(&scanner_);
    }

    void parse_origin()
    {
        begin_line(XQMEDIA_SDP_EINORIGIN);
        // The calls to field() consume the text, so their order matters. Braced initializers are
        // evaluated from left to right; passed as arguments of an ordinary function call, they
        // could run in another order.
        session_->origin = {
            .user = field(),
            .id = decimal_modulo_32_bits(field()),
            .version = decimal_modulo_32_bits(field()),
            .net_type = field(),
            .addr_type = field(),
            .addr = last_field(),
        };
        xq_scan_skip_line(&scanner_);
    }

    void parse_name()
    {
        begin_line(XQMEDIA_SDP_EINSDP);
        session_->name = rest_of_line();
        xq_scan_get_newline(&scanner_);
    }

    void parse_connection()
    {
        begin_line_with_any_separator(XQMEDIA_SDP_EINCONN);
        // A later "c=" line at the same level replaces the earlier one, whereas bandwidths and
        // attributes add up.
        const xqmedia_sdp_conn conn{.net_type = field(), .addr_type = field(), .addr = scan_address(&scanner_)};
        (media_ ? media_->conn : session_->conn) = xq::pool_new<xqmedia_sdp_conn>(pool_, conn);
        xq_scan_skip_line(&scanner_);
    }

    void parse_bandwidth()
    {
        begin_line_with_any_separator(XQMEDIA_SDP_EINBANDW);
        // Line breaks are among the stop characters so that a line without a colon fails at its
        // own end instead of running on into the next line.
        auto *bandw = xq::pool_new<xqmedia_sdp_bandw>(pool_, xq_scan_get_until_chr(&scanner_, ":\r\n"));
        xq_scan_expect(&scanner_, ':');
        bandw->value = xq_str_to_ulong(last_field());
        (media_ ? media_->bandw : session_->bandw).push_back(bandw);
        xq_scan_skip_line(&scanner_);
    }

    void parse_time()
    {
        begin_line(XQMEDIA_SDP_EINTIME);
        session_->time = {.start = decimal_modulo_32_bits(field()), .stop = decimal_modulo_32_bits(last_field())};
        xq_scan_skip_line(&scanner_);
    }

    void parse_attribute()
    {
        begin_line(XQMEDIA_SDP_EINATTR);
        // "a=rtpmap:0 PCMU/8000" gives the name "rtpmap" and the value "0 PCMU/8000". "a=sendrecv"
        // has no colon, and its value is empty.
        const xq_str name = xq_scan_get(&scanner_, characters.token);
        xq_scan_accept(&scanner_, ':');
        auto *attr = xq::pool_new<xqmedia_sdp_attr>(pool_, name, rest_of_line());
        (media_ ? media_->attr : session_->attr).push_back(attr);
        xq_scan_skip_line(&scanner_);
    }

    void parse_media()
    {
        begin_line(XQMEDIA_SDP_EINMEDIA);
        media_ = xq::pool_new<xqmedia_sdp_media>(pool_);
        xqmedia_sdp_media_line &line = media_->desc;
        line.media = field();
        line.port = scan_port(&scanner_);
        // "m=audio 4000/2 RTP/AVP 0 8" gives port 4000, count 2 and the formats "0" and "8".
        // Without the slash the count keeps its initial 0.
        if (xq_scan_accept(&scanner_, '/'))
            line.port_count = xq_str_to_ulong(xq_scan_get(&scanner_, characters.token));
        xq_scan_expect(&scanner_, ' ');
        line.transport = last_field();
        parse_formats(line.fmt);
        xq_scan_skip_line(&scanner_);

        // A dropped description stays the current one, so that its lines do not land in the one before.
        if (!session_->media.push_back(media_))
            XQ_PERROR(2, log_sender, XQ_ETOOMANY, "Error adding media, media is ignored");
    }

    void parse_formats(xqmedia_sdp_fmt_list &formats)
    {
        // Takes one blank before each format. The second test allows a blank at the end of the
        // line: the loop then stops instead of asking for a token that is not there.
        while (xq_scan_accept(&scanner_, ' ') && characters.text.contains(scanner_.current())) {
            const xq_str format = xq_scan_get(&scanner_, characters.token);
            if (!formats.push_back(format))
                XQ_PERROR(2, log_sender, XQ_ETOOMANY, "Error adding SDP media format %.*s, format is ignored",
                          XQ_STR_ARG(format));
        }
    }

    void parse_trailing_empty_lines()
    {
        // Empty lines may only end the text. If anything follows them, the parse fails with
        // XQMEDIA_SDP_EINSDP.
        skip_line_breaks();
        require(scanner_.at_end());
    }

    void skip_unknown_line()
    {
        // Lines such as "i=" or "k=", which have no handler, are read and dropped. A first
        // character outside a to z is an error.
        require(scanner_.current() >= 'a' && scanner_.current() <= 'z');
        begin_line(XQMEDIA_SDP_EINSDP);
        rest_of_line();
        xq_scan_get_newline(&scanner_);
    }

    void begin_line(xq_status error)
    {
        // Set before the scanner moves, because a missing '=' already has to be reported with this
        // status.
        line_error_ = error;
        xq_scan_get_char(&scanner_);
        xq_scan_expect(&scanner_, '=');
    }

    void begin_line_with_any_separator(xq_status error)
    {
        line_error_ = error;
        xq_scan_get_char(&scanner_);
        // Without this check a line of one letter would give its line break away as the separator,
        // and the next line would be read as its content.
        require(!is_line_break(scanner_.current()));
        xq_scan_get_char(&scanner_);
    }

    /// Also consumes the blank that must follow on the same line.
    xq_str field()
    {
        const xq_str text = scan_any(&scanner_, characters.field);
        xq_scan_expect(&scanner_, ' ');
        return text;
    }

    // Leaves the delimiter unread. parse_formats() needs the blank before the first format; the
    // other callers skip the rest of the line.
    xq_str last_field() { return xq_scan_get_until_chr(&scanner_, " \t\r\n"); }
    xq_str rest_of_line() { return scan_any(&scanner_, characters.text); }

    void skip_line_breaks()
    {
        while (is_line_break(scanner_.current()))
            xq_scan_get_newline(&scanner_);
    }

    void require(bool condition)
    {
        // Fails in the same way as the scanner's own checks, so the error also ends in
        // report_error().
        if (!condition)
            xq_scan_syntax_error(&scanner_);
    }

    xq_pool *pool_;
    xq_scanner scanner_;
    xqmedia_sdp_session *session_ = nullptr;
    /// Null above the first "m=" line.
    xqmedia_sdp_media *media_ = nullptr;
    /// What a syntax error in the current line means.
    xq_status line_error_ = XQMEDIA_SDP_EINSDP;
};

/// RFC 4566 section 6: a session-level direction applies to all media that do not override it.
void move_direction_into_media(xqmedia_sdp_session &session)
{
    const auto restricts = [](const xqmedia_sdp_attr *attr) {
        // "sendrecv" is what holds without any direction, so it can stay at session level.
        return xqmedia_sdp_attr_is_direction(attr) && attr->name != "sendrecv";
    };
    xqmedia_sdp_attr **found = std::find_if(session.attr.begin(), session.attr.end(), restricts);
    if (found == session.attr.end())
        return;

    xqmedia_sdp_attr *direction = *found;
    xqmedia_sdp_attr_remove(session.attr, direction);
    // The media without a direction of their own all get a pointer to the same record. Changing
    // that record in place would change each of them; cloning the session gives each its own.
    for (xqmedia_sdp_media *media : session.media)
        if (std::none_of(media->attr.begin(), media->attr.end(), xqmedia_sdp_attr_is_direction))
            media->attr.push_back(direction);
}

} // namespace

xq_status xqmedia_sdp_parse(xq_pool *pool, xq_str text, xqmedia_sdp_session **out)
{
    if (!pool || !out)
        return XQ_EINVAL;

    *out = nullptr;
    // Lives outside the try block because the handler below still asks it for the position and the
    // status.
    parser reader{pool, text};
    try {
        *out = reader.parse();
    } catch (const syntax_error &) {
        return reader.report_error();
    } catch (const xq_exception &) {
        return XQ_ENOMEM;
    }
    // Has to wait for the end of the text, since a media description's own direction may stand on
    // its last line.
    move_direction_into_media(**out);
    return XQ_SUCCESS;
}
