// Work in a subscription's dialog that falls due under the library's lock, where no dialog may be awaited: when an
// account changes its status or is deleted. It is done at once where the dialog is free, and else tried again shortly.
#pragma once

#include <xqsip/dialog/dialog.hpp>

// All of this needs the library's lock.
namespace xqsua {

/// Lies in the record of a subscription, which withdraws it when the subscription ends.
struct dialog_task : xq_list_node {
    xqsip_dialog *dialog = nullptr;
    void *owner = nullptr;
    /// Runs with the dialog and the library held.
    void (*work)(void *owner) = nullptr;
};

/// Takes the place of the task's earlier work, if that is still to be done.
void post(dialog_task &task, void (*work)(void *owner));
void withdraw(dialog_task &task);

/// Does what has been posted. It may call the application, and end any subscription.
void run_dialog_tasks();

/// Forgets what could not be done before the library is destroyed.
void drop_dialog_tasks();

} // namespace xqsua
