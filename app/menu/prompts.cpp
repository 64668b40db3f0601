/*
 * Writes the menu's questions and turns typed lines into texts, numbers and destinations. The
 * functions build on each other: read_answer reads a line, app_legacy_prompt adds the title and
 * takes an empty line as a cancel, and app_legacy_prompt_number adds the check of the number.
 */
#include <app/menu/prompts.hpp>

#include <app/actions/presence.hpp>
#include <app/phone/run_control.hpp>
#include <xq/platform/terminal.hpp>

#include <cstdio>

using app::menu::console;

const app::front app::menu::console{
    .log_sender = "xqsua_app_legacy",
    .write =
        [](void *, xq_str text) {
            // Written by its size, since the text need not end in a NUL.
            std::fwrite(text.data(), 1, text.size(), stdout);
            // A prompt ends without a new line, and could otherwise stay in the buffer while the
            // input is awaited.
            std::fflush(stdout);
        },
};

std::optional<std::string> app::menu::read_answer(std::size_t max_length)
{
    using xq::platform::console_read;

    std::string line;
    const console_read result = xq::platform::read_console_line(&line, max_length, interruption());
    if (result == console_read::too_long)
        console.print("Invalid input\n");
    // An empty line is an answer here, unlike in app_legacy_prompt. The other results become none,
    // and the caller cannot tell them apart.
    return result == console_read::line ? std::optional{line} : std::nullopt;
}

void app::menu::show_buddy_list()
{
    show_buddies(console);
    console.print("\n");
}

std::optional<int> app::menu::take_number(xq_str text, number_range range)
{
    const std::optional<int> number = parse_whole_number(text, range);
    if (!number)
        console.print("Invalid input\n");
    return number;
}

std::optional<std::string> app_legacy_prompt(const char *title, std::size_t max_length)
{
    console.print("%s (empty to cancel): ", title);
    const auto answer = app::menu::read_answer(max_length);
    return answer && !answer->empty() ? answer : std::nullopt;
}

std::optional<int> app_legacy_prompt_number(const char *title, app::number_range range, std::size_t max_length)
{
    const auto answer = app_legacy_prompt(title, max_length);
    // A cancel skips the check, and so prints no "Invalid input".
    return answer ? app::menu::take_number(*answer, range) : std::nullopt;
}

app::destination app_legacy_choose_url(const char *title)
{
    const unsigned buddy_count = xqsua_get_buddy_count();
    app::menu::show_buddy_list();
    console.print("Choices:\n"
                  "   0         For current dialog.\n"
                  "  -1         All %u buddies in buddy list\n"
                  "  [1 -%2u]    Select from buddy list\n"
                  "  URL        An URL\n"
                  "  <Enter>    Empty input (or 'q') to cancel\n"
                  "%s: ",
                  buddy_count, buddy_count, title);
    // No answer is passed on as an empty text, which the menu above offers as a cancel.
    return app::parse_destination(console, app::menu::read_answer(app::menu::max_answer_length).value_or(""));
}
