#include <app/options/config_file.hpp>

#include <app/options/option_context.hpp>
#include <xq/file.hpp>
#include <xq/log.hpp>
#include <xq/pool.hpp>

#include <algorithm>
#include <string>

namespace {

/// Reads to the end, or to the limit; `whole` tells which.
xq_status read_file_up_to(const char *name, std::size_t limit, std::string *content, bool *whole)
{
    xq::owned_file file;
    XQ_TRY(xq_file_open(name, XQ_O_RDONLY, file.out()));

    std::uint8_t piece[4096];
    for (std::size_t size = sizeof piece; size == sizeof piece && content->size() <= limit;) {
        XQ_TRY(xq_file_read(file.get(), piece, &size));
        *content += xq::as_str({piece, size});
    }
    *whole = content->size() <= limit;
    content->resize(std::min(content->size(), limit));
    return XQ_SUCCESS;
}

/// Takes the text up to the first of the characters, and that character with it.
xq_str take_until(xq_str &text, std::string_view stops)
{
    const xq_str taken = text.substr(0, text.view().find_first_of(stops));
    text = text.substr(taken.size() + 1);
    return taken;
}

/// False when only white space was left.
bool skip_separators(xq_str &text)
{
    text = text.substr(text.view().find_first_not_of(APP_WORD_SEPARATORS));
    return !text.empty();
}

struct file_words {
    const char *file_name;
    /// Not for a file that was cut short, whose last line may end anywhere.
    bool warns;
    unsigned line_number = 0;
    std::vector<xq_str> words;

    void add_line(xq_str line);
};

void file_words::add_line(xq_str line)
{
    ++line_number;
    if (line.view().ends_with('\r'))
        line = line.substr(0, line.size() - 1);

    while (skip_separators(line)) {
        const bool quoted = line[0] == '"' || line[0] == '\'';
        const std::string_view stops = quoted ? line.substr(0, 1).view() : APP_WORD_SEPARATORS;
        line = line.substr(quoted ? 1 : 0);
        // It runs to the end of the line, as it always has; but a value that swallowed the options after it should
        // not go unnoticed.
        if (quoted && warns && line.view().find(stops) == std::string_view::npos)
            XQ_LOG(2, app::options_sender, "Warning: quote not closed in config file %s, line %u", file_name,
                   line_number);

        // Quotes do not protect a leading "#", and an empty pair of them is no word.
        const xq_str word = take_until(line, stops);
        if (word.view().starts_with('#'))
            return;
        if (!word.empty())
            words.push_back(word);
    }
}

} // namespace

xq_status app_read_config_file(xq_pool *pool, const char *file_name, std::vector<char *> &arguments)
{
    // A device or a pipe that never ends must not take all of the memory first.
    std::string content;
    bool whole = false;
    if (read_file_up_to(file_name, APP_MAX_CONFIG_FILE_SIZE, &content, &whole) != XQ_SUCCESS) {
        XQ_LOG(1, app::options_sender, "Unable to open config file %s", file_name);
        return APP_EOPTION;
    }

    file_words file{file_name, whole};
    for (xq_str rest = content; !rest.empty();)
        file.add_line(take_until(rest, "\n"));
    if (arguments.size() + file.words.size() > APP_MAX_ARGUMENTS) {
        XQ_LOG(1, app::options_sender, "Too many arguments specified in cmd line/config file %s", file_name);
        return APP_EOPTION;
    }
    if (!whole) {
        XQ_LOG(1, app::options_sender, "Config file %s is larger than %zu KiB", file_name,
               APP_MAX_CONFIG_FILE_SIZE / 1024);
        return APP_EOPTION;
    }

    auto position = arguments.begin();
    for (const xq_str word : file.words) {
        const auto copy = xq::pool_buffer<char>(pool, word.size() + 1);
        xq_str_ncopy_nul(copy, word);
        position = arguments.insert(position + 1, copy.data());
    }
    return XQ_SUCCESS;
}

std::vector<xq_str> app_split_words(xq_str text)
{
    std::vector<xq_str> words;
    while (skip_separators(text))
        words.push_back(take_until(text, APP_WORD_SEPARATORS));
    return words;
}
