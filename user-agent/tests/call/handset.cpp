/*
 * Puts a source of one tone and a recorder on the conference bridge as a single port. The bridge
 * pulls the same prepared frame through get_frame, over and over, and hands in what it mixes for
 * the slot through put_frame. The recording is shared with the threads that ask about it and is
 * guarded by lock_, while the frame is const and needs no lock.
 */
#include "handset.hpp"

#include <tests/support/runtime.hpp>

using namespace std::chrono_literals;

namespace xq::test {

constexpr unsigned bridge_rate = 16000;

handset::handset(double frequency)
    : pool_{xqsua_pool_create("handset", 1000, 1000)}, frame_{make_tone(frequency, bridge_rate, 20ms)}, heard_{
                                                                                                            bridge_rate}
{
    // A frame of 20 ms at 16000 Hz has 320 samples, and get_frame copies just as many.
    xqmedia_port_info_init(&info, "handset", 0, bridge_rate, 1, 16, static_cast<unsigned>(frame_.samples.size()));
    get_frame = [](xqmedia_port *port, xqmedia_frame *frame) {
        std::ranges::copy(static_cast<handset *>(port)->frame_.samples, frame->samples().begin());
        frame->type = XQMEDIA_FRAME_TYPE_AUDIO;
        return XQ_SUCCESS;
    };
    put_frame = [](xqmedia_port *port, xqmedia_frame *frame) {
        auto &self = *static_cast<handset *>(port);
        const std::lock_guard guard{self.lock_};
        if (frame->type == XQMEDIA_FRAME_TYPE_AUDIO)
            self.heard_.append(frame->samples());
        return XQ_SUCCESS;
    };
    EXPECT_OK(xqsua_conf_add_port(pool_.get(), this, &slot_));
}

handset::~handset()
{
    xqsua_conf_remove_port(slot_);
}

void handset::connect(xqsua_conf_port_id other) const
{
    EXPECT_OK(xqsua_conf_connect(slot_, other));
    EXPECT_OK(xqsua_conf_connect(other, slot_));
}

bool handset::has_heard(double frequency)
{
    std::unique_lock guard{lock_};
    // The copy is taken under the lock and searched without it, so that the search does not hold
    // up the bridge in put_frame.
    const sound lately = heard_.last(2s);
    guard.unlock();
    return lately.time_with_tone(frequency) >= 200ms;
}

void handset::forget()
{
    const std::lock_guard guard{lock_};
    heard_.samples.clear();
}

} // namespace xq::test
