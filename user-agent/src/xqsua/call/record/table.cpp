/*
 * Keeps the table that maps call ids to records, together with a copy of each call's information.
 * A slot is reserved first, then filled with a record in a dialog, then linked to a session, and
 * free_slot undoes all of it. publish renews the copy, and the query functions answer from it
 * under the library's lock alone. Functions that hold that lock call others that take it again, so
 * the code relies on it being recursive.
 */
#include <xqsua/call/record/table.hpp>

#include <xq/random.hpp>
#include <xqsip/message/errors.hpp>
#include <xqsua/call/record/info.hpp>

#include <atomic>

namespace xqsua {
namespace {

struct call_slot {
    /// Without a call it is only reserved.
    bool taken = false;
    // Also tells publish whether the slot still belongs to the call it is given.
    xqsua_call *call = nullptr;
    // Set by link_session, so that free_slot lowers session_count only for calls that raised it.
    bool counted = false;

    bool has_session = false;
    xqsua_call_info info;
    call_times times;
};

std::array<call_slot, XQSUA_MAX_CALLS> slots;
unsigned next_search_start = 0;
// Changed under the library's lock, but atomic because xqsua_call_get_count reads it without one.
std::atomic<unsigned> session_count = 0;

bool is_call_id(xqsua_call_id id)
{
    return in_range(id, xqsua_call_get_max_count());
}

/// Null unless the id is that of a call.
const call_slot *find_slot(xqsua_call_id id)
{
    // The range is tested before the index is used. The library's lock must be held, also while
    // the result is in use.
    return is_call_id(id) && slots[id].call ? &slots[id] : nullptr;
}

bool has_session(xqsua_call_id id)
{
    const call_slot *slot = find_slot(id);
    return slot && slot->has_session;
}

/// Each search starts one slot further on, so that an id is not given out again at once.
xqsua_call_id take_free_slot()
{
    const unsigned count = xqsua_call_get_max_count();
    // With 4 calls and a start of 3, slot 3 is tried first, then 0, 1 and 2. The next start
    // becomes 4, which is out of range and so turns into 0.
    const unsigned start = next_search_start < count ? next_search_start : 0;
    for (unsigned step = 0; step < count; ++step) {
        const unsigned index = (start + step) % count;
        if (!std::exchange(slots[index].taken, true)) {
            next_search_start = start + 1;
            return static_cast<xqsua_call_id>(index);
        }
    }
    return XQSUA_INVALID_ID;
}

void init_media_lines(xqsua_call &call)
{
    unsigned index = 0;
    for (xqsua_call_media &line : call.media.lines) {
        line.call = &call;
        line.index = index++;
        // Chosen once for each line, whether used or not, so that a stream made anew can keep its
        // source.
        line.ssrc = static_cast<std::uint32_t>(xq_rand());
    }
}

} // namespace

void publish(const xqsua_call &call)
{
    // The description needs only the dialog, so it is made before the library's lock is taken,
    // which then covers just the copying.
    const xqsua_call_info info = describe_call(call);

    const library_guard guard;
    // After free_slot the slot may be empty or belong to another call. A handle let go late must
    // not overwrite it.
    if (call_slot &slot = slots[call.index]; slot.call == &call) {
        slot.has_session = call.inv != nullptr;
        slot.info = info;
        slot.times = call.times;
    }
}

slot_reservation::slot_reservation()
{
    const library_guard guard;
    id_ = take_free_slot();
}

slot_reservation::~slot_reservation()
{
    const library_guard guard;
    // After fill the id is invalid and the slot is left to the call.
    if (*this)
        slots[id_] = {};
}

held_call slot_reservation::fill(xqsip_dialog *dialog, const xqsua_acc &account)
{
    const library_guard guard;
    auto *call = xq::pool_new<xqsua_call>(dialog->pool);
    call->index = std::exchange(id_, XQSUA_INVALID_ID);
    call->acc_id = account.index;
    call->dialog = dialog;
    call->hold_type = account.cfg().call_hold_type;
    call->times.start = xq_monotonic_time_get();
    init_media_lines(*call);

    // Matched by the decrement in free_slot.
    xqsip_dlg_inc_session(dialog, &library().module);
    // The pointer must be in place before publish, which skips a slot that is not the call's.
    slots[call->index].call = call;
    publish(*call);
    return held_call{call};
}

void link_session(xqsua_call &call)
{
    call.inv->mod_data[library().module.id] = &call;

    const library_guard guard;
    slots[call.index].counted = true;
    ++session_count;
    publish(call);
}

held_call call_of(const xqsip_inv_session *inv)
{
    return held_call{inv ? xqsip::data_of<xqsua_call>(library().module, inv->mod_data) : nullptr};
}

void free_slot(xqsua_call &call)
{
    // From here call_of gives an empty handle for the session's later events.
    if (call.inv)
        call.inv->mod_data[library().module.id] = nullptr;
    xqsip_dlg_dec_session(call.dialog, &library().module);

    const library_guard guard;
    // The record is still read after the dialog's count was lowered, so the caller must hold the
    // dialog. Resetting the whole slot also makes the id free to be taken again.
    if (std::exchange(slots[call.index], {}).counted)
        --session_count;
}

void reset_call_table()
{
    const library_guard guard;
    slots.fill({});
    next_search_start = 0;
    session_count = 0;
}

xq::fixed_vector<xqsua_call_id, XQSUA_MAX_CALLS> occupied_slots(std::optional<xqsua_acc_id> account)
{
    const library_guard guard;
    xq::fixed_vector<xqsua_call_id, XQSUA_MAX_CALLS> ids;
    // Slots that are only reserved have no call and are passed over. The account comes from the
    // copy, which fill publishes at once.
    for (const call_slot &slot : slots)
        if (slot.call && (!account || slot.info.acc_id == account))
            ids.push_back(slot.info.id);
    return ids;
}

xqsip::locked_dialog lock_other_dialog(const char *title, xqsip_dialog *dialog)
{
    lock_attempts attempts{title, lock_attempts::for_call};
    for (;;) {
        // Only tries the lock: two threads that each held one dialog and waited for the other's
        // would block each other for good.
        xqsip::locked_dialog held{dialog, xq::try_lock};
        if (held || attempts.back_off(true) != XQ_SUCCESS)
            return held;
    }
}

} // namespace xqsua

using namespace xqsua;

xq_status xqsua_acquire_call(const char *title, xqsua_call_id id, held_call *out)
{
    if (!is_call_id(id))
        return XQ_EINVAL;

    // Looks up the dialog only; taking it is left to with_dialog.
    const auto find = [&](xqsip_dialog *&dialog) {
        if (!slots[id].call) {
            XQ_LOG(3, call_sender, "Invalid call_id %d in %s", id, title);
            return XQSIP_ESESSIONTERMINATED;
        }
        dialog = slots[id].call->dialog;
        return XQ_SUCCESS;
    };
    // The handle takes the dialog once more for itself, so the caller still holds it after
    // with_dialog has let go.
    return with_dialog({title, lock_attempts::for_call}, find, [&](xqsip::locked_dialog &) {
        *out = held_call{slots[id].call};
        return XQ_SUCCESS;
    });
}

xq_status xqsua_call_get_info(xqsua_call_id id, xqsua_call_info *info)
{
    if (!is_call_id(id) || !info)
        return XQ_EINVAL;

    const library_guard guard;
    const call_slot &slot = slots[id];
    *info = slot.info;
    // A slot without a call has already given its blank information by now, so the output is
    // overwritten in this case too.
    if (!slot.call)
        return XQSIP_ESESSIONTERMINATED;
    // Computed from the stored times at each request, so a live call's durations move on between
    // two publishes.
    info->connect_duration = connect_duration(slot.times);
    info->total_duration = total_duration(slot.times);
    return XQ_SUCCESS;
}

bool xqsua_call_is_active(xqsua_call_id id)
{
    const library_guard guard;
    // has_session also checks the id, so the slot is indexed only when that is valid.
    return has_session(id) && slots[id].info.state != XQSIP_INV_STATE_DISCONNECTED;
}

bool xqsua_call_has_media(xqsua_call_id id)
{
    const library_guard guard;
    return find_slot(id) && slots[id].info.audio.conf_slot != XQSUA_INVALID_ID;
}

xqsua_conf_port_id xqsua_call_get_conf_port(xqsua_call_id id)
{
    const library_guard guard;
    return xqsua_call_is_active(id) ? slots[id].info.audio.conf_slot : XQSUA_INVALID_ID;
}

unsigned xqsua_call_get_count()
{
    return session_count;
}

unsigned xqsua_call_get_max_count()
{
    return library().config.max_calls;
}

xq_status xqsua_enum_calls(std::span<xqsua_call_id> ids, std::size_t *count)
{
    const library_guard guard;
    // All slots are offered, but has_session refuses ids beyond the configured number of calls.
    return enumerate_ids(slots.size(), has_session, ids, count);
}
