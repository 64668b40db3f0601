#include <xqsua/call/media/events.hpp>

#include <xq/lock_guard.hpp>
#include <xqsip/endpoint/endpoint.hpp>
#include <xqsua/call/record/table.hpp>

using namespace std::chrono_literals;

namespace xqsua {
namespace {

constexpr auto delivery_delay = 1ms;
/// Room for the end of each line's gathering and of its checks, which informative events never take.
constexpr std::size_t essential_room = 2 * XQSUA_MAX_CALL_MEDIA;

/// Guards the events and the event timer of every call. Only the timer heap's lock is taken under it.
xq_mutex events_lock{.name = {"xqsua_media", nullptr}};

std::optional<media_event> take_next(media_channel &media)
{
    const xq::lock_guard guard{&events_lock};
    if (media.events.empty())
        return std::nullopt;
    const media_event event = media.events.front();
    media.events.erase(0);
    return event;
}

void on_timer(xq_timer_heap *, xq_timer_entry *entry)
{
    const held_call call{static_cast<xqsua_call *>(entry->user_data)};
    deliver_media_events(*call);
}

} // namespace

void post_media_event(xqsua_call_media &line, media_event_handler handler, int value, media_event_kind kind)
{
    constexpr int armed = 1;
    xqsua_call &call = *line.call;
    xq_timer_entry &timer = call.media.event_timer;

    const xq::lock_guard guard{&events_lock};
    if (kind == media_event_kind::informative &&
        call.media.events.size() + essential_room >= call.media.events.capacity())
        return;
    if (!timer.callback)
        xq_timer_entry_init(&timer, 0, &call, on_timer);
    if (call.media.events.empty())
        xqsip_endpt_schedule_timer(xqsua_get_endpt(), &timer, delivery_delay, armed, call.dialog->grp_lock);
    call.media.events.push_back({&line, handler, value});
}

void deliver_media_events(xqsua_call &call)
{
    // One at a time, since a handler may drop those that follow.
    while (const std::optional<media_event> event = take_next(call.media))
        event->handler(*event->line, event->value);
}

void drop_media_events(xqsua_call_media &line)
{
    media_channel &media = line.call->media;

    const xq::lock_guard guard{&events_lock};
    media.events.erase_if([&](const media_event &event) { return event.line == &line; });
    if (media.events.empty())
        xqsip_endpt_cancel_timer(xqsua_get_endpt(), &media.event_timer);
}

} // namespace xqsua
