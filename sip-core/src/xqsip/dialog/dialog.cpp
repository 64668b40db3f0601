// A dialog's lock, its lifetime, its usages and its settings.
#include <xqsip/dialog/dialog.hpp>

#include <xqsip/dialog/dialog_internal.hpp>

#include <algorithm>

namespace {

// Matched by name, unlike INVITE, which is matched by its id.
constexpr xq_str dialog_creating_extensions[] = {"SUBSCRIBE", "REFER", "NOTIFY", "UPDATE"};

/// Everything but the memory, which goes with the lock.
void retire(xqsip_dialog *dlg)
{
    xqsip_tpselector_assign(&dlg->tp_sel, {});
    // The field is cleared before the reference is dropped, so the dialog never points to a
    // connection it no longer holds.
    if (xqsip_transport *connection = std::exchange(dlg->peer_connection, nullptr))
        xqsip_transport_dec_ref(connection);
    // A timer that fires late locks and unlocks a dialog that is destroyed already.
    if (xqsip_ua_unregister_dlg(dlg) == XQ_SUCCESS)
        XQ_LOG(5, dlg->obj_name, "Dialog destroyed");
}

} // namespace

// Sessions and holds on the lock share one counter, so a dialog cannot be retired while somebody
// is inside it. The count is changed only under the lock.
void xqsip_dlg_inc_lock(xqsip_dialog *dlg)
{
    xq_group_lock_acquire(dlg->grp_lock);
    ++dlg->sess_count;
}

xq_status xqsip_dlg_try_inc_lock(xqsip_dialog *dlg)
{
    // A failed try returns here, with the count unchanged and nothing to undo.
    XQ_TRY(xq_group_lock_tryacquire(dlg->grp_lock));
    ++dlg->sess_count;
    return XQ_SUCCESS;
}

// Whoever brings the count to 0 with no transaction left retires the dialog. With one session, a
// lock and unlock goes from 1 to 2 and back, and nothing happens. The release comes last because
// it may free the memory, so the dialog must not be touched after it.
void xqsip_dlg_dec_lock(xqsip_dialog *dlg)
{
    if (--dlg->sess_count == 0 && dlg->tsx_count == 0)
        retire(dlg);
    xq_group_lock_release(dlg->grp_lock);
}

void xqsip_dlg_inc_session(xqsip_dialog *dlg, const xqsip_module *module)
{
    xq::lock_guard guard{dlg->grp_lock};
    ++dlg->sess_count;
    XQ_LOG(5, dlg->obj_name, "Session count inc to %d by %.*s", dlg->sess_count, XQ_STR_ARG(module->name));
}

void xqsip_dlg_dec_session(xqsip_dialog *dlg, const xqsip_module *module)
{
    // The session becomes a hold on the lock, whose end may destroy the dialog.
    xq_group_lock_acquire(dlg->grp_lock);
    // Logged before the count falls, as the dialog may be gone afterwards; hence the subtraction.
    XQ_LOG(5, dlg->obj_name, "Session count dec to %d by %.*s", dlg->sess_count - 1, XQ_STR_ARG(module->name));
    xqsip_dlg_dec_lock(dlg);
}

xq_status xqsip_dlg_add_usage(xqsip_dialog *dlg, xqsip_module *module, void *data)
{
    // The id is the index into the dialog's module data, so it must lie within that array.
    if (!dlg || !module || module->id < 0 || module->id >= std::ssize(dlg->mod_data))
        return XQ_EINVAL;

    const xqsip::locked_dialog guard{dlg};
    // Takes the same lock again, so the lock has to allow nesting within a thread. A second
    // registration only replaces the data.
    if (xqsip_dlg_has_usage(dlg, module))
        XQ_LOG(4, dlg->obj_name, "Module %.*s already registered as dialog usage, updating the data %p",
               XQ_STR_ARG(module->name), data);
    else if (xqsip::insert_by_priority(dlg->usages, module))
        XQ_LOG(5, dlg->obj_name, "Module %.*s added as dialog usage, data=%p", XQ_STR_ARG(module->name), data);
    else
        return XQ_EBUG;

    dlg->mod_data[module->id] = data;
    return XQ_SUCCESS;
}

bool xqsip_dlg_has_usage(xqsip_dialog *dlg, const xqsip_module *module)
{
    const xqsip::locked_dialog guard{dlg};
    return std::ranges::count(dlg->usages, module) > 0;
}

// The transaction finds its dialog through the user agent's slot. Its count keeps the dialog from
// being retired when the last session ends. No lock is taken here.
void xqsip::dialog::adopt(xqsip_dialog *dlg, xqsip_transaction *tsx)
{
    tsx->mod_data[dlg->ua->id] = dlg;
    ++dlg->tsx_count;
}

void xqsip_dlg_set_route_set(xqsip_dialog *dlg, const xqsip_hdr_list &routes)
{
    const xqsip::locked_dialog guard{dlg};
    // The old route set is emptied before the new one is copied, so the argument must not be the
    // dialog's own.
    dlg->route_set.clear();
    xqsip_hdr_list_clone(dlg->pool, dlg->route_set, routes);
}

void xqsip_dlg_set_transport(xqsip_dialog *dlg, const xqsip_tpselector &selector)
{
    const xqsip::locked_dialog guard{dlg};
    xqsip_tpselector_assign(&dlg->tp_sel, selector);
}

void xqsip_dlg_set_via_sent_by(xqsip_dialog *dlg, const xqsip_host_port &address, const xqsip_transport *transport)
{
    const xqsip::locked_dialog guard{dlg};
    // The host is copied, so the caller's text may go. The transport below is stored as a plain
    // pointer, without taking a reference here.
    dlg->via_addr = {xq_str_dup(dlg->pool, address.host), address.port};
    dlg->via_tp = transport;
}

bool xqsip_method_creates_dlg(const xqsip_method &method)
{
    return method.id == XQSIP_INVITE_METHOD || std::ranges::count(dialog_creating_extensions, method.name) > 0;
}
