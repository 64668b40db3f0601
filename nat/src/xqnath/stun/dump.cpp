/*
 * Renders a message into the caller's buffer piece by piece: a title line, a header, then a head
 * and a value for each attribute in message order. Every piece goes through print_whole, which
 * keeps it complete or takes it back, and the first piece that does not fit ends the output. The
 * text may therefore stop after an attribute's name and length, but not in the middle of a value.
 */
#include <xqnath/stun/dump.hpp>

#include <xq/text_writer.hpp>

#include <bit>
#include <cinttypes>

namespace {

/// Prints what follows an attribute's name and length.
struct value_printer {
    xq::text_writer &out;

    void operator()(const xq_stun_sockaddr_attr &attr)
    {
        if (attr.address.family() == XQ_AF_INET)
            out << ", IPv4 addr=" << xq::address_text{attr.address}.str();
        else if (attr.address.family() == XQ_AF_INET6)
            out << ", IPv6 addr present";
        else
            out << ", INVALID ADDRESS FAMILY!";
    }

    void operator()(const xq_stun_uint_attr &attr)
    {
        // A channel number sits in the upper 16 bits of the value, so 0x40010000 prints as
        // chnum=16385 (0x4001).
        if (attr.type == XQ_STUN_ATTR_CHANNEL_NUMBER)
            out.printf(", chnum=%u (0x%x)", attr.value >> 16, attr.value >> 16);
        else if (attr.type != XQ_STUN_ATTR_MAGIC_COOKIE)
            out.printf(", value=%u (0x%x)", attr.value, attr.value);
    }

    void operator()(const xq_stun_string_attr &attr)
    {
        // Logs get passed around, so a secret stays out of them.
        if (attr.type != XQ_STUN_ATTR_PASSWORD)
            out.printf(", value=\"%.*s\"", XQ_STR_ARG(attr.value));
    }

    void operator()(const xq_stun_errcode_attr &attr)
    {
        out.printf(", err_code=%d, reason=\"%.*s\"", attr.code, XQ_STR_ARG(attr.reason));
    }

    void operator()(const xq_stun_unknown_attr &attr)
    {
        out << ", unknown list:";
        for (const std::uint16_t type : attr.types)
            out << ' ' << type;
    }

    void operator()(const xq_stun_binary_attr &attr)
    {
        // Other binary attributes show no more than the length that print_attr_head has already
        // written.
        if (attr.type == XQ_STUN_ATTR_DATA)
            (out << ", data=").hex(attr.data);
    }

    void operator()(const xq_stun_msgint_attr &attr) { (out << ", data=").hex(attr.hmac); }
    void operator()(const xq_stun_uint64_attr &attr) { out.printf(", data=%016" PRIx64, attr.value); }
    void operator()(const xq_stun_empty_attr &) {}
};

/// Runs `print`, and takes back what it wrote unless all of it fitted.
template <class Print>
bool print_whole(xq::text_writer &out, Print &&print)
{
    // Remembering the size lets a failed piece be removed without touching the pieces before it.
    const std::size_t start = out.size();
    print();
    if (out.ok())
        return true;
    out.rewind(start);
    return false;
}

void print_attr_head(xq::text_writer &out, const xq_stun_attr_hdr &attr)
{
    if (const xq_stun_attr_desc *descriptor = xq_stun_find_attr_desc(attr.type))
        out.printf("  %s: length=%d", descriptor->name, attr.length);
    else
        out.printf("  Attr 0x%x: length=%d", attr.type, attr.length);
}

void print_attr_value(xq::text_writer &out, const xq_stun_attr_hdr &attr)
{
    xqnath::visit_attr(attr, value_printer{out});
    out << '\n';
}

void print_header(xq::text_writer &out, const xq_stun_msg &msg)
{
    // The words are read in the host's byte order, so on a little-endian machine the id bytes 01
    // 02 03 04 print as 04030201.
    const auto id = std::bit_cast<std::array<std::uint32_t, 3>>(msg.tsx_id);
    out.printf(" Hdr: length=%d, magic=%08x, tsx_id=%08x%08x%08x\n Attributes:\n", msg.length, msg.magic, id[0], id[1],
               id[2]);
}

void print_title(xq::text_writer &out, const xq_stun_msg &msg)
{
    out.printf("STUN %s %s\n", xq_stun_get_method_name(msg.type), xq_stun_get_class_name(msg.type));
}

void print_message(xq::text_writer &out, const xq_stun_msg &msg)
{
    if (!print_whole(out, [&] { print_title(out, msg); }) || !print_whole(out, [&] { print_header(out, msg); }))
        return;
    // Stopping at the first failure matters: a shorter attribute further on might still fit, and
    // the text would then hide a gap.
    for (const xq_stun_attr_hdr *attr : msg.attrs)
        if (!print_whole(out, [&] { print_attr_head(out, *attr); }) ||
            !print_whole(out, [&] { print_attr_value(out, *attr); }))
            return;
}

} // namespace

xq_str xq_stun_msg_dump(const xq_stun_msg &msg, std::span<char> buffer)
{
    if (buffer.empty())
        return {};
    // One byte is held back for the NUL. A buffer of 100 takes at most 99 characters, so the index
    // used below is at most 99.
    xq::text_writer out{buffer.first(buffer.size() - 1)};
    print_message(out, msg);
    buffer[out.size()] = '\0';
    return out.str();
}
