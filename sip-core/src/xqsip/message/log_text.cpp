#include <xqsip/message/log_text.hpp>

#include <algorithm>

std::string xqsip::without_keys(xq_str message)
{
    constexpr xq_str key_method = "inline:";
    const auto ends_key = [](char c) { return c == '|' || c == ';' || xq::is_space(c); };

    std::string text{message.view()};
    char *const end = text.data() + text.size();
    for (char *at = text.data(); const char *found = xq_str_ifind(std::string_view{at, end}, key_method);) {
        char *const key = at + (found - at) + key_method.size();
        at = std::find_if(key, end, ends_key);
        std::fill(key, at, '*');
    }
    return text;
}
