/*
 * Supplies the choices for command arguments whose values depend on the state of the phone.
 * app_cli_get_choice finds the provider for the argument's id, and the provider lists the current
 * items and hands each one to offer. offer copies the strings into the parameter's pool and drops
 * whatever exceeds max_count. An id without a provider adds no choices.
 */
#include <app/cli/choices.hpp>

#include <app/actions/listing.hpp>

namespace {

constexpr std::size_t max_description_length = 256;

using description_text = xq::text_buffer<max_description_length>;

// The copies are needed because callers pass temporaries, such as the result of std::to_string,
// which are gone once the call is over. Descriptions are cut to 256 characters.
void offer(xq_cli_dyn_choice_param *param, xq_str value, xq_str description)
{
    if (param->choices.size() < param->max_count)
        param->choices.push_back(
            {xq_str_dup(param->pool, value), xq_str_dup(param->pool, description.substr(0, max_description_length))});
}

/// Leaves room for one more.
void app_cli_choice_buddies(xq_cli_dyn_choice_param *param)
{
    for (const xqsua_buddy_info &buddy : app::list_buddies())
        if (param->choices.size() + 1 < param->max_count)
            offer(param, std::to_string(app::buddy_number(buddy.id)),
                  description_text{}.printf("<%s>  %s", buddy.status_text.c_str(), buddy.uri.c_str()).str());
}

void app_cli_choice_destinations(xq_cli_dyn_choice_param *param)
{
    app_cli_choice_buddies(param);
    offer(param, "URL", "An URL");
}

void app_cli_choice_accounts(xq_cli_dyn_choice_param *param)
{
    // An asterisk marks the default account, and the URI is cut to 80 characters.
    for (const xqsua_acc_info &account : app::list_accounts())
        offer(param, std::to_string(account.id),
              description_text{}.printf("%c%.80s", account.is_default ? '*' : ' ', account.uri.c_str()).str());
}

void app_cli_choice_ports(xq_cli_dyn_choice_param *param)
{
    for (const xqsua_conf_port_info &port : app::list_conf_ports())
        offer(param, std::to_string(port.slot), app::describe(port));
}

void app_cli_choice_codecs(xq_cli_dyn_choice_param *param)
{
    for (const xqsua_codec_info &codec : app::list_codecs())
        offer(param, codec.codec_id, description_text{}.printf("Audio, prio: %d", codec.priority).str());
}

void app_cli_choice_calls(xq_cli_dyn_choice_param *param)
{
    for (const xqsua_call_info &call : app::list_calls())
        offer(param, std::to_string(call.id),
              description_text{}.printf("%s [%.*s]", call.remote_info.c_str(), XQ_STR_ARG(call.state_text)).str());
}

// These ids must match the ones in the ARG elements. One provider may serve several arguments:
// 9903 stands for both the source and the destination port.
constexpr struct {
    std::int32_t argument_id;
    xq_cli_get_dyn_choice fill;
} providers[] = {
    {9901, app_cli_choice_destinations}, {9902, app_cli_choice_accounts}, {9903, app_cli_choice_ports},
    {9904, app_cli_choice_codecs},       {9911, app_cli_choice_calls},    {9912, app_cli_choice_buddies},
};

} // namespace

void app_cli_get_choice(xq_cli_dyn_choice_param *param)
{
    for (const auto &provider : providers)
        if (provider.argument_id == param->arg_id)
            provider.fill(param);
}
