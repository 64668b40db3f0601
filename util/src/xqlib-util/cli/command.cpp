// Building commands from their XML descriptions.
#include <xqlib-util/cli/command.hpp>

#include <xq/log.hpp>
#include <xqlib-util/cli/cli_internal.hpp>
#include <xqlib-util/xml.hpp>

using xq::cli::name_key;

namespace {

xq_str attribute(const xq_xml_node &element, xq_str name, xq_str otherwise = {})
{
    const xq_xml_attr *found = xq_xml_find_attr(&element, name);
    return found ? found->value : otherwise;
}

xq_cli_arg_type type_named(xq_str name)
{
    if (xq::iequals(name, "choice"))
        return XQ_CLI_ARG_CHOICE;
    return xq::iequals(name, "int") ? XQ_CLI_ARG_INT : XQ_CLI_ARG_TEXT;
}

xq_str id_key(const std::int32_t &id)
{
    return {reinterpret_cast<const char *>(&id), sizeof id};
}

/// Enters commands into the tables as it reads them, so that each is checked against all before it, and takes them out
/// again unless the whole element turns out well.
class command_builder {
public:
    command_builder(xq_cli *cli, xq_cli_cmd_handler handler, xq_cli_get_dyn_choice get_choice)
        : cli_{cli}, handler_{handler}, get_choice_{get_choice}
    {}

    xq_status add(const xq_xml_node &element, xq_cli_command *group, xq_cli_command **out)
    {
        const xq_status status = add_command(element, group, out);
        if (status != XQ_SUCCESS)
            for (const auto &[table, key] : entered_)
                xq_hash_set(cli_->pool, table, key, 0, nullptr);
        return status;
    }

private:
    xq_str keep(xq_str text) const { return xq_str_dup(cli_->pool, text); }

    /// False when the key is taken.
    bool enter(xq_hash_table *table, xq_str key, xq_cli_command *command)
    {
        if (xq_hash_get(table, key))
            return false;
        xq_hash_set(cli_->pool, table, key, 0, command);
        entered_.emplace_back(table, key);
        return true;
    }

    xq_status add_command(const xq_xml_node &element, xq_cli_command *group, xq_cli_command **out)
    {
        if (!xq::iequals(element.name, "CMD"))
            return XQ_EINVAL;

        auto *command = xq::pool_new<xq_cli_command>(cli_->pool);
        command->name = keep(xq_str_ltrim(attribute(element, "name")));
        command->id = xq_str_to_long(attribute(element, "id"));
        command->description = keep(attribute(element, "desc"));
        command->handler = handler_;

        const std::string key = group ? name_key(*group, command->name) : std::string{command->name};
        if (command->name.empty() || !enter(cli_->names, key, command))
            return XQ_CLI_EBADNAME;
        if (command->id == 0 || !enter(cli_->ids, id_key(command->id), command))
            return XQ_CLI_EBADID;
        XQ_TRY(add_shortcuts(attribute(element, "sc"), command));
        XQ_TRY(add_children(element, command));

        (group ? *group : cli_->root).sub_commands.push_back(command);
        if (out)
            *out = command;
        return XQ_SUCCESS;
    }

    xq_status add_shortcuts(xq_str list, xq_cli_command *command)
    {
        while (!list.empty()) {
            const xq_str piece = list.substr(0, list.view().find(','));
            list = list.substr(piece.size() + 1);

            const xq_str shortcut = keep(xq_str_trim(piece));
            if (shortcut.empty())
                continue;
            if (!command->shortcuts.push_back(shortcut))
                return XQ_CLI_ETOOMANYARGS;
            if (!enter(cli_->names, name_key(cli_->root, shortcut), command))
                return XQ_CLI_EBADNAME;
        }
        return XQ_SUCCESS;
    }

    xq_status add_children(const xq_xml_node &element, xq_cli_command *command)
    {
        xq::fixed_vector<xq_cli_argument, XQ_CLI_MAX_ARGS> arguments;
        for (const xq_xml_node &child : element.children) {
            if (xq::iequals(child.name, "CMD"))
                XQ_TRY(add_command(child, command, nullptr));
            else if (xq::iequals(child.name, "ARG") && !arguments.push_back(read_argument(child)))
                return XQ_CLI_ETOOMANYARGS;
        }
        command->arguments = xq::pool_copy(cli_->pool, std::span{arguments});
        return XQ_SUCCESS;
    }

    xq_cli_argument read_argument(const xq_xml_node &element) const
    {
        xq_cli_argument argument{
            .id = xq_str_to_long(attribute(element, "id")),
            .name = keep(attribute(element, "name")),
            .description = keep(attribute(element, "desc")),
            .type = type_named(attribute(element, "type")),
            .optional = attribute(element, "optional") == "1",
            .validate = attribute(element, "validate", "1") == "1",
        };
        if (argument.type == XQ_CLI_ARG_CHOICE) {
            argument.choices = read_choices(element);
            argument.get_choice = get_choice_;
        }
        return argument;
    }

    std::span<const xq_cli_choice> read_choices(const xq_xml_node &element) const
    {
        xq::fixed_vector<xq_cli_choice, XQ_CLI_MAX_CHOICES> choices;
        for (const xq_xml_node &child : element.children)
            if (xq::iequals(child.name, "CHOICE"))
                choices.push_back({keep(attribute(child, "value")), keep(attribute(child, "desc"))});
        return xq::pool_copy(cli_->pool, std::span{choices});
    }

    xq_cli *cli_;
    xq_cli_cmd_handler handler_;
    xq_cli_get_dyn_choice get_choice_;
    std::vector<std::pair<xq_hash_table *, std::string>> entered_;
};

} // namespace

xq_status xq_cli_add_cmd_from_xml(xq_cli *cli, xq_cli_command *group, xq_str xml, xq_cli_cmd_handler handler,
                                  xq_cli_command **out, xq_cli_get_dyn_choice get_choice)
{
    if (!cli || !xml.ptr)
        return XQ_EINVAL;

    const xq::owned_pool scratch{xq_pool_create(cli->cfg.factory, "xml", 1024, 1024)};
    if (!scratch)
        return XQ_ENOMEM;

    const xq_xml_node *element = xq_xml_parse(scratch.get(), xml);
    if (!element) {
        XQ_LOG(3, xq::cli::log_sender, "Error: unable to parse XML");
        return XQ_CLI_EBADXML;
    }
    return command_builder{cli, handler, get_choice}.add(*element, group, out);
}
