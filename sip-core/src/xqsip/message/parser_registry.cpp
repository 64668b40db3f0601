// The parser's process-wide state: which grammar reads which header and which scheme.
#include <xqsip/message/grammar_internal.hpp>

#include <xq/exception.hpp>
#include <xq/fixed_string.hpp>
#include <xq/runtime.hpp>
#include <xq/scope.hpp>

#include <array>

namespace {

constexpr std::size_t max_hdr_name_length = 64;
constexpr std::size_t max_hdr_parsers = 72;
constexpr std::size_t max_uri_parsers = 4;
constexpr std::size_t bucket_count = 128;

/// One name of a header, in whatever letter case.
struct hdr_parser {
    xq::fixed_string<max_hdr_name_length> name;
    xqsip_parse_hdr_func parse = nullptr;
    const hdr_parser *next_in_bucket = nullptr;
};

struct uri_parser {
    xq_str scheme;
    xqsip_parse_uri_func parse = nullptr;
};

struct parser_registry {
    int init_count = 0;
    int syntax_error_id = 0;
    xq::fixed_vector<hdr_parser, max_hdr_parsers> headers;
    std::array<const hdr_parser *, bucket_count> buckets{};
    xq::fixed_vector<uri_parser, max_uri_parsers> schemes;
};

constinit parser_registry registry;

/// Length and first letter tell nearly all header names apart, so a look-up reads a name only once: to confirm it.
const hdr_parser *&bucket_of(xq_str name)
{
    const auto first = static_cast<unsigned char>(xq::to_lower(name[0]));
    return registry.buckets[(first * 5 + name.size()) % bucket_count];
}

xq_status add_hdr_name(xq_str name, xqsip_parse_hdr_func parse)
{
    if (name.size() > max_hdr_name_length)
        return XQ_ENAMETOOLONG;
    if (xqsip::find_hdr_parser(name))
        return XQ_EEXISTS;

    hdr_parser entry{.parse = parse, .next_in_bucket = bucket_of(name)};
    entry.name = name;
    if (!registry.headers.push_back(entry))
        return XQ_ETOOMANY;
    bucket_of(name) = &registry.headers.back();
    return XQ_SUCCESS;
}

xq_status register_all(std::span<const xqsip::standard_grammar> grammars)
{
    for (const xqsip::standard_grammar &grammar : grammars) {
        const xqsip_hdr_name &names = xqsip_hdr_names[grammar.type];
        XQ_TRY(xqsip_register_hdr_parser(names.full, names.compact, grammar.parse));
    }
    return XQ_SUCCESS;
}

xq_status fill_registry()
{
    XQ_TRY(xq_exception_id_alloc("XQSIP syntax error", &registry.syntax_error_id));
    XQ_TRY(xqsip_register_uri_parser("sip", xqsip::parse_sip_uri));
    XQ_TRY(xqsip_register_uri_parser("sips", xqsip::parse_sip_uri));
    XQ_TRY(register_all(xqsip::header_grammars()));
    return register_all(xqsip::auth_grammars());
}

void clear_registry()
{
    xq_exception_id_free(std::exchange(registry.syntax_error_id, 0));
    registry.headers.clear();
    registry.buckets = {};
    registry.schemes.clear();
}

} // namespace

xq_status xqsip_parser_init()
{
    const xq::critical_section guard;
    if (registry.init_count == 0) {
        xq::scope_exit undo{clear_registry};
        XQ_TRY(fill_registry());
        undo.dismiss();
    }
    ++registry.init_count;
    return XQ_SUCCESS;
}

void xqsip_parser_deinit()
{
    const xq::critical_section guard;
    if (registry.init_count > 0 && --registry.init_count == 0)
        clear_registry();
}

xq_status xqsip_tel_uri_init()
{
    const xq::critical_section guard;
    if (xqsip::find_uri_parser("tel") == xqsip::parse_tel_uri)
        return XQ_SUCCESS;
    return xqsip_register_uri_parser("tel", xqsip::parse_tel_uri);
}

xq_status xqsip_register_hdr_parser(xq_str name, xq_str short_name, xqsip_parse_hdr_func parser)
{
    if (name.empty() || !parser)
        return XQ_EINVAL;
    XQ_TRY(add_hdr_name(name, parser));
    return short_name.empty() || short_name == name ? XQ_SUCCESS : add_hdr_name(short_name, parser);
}

xq_status xqsip_register_uri_parser(xq_str scheme, xqsip_parse_uri_func parser)
{
    if (scheme.empty() || !parser)
        return XQ_EINVAL;
    return registry.schemes.push_back({scheme, parser}) ? XQ_SUCCESS : XQ_ETOOMANY;
}

int xqsip::syntax_error_id()
{
    return registry.syntax_error_id;
}

xqsip_parse_hdr_func xqsip::find_hdr_parser(xq_str name)
{
    for (const hdr_parser *entry = name.empty() ? nullptr : bucket_of(name); entry; entry = entry->next_in_bucket)
        if (xq::iequals(entry->name, name))
            return entry->parse;
    return nullptr;
}

xqsip_parse_uri_func xqsip::find_uri_parser(xq_str scheme)
{
    for (const uri_parser &entry : registry.schemes)
        if (xq::iequals(entry.scheme, scheme))
            return entry.parse;
    return parse_other_uri;
}
