// The value of SDP's "candidate" attribute (RFC 5245 15.1), for UDP candidates.
#pragma once

#include <xq/text_writer.hpp>
#include <xqnath/ice/candidate.hpp>

/// The foundation points into the value; what follows the type is ignored. The address must be numeric, since looking
/// up a name would block. XQNATH_EICEINCANDSDP for a part that is missing, malformed or out of range.
[[nodiscard]] xq_status xqmedia_ice_parse_candidate(xq_str value, const char *log_sender, xq_ice_sess_cand *cand);

void xqmedia_ice_print_candidate(const xq_ice_sess_cand &cand, xq::text_writer &out);
