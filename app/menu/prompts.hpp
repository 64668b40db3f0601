// The menu's side of the console.
#pragma once

#include <app/actions/destination.hpp>
#include <app/actions/numbers.hpp>

#include <optional>

namespace app::menu {

/// The menu as a front: standard output, flushed at once.
extern const front console;

/// Where nothing else limits an answer.
inline constexpr std::size_t max_answer_length = 1023;

/// None at the end of the input, on an interruption, and for a line that is too long, which is refused whole.
std::optional<std::string> read_answer(std::size_t max_length);

void show_buddy_list();

/// None, after "Invalid input", for a text that is not a whole number in the range.
std::optional<int> take_number(xq_str text, number_range range = {});

} // namespace app::menu

/// None when the user cancels with an empty line too.
std::optional<std::string> app_legacy_prompt(const char *title, std::size_t max_length = app::menu::max_answer_length);
/// None when the user cancels, and after "Invalid input" for an answer that is not a whole number in the range.
std::optional<int> app_legacy_prompt_number(const char *title, app::number_range range = {},
                                            std::size_t max_length = 31);

app::destination app_legacy_choose_url(const char *title);
