// The readers of PIDF, XPIDF and typing notices take any bytes. And any bytes, used as a note or a URI, give a document
// that reads back, after which writing and reading change nothing more.
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xq/runtime.hpp>
#include <xqsip-simple/is_composing.hpp>
#include <xqsip-simple/presence_document.hpp>

namespace {

// Traps instead of returning an error, so that the fuzzer keeps the input that broke a rule.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Writes one entry as PIDF and parses the printed text again. The document must come back with
// exactly one entry, since front() on an empty list would be undefined.
xqsip_pres_info written_and_read(xq_pool *pool, const xqsip_pres_info &info)
{
    // Static, because a megabyte is too much for many stacks. Each call overwrites it.
    static char buffer[1 << 20];
    xqsip_msg_body *body = nullptr;
    check(xqsip_pres_create_pidf(pool, {{info}}, info.contact, &body) == XQ_SUCCESS);
    const int length = body->print_body(body, buffer);
    check(length > 0);

    xqsip_pres_status read;
    check(xqsip_pres_parse_pidf({buffer, static_cast<std::size_t>(length)}, pool, &read) == XQ_SUCCESS);
    check(read.info.size() == 1);
    return read.info.front();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The text goes into the document three times. Even if each byte grew to six characters when
    // escaped, 3 * 4000 * 6 = 72,000 would still fit the buffer of 1,048,576.
    constexpr std::size_t longest_message = 4000;
    if (size == 0 || size > longest_message)
        return 0;

    static xq_caching_pool factory;
    static const bool started = xq_init() == XQ_SUCCESS && xq_caching_pool_init(&factory, nullptr, 0) == XQ_SUCCESS;
    check(started);
    xq_log_set_level(0);
    const xq::owned_pool pool{xq_pool_create(&factory, "fuzz", 4000, 4000)};
    const xq_str text{reinterpret_cast<const char *>(data), size};

    xqsip_pres_status status;
    // A reader that fails must leave no entries. Both readers share this status, so a failing
    // XPIDF reader also has to drop what the PIDF reader put there.
    check(xqsip_pres_parse_pidf(text, pool.get(), &status) == XQ_SUCCESS || status.info.empty());
    check(xqsip_pres_parse_xpidf(text, pool.get(), &status) == XQ_SUCCESS || status.info.empty());

    bool is_active = false;
    xq_str last_active;
    xq_str content_type;
    int refresh = 0;
    static_cast<void>(xqsip_iscomposing_parse(pool.get(), text, &is_active, &last_active, &content_type, &refresh));
    check(refresh >= 0);

    const xqsip_pres_info once = written_and_read(pool.get(), {.rpid = {.note = text}, .id = text, .contact = text});
    const xqsip_pres_info twice = written_and_read(pool.get(), once);
    // The first pass may alter the text, so its result is not compared with the input. It only has
    // to treat the id and the note alike, and the second pass must then keep the id and the
    // contact as they are.
    check(once.id == once.rpid.note && twice.id == once.id && twice.contact == once.contact);
    return 0;
}
