// The configuration file: the command line's options, separated by white space, with quoting and "#" comments.
#pragma once

#include <xq/status.hpp>

#include <vector>

/// The program's name included.
inline constexpr std::size_t APP_MAX_ARGUMENTS = 128;

/// No settings file comes near it.
inline constexpr std::size_t APP_MAX_CONFIG_FILE_SIZE = 64 * 1024;

/// The characters that end an unquoted word.
inline constexpr std::string_view APP_WORD_SEPARATORS = " \t\r\n";

/// Puts the file's words, copied into the pool, between the program's name and the other arguments, which therefore
/// win. A failure is logged, and changes nothing: a file that cannot be read, one of more than
/// APP_MAX_CONFIG_FILE_SIZE bytes, or more words than the arguments have room for.
[[nodiscard]] xq_status app_read_config_file(xq_pool *pool, const char *file_name, std::vector<char *> &arguments);

/// Splits at white space, knowing neither quotes nor comments.
std::vector<xq_str> app_split_words(xq_str text);
