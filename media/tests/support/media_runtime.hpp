// What the media tests start with: a running base runtime and a media endpoint with all codecs.
#pragma once

#include <tests/support/runtime.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/endpoint/endpoint.hpp>

struct xqmedia_audio_codec_config;

namespace xq::test {

/// One at a time, since the codec factories belong to the process.
class media_runtime : public runtime {
public:
    /// A null configuration means the default one.
    explicit media_runtime(unsigned worker_count = 0, const xqmedia_audio_codec_config *codecs = nullptr);

    xqmedia_endpt *endpoint() const { return endpoint_.get(); }
    xqmedia_codec_mgr *codec_manager() const { return xqmedia_endpt_get_codec_mgr(endpoint()); }

    /// The first codec whose id begins so.
    xqmedia_codec_info codec_info(xq_str id) const;
    xqmedia_codec_param default_param(xq_str id) const;

private:
    owned<xqmedia_endpt, xqmedia_endpt_destroy> endpoint_;
};

} // namespace xq::test
