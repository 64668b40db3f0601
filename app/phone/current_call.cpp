#include <app/phone/current_call.hpp>

#include <app/options/config.hpp>

#include <atomic>

namespace {

std::atomic<xqsua_call_id> current = XQSUA_INVALID_ID;

bool move_current_call(int step)
{
    const int slots = static_cast<int>(xqsua_call_get_max_count());
    xqsua_call_id from = current;
    const int start = from == XQSUA_INVALID_ID && step < 0 ? slots : from;

    xqsua_call_id found = XQSUA_INVALID_ID;
    for (int distance = 1; distance <= slots && found == XQSUA_INVALID_ID; ++distance) {
        const xqsua_call_id call = (start + step * distance + slots) % slots;
        if (call != from && xqsua_call_is_active(call))
            found = call;
    }
    // Whoever has chosen a call meanwhile knew better.
    current.compare_exchange_strong(from, found);
    return found != XQSUA_INVALID_ID;
}

} // namespace

xqsua_call_id app::current_call()
{
    return current;
}

void app::set_current_call(xqsua_call_id call)
{
    current = call;
}

void app::adopt_call(xqsua_call_id call)
{
    xqsua_call_id none = XQSUA_INVALID_ID;
    current.compare_exchange_strong(none, call);
}

xqsua_call_setting app::call_setting()
{
    return {.audio_count = app_config().audio_count, .video_count = app_config().video_count};
}

bool app_find_next_call()
{
    return move_current_call(+1);
}

bool app_find_prev_call()
{
    return move_current_call(-1);
}

void app_log_call_dump(xqsua_call_id call)
{
    char dump[3072] = "";
    if (xq_log_get_level() >= 3 && xqsua_call_dump(call, true, dump, "  ") == XQ_SUCCESS)
        XQ_LOG(3, "xqsua_app_common", "\n%.*s", XQ_STR_ARG(xq_str_rtrim(dump)));
}
