// What the codec factories have in common.
#pragma once

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>
#include <xqmedia/audio/codec.hpp>
#include <xqmedia/errors.hpp>

struct xqmedia_endpt;

namespace xqmedia::codecs {

/// A codec's one factory in the process, with the pool and mutex that it has while it is registered.
class factory : public xqmedia_codec_factory {
public:
    /// `pool_size` is the initial size and the increment of its pools.
    constexpr factory(const xqmedia_codec_factory_op &operations, const char *pool_name, const char *mutex_name,
                      std::size_t pool_size)
        : xqmedia_codec_factory{{}, &operations}, pool_name_{pool_name}, mutex_name_{mutex_name}, pool_size_{pool_size}
    {}

    bool registered() const { return pool_ != nullptr; }

    // Each does nothing when there is nothing to do.
    [[nodiscard]] xq_status register_with(xqmedia_endpt *endpt);
    xq_status unregister();

    /// A codec that was given back earlier, or else a new one in the factory's pool, which `prepare(codec, pool)` sets
    /// up. Its `op` and `factory` are set.
    template <class Codec, class Prepare>
    xq_status reuse_or_make(const xqmedia_codec_op &operations, Prepare &&prepare, xqmedia_codec **out)
    {
        xq::lock_guard guard{mutex_};
        if (spares_.empty()) {
            auto *codec = xq::pool_new<Codec>(pool_);
            codec->factory = this;
            codec->op = &operations;
            XQ_TRY(prepare(*codec, pool_));
            spares_.push_back(codec);
        }
        *out = spares_.pop_front();
        return XQ_SUCCESS;
    }

    /// Keeps a codec for reuse_or_make. XQ_EINVALIDOP for one that has been given back already.
    xq_status keep_for_reuse(xqmedia_codec *codec);

    /// A pool for a codec that is not reused; null when there is no memory.
    [[nodiscard]] xq_pool *create_codec_pool(const char *name) const;

private:
    const char *pool_name_;
    const char *mutex_name_;
    std::size_t pool_size_;

    xqmedia_endpt *endpt_ = nullptr;
    xq_pool *pool_ = nullptr;
    xq_mutex *mutex_ = nullptr;
    xq_list<xqmedia_codec> spares_;
};

/// The deinit operation of every factory.
xq_status deinit_factory(xqmedia_codec_factory *base);

/// The body of an enum_info operation.
xq_status list_codecs(std::span<const xqmedia_codec_info> offered, std::span<xqmedia_codec_info> infos,
                      std::size_t *count);

/// The parameters of a codec at a constant bit rate, with voice-activity suppression and loss concealment on.
xqmedia_codec_param default_param(const xqmedia_codec_info &info, std::uint32_t bit_rate, unsigned frame_time_ms,
                                  unsigned frames_per_packet);

// Operations of a codec that has nothing to do there.
xq_status init_nothing(xqmedia_codec *codec, xq_pool *pool);
xq_status close_nothing(xqmedia_codec *codec);

} // namespace xqmedia::codecs
