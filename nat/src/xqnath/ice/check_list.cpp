// Forming the check list (RFC 5245, 5.7), and searching and showing lists of pairs.
#include <xqnath/ice/session_internal.hpp>

#include <xq/log.hpp>
#include <xqnath/common/names.hpp>

#include <algorithm>

using namespace xqnath::ice;

namespace {

/// RFC 5245, 5.7.2: the same number for both agents.
std::uint64_t pair_priority(std::uint64_t controlling, std::uint64_t controlled)
{
    // The lower priority fills the upper half, so a pair ranks by its weaker side first. The last
    // bit tells mirrored pairs apart: 10 controlling and 5 controlled give 5 * 2^32 + 21, the
    // reverse 5 * 2^32 + 20.
    return (std::min(controlling, controlled) << 32) + 2 * std::max(controlling, controlled) +
           (controlling > controlled);
}

void sort_by_priority(check_list &list)
{
    // Being stable, this leaves pairs of equal priority in the order in which they were formed.
    std::ranges::stable_sort(list, std::ranges::greater{}, &xq_ice_sess_check::prio);
}

// The texts are copied into the session's pool, so the caller's need not outlive the call.
void take_remote_side(xq_ice_session *ice, xq_ice_credentials remote, std::span<const xq_ice_sess_cand> cands)
{
    ice->remote = {xq_str_dup(ice->pool, remote.ufrag), xq_str_dup(ice->pool, remote.pwd)};
    // Exactly both fragments and the colon: "abcd" from the peer and "efgh" of ours make the nine
    // characters "abcd:efgh".
    xq::text_writer username{xq::pool_buffer<char>(ice->pool, remote.ufrag.size() + 1 + ice->local.ufrag.size())};
    ice->tx_username = (username << remote.ufrag << ':' << ice->local.ufrag).str();

    for (xq_ice_sess_cand cand : cands) {
        // If this skips every candidate, pair_candidates() finds nothing to pair and returns
        // XQ_ENOTFOUND.
        if (!ice->has_component(cand.comp_id))
            continue;
        cand.foundation = xq_str_dup(ice->pool, cand.foundation);
        ice->remote_cands.push_back(cand);
    }
}

xq_status pair_candidates(xq_ice_session *ice)
{
    // The checks point into both candidate lists, so entries there must not move while the check
    // list is in use.
    for (const xq_ice_sess_cand &lcand : ice->local_cands)
        for (const xq_ice_sess_cand &rcand : ice->remote_cands)
            if (lcand.comp_id == rcand.comp_id && lcand.addr.family() == rcand.addr.family() &&
                !ice->checks.push_back(make_pair(ice, &lcand, &rcand)))
                return XQ_ETOOMANY;

    if (!ice->checks.empty())
        return XQ_SUCCESS;
    XQ_LOG(4, ice->name(), "Error: no checklist can be created");
    return XQ_ENOTFOUND;
}

/// Nothing can be sent from a server-reflexive address, only from its base.
xq_status replace_reflexive_by_base(xq_ice_session *ice, xq_ice_sess_check *check)
{
    const xq_ice_sess_cand &reflexive = *check->lcand;
    const auto *base = std::ranges::find_if(ice->local_cands, [&](const xq_ice_sess_cand &cand) {
        return cand.type == XQ_ICE_CAND_TYPE_HOST && cand.addr == reflexive.base_addr;
    });
    if (base == ice->local_cands.end()) {
        XQ_LOG(4, ice->name(), "Base candidate %s not found for srflx candidate %td",
               xq::address_text{reflexive.base_addr}.c_str(), &reflexive - ice->local_cands.data());
        return XQNATH_EICENOHOSTCAND;
    }
    // The priority stays that of the reflexive candidate, so the list remains sorted.
    check->lcand = base;
    return XQ_SUCCESS;
}

/// Why a later check adds nothing to an earlier one, or null.
const char *redundancy(const xq_ice_sess_check &earlier, const xq_ice_sess_check &later)
{
    if (earlier.rcand != later.rcand)
        return nullptr;
    if (earlier.lcand == later.lcand)
        return "duplicate found";
    // Two local candidates with one base send from the same address, so the later check would only
    // repeat the earlier.
    return earlier.lcand->base_addr == later.lcand->base_addr ? "equal base" : nullptr;
}

// Expects the list sorted by falling priority, so that of two redundant checks the one with the
// higher priority survives.
xq_status prune(xq_ice_session *ice)
{
    check_list &checks = ice->checks;
    // This must come before the search for redundant checks, because it creates them: a host
    // candidate and a reflexive one based on it, both paired with the same remote candidate,
    // become the same pair twice.
    for (xq_ice_sess_check &check : checks)
        if (check.lcand->type == XQ_ICE_CAND_TYPE_SRFLX)
            XQ_TRY(replace_reflexive_by_base(ice, &check));

    for (std::size_t kept = 0; kept < checks.size(); ++kept)
        for (std::size_t later = kept + 1; later < checks.size();) {
            if (const char *reason = redundancy(checks[kept], checks[later])) {
                XQ_LOG(4, ice->name(), "Check %s pruned (%s)", check_text(checks, checks[later]).c_str(), reason);
                checks.erase(later);
            } else {
                // Only without an erasure, which moves the next check into this very place.
                ++later;
            }
        }
    return XQ_SUCCESS;
}

void drop_components_unknown_to_peer(xq_ice_session *ice)
{
    // Needs at least one remote candidate, which a successful pair_candidates() guarantees. Ids
    // count from 1, so the highest is also the number of components to keep: with four of ours and
    // a highest id of 2, those at indices 2 and 3 go.
    const unsigned highest = std::ranges::max(ice->remote_cands, {}, &xq_ice_sess_cand::comp_id).comp_id;
    for (const component &comp : std::span{ice->components}.subspan(highest))
        xq_stun_session_destroy(comp.stun);
    ice->components.resize(highest);
}

} // namespace

xq_ice_sess_check xqnath::ice::make_pair(const xq_ice_session *ice, const xq_ice_sess_cand *lcand,
                                         const xq_ice_sess_cand *rcand)
{
    // The controlling side's priority goes first, and which side that is depends on our role at
    // the time of the call.
    const std::uint64_t prio =
        ice->is_controlling() ? pair_priority(lcand->prio, rcand->prio) : pair_priority(rcand->prio, lcand->prio);
    return {.lcand = lcand, .rcand = rcand, .prio = prio};
}

// Compares pointers, so a copy of a candidate with equal contents is not found.
xq_ice_sess_check *xqnath::ice::find_pair(check_list &list, const xq_ice_sess_cand *lcand,
                                          const xq_ice_sess_cand *rcand)
{
    auto *found = std::ranges::find_if(
        list, [&](const xq_ice_sess_check &check) { return check.lcand == lcand && check.rcand == rcand; });
    return found == list.end() ? nullptr : found;
}

bool xqnath::ice::same_path(const xq_ice_sess_check &a, const xq_ice_sess_check &b)
{
    // The local candidates may differ, as long as one socket carries both.
    return a.lcand->transport_id == b.lcand->transport_id && a.rcand == b.rcand;
}

int xqnath::ice::index_of(const check_list &list, const xq_ice_sess_check &check)
{
    // The check must be an element of this very list, since a copy's address gives no index.
    return static_cast<int>(&check - list.data());
}

const char *xqnath::ice::state_name(xq_ice_sess_check_state state)
{
    static constexpr const char *names[] = {"Frozen", "Waiting", "In Progress", "Succeeded", "Failed"};
    return name_of(state, names);
}

void xqnath::ice::set_check_state(xq_ice_session *ice, xq_ice_sess_check *check, xq_ice_sess_check_state state,
                                  xq_status error)
{
    // Logged before the assignment, while the old state can still be read.
    XQ_LOG(4, ice->name(), "Check %s: state changed from %s to %s", check_text(ice->checks, *check).c_str(),
           state_name(check->state), state_name(state));
    check->state = state;
    check->err_code = error;
}

// The list is taken by value, so sorting it leaves the caller's order alone. The numbers shown are
// positions in the sorted copy.
void xqnath::ice::log_by_priority(const xq_ice_session *ice, const char *title, check_list list)
{
    sort_by_priority(list);
    XQ_LOG(4, ice->name(), "%s", title);
    for (const xq_ice_sess_check &check : list)
        XQ_LOG(4, ice->name(), " %s (%s, state=%s)", check_text(list, check).c_str(),
               check.nominated ? "nominated" : "not nominated", state_name(check.state));
}

xqnath::ice::check_text::check_text(const check_list &list, const xq_ice_sess_check &check)
{
    printf("%d: [%d] %s-->%s", index_of(list, check), check.lcand->comp_id, xq::address_text{check.lcand->addr}.c_str(),
           xq::address_text{check.rcand->addr}.c_str());
}

xq_status xq_ice_sess_create_check_list(xq_ice_session *ice, xq_ice_credentials remote,
                                        std::span<const xq_ice_sess_cand> remote_cands)
{
    if (!ice || remote.ufrag.empty() || remote.pwd.empty() || remote_cands.empty())
        return XQ_EINVAL;
    if (remote_cands.size() > XQ_ICE_MAX_CAND)
        return XQ_ETOOMANY;
    xq::lock_guard guard{ice->group_lock};
    // A list is formed once: while an earlier one has checks, a further call is refused.
    if (ice->destroying || !ice->checks.empty())
        return XQ_EINVALIDOP;

    // Runs on each early return below, and leaves both lists empty so that a later call can start
    // afresh.
    xq::scope_exit undo{[ice] {
        ice->checks.clear();
        ice->remote_cands.clear();
    }};
    take_remote_side(ice, remote, remote_cands);
    XQ_TRY(pair_candidates(ice));
    sort_by_priority(ice->checks);
    XQ_TRY(prune(ice));
    undo.dismiss();

    // Destroying STUN sessions cannot be undone, so this waits until no step can fail any more.
    drop_components_unknown_to_peer(ice);
    log_by_priority(ice, "Checklist created:", ice->checks);
    return XQ_SUCCESS;
}
