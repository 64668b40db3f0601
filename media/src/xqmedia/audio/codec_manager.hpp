// The codecs that the factories offer, in order of priority. Any thread may call: each operation takes the manager's
// mutex, and what it hands out are copies.
#pragma once

#include <xqmedia/audio/codec.hpp>

#include <array>

struct xq_mutex;
struct xq_pool_factory;

inline constexpr std::size_t XQMEDIA_CODEC_MGR_MAX_CODECS = 32;

enum xqmedia_codec_priority : std::uint8_t {
    /// Left out of the local SDP.
    XQMEDIA_CODEC_PRIO_DISABLED = 0,
    XQMEDIA_CODEC_PRIO_NORMAL = 128,
    XQMEDIA_CODEC_PRIO_NEXT_HIGHER = 254,
    /// Puts a codec first and then drops to the one below, so that it can be used again for another.
    XQMEDIA_CODEC_PRIO_HIGHEST = 255,
};

struct xqmedia_codec_desc {
    xqmedia_codec_info info;
    /// NUL-terminated; empty when the id is too long.
    std::array<char, XQMEDIA_CODEC_ID_SIZE> id{};
    std::uint8_t priority = XQMEDIA_CODEC_PRIO_NORMAL;
    xqmedia_codec_factory *factory = nullptr;
};

/// The highest priority first.
using xqmedia_codec_list = xq::fixed_vector<xqmedia_codec_desc, XQMEDIA_CODEC_MGR_MAX_CODECS>;

/// Its members are the manager's own.
struct xqmedia_codec_mgr {
    xq_pool *pool = nullptr;
    xq_mutex *mutex = nullptr;
    /// In order of registration.
    xq_list<xqmedia_codec_factory> factories;
    xqmedia_codec_list codecs;
};

[[nodiscard]] xq_status xqmedia_codec_mgr_init(xqmedia_codec_mgr *mgr, xq_pool_factory *pool_factory);
/// Calls every factory's deinit, so all codecs must have been returned.
xq_status xqmedia_codec_mgr_destroy(xqmedia_codec_mgr *mgr);

/// XQ_ENOTSUP for a factory without deinit, XQ_ETOOMANY when its codecs do not all fit.
[[nodiscard]] xq_status xqmedia_codec_mgr_register_factory(xqmedia_codec_mgr *mgr, xqmedia_codec_factory *factory);
xq_status xqmedia_codec_mgr_unregister_factory(xqmedia_codec_mgr *mgr, xqmedia_codec_factory *factory);

/// All codecs, the disabled ones too.
xq_status xqmedia_codec_mgr_enum_codecs(xqmedia_codec_mgr *mgr, xqmedia_codec_list *out);

/// The codecs whose id begins with the prefix, in any letter case; XQ_ENOTFOUND when there is none.
[[nodiscard]] xq_status xqmedia_codec_mgr_find_codecs_by_id(xqmedia_codec_mgr *mgr, xq_str id_prefix,
                                                            xqmedia_codec_list *out);

/// The codec with a static payload type. XQ_EINVAL for a dynamic one, XQMEDIA_CODEC_EUNSUP when there is none.
[[nodiscard]] xq_status xqmedia_codec_mgr_get_codec_info(xqmedia_codec_mgr *mgr, unsigned pt, xqmedia_codec_info *out);

/// XQMEDIA_CODEC_EUNSUP when no factory knows the codec.
[[nodiscard]] xq_status xqmedia_codec_mgr_get_default_param(xqmedia_codec_mgr *mgr, const xqmedia_codec_info &info,
                                                            xqmedia_codec_param *out);

/// For every codec whose id begins with the prefix, in any letter case; XQ_ENOTFOUND when there is none.
xq_status xqmedia_codec_mgr_set_codec_priority(xqmedia_codec_mgr *mgr, xq_str id_prefix, std::uint8_t priority);

/// A codec that is not open yet. XQMEDIA_CODEC_EUNSUP when no factory can make it.
[[nodiscard]] xq_status xqmedia_codec_mgr_alloc_codec(xqmedia_codec_mgr *mgr, const xqmedia_codec_info &info,
                                                      xqmedia_codec **out);
xq_status xqmedia_codec_mgr_dealloc_codec(xqmedia_codec_mgr *mgr, xqmedia_codec *codec);
