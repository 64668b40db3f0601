// What an option's handler works with: its value, ways to read and check that, and the records that it fills.
#pragma once

#include <app/options/config.hpp>

/// The status of most bad options.
inline constexpr xq_status APP_EOPTION = -1;

namespace app {

inline constexpr const char *options_sender = "xqsua_app_config";

/// A check that fails logs its message and sets `status`, which ends the parse; what the handler then stores is never
/// used. Each message may have one "%s", for the value.
class option_context {
public:
    explicit option_context(xqsua_app_config &filled);

    xqsua_app_config &config;
    /// The account and credential that are being described.
    xqsua_acc_config account;
    xqsip_cred_info credential;

    /// The option's argument, NUL-terminated, and the word of the command line that it ended with.
    xq_str value;
    xq_str last_word;
    xq_status status = XQ_SUCCESS;

    void fail(xq_status failure, const char *message);
    /// As an unknown option.
    void refuse();

    std::uint32_t as_unsigned() const { return xq_str_to_ulong(value); }
    std::int32_t as_signed() const { return xq_str_to_long(xq_str_ltrim(value)); }
    /// Fails with XQ_EINVAL outside the range.
    std::uint32_t unsigned_in(std::uint32_t min, std::uint32_t max, const char *message);
    /// Fails with APP_EOPTION outside the range.
    std::int32_t signed_in(std::int32_t min, std::int32_t max, const char *message, xq_status failure = APP_EOPTION);
    /// A number that must begin with a digit.
    std::int32_t level_up_to(std::int32_t max, const char *message);

    // The value, which must be a URI: of any scheme, or sip or sips.
    xq_str url(const char *message, xq_status failure = XQ_EINVAL);
    xq_str sip_url(const char *message);

    template <class List>
    void append(List &list, const typename List::value_type &item, xq_status failure = APP_EOPTION,
                const char *message = "Error: the option with the value '%s' is given too often")
    {
        if (status == XQ_SUCCESS && !list.push_back(item))
            fail(failure, message);
    }

    // Options that hold for the current account and for the library, and so for the local accounts.
    std::array<xqsua_session_policy *, 2> policies() { return {&account, &config.ua_config}; }
    std::array<xqsua_ice_config *, 2> ice_configs() { return {&account.ice, &config.media_config.ice}; }
    std::array<xqsua_turn_config *, 2> turn_configs() { return {&account.turn, &config.media_config.turn}; }

    void next_credential();
    void next_account();
    /// Counts the last account if it has an id, and checks them all.
    [[nodiscard]] xq_status finish_accounts();

private:
    void store_account();
};

} // namespace app
