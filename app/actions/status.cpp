/*
 * Shows or saves the settings, starts NAT detection and pauses a script for the front that asks.
 * Showing and saving both render the settings into a buffer of APP_SETTINGS_SIZE through one
 * helper, which logs its own failures, so its callers only test the result. A file is opened only
 * after the whole text has been rendered.
 */
#include <app/actions/status.hpp>

#include <app/options/settings_writer.hpp>
#include <app/phone/run_control.hpp>
#include <xq/file.hpp>

namespace app {
namespace {

bool write_settings(const front &user, xq::text_writer &text, app_settings_form form)
{
    const xq_status status = app_write_settings(app_config(), text, form);
    // A buffer that is too small gets a message of its own. Every other status goes through
    // logged.
    if (status == XQ_ETOOSMALL)
        XQ_LOG(1, user.log_sender, "Error: not enough buffer");
    else
        xqsua::logged(user.log_sender, "A setting cannot be written so that it reads back", status);
    return status == XQ_SUCCESS;
}

xq_status write_private_file(const front &user, const std::string &name, xq_str content)
{
    xq::owned_file file;
    XQ_TRY(xqsua::logged(user.log_sender, "Unable to open file",
                         xq_file_open(name.c_str(), XQ_O_WRONLY | XQ_O_PRIVATE, file.out())));

    xq_status status = xq_file_write(file.get(), xq::as_bytes(content));
    // The file is closed by hand after a good write, so that an error on closing counts as a
    // failed write too. release() gives up the handle first, so file no longer owns it.
    if (status == XQ_SUCCESS)
        status = xq_file_close(file.release());
    return xqsua::logged(user.log_sender, "Unable to write file", status);
}

} // namespace

void show_settings(const front &user)
{
    xq::text_buffer<APP_SETTINGS_SIZE> text;
    if (write_settings(user, text, app_settings_form::display))
        XQ_LOG(3, user.log_sender, "Dumping configuration (%zu bytes):\n%s\n", text.size(), text.c_str());
}

void save_settings(const front &user, xq_str file_name)
{
    xq::text_buffer<APP_SETTINGS_SIZE> text;
    if (write_settings(user, text, app_settings_form::file) &&
        write_private_file(user, std::string{file_name}, text.str()) == XQ_SUCCESS)
        user.print("Settings successfully written to '%.*s'\n", XQ_STR_ARG(file_name));
}

xq_status detect_nat_type(const front &user)
{
    return xqsua::logged(user.log_sender, "Error", xqsua_detect_nat_type());
}

void pause_input(std::chrono::milliseconds duration)
{
    interruption().wait_for(duration);
}

} // namespace app
