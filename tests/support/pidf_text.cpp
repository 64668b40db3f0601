/*
 * Joins the document from strings without escaping, so the note and the status must already be
 * valid XML text.
 */
#include <tests/support/pidf_text.hpp>

namespace xq::test {

std::string pidf_document(const std::string &note, const std::string &basic)
{
    const std::string status = basic.empty() ? "" : "<status><basic>" + basic + "</basic></status>";
    return "<presence><tuple id=\"t1\">" + status + "<note>" + note + "</note></tuple></presence>";
}

} // namespace xq::test
