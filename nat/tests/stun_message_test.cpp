/*
 * Checks how STUN messages are encoded, recognised, decoded, authenticated and dumped, using
 * published samples as well as messages built or damaged on the spot. Most tests make bytes with
 * the fixture's builder, or append raw attributes that the encoder would refuse, and compare the
 * status of the library's call with a table of expected ones. Requests and responses are treated
 * apart throughout: a faulty request may be given an error response to send back, while a response
 * gets none and is verified with a key instead of a whole credential.
 */
#include <nat/tests/nat_fixture.hpp>

#include <xqnath/stun/dump.hpp>

namespace xq::test {
namespace {

// The samples of RFC 5769, sections 2.1 to 2.4.
const std::string sample_request =
    from_hex("00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c 69656e74 00240004"
             "6e0001ff 80290008 932ff9b1 51263b36 00060009 6576746a 3a683676 59202020 00080014 9aeaa70c bfd8cb56"
             "781ef2b5 b2d3f249 c1b571a2 80280004 e57a3bcf");
const std::string sample_ipv4_response =
    from_hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200008 0001a147"
             "e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96");
const std::string sample_ipv6_response =
    from_hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200014 0002a147"
             "0113a9fa a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41 80280004"
             "c8fb0b4c");
// Unlike the three samples above it has no FINGERPRINT, and its key is derived from realm,
// username and password together.
const std::string sample_long_term_request =
    from_hex("00010060 2112a442 78ad3433 c6ad72c0 29da412e 00060012 e3839ee3 8388e383 aae38383 e382afe3 82b90000"
             "0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679 36347341 0014000b 6578616d 706c652e"
             "6f726700 00080014 f6702465 6dd64a3e 02b8e071 2e85c9a2 8ca89666");

constexpr xq_str sample_password = "VOgYmcXo6WrTqBz/QlBxDz";

class StunMessage : public nat_test {
protected:
    bool verifies(const std::string &packet, const xq_stun_auth_cred &cred, bool needs_fingerprint)
    {
        // A pool for each call, released on return, keeps memory level while thousands of damaged
        // copies are decoded.
        const owned_pool pool{xq_pool_create(stack.factory(), "sample", 1000, 1000)};
        xq_stun_msg *msg = nullptr;
        const bytes wire = as_bytes(packet);
        // The presence of FINGERPRINT has to be checked as well. MESSAGE-INTEGRITY does not cover
        // what follows it, so a flipped bit in the fingerprint's type could leave a message that
        // still authenticates.
        if (xq_stun_msg_decode(pool.get(), wire, XQ_STUN_CHECK_PACKET | XQ_STUN_IS_DATAGRAM, &msg, nullptr, nullptr) ||
            has(*msg, XQ_STUN_ATTR_FINGERPRINT) != needs_fingerprint)
            return false;
        return msg->is_response() ? !xq_stun_authenticate_response(wire, *msg, cred.static_cred.data)
                                  : !xq_stun_authenticate_request(wire, *msg, cred, pool.get(), nullptr, nullptr);
    }

    // Returns the status instead of expecting success as wire() does. The key is this function's
    // own argument, so the one given to sign() plays no part here.
    xq_status encode_status(const stun_builder &built, std::size_t room = 800, xq_str key = "key")
    {
        std::vector<std::uint8_t> buffer(room);
        bytes packet;
        return xq_stun_msg_encode(built.msg(), buffer, key, &packet);
    }

    const xq_stun_auth_cred short_term = password_credential("", "evtj:h6vY", sample_password);
    const xq_stun_auth_cred long_term = password_credential("example.org", "マトリックス", "TheMatrIX");
};

TEST_F(StunMessage, Rfc5769SamplesVerifyAndFailWithAnyBitFlipped)
{
    for (const std::string &sample :
         {sample_request, sample_ipv4_response, sample_ipv6_response, sample_long_term_request}) {
        const bool is_short_term = sample != sample_long_term_request;
        const xq_stun_auth_cred &cred = is_short_term ? short_term : long_term;
        EXPECT_TRUE(verifies(sample, cred, is_short_term));

        for (std::size_t bit = 0; bit < 8 * sample.size(); ++bit) {
            std::string damaged = sample;
            // The shift binds more tightly than the exclusive or. Bit 13, for example, flips 0x20
            // in byte 1.
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ 1 << bit % 8);
            EXPECT_FALSE(verifies(damaged, cred, is_short_term))
                << "bit " << bit << " of " << sample.size() << " bytes";
        }
    }
}

TEST_F(StunMessage, Rfc5769AddressesAreUnmaskedAndMaskedAlike)
{
    const std::pair<std::string, xq_sockaddr> samples[] = {
        {sample_ipv4_response, address("192.0.2.1", 32853)},
        {sample_ipv6_response, address("2001:db8:1234:5678:11:2233:4455:6677", 32853)},
    };
    for (const auto &[sample, mapped] : samples) {
        EXPECT_EQ(address_of(decoded(sample), XQ_STUN_ATTR_XOR_MAPPED_ADDRESS), mapped);
        // The response must take its transaction ID from the sample request, because an IPv6
        // address is masked with the ID as well as the magic number. The port is masked with the
        // upper half of the magic: 32853 is 0x8055, and with 0x2112 it becomes 0xa147.
        const std::string ours = response_to(decoded(sample_request)).address(XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, mapped);
        // Past the header, our message holds this one attribute, so finding those bytes in the
        // sample shows that the masking is the same.
        EXPECT_NE(sample.find(ours.substr(XQ_STUN_HEADER_SIZE)), std::string::npos);
    }
}

TEST_F(StunMessage, TheLongTermSampleIsEncodedByteForByte)
{
    const xq_stun_msg &original = decoded(sample_long_term_request);
    stun_builder copy = message(original.type);
    // The signature covers the header too, so the ID must match before signing.
    copy.msg()->tsx_id = original.tsx_id;
    // This is the sample's own order, which a comparison of bytes depends on.
    for (const xq_stun_attr_type type : {XQ_STUN_ATTR_USERNAME, XQ_STUN_ATTR_NONCE, XQ_STUN_ATTR_REALM})
        xq_stun_msg_add_attr(copy.msg(), xq_stun_attr_clone(stack.pool(), *xq_stun_msg_find_attr(original, type)));

    // The quotes must not count towards the key, not even the lone one before the username, or the
    // signature would differ from the sample's.
    copy.sign(as_str(xq_stun_calc_md5_key("\"example.org\"", "\"マトリックス", "TheMatrIX")));
    EXPECT_EQ(copy.wire(), sample_long_term_request);
}

TEST_F(StunMessage, StringLengthsCountThePaddingOnlyForOldServers)
{
    const auto attribute = [&](xq_stun_attr_type type, std::uint32_t magic) {
        return message(XQ_STUN_BINDING_METHOD, magic).text(type, "abc").wire().substr(XQ_STUN_HEADER_SIZE);
    };
    // Three letters always take four bytes, and what varies is the length written. USERNAME gives
    // 3 with the standard magic and 4 with another, while SOFTWARE gives 4 even with the standard
    // one.
    EXPECT_EQ(attribute(XQ_STUN_ATTR_USERNAME, XQ_STUN_MAGIC), from_hex("0006 0003 61626300"));
    EXPECT_EQ(attribute(XQ_STUN_ATTR_SOFTWARE, XQ_STUN_MAGIC), from_hex("8022 0004 61626300"));
    EXPECT_EQ(attribute(XQ_STUN_ATTR_USERNAME, 1), from_hex("0006 0004 61626300"));
}

TEST_F(StunMessage, EncodingRefusesWhatCannotBeSent)
{
    const auto request = [&] { return message(XQ_STUN_BINDING_METHOD); };
    // In turn: integrity after the fingerprint, an attribute after the integrity, a signature
    // without a key, and a type that has no descriptor.
    EXPECT_EQ(encode_status(request().fingerprint().sign("k")), XQNATH_ESTUNFINGERPOS);
    EXPECT_EQ(encode_status(request().sign("k").flag(XQ_STUN_ATTR_USE_CANDIDATE)), XQNATH_ESTUNMSGINTPOS);
    EXPECT_EQ(encode_status(request().sign("k"), 800, ""), XQ_EINVALIDOP);
    EXPECT_EQ(encode_status(request().u32(static_cast<xq_stun_attr_type>(0x8001), 1)), XQ_EBUG);

    stun_builder full = request().text(XQ_STUN_ATTR_USERNAME, "abcde").sign("k").fingerprint();
    // The message takes 64 bytes: 20 of header, 12 of USERNAME with its padding, 24 of integrity
    // and 8 of fingerprint. Every room from 1 to 63 must therefore be refused.
    for (std::size_t room = 1; room < full.wire().size(); ++room)
        EXPECT_EQ(encode_status(full, room), XQ_ETOOSMALL) << room;

    while (!full.msg()->attrs.full())
        full.flag(XQ_STUN_ATTR_USE_CANDIDATE);
    // Called directly because sign() expects success. The order of attributes does not matter
    // here, as this message is not encoded again.
    EXPECT_EQ(xq_stun_msg_add_msgint_attr(stack.pool(), full.msg()), XQ_ETOOMANY);
}

TEST_F(StunMessage, ThePacketCheckTellsStunFromOtherTraffic)
{
    const std::string plain = message(XQ_STUN_BINDING_METHOD).flag(XQ_STUN_ATTR_USE_CANDIDATE);
    std::string bad_crc = sample_request;
    bad_crc.back() ^= 1;

    // The plain message has 24 bytes, a header and one empty attribute. Bytes after it are fine in
    // a stream, where another message may follow, but not in a datagram. Cutting it to 19 bytes
    // breaks the header and to 23 the body, and adding 2 makes a length that is no multiple of
    // four.
    const std::tuple<std::string, unsigned, xq_status> cases[] = {
        {plain, XQ_STUN_IS_DATAGRAM, XQ_SUCCESS},
        {plain + "more", 0, XQ_SUCCESS},
        {plain + "more", XQ_STUN_IS_DATAGRAM, XQNATH_EINSTUNMSGLEN},
        {plain.substr(0, 19), 0, XQNATH_EINSTUNMSGLEN},
        {plain.substr(0, 23), 0, XQNATH_EINSTUNMSGLEN},
        {extended(plain, "ab"), 0, XQNATH_EINSTUNMSGLEN},
        {"\x80" + plain.substr(1), 0, XQNATH_EINSTUNMSGTYPE},
        {extended(plain, from_hex("8028 0002 00000000")), 0, XQNATH_ESTUNINATTRLEN},
        {bad_crc, 0, XQNATH_ESTUNFINGERPRINT},
        {bad_crc, XQ_STUN_NO_FINGERPRINT_CHECK, XQ_SUCCESS},
    };
    for (const auto &[packet, options, expected] : cases)
        EXPECT_EQ(xq_stun_msg_check(as_bytes(packet), options), expected) << testing::PrintToString(packet);
}

TEST_F(StunMessage, ABadRequestGetsItsErrorAndABadResponseNone)
{
    // Forty hex digits make the 20 bytes that the length 0x14 announces.
    const std::string integrity = "0008 0014" + std::string(40, '0');
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += "0025 0000";

    // Attributes in hex, the status of decoding, and the error code that a request is answered
    // with, where 0 means no answer. An unknown type from 0x8000 up is ignored, while one below,
    // such as 0x0011, leads to 420. A last value without its padding is accepted, but a stray byte
    // after the last attribute spoils the message without an answer.
    const std::tuple<std::string, xq_status, int> cases[] = {
        {"8001 0001 ff000000", XQ_SUCCESS, 0},
        {"0006 0001 61", XQ_SUCCESS, 0},
        {"0011 0000", 370420, 420},
        {"0006 0008 61626364", XQNATH_ESTUNINATTRLEN, 400},
        {"0024 0002 00000000", XQNATH_ESTUNINATTRLEN, 400},
        {"0025 0004 00000000", XQNATH_ESTUNINATTRLEN, 400},
        {"0009 0003 00000400", XQNATH_ESTUNINATTRLEN, 400},
        {"0020 0008 0002 0000 00000000", XQNATH_ESTUNINATTRLEN, 400},
        {"0020 0008 0003 0000 00000000", XQNATH_EINVAF, 400},
        {"000a 0022" + std::string(72, '1'), XQ_ETOOMANY, 400},
        {integrity + integrity, XQNATH_ESTUNDUPATTR, 400},
        {"8028 0004 00000000 0025 0000", XQNATH_ESTUNFINGERPOS, 400},
        {seventeen, XQNATH_ESTUNTOOMANYATTR, 500},
        {"0025 0000 ff", XQNATH_EINSTUNMSGLEN, 0},
    };
    // The class of the message must not change the status, just whether there is an answer.
    for (const auto &[body, expected, code] : cases)
        for (const std::uint16_t msg_class : {XQ_STUN_REQUEST_CLASS, XQ_STUN_SUCCESS_RESPONSE_CLASS}) {
            SCOPED_TRACE(body);
            const std::string packet = extended(message(XQ_STUN_BINDING_METHOD | msg_class), from_hex(body));
            xq_stun_msg *msg = nullptr;
            xq_stun_msg *answer = nullptr;
            EXPECT_EQ(xq_stun_msg_decode(stack.pool(), as_bytes(packet), 0, &msg, nullptr, &answer), expected);
            EXPECT_EQ(answer ? error_of(*answer) : 0, msg_class == XQ_STUN_REQUEST_CLASS ? code : 0);
            if (answer && code == 420) {
                // The answer names the type it did not know: a list of 2 bytes holding 0x0011,
                // then 2 bytes of padding.
                EXPECT_TRUE(stun_builder(stack.pool(), answer).wire().ends_with(from_hex("000a 0002 00110000")));
            }
        }
}

TEST_F(StunMessage, WhatFollowsMessageIntegrityIsDecodedButNeverFound)
{
    // The encoder refuses an attribute after MESSAGE-INTEGRITY, so it is appended to the finished
    // bytes. This changes the length in the header after signing, and verification has to reckon
    // with the length as it was signed.
    const std::string packet =
        extended(message(XQ_STUN_BINDING_METHOD).text(XQ_STUN_ATTR_USERNAME, "evtj:h6vY").sign(sample_password),
                 from_hex("0025 0000"));
    EXPECT_TRUE(verifies(packet, short_term, false));

    const xq_stun_msg &msg = decoded(packet);
    EXPECT_EQ(msg.attrs.size(), 3u);
    // Starting the search at the attribute's own index, 2, must not find it either.
    for (std::size_t start = 0; start < 3; ++start)
        EXPECT_EQ(xq_stun_msg_find_attr(msg, XQ_STUN_ATTR_USE_CANDIDATE, start), nullptr);
}

TEST_F(StunMessage, TheDumpShowsEachAttributeAndStopsAtWhatDoesNotFit)
{
    // No reason is given for 699, so a stock text of 17 characters is filled in, which with the 4
    // bytes before it makes the length of 21 below.
    stun_builder built = response_to(decoded(sample_request), 699);
    built.address(XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, address("192.0.2.1", 5))
        .u32(XQ_STUN_ATTR_CHANNEL_NUMBER, 0x40010000)
        .u32(XQ_STUN_ATTR_LIFETIME, 600)
        .text(XQ_STUN_ATTR_REALM, "here")
        .text(XQ_STUN_ATTR_PASSWORD, "secret")
        .u64(XQ_STUN_ATTR_ICE_CONTROLLED, 0x0102)
        .binary(0x8001, "?")
        .binary(XQ_STUN_ATTR_DATA, "\x01\xfe");
    // The header's length counts padding, so it exceeds the sum of the lengths listed. The ID
    // appears with each group of four bytes reversed: b7e7a701 in the request is 01a7e7b7 here.
    // The channel is the upper half of its value, and the password is left out, with just its
    // length shown.
    const std::string expected = "STUN Binding error response\n"
                                 " Hdr: length=104, magic=2112a442, tsx_id=01a7e7b786d634bcaedf87fa\n"
                                 " Attributes:\n"
                                 "  ERROR-CODE: length=21, err_code=699, reason=\"Unknown error 699\"\n"
                                 "  XOR-MAPPED-ADDRESS: length=8, IPv4 addr=192.0.2.1:5\n"
                                 "  CHANNEL-NUMBER: length=4, chnum=16385 (0x4001)\n"
                                 "  LIFETIME: length=4, value=600 (0x258)\n"
                                 "  REALM: length=4, value=\"here\"\n"
                                 "  PASSWORD: length=6\n"
                                 "  ICE-CONTROLLED: length=8, data=0000000000000102\n"
                                 "  Attr 0x8001: length=1\n"
                                 "  DATA: length=2, data=01fe\n";
    const xq_stun_msg &msg = decoded(built);

    // The extra character is for the terminating null. With one less, the last piece is dropped
    // whole, so the text ends after "length=2" and is still terminated.
    std::vector<char> buffer(expected.size() + 1);
    EXPECT_EQ(std::string{xq_stun_msg_dump(msg, buffer)}, expected);
    buffer.pop_back();
    EXPECT_EQ(xq_stun_msg_dump(msg, buffer).data(), expected.substr(0, expected.rfind(',')));
}

TEST_F(StunMessage, BothRangesOfStatusesHaveTexts)
{
    // A STUN error code becomes a status by adding 370000, so 370438 stands for 438. Numbers
    // without a text of their own still get a message, worded differently for each range.
    EXPECT_STREQ(status_text{XQNATH_EINSTUNMSG}.c_str(), "Invalid STUN message (XQNATH_EINSTUNMSG)");
    EXPECT_STREQ(status_text{370298}.c_str(), "Unknown xqnath error 370298");
    EXPECT_STREQ(status_text{370438}.c_str(), "Stale Nonce");
    EXPECT_STREQ(status_text{370698}.c_str(), "Unknown STUN err-code 698");
}

TEST_F(StunMessage, EachFaultOfAuthenticationGetsItsChallenge)
{
    xq_stun_auth_cred with_nonce = password_credential("realm", "user", "pass");
    with_nonce.static_cred.nonce = "fresh";
    xq_stun_auth_cred only_nonce = with_nonce;
    only_nonce.static_cred.realm = {};
    // This credential has no nonce set, yet the challenge to an unsigned request must still offer
    // one.
    const xq_stun_auth_cred any_nonce = password_credential("realm", "user", "pass");

    // An empty username, realm or nonce leaves that attribute out, and an empty password leaves
    // the request unsigned. A code of 0 means that the request is accepted, and an empty offered
    // nonce that the challenge has none.
    struct request_case {
        const xq_stun_auth_cred &cred;
        xq_str username, realm, nonce, password;
        int code;
        xq_str reason, offered_nonce;
    };
    // The realm matches whatever its case, but the username does not. Challenges with 401 or 438
    // offer a nonce, so that the client can try again, while those with 400 offer none.
    const request_case cases[] = {
        {with_nonce, "user", "REALM", "fresh", "pass", 0},
        {short_term, "evtj:h6vY", "", "", "", 400, "Bad Request"},
        {any_nonce, "", "", "", "", 401, "Unauthorized", "msowkx"},
        {with_nonce, "", "realm", "fresh", "pass", 400, "Missing USERNAME"},
        {with_nonce, "user", "", "fresh", "pass", 400, "Missing REALM"},
        {with_nonce, "user", "realm", "", "pass", 400, "Missing NONCE"},
        {with_nonce, "User", "realm", "fresh", "pass", 401, "Unauthorized", "fresh"},
        {with_nonce, "user", "other", "fresh", "pass", 401, "Invalid REALM", "fresh"},
        {only_nonce, "user", "", "", "pass", 401, "NONCE required", "fresh"},
        {with_nonce, "user", "realm", "stale", "pass", 438, "Stale Nonce", "fresh"},
        {with_nonce, "user", "realm", "fresh", "wrong", 401, "MESSAGE-INTEGRITY mismatch", "fresh"},
    };
    for (const request_case &each : cases) {
        SCOPED_TRACE(each.reason.view());
        stun_builder request = message(XQ_STUN_ALLOCATE_METHOD);
        for (const auto &[type, value] : {std::pair{XQ_STUN_ATTR_USERNAME, each.username},
                                          {XQ_STUN_ATTR_REALM, each.realm},
                                          {XQ_STUN_ATTR_NONCE, each.nonce}})
            if (!value.empty())
                request.text(type, value);
        if (!each.password.empty())
            request.sign(as_str(xq_stun_calc_md5_key("realm", "user", each.password)));

        const std::string packet = request;
        xq_stun_msg *challenge = nullptr;
        EXPECT_EQ(xq_stun_authenticate_request(as_bytes(packet), decoded(packet), each.cred, stack.pool(), nullptr,
                                               &challenge),
                  each.code ? xq_status_from_stun_code(each.code) : XQ_SUCCESS);
        // Stops here if a challenge is missing or unexpected, as the checks below read it.
        ASSERT_EQ(challenge != nullptr, each.code != 0);
        if (challenge) {
            EXPECT_EQ(xqnath::find_error_code(*challenge)->reason, each.reason);
            EXPECT_EQ(each.offered_nonce, text_of(*challenge, XQ_STUN_ATTR_NONCE));
        }
    }
}

} // namespace
} // namespace xq::test
