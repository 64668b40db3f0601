/*
 * Checks the text given for SIP status codes, the library's own codes and the gaps between them,
 * and that a short buffer cuts it.
 */
#include <tests/support/runtime.hpp>
#include <xqsip/message/errors.hpp>

namespace {

TEST(ErrorTexts, CoverAnswersOwnCodesAndGaps)
{
    const std::pair<xq_status, const char *> cases[] = {
        {170486, "Busy Here"},
        {170703, "Error sending message to destination server"},
        {170050, "Default status message"},
        {170299, "Default status message"},
        {170799, "Default status message"},
        {171001, "Object is busy (XQSIP_EBUSY)"},
        {171050, "Missing required header(s) (XQSIP_EMISSINGHDR)"},
        {171006, "Unknown xqsip error 171006"},
        {170900, "Unknown xqsip error 170900"},
    };
    char buffer[XQ_ERR_MSG_SIZE];
    for (const auto &[status, text] : cases)
        EXPECT_EQ(xqsip_strerror(status, buffer), text);

    // Four bytes hold three characters and the terminator, so only the first word fits.
    EXPECT_EQ(xqsip_strerror(170404, {buffer, 4}), "Not");
    EXPECT_STREQ(buffer, "Not");
}

} // namespace
