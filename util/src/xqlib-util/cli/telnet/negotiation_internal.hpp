// Telnet option negotiation. Each side of each option has a state that remembers what has been asked for, so that an
// answer is never taken for a new request and the exchange cannot loop (after RFC 1143).
#pragma once

#include <xqlib-util/cli/telnet/output_internal.hpp>

#include <array>

namespace xq::cli::telnet {

class negotiation {
public:
    enum class state : std::uint8_t { no, yes, want_no, want_yes, want_no_then_yes, want_yes_then_no };

    explicit negotiation(output &out);

    /// Asks for what typing character by character needs: our echo, and no go-aheads.
    void open();
    void on_received(verb what, std::uint8_t option);

    bool we_echo() const { return ours_.options[option_echo].current == state::yes; }

private:
    enum event { peer_says_yes, peer_says_no, we_enable };

    struct side {
        struct option_entry {
            /// Whether the peer's own request to enable it is granted.
            bool allowed = false;
            state current = state::no;
        };

        /// How we say yes and no about this side.
        verb yes;
        verb no;
        std::array<option_entry, 256> options{};
    };

    void apply(side &whose, std::uint8_t option, event what);

    output &out_;
    side ours_{verb_will, verb_wont};
    side theirs_{verb_do, verb_dont};
};

} // namespace xq::cli::telnet
