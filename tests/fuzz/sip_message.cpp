// Frames, parses, clones and prints any bytes. A clone prints like its source after the source's pool is gone, and
// nothing that a peer sends can add a line to what we print, nor a NUL but in a quoted pair.
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqsip/message/parser.hpp>

#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The first call sets up the library, the parsers and the factory that all pools share, with
// xq_init ahead of the rest. Later calls only make a pool.
xq::owned_pool new_pool()
{
    static xq_caching_pool factory;
    [[maybe_unused]] static const bool started = [] {
        check(xq_init() == XQ_SUCCESS && xqsip_parser_init() == XQ_SUCCESS && xqsip_tel_uri_init() == XQ_SUCCESS);
        xq_log_set_level(0);
        return xq_caching_pool_init(&factory, nullptr, 0) == XQ_SUCCESS;
    }();
    return xq::owned_pool{xq_pool_create(&factory, "fuzz", 4000, 4000)};
}

// A message that does not fit gives an empty string, so two prints that both fail compare as
// equal.
std::string printed(const xqsip_msg *msg, std::size_t buffer_size)
{
    std::vector<char> buffer(buffer_size);
    const int length = xqsip_msg_print(msg, buffer);
    return length < 0 ? std::string{} : std::string(buffer.data(), static_cast<std::size_t>(length));
}

// A NUL passes only right behind a backslash. One at index 0 has nothing before it and fails,
// which the test of nul > 0 settles before the index is used.
void check_one_line(xq_str text)
{
    const std::string_view view = text.view();
    check(view.find_first_of("\r\n") == std::string_view::npos);
    for (std::size_t nul = view.find('\0'); nul != std::string_view::npos; nul = view.find('\0', nul + 1))
        check(nul > 0 && view[nul - 1] == '\\');
}

// Prints each header by itself, so that a line break inside one cannot pass for the break between
// two. The header parameters of a SIP request URI are held to the same rule.
void check_lines(const xqsip_msg *msg)
{
    static xq::text_buffer<1 << 16> line;
    for (const xqsip_hdr &hdr : msg->headers) {
        // Without this, the text of earlier headers would stay in front of the next one and fill
        // the buffer.
        line.rewind();
        check_one_line((line << hdr).str());
    }
    if (const xqsip_sip_uri *target = xqsip_uri_as_sip(msg->request.uri)) {
        for (const xqsip_param &header : target->header_params) {
            check_one_line(header.name);
            check_one_line(header.value);
        }
    }
}

void exercise(xq_str text)
{
    // Not const, unlike the clone's pool, because it is given up before the clone is printed.
    xq::owned_pool pool = new_pool();
    const xq::owned_pool clone_pool = new_pool();
    xqsip_parsed_msg parsed;
    const xqsip_msg *msg = xqsip_parse_rdata(pool.get(), text, parsed);
    if (!msg)
        return;
    check_lines(msg);

    // Sometimes enough, and sometimes not.
    const std::size_t buffer_size = text.size() + 256;
    const std::string original = printed(msg, buffer_size);
    const xqsip_msg *clone = xqsip_msg_clone(clone_pool.get(), msg);
    // From here on msg dangles. A clone that still pointed into this pool would print something
    // else or be caught by the sanitizer.
    pool.reset();
    check(printed(clone, buffer_size) == original);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const xq_str text{reinterpret_cast<const char *>(data), size};
    exercise(text);

    std::size_t first_size = 0;
    // Also treats the input as the start of a stream. If 700 bytes hold a first message of 300,
    // those 300 are exercised alone, in a vector of exactly that size, so that the sanitizer sees
    // a read beyond them.
    if (xqsip_find_msg(text, false, &first_size) == XQ_SUCCESS) {
        // Has to come before the copy, as a size beyond the input would take the end iterator out
        // of range.
        check(first_size > 0 && first_size <= size);
        const std::vector<char> first(text.begin(), text.begin() + first_size);
        exercise({first.data(), first.size()});
    }
    return 0;
}
