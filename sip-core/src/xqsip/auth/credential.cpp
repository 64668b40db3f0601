/*
 * Copies and compares credentials and computes the MD5 digest response from them. The response is
 * a hash of hashes: one over user, realm and password, one over method and URI, and a last one
 * that joins both with the nonce. Nothing is kept between calls, and copies live in the pool that
 * the caller passes.
 */
#include <xqsip/auth/credential.hpp>

#include <xq/text_writer.hpp>
#include <xqlib-util/md5.hpp>

#include <utility>

namespace {

// Separates the kind from the AKA flag above it: 0x11 gives 1.
constexpr int data_kind_mask = 0x0f;

// Only a view, so the digest has to outlive it.
xq_str as_text(const xqsip_digest_text &digest)
{
    return {digest.data(), digest.size()};
}

/// The MD5 of the fields, with a colon between each two.
xqsip_digest_text hash(std::initializer_list<xq_str> fields)
{
    xq_md5_context md5;
    xq_md5_init(&md5);
    xq_str separator;
    for (const xq_str field : fields) {
        // The separator is empty before the first field and a colon from then on. An empty field
        // keeps its colons, so "a", "" and "b" are hashed as "a::b".
        xq_md5_update(&md5, xq::as_bytes(std::exchange(separator, ":")));
        xq_md5_update(&md5, xq::as_bytes(field));
    }

    xqsip_digest_text text{};
    xq::text_writer{text}.hex(xq_md5_final(&md5));
    return text;
}

} // namespace

xqsip_cred_info xqsip_cred_info_dup(xq_pool *pool, const xqsip_cred_info &source)
{
    const auto dup = [pool](xq_str text) { return xq_str_dup(pool, text); };
    xqsip_cred_info copy{dup(source.realm), dup(source.scheme), dup(source.username), source.data_type,
                         dup(source.data)};
    // For other credentials these texts are left empty in the copy, whatever the source holds.
    if (source.is_aka())
        copy.aka = {dup(source.aka.k), dup(source.aka.op), dup(source.aka.amf)};
    return copy;
}

int xqsip_cred_info_cmp(const xqsip_cred_info &a, const xqsip_cred_info &b)
{
    using cred = xqsip_cred_info;
    for (const auto field : {&cred::realm, &cred::scheme, &cred::username, &cred::data})
        if (const int order = xq_str_compare(a.*field, b.*field))
            return order;
    // The shared texts are equal here. Different types decide the order, and equal types without
    // AKA give 0.
    if (a.data_type != b.data_type || !a.is_aka())
        return a.data_type - b.data_type;

    for (const auto field : {&xqsip_cred_aka::k, &xqsip_cred_aka::op, &xqsip_cred_aka::amf})
        if (const int order = xq_str_compare(a.aka.*field, b.aka.*field))
            return order;
    return 0;
}

xqsip_digest_text xqsip_auth_calc_digest_response(const xqsip_cred_info &credential, const xqsip_digest_input &input)
{
    const bool is_hashed = (credential.data_type & data_kind_mask) == XQSIP_CRED_DATA_DIGEST;
    // Computed even when the data is already HA1, because the view below needs an object that
    // lives to the end. The realm is the challenge's, as a credential for "*" does not name the
    // real one.
    const xqsip_digest_text hashed_password = hash({credential.username, input.realm, credential.data});
    const xq_str ha1 = is_hashed ? credential.data : as_text(hashed_password);
    const xqsip_digest_text ha2 = hash({input.method, input.uri});

    if (input.qop.empty())
        return hash({ha1, input.nonce, as_text(ha2)});
    return hash({ha1, input.nonce, input.nc, input.cnonce, input.qop, as_text(ha2)});
}
