// Narrowing an audio line to one codec. Telephone events and comfort noise do not count as codecs.
#pragma once

#include <xqmedia/sdp/session.hpp>

namespace xqsua {

/// A peer that answers so may switch between them at any time, which a stream cannot follow.
bool lists_several_codecs(const xqmedia_sdp_media &line);

/// Gives the offered line the formats of the active one, less every codec but the first.
void lock_to_first_codec(xq_pool *pool, const xqmedia_sdp_media &active, xqmedia_sdp_media &offered);

} // namespace xqsua
