/*
 * Ends a call exactly once: the first release_call sets ended, and the giving back runs at once
 * or, while deferrals are counted, in the destructor of the last of them.
 */
#include <xqsua/call/release.hpp>

#include <xqsua/call/follow_up.hpp>
#include <xqsua/call/media_channel.hpp>
#include <xqsua/call/record/table.hpp>
#include <xqsua/call/replacement.hpp>
#include <xqsua/call/transferee.hpp>
#include <xqsua/call/unanswered.hpp>
#include <xqsua/media/engine.hpp>

namespace xqsua {
namespace {

void give_back(xqsua_call &call)
{
    xqsua_media_channel_deinit(call);
    cancel_follow_up(call);
    cancel_unanswered_limit(call);
    forget_replaced_call(call);
    forget_transferor(call);
    // The slot goes after the steps that still work on the call's record.
    free_slot(call);
    xqsua_snd_check_idle();
}

} // namespace

void release_call(xqsua_call &call)
{
    if (!std::exchange(call.ended, true) && call.release_deferrals == 0)
        give_back(call);
}

release_deferral::release_deferral(xqsua_call &call) : call_{call.ended ? nullptr : &call}
{
    if (call_)
        ++call_->release_deferrals;
}

release_deferral::~release_deferral()
{
    if (call_ && --call_->release_deferrals == 0 && call_->ended)
        give_back(*call_);
}

} // namespace xqsua
