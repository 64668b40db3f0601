#include <app/actions/destination.hpp>

#include <app/actions/listing.hpp>
#include <app/actions/numbers.hpp>

namespace app {
namespace {

destination parse_number(const front &user, xq_str text)
{
    if (const std::optional<int> number = parse_whole_number(text)) {
        if (*number == 0)
            return {destination::current_call};
        if (*number == -1)
            return {destination::all_buddies};

        const xqsua_buddy_id id = buddy_id_of(*number);
        if (xqsua_buddy_info buddy; xqsua_buddy_is_valid(id) && xqsua_buddy_get_info(id, &buddy) == XQ_SUCCESS)
            return {destination::buddy, id, buddy.uri.c_str()};
    }
    user.print("Invalid input\n");
    return {};
}

} // namespace

destination parse_destination(const front &user, xq_str text)
{
    text = xq_str_trim(text);
    if (text.empty() || text[0] == 'q')
        return {};
    if (xq::is_digit(text[0]) || text[0] == '-')
        return parse_number(user, text);
    if (xqsua::logged(user.log_sender, "Invalid URL", xqsua_verify_url(text)) != XQ_SUCCESS)
        return {};
    return {.kind = destination::url, .uri = std::string{text}};
}

} // namespace app
