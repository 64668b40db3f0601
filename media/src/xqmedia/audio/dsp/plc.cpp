/*
 * Wraps a WSOLA object for lost frames, adding one flag that links the two operations. Generating
 * sets the flag, and the next save passes it on and clears it, so that the first good frame after
 * a loss is marked as such.
 */
#include <xqmedia/audio/dsp/plc.hpp>

#include <xq/pool.hpp>
#include <xqmedia/audio/dsp/wsola.hpp>

struct xqmedia_plc {
    xqmedia_wsola *wsola = nullptr;
    bool previous_lost = false;
};

xq_status xqmedia_plc_create(xq_pool *pool, unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                             xqmedia_plc **out)
{
    if (!out)
        return XQ_EINVAL;

    xqmedia_wsola *wsola = nullptr;
    // The frame length comes before the channel count here, the reverse of this function's own
    // parameters.
    XQ_TRY(xqmedia_wsola_create(pool, clock_rate, samples_per_frame, channel_count, XQMEDIA_WSOLA_NO_DISCARD, &wsola));
    *out = xq::pool_new<xqmedia_plc>(pool, wsola);
    return XQ_SUCCESS;
}

xq_status xqmedia_plc_save(xqmedia_plc *plc, xqmedia::mutable_samples frame)
{
    if (!plc)
        return XQ_EINVAL;
    // The exchange clears the flag even when the save fails.
    return xqmedia_wsola_save(plc->wsola, frame, std::exchange(plc->previous_lost, false));
}

xq_status xqmedia_plc_generate(xqmedia_plc *plc, xqmedia::mutable_samples frame)
{
    if (!plc)
        return XQ_EINVAL;
    // Set before generating, so the loss is remembered even if no frame could be made up.
    plc->previous_lost = true;
    return xqmedia_wsola_generate(plc->wsola, frame);
}

xq_status xqmedia_plc_reset(xqmedia_plc *plc)
{
    if (!plc)
        return XQ_EINVAL;
    plc->previous_lost = false;
    return xqmedia_wsola_reset(plc->wsola);
}
