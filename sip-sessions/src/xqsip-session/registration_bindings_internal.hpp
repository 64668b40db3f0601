// A registration client's contacts: those that it registers, those that it has still to remove, and what a registrar's
// answer says of them.
#pragma once

#include <xqsip/transport/tx_data.hpp>

#include <optional>

namespace xqsip::regc {

class bindings {
public:
    /// The contacts are kept in the pool.
    explicit bindings(xq_pool *pool);

    /// Former contacts that are not among these are removed by the next request. After XQSIP_EINVALIDURI nothing has
    /// changed.
    [[nodiscard]] xq_status replace(std::span<const xq_str> texts);

    /// Lets go of contacts without having them removed: those whose registration has just failed.
    void forget_those_without_expiry();

    /// Inserts copies of the contacts, and of those to remove, which are sent only once.
    void add_to(xqsip_tx_data &request, xq_list_node *before);

    /// For how many seconds the registrar has bound our contacts, where its 2xx tells.
    std::optional<std::int32_t> granted_by(const xqsip_msg &response) const;

private:
    bool is_ours(const xqsip_contact_hdr &listed) const;

    xq_pool *pool_;
    /// Whether each contact is marked with a unique URI parameter, which survives a rewriting of its address.
    bool add_xuid_;
    xq_list<xqsip_contact_hdr> current_;
    xq_list<xqsip_contact_hdr> removed_;
};

} // namespace xqsip::regc
