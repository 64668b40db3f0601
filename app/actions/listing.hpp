// The library's tables as lists, for the fronts to show and to choose from.
#pragma once

#include <xqsua/xqsua.hpp>

#include <string>
#include <vector>

namespace app {

std::vector<xqsua_call_info> list_calls();
std::vector<xqsua_acc_info> list_accounts();
std::vector<xqsua_buddy_info> list_buddies();
std::vector<xqsua_conf_port_info> list_conf_ports();
std::vector<xqsua_codec_info> list_codecs();

/// The user counts buddies from 1, since 0 stands for the current call.
constexpr int buddy_number(xqsua_buddy_id id)
{
    return id + 1;
}

constexpr xqsua_buddy_id buddy_id_of(int number)
{
    return number > INT32_MIN ? number - 1 : number;
}

/// A port's format, name and listeners, on one line.
std::string describe(const xqsua_conf_port_info &port);

} // namespace app
