#include <xqlib-util/getopt.hpp>

#include <algorithm>
#include <optional>
#include <utility>

int xq_optind = 1;
char *xq_optarg = nullptr;
int xq_optopt = XQ_GETOPT_ERROR;

namespace {

enum class ordering { permute, stop_at_operand, return_in_order };

/// What is remembered from one call to the next.
struct scan_state {
    bool started = false;
    ordering order = ordering::permute;
    /// The unread letters of a group such as "-abc", or null between elements.
    char *letters = nullptr;
    /// The operands stepped over so far are the elements [first_operand, end_of_operands).
    int first_operand = 0;
    int end_of_operands = 0;
};

scan_state state;

/// The arguments of one call.
struct scan {
    int argc;
    char **argv;
    std::string_view letters;
    int missing_argument_result;
    std::span<const xq_getopt_option> long_options;
    int *long_index;
};

bool strip_prefix(std::string_view &text, char prefix)
{
    const bool found = text.starts_with(prefix);
    if (found)
        text.remove_prefix(1);
    return found;
}

ordering take_ordering(std::string_view &short_options)
{
    if (strip_prefix(short_options, '-'))
        return ordering::return_in_order;
    return strip_prefix(short_options, '+') ? ordering::stop_at_operand : ordering::permute;
}

bool is_option(std::string_view element)
{
    return element.size() > 1 && element.front() == '-';
}

void xq_getopt_init(ordering order)
{
    xq_optind = std::max(xq_optind, 1);
    state = {.started = true, .order = order, .first_operand = xq_optind, .end_of_operands = xq_optind};
}

/// Moves the operands stepped over so far behind the options read since, keeping the order within both groups.
void xq_getopt_exchange(char **argv)
{
    // The caller may have moved xq_optind back.
    const int end = std::min(state.end_of_operands, xq_optind);
    const int first = std::min(state.first_operand, end);

    std::rotate(argv + first, argv + end, argv + xq_optind);
    state.first_operand = xq_optind - (end - first);
    state.end_of_operands = xq_optind;
}

void step_over_operands(const scan &call)
{
    xq_getopt_exchange(call.argv);
    while (xq_optind < call.argc && !is_option(call.argv[xq_optind]))
        ++xq_optind;
    state.end_of_operands = xq_optind;
}

/// Brings xq_optind to the next option, or gives the result of the call when something else comes first.
std::optional<int> seek_option(const scan &call)
{
    xq_optind = std::min(xq_optind, call.argc);
    if (state.order == ordering::permute)
        step_over_operands(call);

    if (xq_optind < call.argc && call.argv[xq_optind] == std::string_view{"--"}) {
        ++xq_optind;
        xq_getopt_exchange(call.argv);
        state.end_of_operands = xq_optind = call.argc;
    }
    if (xq_optind == call.argc) {
        if (state.first_operand != state.end_of_operands)
            xq_optind = state.first_operand;
        return XQ_GETOPT_END;
    }
    if (is_option(call.argv[xq_optind]))
        return std::nullopt;
    if (state.order == ordering::stop_at_operand)
        return XQ_GETOPT_END;

    xq_optarg = call.argv[xq_optind++];
    return XQ_GETOPT_OPERAND;
}

int fail(int culprit, int result = XQ_GETOPT_ERROR)
{
    xq_optopt = culprit;
    return result;
}

char *take_element(const scan &call)
{
    return xq_optind < call.argc ? call.argv[xq_optind++] : nullptr;
}

struct long_match {
    const xq_getopt_option *option = nullptr;
    bool ambiguous = false;
};

long_match find_long(const scan &call, std::string_view name)
{
    long_match match;
    for (const xq_getopt_option &option : call.long_options) {
        if (option.name == name)
            return {.option = &option};
        if (option.name.starts_with(name))
            match = {.option = &option, .ambiguous = match.option != nullptr};
    }
    return match;
}

/// Reads "name" or "name=value", whose element has been consumed. Gives nothing when no row fits the name.
std::optional<int> read_long(const scan &call, char *text)
{
    const std::string_view whole{text};
    const std::size_t equals = whole.find('=');
    const auto [option, ambiguous] = find_long(call, whole.substr(0, equals));
    if (!option)
        return std::nullopt;
    if (ambiguous)
        return fail(0);

    if (equals != std::string_view::npos) {
        if (option->argument == xq_getopt_argument::none)
            return fail(option->value);
        xq_optarg = text + equals + 1;
    } else if (option->argument == xq_getopt_argument::required) {
        xq_optarg = take_element(call);
        if (!xq_optarg)
            return fail(option->value, call.missing_argument_result);
    }

    if (call.long_index)
        *call.long_index = static_cast<int>(option - call.long_options.data());
    if (!option->flag)
        return option->value;
    *option->flag = option->value;
    return XQ_GETOPT_FLAG_SET;
}

/// The option string from `letter` on, so that its marks can be read; empty for an unknown letter.
std::string_view xq_getopt_find_short(std::string_view letters, char letter)
{
    const std::size_t position = letter == ':' ? std::string_view::npos : letters.find(letter);
    return position == std::string_view::npos ? std::string_view{} : letters.substr(position);
}

/// Ends the group of letters and returns what was left of it, or null.
char *take_rest_of_group()
{
    if (state.letters)
        ++xq_optind;
    return std::exchange(state.letters, nullptr);
}

int read_short(const scan &call)
{
    const char letter = *state.letters++;
    const int value = static_cast<unsigned char>(letter);
    if (*state.letters == '\0')
        take_rest_of_group();

    const std::string_view entry = xq_getopt_find_short(call.letters, letter);
    if (entry.empty())
        return fail(value);

    const std::string_view marks = entry.substr(1);
    const bool names_long_option = entry.starts_with("W;");
    if (!marks.starts_with(':') && !names_long_option)
        return value;

    char *argument = take_rest_of_group();
    if (!argument && !marks.starts_with("::")) {
        argument = take_element(call);
        if (!argument)
            return fail(value, call.missing_argument_result);
    }
    if (names_long_option) {
        if (const auto result = read_long(call, argument))
            return *result;
    }
    xq_optarg = argument;
    return value;
}

int xq_getopt_internal(const scan &call)
{
    if (state.letters)
        return read_short(call);
    if (const auto result = seek_option(call))
        return *result;

    char *element = call.argv[xq_optind];
    if (element[1] != '-') {
        state.letters = element + 1;
        return read_short(call);
    }
    ++xq_optind;
    const auto result = read_long(call, element + 2);
    return result ? *result : fail(0);
}

} // namespace

int xq_getopt_long(int argc, char **argv, std::string_view short_options,
                   std::span<const xq_getopt_option> long_options, int *long_index)
{
    const ordering order = take_ordering(short_options);
    const bool tell_missing_argument = strip_prefix(short_options, ':');
    if (xq_optind == 0 || !state.started)
        xq_getopt_init(order);

    xq_optarg = nullptr;
    return xq_getopt_internal({
        .argc = argc,
        .argv = argv,
        .letters = short_options,
        .missing_argument_result = tell_missing_argument ? XQ_GETOPT_MISSING_ARGUMENT : XQ_GETOPT_ERROR,
        .long_options = long_options,
        .long_index = long_index,
    });
}
