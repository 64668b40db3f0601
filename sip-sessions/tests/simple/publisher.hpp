// A publication client with a record of its outcomes.
#pragma once

#include <sip-core/tests/support/sip_endpoint.hpp>
#include <xqsip-simple/presence_document.hpp>
#include <xqsip-simple/publication.hpp>

class publisher {
public:
    publisher(xq::test::sip_endpoint &sip, const std::string &uri,
              std::int32_t expires = XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED, const xqsip_publishc_opt &options = {})
        : uri_{uri}
    {
        const xqsip_cred_info credential{.realm = "*", .scheme = "Digest", .username = "alice", .data = "secret"};
        EXPECT_OK(xqsip_publishc_create(sip.get(), options, this, on_outcome, &client));
        EXPECT_OK(xqsip_publishc_init(client, "presence", uri, uri, uri, expires));
        EXPECT_OK(xqsip_publishc_set_credentials(client, {&credential, 1}));
    }

    ~publisher() { destroy(); }
    publisher(const publisher &) = delete;
    publisher &operator=(const publisher &) = delete;

    void destroy() { xqsip_publishc_destroy(std::exchange(client, nullptr)); }

    xq_status publish(const xqsip_pres_info &info = {}, bool auto_refresh = true)
    {
        xqsip_tx_data *request = nullptr;
        XQ_TRY(xqsip_publishc_publish(client, auto_refresh, &request));
        EXPECT_OK(xqsip_pres_create_pidf(request->pool, {{info}}, uri_, &request->msg->body));
        return xqsip_publishc_send(client, request);
    }

    xq_status unpublish()
    {
        xqsip_tx_data *request = nullptr;
        XQ_TRY(xqsip_publishc_unpublish(client, &request));
        return xqsip_publishc_send(client, request);
    }

    xqsip_publishc *client = nullptr;
    /// Each as "code/expiration ", with "!status" before the blank for a failure and "*" for a conditional PUBLISH.
    std::string outcomes;
    std::function<void()> after_outcome;

private:
    static void on_outcome(const xqsip_publishc_cbparam &outcome)
    {
        auto &self = *static_cast<publisher *>(outcome.token);
        self.outcomes += std::to_string(outcome.code) + '/' + std::to_string(outcome.expiration);
        if (outcome.status != XQ_SUCCESS)
            self.outcomes += '!' + std::to_string(outcome.status);
        self.outcomes += outcome.had_entity_tag ? "* " : " ";
        if (self.after_outcome)
            self.after_outcome();
    }

    std::string uri_;
};
