/*
 * Runs one publishing client for an account and keeps it in a table slot under the library's lock.
 * ensure_publication creates the client and, if the account is online, sends the first PUBLISH;
 * update_publication sends later changes. Results come to on_result, which leaves a working
 * publication alone and otherwise empties the slot, so that a later ensure_publication can begin
 * anew. Ending marks the slot, and an unpublishing client stays there until its answer comes.
 */
#include <xqsua/presence/publication.hpp>

#include <xq/log.hpp>
#include <xqsua/account/request.hpp>
#include <xqsua/core/lock.hpp>
#include <xqsua/core/msg_data.hpp>
#include <xqsua/presence/status_document.hpp>
#include <xqsua/presence/subscription.hpp>

#include <algorithm>

namespace xqsua {
namespace {

constexpr const char *sender = presence_sender;

/// The answer to a SIP-If-Match that the server does not know (RFC 3903 11.2.1).
constexpr int conditional_request_failed = 412;

struct publication {
    xqsip_publishc *client = nullptr;
    /// The client only waits for the answer to its unpublishing, which may bring a challenge.
    bool ending = false;
    // The status that the last PUBLISH carried, by which update_publication tells whether there is
    // anything new.
    bool shown_online = false;

    bool is_live() const { return client && !ending; }
};

/// By account id.
std::array<publication, XQSUA_MAX_ACC> publications;

publication &publication_of(const xqsua_acc &account)
{
    return publications[static_cast<std::size_t>(account.index)];
}

void destroy(publication &slot)
{
    if (slot.client)
        xqsip_publishc_destroy(slot.client);
    slot = {};
}

/// The id's bare URI.
xq_status find_entity(xq_str id, xq_str &entity)
{
    // The last '<' counts, so one inside a display name does no harm: with it at index 6 the URI
    // runs from 7 up to the '>'. Brackets with fewer than two characters between them are refused
    // below.
    const std::size_t open = id.view().rfind('<');
    if (open == std::string_view::npos) {
        entity = id;
        return XQ_SUCCESS;
    }

    entity = id.substr(open + 1);
    entity = entity.substr(0, entity.view().find('>'));
    return entity.size() < 2 ? XQSIP_EINVALIDURI : XQ_SUCCESS;
}

xq_status create_publish(const xqsua_acc &account, xqsip::tdata_ref &request)
{
    xq_str entity;
    XQ_TRY(find_entity(account.cfg().id, entity));
    XQ_TRY(logged(sender, "Error creating PUBLISH request",
                  xqsip_publishc_publish(publication_of(account).client, true, request.out())));
    return logged(sender, "Error creating PIDF for PUBLISH request",
                  xqsip_pres_create_pidf(request->pool, presence_status_of(account), entity, &request->msg->body));
}

xq_status create_unpublish(const xqsua_acc &account, xqsip::tdata_ref &request)
{
    return logged(sender, "Error creating PUBLISH request",
                  xqsip_publishc_unpublish(publication_of(account).client, request.out()));
}

void send_publish(const xqsua_acc &account)
{
    publication &slot = publication_of(account);
    XQ_LOG(5, sender, "Acc %d: sending %sPUBLISH..", account.index, slot.ending ? "un-" : "");
    const xq::log_indent indent;

    xqsip::tdata_ref request;
    if ((slot.ending ? create_unpublish(account, request) : create_publish(account, request)) != XQ_SUCCESS) {
        destroy(slot);
        return;
    }
    apply_msg_data(request.get(), nullptr);
    set_via(account, request.get());

    // Taken as shown even when the request is only queued, which XQ_EPENDING means and which is no
    // failure. An ending client whose send fails has no answer to wait for and is destroyed; a
    // live one is kept.
    slot.shown_online = account.online;
    const xq_status status = xqsip_publishc_send(slot.client, request.release());
    if (status == XQ_EPENDING)
        XQ_LOG(3, sender, "Previous request is in progress, PUBLISH request is queued");
    else if (logged(sender, "Error sending PUBLISH request", status) != XQ_SUCCESS && slot.ending)
        destroy(slot);
}

void on_result(const xqsip_publishc_cbparam &result)
{
    const library_guard guard;
    auto &account = *static_cast<xqsua_acc *>(result.token);
    publication &slot = publication_of(account);
    const bool accepted = result.status == XQ_SUCCESS && xqsip_code_is_success(result.code);
    // A result from a client that is no longer in the slot is ignored. A 200 with expiration 3600
    // leaves the publication running, while a 200 with expiration 0, as after unpublishing, goes
    // on to empty the slot.
    if (slot.client != result.pubc || (accepted && result.expiration > 0))
        return;

    // Only a request with an entity tag is worth repeating without: a server that refuses that too would be flooded.
    const bool start_afresh = slot.is_live() && result.code == conditional_request_failed && result.had_entity_tag;
    // Only now, since start_afresh is worked out from the slot. After a 412 to a request with an
    // entity tag, ensure_publication makes a new client; a 412 to one without a tag is only
    // logged.
    destroy(slot);

    if (result.status != XQ_SUCCESS)
        XQ_LOG(1, sender, "Client publication (PUBLISH) failed, status=%d, msg=%s", result.status,
               xq::status_text{result.status}.c_str());
    else if (start_afresh)
        ensure_publication(account);
    else if (!accepted)
        XQ_LOG(1, sender, "Client publication (PUBLISH) failed (%d/%.*s)", result.code, XQ_STR_ARG(result.reason));
}

xq_status create_client(xqsua_acc &account, publication &slot)
{
    const xqsua_acc_config &cfg = account.cfg();
    // The account is the token by which on_result finds its slot, so it must stay in place while
    // the client exists. If a later step fails, the caller destroys the half-made client.
    XQ_TRY(xqsip_publishc_create(xqsua_get_endpt(), cfg.publish_opt, &account, on_result, &slot.client));
    XQ_TRY(xqsip_publishc_init(slot.client, "presence", cfg.id, cfg.id, cfg.id, XQSIP_PUBC_EXPIRATION_NOT_SPECIFIED));

    if (!account.profile->credentials.empty())
        xqsip_publishc_set_credentials(slot.client, account.profile->credentials);
    xqsip_publishc_set_route_set(slot.client, account.route_set);
    update_publication_via(account);
    return XQ_SUCCESS;
}

} // namespace

void ensure_publication(xqsua_acc &account)
{
    publication &slot = publication_of(account);
    if (!account.cfg().publish_enabled || slot.is_live())
        return;

    destroy(slot);
    if (logged(sender, "Error creating PUBLISH request", create_client(account, slot)) != XQ_SUCCESS)
        destroy(slot);
    else if (account.online)
        send_publish(account);
}

void update_publication(xqsua_acc &account, bool force)
{
    const publication &slot = publication_of(account);
    if (slot.is_live() && (force || slot.shown_online != account.online))
        send_publish(account);
}

void update_publication_via(xqsua_acc &account)
{
    if (const publication &slot = publication_of(account); slot.is_live())
        xqsip_publishc_set_via_sent_by(slot.client, account.via(), account.seen.via_transport);
}

void end_publication(xqsua_acc &account, bool unpublish)
{
    publication &slot = publication_of(account);
    if (!slot.is_live())
        return;

    account.online = false;
    account.profile->cfg.publish_enabled = false;
    // Set before send_publish, which chooses by it between publishing and unpublishing. With
    // publish_enabled already false, a later ensure_publication returns at once.
    slot.ending = true;
    if (unpublish)
        send_publish(account);
    else
        destroy(slot);
}

bool has_publications()
{
    return std::ranges::any_of(publications, &publication::client);
}

void destroy_publications()
{
    std::ranges::for_each(publications, destroy);
}

} // namespace xqsua
