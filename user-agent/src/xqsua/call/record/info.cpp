/*
 * Turns a call record into the xqsua_call_info that the application sees. describe_call reads the
 * dialog, the session and the media lines, so it needs the dialog held, and it leaves both
 * durations at zero. They are worked out separately from call_times, so a stored copy of the
 * information can be given fresh durations without the dialog.
 */
#include <xqsua/call/record/info.hpp>

#include <xq/text_writer.hpp>

namespace xqsua {
namespace {

void print(xqsua_call_info::text &text, xqsip_uri_context context, const xqsip_uri *uri)
{
    xq::text_buffer<XQSIP_MAX_URL_SIZE> printed;
    xqsip_uri_print(context, uri, printed);
    text = printed.str();
}

void describe_party(const xqsip_dlg_party &party, xqsua_call_info::text &address, xqsua_call_info::text &contact)
{
    print(address, XQSIP_URI_IN_FROMTO_HDR, party.info->uri);
    // Without a contact the text stays empty.
    if (party.contact)
        print(contact, XQSIP_URI_IN_CONTACT_HDR, party.contact->uri);
}

void describe_state(const xqsua_call &call, xqsua_call_info &info)
{
    info.last_status = call.last_code;
    info.last_status_text = call.last_text;
    // Without a session the last code decides. A call whose media failed with 480 before its
    // INVITE shows as DISCONNECTED, while one still waiting for its media has code 0 and shows as
    // NULL. Once a session has ended, its own cause replaces the recorded code and text.
    if (!call.inv) {
        info.state = call.last_code != 0 ? XQSIP_INV_STATE_DISCONNECTED : XQSIP_INV_STATE_NULL;
    } else if (info.state = call.inv->state; info.state == XQSIP_INV_STATE_DISCONNECTED) {
        info.last_status = call.inv->cause;
        info.last_status_text = call.inv->cause_text;
    }
    info.state_text = xqsip_inv_state_name(info.state);
}

// The type is passed in because a line has two: the one the last negotiation left, and the one
// being prepared.
xqsua_call_media_info describe_line(const xqsua_call_media &line, xqmedia_type type)
{
    return {static_cast<int>(line.index), type, line.dir, line.status, line.conf_slot};
}

void describe_media(const media_channel &media, xqsua_call_info &info)
{
    if (media.audio)
        info.audio = describe_line(*media.audio, XQMEDIA_TYPE_AUDIO);
    for (const xqsua_call_media &line : media.active())
        info.media.push_back(describe_line(line, line.active.type));
    for (const xqsua_call_media &line : media.provisional())
        info.provisional_media.push_back(describe_line(line, line.type));
    info.remote_offerer = media.remote_offerer;
    // The count describes the peer's offer, so it is given as 0 when the last offer was ours.
    info.remote_audio_count = media.remote_offerer ? media.remote_audio_count : 0;
}

xq_time_val end_or_now(const call_times &times)
{
    // Once the end is recorded, the durations stop growing.
    return times.disconnected.value_or(xq_monotonic_time_get());
}

} // namespace

xqsua_call_info describe_call(const xqsua_call &call)
{
    const xqsip_dialog &dialog = *call.dialog;
    xqsua_call_info info{.id = call.index, .role = dialog.role, .acc_id = call.acc_id, .user_data = call.user_data};
    describe_party(dialog.local, info.local_info, info.local_contact);
    describe_party(dialog.remote, info.remote_info, info.remote_contact);
    info.call_id = dialog.call_id->value;
    info.setting = call.setting;
    describe_state(call, info);
    describe_media(call.media, info);
    return info;
}

xq_time_val connect_duration(const call_times &times)
{
    // Zero for a call that never connected. With a start at 5 s, a connection at 12 s and an end
    // at 72 s, this gives 60 s and total_duration 67 s.
    return times.connected ? end_or_now(times) - *times.connected : xq_time_val{};
}

xq_time_val total_duration(const call_times &times)
{
    return end_or_now(times) - times.start;
}

} // namespace xqsua
