/*
 * Checks how a client session answers digest challenges, first with the worked example of RFC 2617
 * and then through parsed 401 and 407 responses. The fixture keeps one session with two
 * credentials and one current request. challenge() builds a response around the given challenges
 * and lets the session rework the request, and answers() reads the authorization headers that the
 * request then carries. new_request() replaces the request while the session keeps what it has
 * learned, which the nonce counting relies on.
 */
#include "endpoint_test.hpp"

#include <xqsip/message/auth_headers.hpp>

#include <memory>

namespace {

TEST(Digest, GivesTheResponseOfRfc2617FromThePasswordOrItsHash)
{
    const xqsip_digest_input input{"testrealm@host.com",
                                   "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                   "GET",
                                   "/dir/index.html",
                                   "auth",
                                   "00000001",
                                   "0a4f113b"};
    // The first credential carries the password, and its realm "*" fits whichever realm asks. The
    // second carries the finished hash and so needs neither a user name nor a realm.
    const xqsip_cred_info credentials[] = {
        {.realm = "*", .username = "Mufasa", .data = "Circle Of Life"},
        {.data_type = XQSIP_CRED_DATA_DIGEST, .data = "939e7578ed9e3c518a452acee763bce9"},
    };
    for (const xqsip_cred_info &credential : credentials) {
        const xqsip_digest_text response = xqsip_auth_calc_digest_response(credential, input);
        EXPECT_EQ(xq_str(response.data(), response.size()), "6629fae49393a05397450978507c4ef1");
    }
}

class Authentication : public endpoint_test {
protected:
    Authentication() { start_session(); }

    void start_session()
    {
        // The capital in "Two" is deliberate: a challenge for "two" has to find this credential
        // all the same.
        const xqsip_cred_info credentials[] = {{"one", "Digest", "first", 0, "pw"},
                                               {"Two", "Digest", "second", 0, "pw"}};
        EXPECT_OK(xqsip_auth_clt_init(&session, endpoint.pool()));
        EXPECT_OK(xqsip_auth_clt_set_credentials(&session, credentials));
    }

    /// Each challenge is what follows "Digest ".
    xq_status challenge(const strings &challenges, int code = 401)
    {
        std::string lines;
        for (const std::string &value : challenges)
            lines += (code == 401 ? "WWW" : "Proxy") + ("-Authenticate: Digest " + value) + "\r\n";
        const std::string text = response_to(sip_request{}.text(), code, "tag", lines);
        const auto rdata = std::make_unique<xqsip_rx_data>();
        EXPECT_TRUE(xqsip_parse_rdata(endpoint.pool(), text, rdata->msg_info));

        // The reference handed out here is dropped on return; the tests look at the reworked tdata
        // instead.
        xqsip::tdata_ref retry;
        return xqsip_auth_clt_reinit_req(&session, rdata.get(), tdata.get(), retry.out());
    }

    void new_request()
    {
        tdata = request("REGISTER", "sip:registrar");
        EXPECT_OK(xqsip_auth_clt_init_req(&session, tdata.get()));
    }

    // The pointers lead into the current message, so they must not be used after new_request() has
    // replaced it.
    std::vector<const xqsip_auth_cred_hdr *> answers(xqsip_hdr_type type = XQSIP_H_AUTHORIZATION) const
    {
        std::vector<const xqsip_auth_cred_hdr *> all;
        for (const auto &answer : xqsip::headers_of<xqsip_auth_cred_hdr>{tdata->msg->headers, type})
            all.push_back(&answer);
        return all;
    }

    xqsip_auth_session session;
    xqsip::tdata_ref tdata;
};

TEST_F(Authentication, AnswersEachRealmOnceWithItsFirstSupportedChallenge)
{
    const std::string sha = R"(realm="one", nonce="sha", algorithm=SHA-256)";
    const std::string md5 = R"(realm="one", nonce="md5", algorithm=md5, qop="auth-int,auth")";
    // In the second row, the third challenge names realm "one" again in capitals and so adds no
    // second answer. The lower-case md5, and "auth" in second place after "auth-int", are both
    // accepted.
    const struct {
        strings challenges;
        xq_status status;
        strings nonces;
    } cases[] = {
        {{sha, md5}, XQ_SUCCESS, {"md5"}},
        {{md5, sha, R"(realm="ONE", nonce="third")"}, XQ_SUCCESS, {"md5"}},
        {{md5, R"(realm="two", nonce="other")"}, XQ_SUCCESS, {"md5", "other"}},
        {{sha}, XQSIP_EINVALIDALGORITHM, {}},
        {{R"(realm="one", nonce="n", qop="auth-int")"}, XQSIP_EINVALIDQOP, {}},
        {{R"(realm="three", nonce="n")"}, XQSIP_ENOCREDENTIAL, {}},
        {{}, XQSIP_EAUTHNOCHAL, {}},
    };
    for (const auto &row : cases) {
        new_request();
        EXPECT_EQ(challenge(row.challenges, 407), row.status);
        // A failed challenge must leave the request unmarked, as well as without answers.
        EXPECT_EQ(tdata->auth_retry, row.status == XQ_SUCCESS);

        strings nonces;
        for (const xqsip_auth_cred_hdr *answer : answers(XQSIP_H_PROXY_AUTHORIZATION))
            nonces.emplace_back(answer->nonce.view());
        EXPECT_EQ(nonces, row.nonces);
    }
}

TEST_F(Authentication, GivesUpOnARepeatedChallengeAndOnTheThirdStaleOne)
{
    new_request();
    EXPECT_OK(challenge({R"(realm="one", nonce="1")"}));
    // The same nonce again without a stale flag means that the answer itself was refused, so
    // trying once more would change nothing.
    EXPECT_EQ(challenge({R"(realm="one", nonce="1")"}), XQSIP_EFAILEDCREDENTIAL);

    // The second round starts a new session after each retry and still ends the same way, so the
    // count of stale challenges has to travel with the request.
    for (const bool session_for_each_retry : {false, true}) {
        new_request();
        // The first challenge is the ordinary one. A new nonce counts as stale even without the
        // flag, and the flag counts even with the old nonce, which makes two; nonce "3" below is
        // the third and ends it.
        for (const char *again : {R"(nonce="1")", R"(nonce="2")", R"(nonce="2", stale=true)"}) {
            EXPECT_OK(challenge({R"(realm="one", )" + std::string{again}}));
            // Each retry replaces the previous answer for the realm instead of adding to it.
            EXPECT_EQ(answers().size(), 1u);
            if (session_for_each_retry)
                start_session();
        }
        EXPECT_EQ(challenge({R"(realm="one", nonce="3")"}), XQSIP_EAUTHSTALECOUNT);
    }
}

TEST_F(Authentication, CountsTheUsesOfANonceInHexadecimal)
{
    const auto count_after = [this](const std::string &nonce) {
        new_request();
        // Knowing the realm's nonce from earlier does not make the session answer before it is
        // asked.
        EXPECT_TRUE(answers().empty());
        EXPECT_OK(challenge({R"(realm="one", qop="auth", nonce=)" + nonce}));
        return std::string{answers().at(0)->nc.view()};
    };
    for (int use = 1; use <= 9; ++use)
        EXPECT_EQ(count_after("old"), "0000000" + std::to_string(use));
    // The tenth use is the first that tells hexadecimal from decimal, which would give 00000010.
    EXPECT_EQ(count_after("old"), "0000000a");
    // A different nonce starts its own count at 1.
    EXPECT_EQ(count_after("renewed"), "00000001");
}

TEST_F(Authentication, InitialAuthAnnouncesEachUserUntilARealAnswerTakesItsPlace)
{
    EXPECT_OK(xqsip_auth_clt_set_prefs(&session, {true, "MD5"}));
    new_request();
    // One announcement for each credential, with an empty response because no challenge has come
    // yet.
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[0]->uri, "sip:registrar");
    EXPECT_EQ(answers()[0]->response, "");

    EXPECT_OK(challenge({R"(realm="one", nonce="", opaque="kept")"}));
    ASSERT_EQ(answers().size(), 2u);
    // The real answer for "first" comes after the remaining announcement, so there are still two
    // headers and not three.
    EXPECT_EQ(answers()[1]->username, "first");
    EXPECT_EQ(answers()[1]->opaque, "kept");
    // An MD5 digest takes 32 hexadecimal digits, so a computed response has replaced the empty
    // one.
    EXPECT_EQ(answers()[1]->response.size(), 32u);
}

TEST_F(Authentication, RefusesAkaCredentials)
{
    const xqsip_cred_info aka{.data_type = XQSIP_CRED_DATA_EXT_AKA};
    EXPECT_EQ(xqsip_auth_clt_set_credentials(&session, {&aka, 1}), XQSIP_EAUTHINAKACRED);
    // The refused call leaves the two earlier credentials in place.
    EXPECT_EQ(session.credentials.size(), 2u);
}

} // namespace
