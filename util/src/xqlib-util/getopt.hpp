// Command-line option scanning: "-a -bVALUE --name --name=VALUE --name VALUE operand".
//
// The scan's position is process-wide state, so only one thread may scan at a time. Nothing is printed: the caller
// reports errors.
#pragma once

#include <span>
#include <string_view>

enum class xq_getopt_argument { none, required, optional };

/// One row of the table of long options.
struct xq_getopt_option {
    std::string_view name;
    xq_getopt_argument argument = xq_getopt_argument::none;
    /// When set, finding the option stores `value` here and yields XQ_GETOPT_FLAG_SET.
    int *flag = nullptr;
    int value = 0;
};

// What a scan yields besides an option's letter or value.
inline constexpr int XQ_GETOPT_END = -1;
inline constexpr int XQ_GETOPT_FLAG_SET = 0;
/// An operand, now in xq_optarg; only when the option string begins with "-".
inline constexpr int XQ_GETOPT_OPERAND = 1;
/// An unknown option, an ambiguous abbreviation, or an argument that is unwanted or missing.
inline constexpr int XQ_GETOPT_ERROR = '?';
/// A missing argument, when the option string asks to tell it from the other errors.
inline constexpr int XQ_GETOPT_MISSING_ARGUMENT = ':';

/// Index of the next element to look at; after XQ_GETOPT_END, of the first operand. Set it to 0 to start again.
extern int xq_optind;
/// The argument of the option just returned, or null. It points into the argument vector's texts.
extern char *xq_optarg;
/// The letter or value of the option that caused the last error; 0 for an unknown or ambiguous long option.
extern int xq_optopt;

/// Returns the next option of `argv`, whose first element is the program's name.
///
/// `short_options` lists the letters; ":" after one means that it needs an argument and "::" that it may have one,
/// and "W;" lets "-W name" stand for "--name". By default `argv` is reordered so that the operands end up behind the
/// options; a leading "+" stops at the first operand instead, and a leading "-" returns operands where they stand.
/// A ":" in front of the letters asks for XQ_GETOPT_MISSING_ARGUMENT.
///
/// A long option may be abbreviated as long as only one row fits. `long_index` receives the row that was found.
int xq_getopt_long(int argc, char **argv, std::string_view short_options,
                   std::span<const xq_getopt_option> long_options, int *long_index = nullptr);
