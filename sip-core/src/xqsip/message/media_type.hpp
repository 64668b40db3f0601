// The type of a body: "application/sdp", with parameters.
#pragma once

#include <xqsip/message/param.hpp>

/// A plain copy has no parameters, as with any record that holds a list: use xqsip_media_type_cp.
struct xqsip_media_type {
    xq_str type;
    xq_str subtype;
    xqsip_param_list params;
};

/// How xqsip_media_type_cmp treats parameters; see xqsip_param_cmp.
enum xqsip_media_type_cmp_mode {
    XQSIP_MEDIA_PARAMS_IGNORED,
    XQSIP_MEDIA_PARAMS_LENIENT,
    XQSIP_MEDIA_PARAMS_STRICT,
};

/// Without parameters. The strings are not copied.
void xqsip_media_type_init(xqsip_media_type *media, xq_str type, xq_str subtype);
/// A deep copy.
void xqsip_media_type_cp(xq_pool *pool, xqsip_media_type *destination, const xqsip_media_type &source);

/// 0 when equal, in any letter case; 1 when either is null.
int xqsip_media_type_cmp(const xqsip_media_type *a, const xqsip_media_type *b, xqsip_media_type_cmp_mode mode);
/// Whether it is that type and subtype, in any letter case and whatever its parameters.
bool xqsip_media_type_is(const xqsip_media_type &media, xq_str type, xq_str subtype);

xq::text_writer &operator<<(xq::text_writer &out, const xqsip_media_type &media);
/// The length of the text, which has no NUL; -1 when it does not fit.
int xqsip_media_type_print(std::span<char> buffer, const xqsip_media_type &media);
