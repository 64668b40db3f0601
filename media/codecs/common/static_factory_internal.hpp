// The factory of a codec that has nothing to negotiate: a static payload type says all about it.
#pragma once

#include <codecs/common/factory_internal.hpp>
#include <codecs/common/framed_codec_internal.hpp>

namespace xqmedia::codecs {

struct static_codec_facts {
    std::span<const xqmedia_codec_info> offered;
    framing frames;
    std::uint32_t bit_rate = 0;
    unsigned frames_per_packet = 0;
    const xqmedia_codec_op *operations = nullptr;

    /// Null when it is none of those offered.
    const xqmedia_codec_info *find(unsigned pt) const
    {
        for (const xqmedia_codec_info &info : offered)
            if (info.pt == pt)
                return &info;
        return nullptr;
    }
};

/// `Codec` derives from framed_codec. Its records are reused.
template <class Codec>
class static_factory : public factory {
public:
    constexpr static_factory(const static_codec_facts &facts, const char *pool_name, const char *mutex_name,
                             std::size_t pool_size)
        : factory{operations, pool_name, mutex_name, pool_size}, facts_{facts}
    {}

private:
    static static_factory &self(xqmedia_codec_factory *base) { return static_cast<static_factory &>(*base); }

    static xq_status test_alloc(xqmedia_codec_factory *base, const xqmedia_codec_info &info)
    {
        return self(base).facts_.find(info.pt) ? XQ_SUCCESS : XQMEDIA_CODEC_EUNSUP;
    }

    static xq_status default_attr(xqmedia_codec_factory *base, const xqmedia_codec_info &info, xqmedia_codec_param *out)
    {
        XQ_TRY(test_alloc(base, info));
        const static_codec_facts &facts = self(base).facts_;
        *out = default_param(*facts.find(info.pt), facts.bit_rate, facts.frames.frame_time_ms, facts.frames_per_packet);
        return XQ_SUCCESS;
    }

    static xq_status enum_info(xqmedia_codec_factory *base, std::span<xqmedia_codec_info> infos, std::size_t *count)
    {
        return list_codecs(self(base).facts_.offered, infos, count);
    }

    static xq_status alloc_codec(xqmedia_codec_factory *base, const xqmedia_codec_info &, xqmedia_codec **out)
    {
        const static_codec_facts &facts = self(base).facts_;
        const auto prepare = [&](Codec &codec, xq_pool *pool) { return codec.prepare(pool, facts.frames); };
        return self(base).template reuse_or_make<Codec>(*facts.operations, prepare, out);
    }

    static constexpr xqmedia_codec_factory_op operations{
        .test_alloc = test_alloc,
        .default_attr = default_attr,
        .enum_info = enum_info,
        .alloc_codec = alloc_codec,
        .dealloc_codec = framed_codec::give_back,
        .deinit = deinit_factory,
    };

    static_codec_facts facts_;
};

} // namespace xqmedia::codecs
