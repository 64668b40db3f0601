// What the kinds of URI share.
#pragma once

#include <xqsip/message/uri.hpp>

namespace xqsip {

/// The get_uri of every kind but the name-address.
inline const xqsip_uri *uri_itself(const xqsip_uri *uri)
{
    return uri;
}

/// For the lists that no quoted string may stand in.
void print_escaped_params(const xqsip_param_list &list, char first_separator, char separator,
                          const xq_char_spec &name_spec, const xq_char_spec &value_spec, xq::text_writer &out);

} // namespace xqsip
