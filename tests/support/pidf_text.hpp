// Presence documents (RFC 3863) as plain text, for a test that plays a notifier.
#pragma once

#include <string>

namespace xq::test {

/// The header line that goes with such a document.
inline const std::string pidf_type = "Content-Type: application/pidf+xml\r\n";

/// One tuple with the note, and with the basic status ("open" or "closed") unless that is empty.
std::string pidf_document(const std::string &note, const std::string &basic = {});

} // namespace xq::test
