/*
 * Sets up the shared base for media work: sound devices, a codec manager, an I/O queue and the
 * threads that poll it. The endpoint lives in a pool of its own and records what it has acquired,
 * so that one destroy function undoes both a complete endpoint and one whose creation failed
 * midway. Shutdown has a fixed order: workers stop before their queue goes, exit callbacks run
 * after the subsystems are shut down, and the pool, with the endpoint in it, is released last.
 */
#include <xqmedia/endpoint/endpoint.hpp>

#include <audiodev/device.hpp>
#include <xq/ioqueue.hpp>
#include <xq/log.hpp>
#include <xq/math.hpp>
#include <xq/runtime.hpp>
#include <xq/thread.hpp>
#include <xqmedia/audio/codec_manager.hpp>
#include <xqmedia/errors.hpp>

#include <atomic>

namespace {

constexpr char sender[] = "endpoint";
constexpr std::chrono::milliseconds poll_timeout{500};

struct exit_callback : xq_list_node {
    xqmedia_endpt_exit_callback function = nullptr;
};

} // namespace

struct xqmedia_endpt {
    xq_pool *pool = nullptr;
    xq_pool_factory *factory = nullptr;
    xqmedia_codec_mgr codec_mgr;
    xq_ioqueue *ioqueue = nullptr;
    // False for a queue passed in by the caller, which destroy leaves alone.
    bool owns_ioqueue = false;
    bool holds_sound_devices = false;
    xq::fixed_vector<xq_thread *, XQMEDIA_MAX_WORKER_THREADS> workers;
    std::atomic<bool> quit = false;
    xq_list<exit_callback> exit_callbacks;
};

namespace {

// The flag is tested between polls, so a worker that gets no wake-up still notices it once its
// wait of up to 500 ms runs out.
int poll_until_quit(void *argument)
{
    auto *endpt = static_cast<xqmedia_endpt *>(argument);
    while (!endpt->quit)
        xq_ioqueue_poll(endpt->ioqueue, poll_timeout);
    // One wake-up ends one wait, so each worker passes it on to the next.
    xq_ioqueue_wake(endpt->ioqueue);
    return 0;
}

xq_status create_own_ioqueue(xqmedia_endpt &endpt, unsigned worker_count)
{
    XQ_TRY(xq_ioqueue_create(endpt.pool, XQ_IOQUEUE_MAX_HANDLES, &endpt.ioqueue));
    endpt.owns_ioqueue = true;
    if (worker_count == 0)
        XQ_LOG(4, sender, "Warning: no worker thread is created inmedia endpoint for internal ioqueue");
    return XQ_SUCCESS;
}

xq_status start_workers(xqmedia_endpt &endpt, unsigned count)
{
    while (endpt.workers.size() < count) {
        xq_thread *worker = nullptr;
        XQ_TRY(
            xq_thread_create(endpt.pool, "media", poll_until_quit, &endpt, XQ_THREAD_DEFAULT_STACK_SIZE, 0, &worker));
        // Recorded one by one: if the third thread fails to start, destroy still stops and joins
        // the first two.
        endpt.workers.push_back(worker);
    }
    return XQ_SUCCESS;
}

const char *type_title(xqmedia_type type)
{
    return type == XQMEDIA_TYPE_AUDIO ? "Audio" : type == XQMEDIA_TYPE_VIDEO ? "Video" : "Unknown type";
}

void dump_codec(xqmedia_codec_mgr &mgr, const xqmedia_codec_desc &codec, int index)
{
    xqmedia_codec_param param;
    // A codec without default parameters is still listed, with the values of an empty param.
    if (xqmedia_codec_mgr_get_default_param(&mgr, codec.info, &param) != XQ_SUCCESS)
        param = {};

    const auto &setting = param.setting;
    // The time shown is that of a packet: 20 ms frames, two to a packet, print as 40ms. The clock
    // rate is cut to whole kHz, 11025 to 11.
    XQ_LOG(3, sender, "   %s codec #%2d: pt=%d (%.*s @%dKHz/%d, %sbps, %dms%s%s%s%s%s)", type_title(codec.info.type),
           index, codec.info.pt, XQ_STR_ARG(codec.info.encoding_name), codec.info.clock_rate / 1000,
           codec.info.channel_count, xq::scaled_number{param.info.avg_bps}.c_str(),
           param.info.frame_time_ms * setting.frames_per_packet, setting.vad ? " vad" : "", setting.cng ? " cng" : "",
           setting.plc ? " plc" : "", setting.penh ? " penh" : "",
           codec.priority == XQMEDIA_CODEC_PRIO_DISABLED ? " disabled" : "");
}

} // namespace

xq_status xqmedia_endpt_create(xq_pool_factory *factory, xq_ioqueue *ioqueue, unsigned worker_count,
                               xqmedia_endpt **out)
{
    xq_strerror_register(XQMEDIA_ERRNO_START, XQ_ERRNO_SPACE_SIZE, xqmedia_strerror);
    if (!factory || !out || worker_count > XQMEDIA_MAX_WORKER_THREADS)
        return XQ_EINVAL;

    xq::owned_pool pool{xq_pool_create(factory, "med-ept", 512, 512)};
    if (!pool)
        return XQ_ENOMEM;
    // From here on a failed step returns through xqmedia_endpt_destroy. The pool is handed over at
    // once because destroy releases it through endpt->pool.
    xq::owned<xqmedia_endpt, xqmedia_endpt_destroy> endpt{xq::pool_new<xqmedia_endpt>(pool.get())};
    endpt->pool = pool.release();
    endpt->factory = factory;
    endpt->ioqueue = ioqueue;

    XQ_TRY(xqmedia_aud_subsys_init(factory));
    endpt->holds_sound_devices = true;
    XQ_TRY(xqmedia_codec_mgr_init(&endpt->codec_mgr, factory));
    if (!ioqueue)
        XQ_TRY(create_own_ioqueue(*endpt, worker_count));
    // Comes last because the workers use endpt->ioqueue as soon as they run.
    XQ_TRY(start_workers(*endpt, worker_count));

    *out = endpt.release();
    return XQ_SUCCESS;
}

xq_status xqmedia_endpt_destroy(xqmedia_endpt *endpt)
{
    if (!endpt)
        return XQ_EINVAL;

    xqmedia_endpt_stop_threads(endpt);
    if (endpt->owns_ioqueue)
        xq_ioqueue_destroy(endpt->ioqueue);
    // With these two cleared, an exit callback gets null from xqmedia_endpt_get_ioqueue and
    // xqmedia_endpt_create_pool.
    endpt->ioqueue = nullptr;
    endpt->factory = nullptr;
    xqmedia_codec_mgr_destroy(&endpt->codec_mgr);
    if (endpt->holds_sound_devices)
        xqmedia_aud_subsys_shutdown();

    for (const exit_callback &callback : endpt->exit_callbacks)
        callback.function(endpt);
    xq_pool_release(endpt->pool);
    return XQ_SUCCESS;
}

// May be called ahead of destroy, which then finds no workers left. A worker must not call it, as
// it would join itself.
xq_status xqmedia_endpt_stop_threads(xqmedia_endpt *endpt)
{
    if (!endpt)
        return XQ_EINVAL;

    // Set before the wake-ups; a worker woken earlier would see false and go back to polling.
    endpt->quit = true;
    for (xq_thread *worker : endpt->workers) {
        xq_ioqueue_wake(endpt->ioqueue);
        xq_thread_join(worker);
        xq_thread_destroy(worker);
    }
    endpt->workers.clear();
    return XQ_SUCCESS;
}

xq_status xqmedia_endpt_atexit(xqmedia_endpt *endpt, xqmedia_endpt_exit_callback callback)
{
    if (!endpt || !callback)
        return XQ_EINVAL;
    if (endpt->quit)
        return XQ_EINVALIDOP;

    xq::critical_section guard;
    // The entry comes from the endpoint's pool and so needs no release of its own. A function
    // registered twice runs twice.
    auto *entry = xq::pool_new<exit_callback>(endpt->pool);
    entry->function = callback;
    endpt->exit_callbacks.push_back(entry);
    return XQ_SUCCESS;
}

xq_pool *xqmedia_endpt_create_pool(xqmedia_endpt *endpt, const char *name, std::size_t initial_size,
                                   std::size_t increment)
{
    return endpt && endpt->factory ? xq_pool_create(endpt->factory, name, initial_size, increment) : nullptr;
}

xqmedia_codec_mgr *xqmedia_endpt_get_codec_mgr(xqmedia_endpt *endpt)
{
    return endpt ? &endpt->codec_mgr : nullptr;
}

xq_ioqueue *xqmedia_endpt_get_ioqueue(xqmedia_endpt *endpt)
{
    return endpt ? endpt->ioqueue : nullptr;
}

xq_status xqmedia_endpt_dump(xqmedia_endpt *endpt)
{
    XQ_LOG(3, sender, "Dumping XQMEDIA capabilities:");

    xqmedia_codec_list codecs;
    // A failed enumeration is logged, and the result is still success.
    if (xqmedia_codec_mgr_enum_codecs(xqmedia_endpt_get_codec_mgr(endpt), &codecs) != XQ_SUCCESS) {
        XQ_LOG(3, sender, " -error: failed to enum codecs");
        return XQ_SUCCESS;
    }

    XQ_LOG(3, sender, "  Total number of installed codecs: %d", static_cast<int>(codecs.size()));
    int index = 0;
    for (const xqmedia_codec_desc &codec : codecs)
        dump_codec(endpt->codec_mgr, codec, index++);
    return XQ_SUCCESS;
}
