/*
 * Fills the configuration from an argument vector in two scans. The first looks just for
 * config-file, so that the file's words can be merged in before anything is applied. The second
 * runs the apply function of each option on one shared context and stops at the first bad status,
 * after which the remaining operand becomes the URL to call. Both scans keep their position in the
 * global xq_optind, so they must not overlap.
 */
#include <app/options/parse.hpp>

#include <app/options/config_file.hpp>
#include <app/options/option_table.hpp>
#include <xqlib-util/getopt.hpp>

#include <algorithm>

namespace {

/// Walks the options of an argument vector, which it reorders so that the operands come last.
class option_scanner {
public:
    explicit option_scanner(std::vector<char *> arguments) : arguments_{std::move(arguments)}
    {
        for (const app::option_group &group : app::option_groups()) {
            for (const app::option &option : group.options) {
                const auto argument = option.argument ? xq_getopt_argument::required : xq_getopt_argument::none;
                // Ids count up from 256 in table order, which lets option() turn an id back into
                // an index: id 258 is options_[2].
                rows_.push_back({option.name, argument, nullptr, first_id + static_cast<int>(options_.size())});
                options_.push_back(&option);
            }
        }
        // Rewinds the global position, which an earlier scan has left at its own end.
        xq_optind = 0;
    }

    /// False at the end.
    bool next()
    {
        id_ = xq_getopt_long(static_cast<int>(arguments_.size()), arguments_.data(), "", rows_);
        return id_ != XQ_GETOPT_END;
    }

    /// Null for one that is unknown or malformed.
    const app::option *option() const { return id_ >= first_id ? options_[id_ - first_id] : nullptr; }
    const char *value() const { return option() && option()->argument ? xq_optarg : ""; }
    // The floor of 1 keeps the program's name from being taken for the offending word.
    const char *last_word() const { return arguments_[std::max(xq_optind - 1, 1)]; }

    /// After the end.
    std::span<char *const> operands() const { return std::span{arguments_}.subspan(xq_optind); }

private:
    /// Above everything else that a scan yields.
    static constexpr int first_id = 256;

    std::vector<char *> arguments_;
    std::vector<xq_getopt_option> rows_;
    std::vector<const app::option *> options_;
    int id_ = 0;
};

// The scanner reorders its own copy of the vector. The result points at the argument's text, not
// into that copy, so it outlives the scanner.
const char *find_config_file(const std::vector<char *> &arguments)
{
    for (option_scanner scanner{arguments}; scanner.next();)
        if (scanner.option() && xq_str{scanner.option()->name} == "config-file")
            return scanner.value();
    return nullptr;
}

/// Only a SIP address can be a buddy.
void add_as_buddy(xqsua_app_config &config, xq_str url)
{
    const bool known = std::any_of(config.buddies.begin(), config.buddies.end(),
                                   [url](const xqsua_buddy_config &buddy) { return buddy.uri == url; });
    // A URL that fails a test here is just not added; the call to it still goes ahead.
    if (!known && config.buddies.size() < XQSUA_MAX_BUDDIES && xqsua_verify_sip_url(url) == XQ_SUCCESS)
        config.buddies.push_back({.uri = url});
}

xq_status take_url_to_call(std::span<char *const> operands, xqsua_app_config &config)
{
    if (operands.empty())
        return XQ_SUCCESS;
    if (xqsua_verify_url(operands[0]) != XQ_SUCCESS) {
        XQ_LOG(1, app::options_sender, "Invalid SIP URI %s", operands[0]);
        return APP_EOPTION;
    }
    if (operands.size() > 1) {
        XQ_LOG(1, app::options_sender, "Error: unknown options %s", operands[1]);
        return XQ_EINVAL;
    }
    config.url_to_call = operands[0];
    add_as_buddy(config, config.url_to_call);
    return XQ_SUCCESS;
}

} // namespace

xq_status app_parse_args(std::vector<char *> arguments, xqsua_app_config &config)
{
    if (const char *file_name = find_config_file(arguments))
        XQ_TRY(app_read_config_file(config.pool, file_name, arguments));

    app::option_context context{config};
    option_scanner scanner{std::move(arguments)};
    while (scanner.next()) {
        context.value = scanner.value();
        context.last_word = scanner.last_word();
        if (scanner.option())
            scanner.option()->apply(context);
        else
            context.refuse();
        // Checked after each option, so that later ones are not applied on top of a failure.
        XQ_TRY(context.status);
    }
    XQ_TRY(take_url_to_call(scanner.operands(), config));
    return context.finish_accounts();
}
