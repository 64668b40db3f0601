#include <codecs/common/factory_internal.hpp>

#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/endpoint/endpoint.hpp>

#include <algorithm>

namespace xqmedia::codecs {

xq_status factory::register_with(xqmedia_endpt *endpt)
{
    if (!endpt)
        return XQ_EINVAL;
    if (registered())
        return XQ_SUCCESS;

    pool_ = xqmedia_endpt_create_pool(endpt, pool_name_, pool_size_, pool_size_);
    if (!pool_)
        return XQ_ENOMEM;
    endpt_ = endpt;

    xq::scope_exit undo{[this] { unregister(); }};
    XQ_TRY(xq_mutex_create_simple(pool_, mutex_name_, &mutex_));
    XQ_TRY(xqmedia_codec_mgr_register_factory(xqmedia_endpt_get_codec_mgr(endpt), this));
    undo.dismiss();
    return XQ_SUCCESS;
}

xq_status factory::unregister()
{
    if (!registered())
        return XQ_SUCCESS;

    // Not under our mutex, which the manager takes inside its own. Once the manager has let go, nobody can reach us.
    const xq_status status = xqmedia_codec_mgr_unregister_factory(xqmedia_endpt_get_codec_mgr(endpt_), this);
    spares_.clear();
    xq_mutex_destroy(std::exchange(mutex_, nullptr));
    xq_pool_release(std::exchange(pool_, nullptr));
    endpt_ = nullptr;
    return status;
}

xq_status factory::keep_for_reuse(xqmedia_codec *codec)
{
    xq::lock_guard guard{mutex_};
    if (codec->linked())
        return XQ_EINVALIDOP;
    spares_.push_front(codec);
    return XQ_SUCCESS;
}

xq_pool *factory::create_codec_pool(const char *name) const
{
    return xqmedia_endpt_create_pool(endpt_, name, pool_size_, pool_size_);
}

xq_status deinit_factory(xqmedia_codec_factory *base)
{
    return static_cast<factory *>(base)->unregister();
}

xq_status list_codecs(std::span<const xqmedia_codec_info> offered, std::span<xqmedia_codec_info> infos,
                      std::size_t *count)
{
    if (infos.empty() || !count)
        return XQ_EINVAL;

    *count = std::min(offered.size(), infos.size());
    std::copy_n(offered.begin(), *count, infos.begin());
    return XQ_SUCCESS;
}

xqmedia_codec_param default_param(const xqmedia_codec_info &info, std::uint32_t bit_rate, unsigned frame_time_ms,
                                  unsigned frames_per_packet)
{
    xqmedia_codec_param param;
    param.info.clock_rate = info.clock_rate;
    param.info.channel_count = info.channel_count;
    param.info.avg_bps = bit_rate;
    param.info.max_bps = bit_rate;
    param.info.frame_time_ms = static_cast<std::uint16_t>(frame_time_ms);
    param.info.pcm_bits_per_sample = XQMEDIA_PCM_BITS;
    param.info.pt = static_cast<std::uint8_t>(info.pt);
    param.setting.frames_per_packet = static_cast<std::uint8_t>(frames_per_packet);
    param.setting.vad = true;
    param.setting.plc = true;
    return param;
}

xq_status init_nothing(xqmedia_codec *, xq_pool *)
{
    return XQ_SUCCESS;
}

xq_status close_nothing(xqmedia_codec *)
{
    return XQ_SUCCESS;
}

} // namespace xqmedia::codecs
