/*
 * Keeps the registered codec factories and one table of all the codecs they offer, sorted by
 * priority. Registering a factory fills the table, and the lookups search it or a copy of it;
 * requests for default parameters or a new codec go to the factories themselves, in the order of
 * their list. The manager's mutex guards both collections and is held during calls into factories,
 * except while the manager is being destroyed. Init comes before everything else, and destroy
 * after it.
 */
#include <xqmedia/audio/codec_manager.hpp>

#include <xq/lock_guard.hpp>
#include <xq/pool.hpp>
#include <xqmedia/errors.hpp>

#include <algorithm>

namespace {

bool id_begins_with(const xqmedia_codec_desc &codec, xq_str prefix)
{
    return xq::istarts_with(codec.id.data(), prefix);
}

// The way in which this selection sort shuffles equal priorities decides the order that peers see in our offers, so no
// other sort can take its place.
void sort_by_priority(xqmedia_codec_list &codecs)
{
    // max_element finds the first of the highest, and the swap sends whatever stood in its place
    // to the back: A and B at priority 1 followed by C at 2 become C, B, A.
    const auto lower = [](const auto &a, const auto &b) { return a.priority < b.priority; };
    for (auto *position = codecs.begin(); position != codecs.end(); ++position)
        std::iter_swap(position, std::max_element(position, codecs.end(), lower));

    // Codecs at the highest priority have their place by now. Lowering them afterwards lets the
    // next codec that is set to highest sort ahead of them; lowering them before the sort would
    // lose their lead.
    for (xqmedia_codec_desc &codec : codecs)
        if (codec.priority == XQMEDIA_CODEC_PRIO_HIGHEST)
            codec.priority = XQMEDIA_CODEC_PRIO_NEXT_HIGHER;
}

/// Offers the request to each factory that can make the codec, until one grants it.
template <class Request>
xq_status ask_factories(xqmedia_codec_mgr &mgr, const xqmedia_codec_info &info, Request &&request)
{
    xq::lock_guard guard{mgr.mutex};
    // A factory that can make the codec but fails the request does not end the search. Its own
    // error is not passed on: when none succeeds, the caller gets XQMEDIA_CODEC_EUNSUP.
    for (xqmedia_codec_factory &factory : mgr.factories)
        if (factory.op->test_alloc(&factory, info) == XQ_SUCCESS && request(&factory) == XQ_SUCCESS)
            return XQ_SUCCESS;
    return XQMEDIA_CODEC_EUNSUP;
}

} // namespace

xq_status xqmedia_codec_mgr_init(xqmedia_codec_mgr *mgr, xq_pool_factory *pool_factory)
{
    if (!mgr || !pool_factory)
        return XQ_EINVAL;

    *mgr = {};
    xq::owned_pool pool{xq_pool_create(pool_factory, "codec-mgr", 256, 256)};
    if (!pool)
        return XQ_ENOMEM;
    // The mutex is recursive because factories are called with it held and may call the manager
    // back on the same thread. If it cannot be made, the pool is released on return, as the
    // manager takes it over only afterwards.
    XQ_TRY(xq_mutex_create(pool.get(), "codec-mgr", XQ_MUTEX_RECURSE, &mgr->mutex));
    mgr->pool = pool.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_destroy(xqmedia_codec_mgr *mgr)
{
    if (!mgr)
        return XQ_EINVAL;

    // Deinit unregisters the factory, which locks the mutex, so the mutex has to outlive this
    // loop. It was made from the pool, and so goes before it. Nobody else may be using the manager
    // by now.
    for (xqmedia_codec_factory &factory : mgr->factories)
        factory.op->deinit(&factory);
    xq_mutex_destroy(mgr->mutex);
    xq_pool_release(mgr->pool);
    *mgr = {};
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_register_factory(xqmedia_codec_mgr *mgr, xqmedia_codec_factory *factory)
{
    if (!mgr || !factory)
        return XQ_EINVAL;
    // Destroying the manager calls deinit without checking for it.
    if (!factory->op->deinit)
        return XQ_ENOTSUP;

    xq::lock_guard guard{mgr->mutex};
    std::array<xqmedia_codec_info, XQMEDIA_CODEC_MGR_MAX_CODECS> offered;
    std::size_t count = 0;
    XQ_TRY(factory->op->enum_info(factory, offered, &count));
    // Checked before the first codec is added, so that a factory gets all its codecs into the
    // table or none.
    if (mgr->codecs.size() + count > mgr->codecs.capacity())
        return XQ_ETOOMANY;

    for (const xqmedia_codec_info &info : std::span{offered}.first(count)) {
        xqmedia_codec_desc codec{.info = info, .factory = factory};
        // A codec whose id does not fit is registered all the same, with an empty id: it can still
        // be found by its payload type, but not by a prefix that has any characters.
        if (!xqmedia_codec_info_to_id(info, codec.id))
            codec.id = {};
        mgr->codecs.push_back(codec);
    }
    sort_by_priority(mgr->codecs);
    mgr->factories.push_back(factory);
    return XQ_SUCCESS;
}

// Takes the factory and its codecs out of the manager but does not call deinit, which is itself
// expected to end up here.
xq_status xqmedia_codec_mgr_unregister_factory(xqmedia_codec_mgr *mgr, xqmedia_codec_factory *factory)
{
    if (!mgr || !factory)
        return XQ_EINVAL;

    xq::lock_guard guard{mgr->mutex};
    if (!xq_list_find_node(mgr->factories, factory))
        return XQ_ENOTFOUND;
    xq_list_erase(factory);
    mgr->codecs.erase_if([factory](const xqmedia_codec_desc &codec) { return codec.factory == factory; });
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_enum_codecs(xqmedia_codec_mgr *mgr, xqmedia_codec_list *out)
{
    if (!mgr || !out)
        return XQ_EINVAL;

    // The caller gets a copy, which it can go through and change without the mutex.
    xq::lock_guard guard{mgr->mutex};
    *out = mgr->codecs;
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_find_codecs_by_id(xqmedia_codec_mgr *mgr, xq_str id_prefix, xqmedia_codec_list *out)
{
    // This also checks the pointers and takes the lock. The filter then works on the caller's
    // copy, which is left empty when nothing matches.
    XQ_TRY(xqmedia_codec_mgr_enum_codecs(mgr, out));
    out->erase_if([id_prefix](const xqmedia_codec_desc &codec) { return !id_begins_with(codec, id_prefix); });
    return out->empty() ? XQ_ENOTFOUND : XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_get_codec_info(xqmedia_codec_mgr *mgr, unsigned pt, xqmedia_codec_info *out)
{
    // From 96 on, a payload type has no fixed codec to look up.
    if (!mgr || !out || pt >= XQMEDIA_RTP_PT_DYNAMIC)
        return XQ_EINVAL;

    xq::lock_guard guard{mgr->mutex};
    // If several codecs share a payload type, the one that sorts first is returned.
    for (const xqmedia_codec_desc &codec : mgr->codecs) {
        if (codec.info.pt == pt) {
            *out = codec.info;
            return XQ_SUCCESS;
        }
    }
    return XQMEDIA_CODEC_EUNSUP;
}

xq_status xqmedia_codec_mgr_get_default_param(xqmedia_codec_mgr *mgr, const xqmedia_codec_info &info,
                                              xqmedia_codec_param *out)
{
    std::array<char, XQMEDIA_CODEC_ID_SIZE> id;
    // The id is printed only to refuse a codec whose id would not fit, before any factory is
    // asked.
    if (!mgr || !out || !xqmedia_codec_info_to_id(info, id))
        return XQ_EINVAL;

    XQ_TRY(ask_factories(*mgr, info, [&](auto *factory) { return factory->op->default_attr(factory, info, out); }));
    // A factory may leave the maximum below the average: 64000 on average with a maximum of 0
    // becomes a maximum of 64000.
    out->info.max_bps = std::max(out->info.max_bps, out->info.avg_bps);
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_set_codec_priority(xqmedia_codec_mgr *mgr, xq_str id_prefix, std::uint8_t priority)
{
    if (!mgr)
        return XQ_EINVAL;

    xq::lock_guard guard{mgr->mutex};
    bool found = false;
    for (xqmedia_codec_desc &codec : mgr->codecs) {
        if (id_begins_with(codec, id_prefix)) {
            codec.priority = priority;
            found = true;
        }
    }
    if (!found)
        return XQ_ENOTFOUND;
    // Sorted once after the loop, since sorting inside it would move codecs while they are being
    // visited. Every codec that matched has the new priority by then.
    sort_by_priority(mgr->codecs);
    return XQ_SUCCESS;
}

xq_status xqmedia_codec_mgr_alloc_codec(xqmedia_codec_mgr *mgr, const xqmedia_codec_info &info, xqmedia_codec **out)
{
    if (!mgr || !out)
        return XQ_EINVAL;

    *out = nullptr;
    // The result was set to null first, so it stays null when no factory can make the codec.
    return ask_factories(*mgr, info, [&](auto *factory) { return factory->op->alloc_codec(factory, info, out); });
}

xq_status xqmedia_codec_mgr_dealloc_codec(xqmedia_codec_mgr *mgr, xqmedia_codec *codec)
{
    if (!mgr || !codec)
        return XQ_EINVAL;

    xq::lock_guard guard{mgr->mutex};
    // The codec names its own factory, so the list is not searched; that factory must still exist.
    return codec->factory->op->dealloc_codec(codec->factory, codec);
}
