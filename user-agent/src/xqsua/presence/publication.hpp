// Publishing an account's presence to its server (RFC 3903). All of this needs the library's lock.
#pragma once

struct xqsua_acc;

namespace xqsua {

/// Begins when the account wants to publish and does not yet. The first PUBLISH waits until it is online.
void ensure_publication(xqsua_acc &account);

/// Publishes a status that differs from the last one, or with `force` any.
void update_publication(xqsua_acc &account, bool force);

/// Follows the account's Via address, in refreshes too.
void update_publication_via(xqsua_acc &account);

/// An account that is publishing goes offline and has publishing switched off, so that nothing begins it again. With
/// `unpublish` the server is told, which goes on even when the account is deleted.
void end_publication(xqsua_acc &account, bool unpublish);

/// Those that wait for the answer to their end included.
bool has_publications();
/// Sends nothing.
void destroy_publications();

} // namespace xqsua
