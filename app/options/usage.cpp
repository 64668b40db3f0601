/*
 * Prints the usage text straight from the option table, skipping groups without a heading.
 */
#include <app/options/option_table.hpp>

#include <cstdio>

namespace {

constexpr std::size_t help_column = 22;

void print_option(const app::option &option)
{
    xq::text_buffer<512> text;
    text << "  --" << option.name;
    if (option.argument)
        text << '=' << option.argument;

    // "  --stereo" has 10 characters and gets 12 spaces; from 22 on, the help starts on a new line
    // so that it never touches the name.
    if (text.size() < help_column)
        text.repeat(' ', help_column - text.size());
    else
        (text << '\n').repeat(' ', help_column);

    // Indents the further lines of a help text to the same column.
    for (const char c : xq_str{option.help})
        (text << c).repeat(' ', c == '\n' ? help_column : 0);
    std::puts(text.c_str());
}

} // namespace

void app_usage()
{
    std::puts("Usage:\n  xqsua [options] [SIP URL to call]\n");
    for (const app::option_group &group : app::option_groups()) {
        if (!group.heading)
            continue;
        std::puts(group.heading);
        for (const app::option &option : group.options)
            print_option(option);
        std::puts("");
    }
    std::puts("\nWhen URL is specified, xqsua will immediately initiate call to that URL\n");
    std::fflush(stdout);
}
