/*
 * Stands between callers, who number devices over all drivers, and a driver, which numbers just
 * its own. Creating a stream resolves the indexes, finds the driver they belong to and lets it
 * build the stream; get_param translates the numbers back with the first_index noted at creation.
 * The other calls check for null and go straight to the stream's own operation table.
 */
#include <audiodev/stream.hpp>

#include <audiodev/driver_internal.hpp>

using xqmedia::audiodev::located_device;

namespace {

/// Replaces an index by its driver's number. All devices of a stream must have one driver, which `device` remembers.
xq_status make_index_local(xqmedia_aud_dev_index *index, xqmedia_aud_dev_index default_index, located_device *device)
{
    // Has to be read before locate overwrites it. It is null while no device of the stream has
    // been located, and then any driver will do.
    const xqmedia_aud_dev_factory *other = device->factory;
    XQ_TRY(xqmedia::audiodev::locate(*index < 0 ? default_index : *index, device));
    *index = static_cast<xqmedia_aud_dev_index>(device->number);
    return !other || other == device->factory ? XQ_SUCCESS : XQMEDIA_EAUD_INVDEV;
}

} // namespace

xq_status xqmedia_aud_stream_create(const xqmedia_aud_param &param, xqmedia_aud_rec_cb rec_cb,
                                    xqmedia_aud_play_cb play_cb, void *user_data, xqmedia_aud_stream **out)
{
    const bool captures = param.dir & XQMEDIA_DIR_CAPTURE;
    const bool plays = param.dir & XQMEDIA_DIR_PLAYBACK;
    if (!out || param.dir == XQMEDIA_DIR_NONE || param.dir > XQMEDIA_DIR_CAPTURE_PLAYBACK || (captures && !rec_cb) ||
        (plays && !play_cb))
        return XQ_EINVAL;

    // The indexes are rewritten, so this works on a copy. The index of a direction not in use is
    // passed on as it came.
    xqmedia_aud_param local = param;
    located_device device;
    if (captures)
        XQ_TRY(make_index_local(&local.rec_id, XQMEDIA_AUD_DEFAULT_CAPTURE_DEV, &device));
    if (plays)
        XQ_TRY(make_index_local(&local.play_id, XQMEDIA_AUD_DEFAULT_PLAYBACK_DEV, &device));

    // The driver sees its own numbers and not their offset, so first_index is filled in here once
    // the stream exists; get_param relies on it.
    XQ_TRY(device.factory->op->create_stream(device.factory, local, rec_cb, play_cb, user_data, out));
    (*out)->first_index = device.first_index;
    return XQ_SUCCESS;
}

xq_status xqmedia_aud_stream_get_param(xqmedia_aud_stream *stream, xqmedia_aud_param *out)
{
    if (!stream || !out)
        return XQ_EINVAL;

    XQ_TRY(stream->op->get_param(stream, out));
    xqmedia::audiodev::make_indexes_global(stream->first_index, out);
    return XQ_SUCCESS;
}

xq_status xqmedia_aud_stream_get_cap(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int *value)
{
    return stream && value ? stream->op->get_cap(stream, cap, value) : XQ_EINVAL;
}

xq_status xqmedia_aud_stream_set_cap(xqmedia_aud_stream *stream, xqmedia_aud_dev_cap cap, int value)
{
    return stream ? stream->op->set_cap(stream, cap, value) : XQ_EINVAL;
}

xq_status xqmedia_aud_stream_start(xqmedia_aud_stream *stream)
{
    return stream ? stream->op->start(stream) : XQ_EINVAL;
}

xq_status xqmedia_aud_stream_stop(xqmedia_aud_stream *stream)
{
    return stream ? stream->op->stop(stream) : XQ_EINVAL;
}

xq_status xqmedia_aud_stream_destroy(xqmedia_aud_stream *stream)
{
    return stream ? stream->op->destroy(stream) : XQ_EINVAL;
}
