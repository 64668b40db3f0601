// The lines that a session has executed, to be recalled with the cursor keys.
#pragma once

#include <xq/str.hpp>

#include <optional>
#include <string>
#include <vector>

namespace xq::cli::telnet {

class history {
public:
    /// A line that is there already becomes the newest; beyond 16 the oldest goes.
    void add(xq_str line);

    // Each goes round, and gives none only while there is no line at all.
    std::optional<xq_str> older();
    std::optional<xq_str> newer();

private:
    /// Newest first.
    std::vector<std::string> lines_;
    /// The one that was recalled last since a line was added.
    std::optional<std::size_t> position_;
};

} // namespace xq::cli::telnet
