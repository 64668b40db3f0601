/*
 * Drives ALSA devices without blocking. Listing walks the cards and yields addresses; a device is
 * opened by one, configured for whole frames, then started, polled and fed or read frame by frame.
 * The results of moving and counting samples pass through recover, which restarts a stalled
 * device, and other failures through status_of, which maps them into the error range of the
 * device's direction. An alarm is an event descriptor polled beside the device, so another thread
 * can end a wait.
 */
#include <audiodev/wave_layer_internal.hpp>

#include <audiodev/errors.hpp>
#include <xq/lock_guard.hpp>
#include <xq/text_writer.hpp>
#include <xqmedia/audio/dsp/companding.hpp>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace xqmedia::wave {

namespace {

// Room for the device's own descriptors in device::wait, where the alarm takes one more slot in
// front.
constexpr std::size_t max_descriptors = 16;

void ignore_complaint(const char *, int, const char *, int, const char *, ...) {}

snd_pcm_stream_t stream_of(direction way)
{
    return way == direction::capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

snd_pcm_format_t sample_format_of(xqmedia_format_id format)
{
    return format == XQMEDIA_FORMAT_ALAW   ? SND_PCM_FORMAT_A_LAW
           : format == XQMEDIA_FORMAT_ULAW ? SND_PCM_FORMAT_MU_LAW
                                           : SND_PCM_FORMAT_S16;
}

// In A-law and mu-law the code for level zero is not a zero byte, so it has to come from the law;
// plain zeros suit PCM.
void fill_with_silence(xq::mutable_bytes buffer, xqmedia_format_id format)
{
    const companding_law *law = companding_law_of(format);
    std::fill(buffer.begin(), buffer.end(), law ? law->compress(0) : 0);
}

void list_devices_of_card(int card, direction way, card_devices &found)
{
    xq::text_buffer<sizeof(device_address)> control_name;
    control_name << "hw:" << card;
    xq::owned<snd_ctl_t, snd_ctl_close> control;
    xq::owned<snd_ctl_card_info_t, snd_ctl_card_info_free> card_info;
    xq::owned<snd_pcm_info_t, snd_pcm_info_free> info;
    // The order matters: the last call uses what the earlier ones opened and allocated. A card
    // that fails here is left out without an error.
    if (snd_ctl_open(control.out(), control_name.c_str(), 0) < 0 || snd_ctl_card_info_malloc(card_info.out()) < 0 ||
        snd_pcm_info_malloc(info.out()) < 0 || snd_ctl_card_info(control.get(), card_info.get()) < 0)
        return;

    for (int number = -1; snd_ctl_pcm_next_device(control.get(), &number) >= 0 && number >= 0;) {
        snd_pcm_info_set_device(info.get(), static_cast<unsigned>(number));
        snd_pcm_info_set_subdevice(info.get(), 0);
        snd_pcm_info_set_stream(info.get(), stream_of(way));
        // Fails for a device that lacks this direction, which is no reason to stop looking at the
        // rest of the card.
        if (snd_ctl_pcm_info(control.get(), info.get()) < 0)
            continue;

        // "plughw" converts whatever rate and format the card lacks.
        card_device entry;
        xq::text_writer{entry.address}.printf("plughw:%d,%d", card, number).c_str();
        xq::text_writer{entry.name}
            .printf("%s: %s", snd_ctl_card_info_get_name(card_info.get()), snd_pcm_info_get_name(info.get()))
            .c_str();
        found.push_back(entry);
    }
}

} // namespace

void startup()
{
    snd_lib_error_set_handler(ignore_complaint);
}

void shutdown()
{
    snd_config_update_free_global();
}

bool has_mapper(direction way)
{
    xq::owned<snd_pcm_t, snd_pcm_close> pcm;
    // Really opens the device for a moment. One that is busy does exist and counts as present; the
    // non-blocking mode keeps the open from waiting for it to become free.
    const int result = snd_pcm_open(pcm.out(), mapper.data(), stream_of(way), SND_PCM_NONBLOCK);
    return result >= 0 || result == -EBUSY;
}

card_devices list_card_devices(direction way)
{
    card_devices found;
    for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;)
        list_devices_of_card(card, way, found);
    return found;
}

alarm::~alarm()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

xq_status alarm::open()
{
    // Non-blocking, so that reset returns at once when nobody has rung. Rings add up in the
    // counter and one read clears it: two rings before a wait end just that one wait.
    descriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor_ >= 0 ? XQ_SUCCESS : xq_status_from_os(errno);
}

void alarm::ring()
{
    ::eventfd_write(descriptor_, 1);
}

void alarm::wait()
{
    pollfd watched{.fd = descriptor_, .events = POLLIN};
    ::poll(&watched, 1, -1);
    reset();
}

void alarm::reset()
{
    eventfd_t rings = 0;
    ::eventfd_read(descriptor_, &rings);
}

device::~device()
{
    if (pcm_)
        snd_pcm_close(pcm_);
}

xq_status device::open(const device_address &address, direction way, const device_settings &settings)
{
    // Set before the first call that can fail, since status_of picks the error range by it. Open a
    // device object once; the handle is closed by the destructor, also after a failed
    // configuration.
    way_ = way;
    settings_ = settings;
    XQ_TRY(status_of(snd_pcm_open(&pcm_, address.data(), stream_of(way), SND_PCM_NONBLOCK)));
    XQ_TRY(configure_hardware());
    return configure_wakeups();
}

xq_status device::configure_hardware()
{
    xq::owned<snd_pcm_hw_params_t, snd_pcm_hw_params_free> owner;
    XQ_TRY(status_of(snd_pcm_hw_params_malloc(owner.out())));
    snd_pcm_hw_params_t *params = owner.get();
    snd_pcm_uframes_t period_length = settings_.frame_length;
    snd_pcm_uframes_t buffer_length = period_length * settings_.buffer_count;

    XQ_TRY(status_of(snd_pcm_hw_params_any(pcm_, params)));
    XQ_TRY(status_of(snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED)));
    XQ_TRY(status_of(snd_pcm_hw_params_set_format(pcm_, params, sample_format_of(settings_.format))));
    XQ_TRY(status_of(snd_pcm_hw_params_set_channels(pcm_, params, settings_.channel_count)));
    XQ_TRY(status_of(snd_pcm_hw_params_set_rate(pcm_, params, settings_.clock_rate, 0)));
    XQ_TRY(status_of(snd_pcm_hw_params_set_period_size_near(pcm_, params, &period_length, nullptr)));
    XQ_TRY(status_of(snd_pcm_hw_params_set_buffer_size_near(pcm_, params, &buffer_length)));
    XQ_TRY(status_of(snd_pcm_hw_params(pcm_, params)));

    // The device may grant another size than asked for, and just whole frames count. With frames
    // of 320 and 7 buffers 2240 is asked for; a grant of 2048 gives 6 buffers, and one below 320
    // gives none and fails.
    buffer_count_ = static_cast<unsigned>(buffer_length / settings_.frame_length);
    return buffer_count_ ? XQ_SUCCESS : XQMEDIA_EAUD_BADLATENCY;
}

xq_status device::configure_wakeups()
{
    xq::owned<snd_pcm_sw_params_t, snd_pcm_sw_params_free> owner;
    XQ_TRY(status_of(snd_pcm_sw_params_malloc(owner.out())));
    snd_pcm_sw_params_t *params = owner.get();

    XQ_TRY(status_of(snd_pcm_sw_params_current(pcm_, params)));
    // Polling then reports the device once a whole frame can be moved, not for a few samples. This
    // has to follow configure_hardware, as the start threshold below uses the granted buffer
    // count.
    XQ_TRY(status_of(snd_pcm_sw_params_set_avail_min(pcm_, params, settings_.frame_length)));
    // Playback starts by itself once queue_silence has filled the buffers.
    XQ_TRY(status_of(snd_pcm_sw_params_set_start_threshold(pcm_, params, buffered_length())));
    return status_of(snd_pcm_sw_params(pcm_, params));
}

xq_status device::start()
{
    // Discards the rest of an earlier run, which lets recover use this on a device that has
    // stalled.
    snd_pcm_drop(pcm_);
    XQ_TRY(status_of(snd_pcm_prepare(pcm_)));
    if (way_ == direction::playback)
        XQ_TRY(queue_silence());
    // The silence may already have started playback through the threshold, and starting a running
    // device is an error. Capture is still merely prepared here.
    return snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED ? status_of(snd_pcm_start(pcm_)) : XQ_SUCCESS;
}

xq_status device::queue_silence()
{
    alignas(std::int16_t) std::array<std::uint8_t, 4096> silence;
    fill_with_silence(silence, settings_.format);
    const auto piece = static_cast<snd_pcm_uframes_t>(snd_pcm_bytes_to_frames(pcm_, silence.size()));

    // With 16-bit stereo a piece is 1024 samples per channel, so 1920 take writes of 1024 and 896.
    // A short write just leaves more for the next round, and a full buffer ends the job as a
    // success.
    for (snd_pcm_uframes_t left = buffered_length(); left > 0;) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, silence.data(), std::min(left, piece));
        if (written <= 0)
            return written == -EAGAIN ? XQ_SUCCESS : status_of(written);
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
    return XQ_SUCCESS;
}

xq_status device::stop()
{
    return status_of(snd_pcm_drop(pcm_));
}

xq_status device::count_ready(unsigned *count)
{
    // Rounds down: 700 samples at a frame length of 320 are 2 frames. An error counts as 0 frames,
    // and the status tells whether recovery worked.
    const snd_pcm_sframes_t available = snd_pcm_avail_update(pcm_);
    *count = available > 0 ? static_cast<unsigned>(available / settings_.frame_length) : 0;
    return recover(available);
}

xq_status device::transfer(xq::mutable_bytes frame)
{
    // A short write counts as success and its remainder is dropped, so call this for frames that
    // count_ready has reported. `frame` must hold frame_length samples of every channel.
    if (way_ == direction::playback)
        return recover(snd_pcm_writei(pcm_, frame.data(), settings_.frame_length));

    fill_with_silence(frame, settings_.format);
    return recover(snd_pcm_readi(pcm_, frame.data(), settings_.frame_length));
}

void device::wait(alarm &interruption, std::chrono::milliseconds limit, xq_mutex *lock)
{
    std::array<pollfd, 1 + max_descriptors> watched{{{.fd = interruption.descriptor_, .events = POLLIN}}};
    // Fetched while the lock is still held; just the poll runs without it. On an error the count
    // is 0, which leaves the alarm and the limit to end the wait.
    const auto count = static_cast<unsigned>(std::max(snd_pcm_poll_descriptors(pcm_, &watched[1], max_descriptors), 0));
    {
        xq::unlock_guard unlocked{lock};
        ::poll(watched.data(), 1 + count, static_cast<int>(limit.count()));
    }
    if (watched[0].revents)
        interruption.reset();

    // Some kinds of device go on signalling until they are asked what the signal meant.
    unsigned short events = 0;
    snd_pcm_poll_descriptors_revents(pcm_, &watched[1], count, &events);
}

xq_status device::recover(long result)
{
    // An underrun, overrun or suspension restarts the device and reports success if that works,
    // though the frame in hand is lost. No recursion arises, because start reports through
    // status_of.
    if (result == -EPIPE || result == -ESTRPIPE)
        return start();
    return result == -EAGAIN || result == -EINTR ? XQ_SUCCESS : status_of(result);
}

xq_status device::status_of(long result) const
{
    if (result >= 0)
        return XQ_SUCCESS;
    // Keeps the sum inside the direction's range. Error 16 becomes 450016 for capture and 452015
    // for playback.
    if (-result >= XQMEDIA_AUDIODEV_WAVE_ERROR_COUNT)
        return XQMEDIA_EAUD_SYSERR;
    const bool capture = way_ == direction::capture;
    return (capture ? XQMEDIA_AUDIODEV_WAVE_IN_ERROR_START : XQMEDIA_AUDIODEV_WAVE_OUT_ERROR_START) +
           static_cast<xq_status>(-result);
}

} // namespace xqmedia::wave
