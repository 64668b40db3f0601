/*
 * Writes DNS queries and turns received messages into structures that live in a pool. A parse runs
 * front to back through one parser: the header, then the four sections, whose names are expanded
 * through compression pointers by separate readers. Readers and writers remember that they ran out
 * of room, so one check of ok() covers a group of steps before it. Copying first duplicates a
 * section as it stands and then replaces what its entries point to.
 */
#include <xqlib-util/dns/message.hpp>

#include <xq/array.hpp>
#include <xq/pool.hpp>
#include <xq/text_writer.hpp>
#include <xqlib-util/errors.hpp>

namespace {

// The header's flags.
constexpr std::uint16_t response_flag = 0x8000;
constexpr std::uint16_t recursion_desired_flag = 0x0100;
constexpr std::uint16_t response_code_mask = 0x000f;

constexpr std::size_t max_label_length = 63;
/// The top bits of a length byte that make it the start of a compression pointer.
constexpr std::uint8_t pointer_mark = 0xc0;
// A pointer may lead back to itself, and this limit is what ends the recursion: ten pointers are
// followed, the eleventh fails the name.
constexpr int max_pointers_in_name = 10;

// With the root as their name, and no data.
constexpr std::size_t min_question_size = 5;
// One byte of name, two of type, two of class, four of TTL and two of data length.
constexpr std::size_t min_record_size = 11;

struct type_name {
    xq_dns_type type;
    const char *name;
};

constexpr type_name type_names[] = {
    {XQ_DNS_TYPE_A, "A"},       {XQ_DNS_TYPE_NS, "NS"},   {XQ_DNS_TYPE_CNAME, "CNAME"},
    {XQ_DNS_TYPE_PTR, "PTR"},   {XQ_DNS_TYPE_MX, "MX"},   {XQ_DNS_TYPE_TXT, "TXT"},
    {XQ_DNS_TYPE_AAAA, "AAAA"}, {XQ_DNS_TYPE_SRV, "SRV"}, {XQ_DNS_TYPE_NAPTR, "NAPTR"},
};

// Takes one label at a time off the front: "a.bc" and "a.bc." both become 1 'a' 2 'b' 'c' 0.
// Running out of buffer is not reported here; the caller has to check the writer.
xq_status write_name(xq::byte_writer &out, xq_str name)
{
    if (name.size() > XQ_DNS_MAX_NAME_LENGTH + (name.view().ends_with('.') ? 1 : 0))
        return XQ_ENAMETOOLONG;
    // The body runs at least once, so an empty name meets the check for an empty label and is
    // refused, as are a lone dot and two dots in a row.
    do {
        const xq_str label = name.substr(0, name.view().find('.'));
        if (label.empty() || label.size() > max_label_length)
            return XQ_EINVAL;
        out.u8(static_cast<std::uint8_t>(label.size())).text(label);
        // For a last label without a dot this starts one past the end, so it relies on substr
        // giving empty text there.
        name = name.substr(label.size() + 1);
    } while (!name.empty());
    out.u8(0);
    return XQ_SUCCESS;
}

/// Reads a message from front to back.
struct parser {
    xq_pool *pool;
    xq::bytes message;
    // Initialised from `message`, so it must stay declared after it.
    xq::byte_reader in{message};
};

/// Appends the labels at `in` to the text, following compression pointers (RFC 1035 4.1.4) through the message.
xq_status read_labels(xq::bytes message, xq::byte_reader &in, xq::text_writer &text, int pointers_followed)
{
    if (pointers_followed > max_pointers_in_name)
        return XQLIB_UTIL_EDNSINNAMEPTR;

    // A zero byte ends the name, but a read past the end also stops the loop; the check behind the
    // loop tells the two apart.
    while (const std::uint8_t length = in.u8()) {
        if (length >= pointer_mark) {
            // The low six bits and the next byte form an offset from the start of the message:
            // 0xc1 0x05 gives 1 << 8 | 5 = 261.
            const std::size_t offset = (length - pointer_mark) << 8 | in.u8();
            if (!in.ok())
                break;
            if (offset >= message.size())
                return XQLIB_UTIL_EDNSINNAMEPTR;
            // A reader of its own leaves `in` just behind the pointer, where the next field
            // starts. A pointer is the last part of a name, so nothing more is read from `in`
            // afterwards.
            xq::byte_reader rest_of_name{message.subspan(offset)};
            return read_labels(message, rest_of_name, text, pointers_followed + 1);
        }
        // At least the byte that ends the name follows a label.
        if (length > max_label_length || length >= in.remaining())
            return XQLIB_UTIL_EDNSINNAMEPTR;
        // The text is shared with the calls that led here, so the dot is also put between labels
        // on either side of a pointer.
        if (!text.empty())
            text << '.';
        text << in.text(length);
    }
    return in.ok() ? XQ_SUCCESS : XQLIB_UTIL_EDNSINSIZE;
}

xq_status xq_dns_get_name(parser &from, xq_str *name)
{
    // Pointers let a short message spell a name longer than this buffer. The overflow shows in
    // text.ok() and fails the name instead of cutting it short.
    xq::text_buffer<XQ_DNS_MAX_NAME_LENGTH> text;
    XQ_TRY(read_labels(from.message, from.in, text, 0));
    if (!text.ok())
        return XQLIB_UTIL_EDNSINNAMEPTR;
    *name = xq_str_dup(from.pool, text.str());
    return XQ_SUCCESS;
}

xq_status xq_dns_parse_query(parser &from, xq_dns_parsed_query *question)
{
    XQ_TRY(xq_dns_get_name(from, &question->name));
    // The enumeration has a fixed underlying type, so a number without an enumerator is a valid
    // value and is kept.
    question->type = xq_dns_type{from.in.be16()};
    question->dns_class = from.in.be16();
    return from.in.ok() ? XQ_SUCCESS : XQLIB_UTIL_EDNSINSIZE;
}

/// Reads a name that must start and end before `data_end`, and moves there.
xq_status parse_target(parser &from, std::size_t data_end, xq_str *target)
{
    // Without this check, a record with no data would take its target from the bytes of whatever
    // follows it.
    if (from.in.position() >= data_end)
        return XQLIB_UTIL_EDNSINSIZE;
    XQ_TRY(xq_dns_get_name(from, target));
    if (from.in.position() > data_end)
        return XQLIB_UTIL_EDNSINSIZE;
    // Bytes left over behind the name are skipped, so that the next record is read from where the
    // data length puts it.
    from.in.seek(data_end);
    return XQ_SUCCESS;
}

xq_status parse_data(parser &from, xq_dns_parsed_rr *record)
{
    const std::size_t data_end = from.in.position() + record->data_length;
    switch (record->type) {
    case XQ_DNS_TYPE_A:
        // The reader yields host order, while the address is kept in network order.
        record->address = xq_htonl(from.in.be32());
        break;
    case XQ_DNS_TYPE_AAAA:
        from.in.copy_to(record->address6);
        break;
    case XQ_DNS_TYPE_SRV:
        record->priority = from.in.be16();
        record->weight = from.in.be16();
        record->port = from.in.be16();
        // The target follows the six bytes just read. With six bytes of data or fewer,
        // parse_target finds itself at or past the end and fails.
        [[fallthrough]];
    case XQ_DNS_TYPE_NS:
    case XQ_DNS_TYPE_CNAME:
    case XQ_DNS_TYPE_PTR:
        return parse_target(from, data_end, &record->target);
    default:
        record->raw_data = xq::pool_copy(from.pool, from.in.bytes(record->data_length));
    }
    // The data must be used up exactly: an A record with a data length of 5 fails, since only 4
    // bytes were read.
    return from.in.ok() && from.in.position() == data_end ? XQ_SUCCESS : XQLIB_UTIL_EDNSINSIZE;
}

xq_status xq_dns_parse_rr(parser &from, xq_dns_parsed_rr *record)
{
    XQ_TRY(xq_dns_get_name(from, &record->name));
    record->type = xq_dns_type{from.in.be16()};
    record->dns_class = from.in.be16();
    record->ttl = from.in.be32();
    record->data_length = from.in.be16();
    if (!from.in.ok())
        return XQLIB_UTIL_EDNSINSIZE;
    // One record of another class fails the whole message, not just itself.
    if (record->dns_class != XQ_DNS_CLASS_IN)
        return XQLIB_UTIL_EDNSINCLASS;
    // Guarantees that the end of the data lies within the message before parse_data computes it
    // and moves there.
    if (record->data_length > from.in.remaining())
        return XQLIB_UTIL_EDNSINSIZE;
    return parse_data(from, record);
}

// Parses `count` entries into a new array in the pool. The section is set only when all of them
// succeed, and the first failure ends the parse.
template <class Entry>
xq_status parse_section(parser &from, std::size_t count, xq_status (*parse_entry)(parser &, Entry *),
                        std::span<const Entry> *section)
{
    const std::span entries = xq::pool_array<Entry>(from.pool, count);
    for (Entry &entry : entries)
        XQ_TRY(parse_entry(from, &entry));
    *section = entries;
    return XQ_SUCCESS;
}

/// Copies sections into a pool. A response repeats a few names many times, so the first few distinct ones are shared.
class section_copier {
public:
    explicit section_copier(xq_pool *pool) : pool_{pool} {}

    template <class Entry>
    std::span<const Entry> copy(std::span<const Entry> section)
    {
        // After this plain copy the entries still point to the source's names and data; deepen
        // replaces those pointers one entry at a time.
        const std::span entries = xq::pool_copy(pool_, section);
        for (Entry &entry : entries)
            deepen(entry);
        return entries;
    }

private:
    void deepen(xq_dns_parsed_query &question) { question.name = shared_name(question.name); }

    void deepen(xq_dns_parsed_rr &record)
    {
        record.name = shared_name(record.name);
        // Among targets only those of SRV records are looked up and remembered for sharing; others
        // get a copy of their own.
        record.target = record.type == XQ_DNS_TYPE_SRV ? shared_name(record.target) : xq_str_dup(pool_, record.target);
        record.raw_data = xq::pool_copy(pool_, record.raw_data);
    }

    xq_str shared_name(xq_str name)
    {
        // A name that differs only in letter case takes on the spelling of the one copied first.
        for (const xq_str known : names_)
            if (xq::iequals(known, name))
                return known;
        const xq_str copy = xq_str_dup(pool_, name);
        names_.push_back(copy);
        return copy;
    }

    xq_pool *pool_;
    xq::fixed_vector<xq_str, 16> names_;
};

// A name, however long when spelled out, can be had for one pointer, and the entry that it is in takes at least as
// many bytes for each of its names as the smallest question.
constexpr std::size_t max_body_size = XQ_DNS_MAX_MESSAGE_SIZE - XQ_DNS_HEADER_SIZE;
// (512 - 12) / 5 = 100 names.
constexpr std::size_t max_names = max_body_size / min_question_size;
// 500 / 11 = 45 records, rounded down.
constexpr std::size_t max_records = max_body_size / min_record_size;

} // namespace

// Charges each possible name with a question structure and its longest text, and each possible
// record with its structure. The alignment terms allow for rounding up allocations, and the last
// term for raw data, which cannot exceed the body.
const std::size_t XQ_DNS_MAX_PARSED_SIZE =
    sizeof(xq_dns_parsed_packet) +
    max_names * (sizeof(xq_dns_parsed_query) + XQ_DNS_MAX_NAME_LENGTH + XQ_POOL_ALIGNMENT) +
    max_records * (sizeof(xq_dns_parsed_rr) + XQ_POOL_ALIGNMENT) + max_body_size;

const char *xq_dns_get_type_name(xq_dns_type type)
{
    for (const type_name &row : type_names)
        if (row.type == type)
            return row.name;
    return "(Unknown)";
}

bool xq_dns_parsed_packet::is_response() const
{
    return (flags & response_flag) != 0;
}

xq_status xq_dns_parsed_packet::status() const
{
    // The code is the low four bits of the flags: 3, for a name that does not exist, becomes
    // XQLIB_UTIL_DNS_RCODE_START + 3.
    const int code = flags & response_code_mask;
    return code == 0 ? XQ_SUCCESS : XQLIB_UTIL_DNS_RCODE_START + code;
}

xq_status xq_dns_make_query(xq::mutable_bytes buffer, std::size_t *size, std::uint16_t id, xq_dns_type type,
                            xq_str name)
{
    if (!size || type == 0)
        return XQ_EINVAL;

    xq::byte_writer out{buffer};
    out.be16(id).be16(recursion_desired_flag);
    out.be16(1).be16(0).be16(0).be16(0); // One question and no records.
    XQ_TRY(write_name(out, name));
    out.be16(type).be16(XQ_DNS_CLASS_IN);
    if (!out.ok())
        return XQLIB_UTIL_EDNSQRYTOOSMALL;
    *size = out.size();
    return XQ_SUCCESS;
}

xq_status xq_dns_parse_packet(xq_pool *pool, xq::bytes message, xq_dns_parsed_packet **out)
{
    if (!pool || message.empty() || !out)
        return XQ_EINVAL;

    parser from{pool, message};
    // Initialisers in braces are evaluated from left to right, so the ID is read before the flags,
    // as they lie in the header.
    xq_dns_parsed_packet packet{.id = from.in.be16(), .flags = from.in.be16()};
    const std::size_t questions = from.in.be16();
    const std::size_t answers = from.in.be16();
    const std::size_t authority = from.in.be16();
    const std::size_t additional = from.in.be16();

    // The counts decide how much is allocated, so they are not believed beyond what the message has room for.
    const std::size_t least_size = questions * min_question_size + (answers + authority + additional) * min_record_size;
    // A bare 12-byte header that claims 100 answers would need 1100 more bytes and has none, so it
    // fails before any array is allocated.
    if (!from.in.ok() || least_size > from.in.remaining())
        return XQLIB_UTIL_EDNSINSIZE;

    XQ_TRY(parse_section(from, questions, xq_dns_parse_query, &packet.questions));
    XQ_TRY(parse_section(from, answers, xq_dns_parse_rr, &packet.answers));
    XQ_TRY(parse_section(from, authority, xq_dns_parse_rr, &packet.authority));
    XQ_TRY(parse_section(from, additional, xq_dns_parse_rr, &packet.additional));
    *out = xq::pool_new<xq_dns_parsed_packet>(pool, packet);
    return XQ_SUCCESS;
}

xq_dns_parsed_packet *xq_dns_packet_dup(xq_pool *pool, const xq_dns_parsed_packet &packet, unsigned flags)
{
    auto *copy = xq::pool_new<xq_dns_parsed_packet>(pool, packet.id, packet.flags);
    // One copier serves all sections, so a question's name can be shared with the answers to it.
    section_copier sections{pool};
    if (!(flags & XQ_DNS_NO_QUESTIONS))
        copy->questions = sections.copy(packet.questions);
    if (!(flags & XQ_DNS_NO_ANSWERS))
        copy->answers = sections.copy(packet.answers);
    if (!(flags & XQ_DNS_NO_AUTHORITY))
        copy->authority = sections.copy(packet.authority);
    if (!(flags & XQ_DNS_NO_ADDITIONAL))
        copy->additional = sections.copy(packet.additional);
    return copy;
}
