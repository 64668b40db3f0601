/*
 * Writes a description as SDP text in a fixed order: the session's lines, then each "m=" line
 * followed by its own connection, bandwidths and attributes. An overload of print for each kind of
 * record appends to one shared writer, and the variant for a buffer wraps it in such a writer.
 */
#include <xqmedia/sdp/printer.hpp>

namespace {

constexpr xq_str line_end = "\r\n";

void print(const xqmedia_sdp_origin &origin, xq::text_writer &out)
{
    out << "o=" << origin.user << ' ' << origin.id << ' ' << origin.version << ' ' << origin.net_type << ' '
        << origin.addr_type << ' ' << origin.addr << line_end;
}

void print(const xqmedia_sdp_conn *conn, xq::text_writer &out)
{
    // A null connection prints nothing, at session level as well as in a media description.
    if (conn)
        out << "c=" << conn->net_type << ' ' << conn->addr_type << ' ' << conn->addr << line_end;
}

void print(const xqmedia_sdp_bandw_list &bandwidths, xq::text_writer &out)
{
    for (const xqmedia_sdp_bandw *bandw : bandwidths)
        out << "b=" << bandw->modifier << ':' << bandw->value << line_end;
}

void print(const xqmedia_sdp_attr_list &attributes, xq::text_writer &out)
{
    for (const xqmedia_sdp_attr *attr : attributes) {
        out << "a=" << attr->name;
        if (!attr->value.empty())
            out << ':' << attr->value;
        out << line_end;
    }
}

void print(const xqmedia_sdp_media_line &line, xq::text_writer &out)
{
    out << "m=" << line.media << ' ' << line.port;
    // Counts of 0 and 1 both print the port alone; a count of 2 gives "4000/2".
    if (line.port_count > 1)
        out << '/' << line.port_count;
    out << ' ' << line.transport;
    for (const xq_str format : line.fmt)
        out << ' ' << format;
    out << line_end;
}

} // namespace

void xqmedia_sdp_print(const xqmedia_sdp_session *session, xq::text_writer &out)
{
    out << "v=0" << line_end;
    print(session->origin, out);
    out << "s=" << session->name << line_end;
    print(session->conn, out);
    print(session->bandw, out);
    out << "t=" << session->time.start << ' ' << session->time.stop << line_end;
    // Must come before the first "m=" line, as attributes below one belong to that media
    // description.
    print(session->attr, out);

    for (const xqmedia_sdp_media *media : session->media) {
        print(media->desc, out);
        print(media->conn, out);
        print(media->bandw, out);
        print(media->attr, out);
    }
}

int xqmedia_sdp_print(const xqmedia_sdp_session *session, std::span<char> buffer)
{
    xq::text_writer out{buffer};
    xqmedia_sdp_print(session, out);
    // Asked once, after all output, so the buffer may hold a partial text when the result is -1.
    return out.ok() ? static_cast<int>(out.size()) : -1;
}
