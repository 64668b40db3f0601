// One ICE session against a peer that the test plays.
#include <nat/tests/nat_fixture.hpp>

#include <xqnath/ice/session.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace xq::test {
namespace {

// The names are from the session's side. A check is signed with the password of whoever receives
// it, so the peer's requests are signed with `ours` and its responses to the session's own checks
// with `theirs`.
constexpr xq_ice_credentials ours{"ours", "our-password"};
constexpr xq_ice_credentials theirs{"theirs", "their-password"};

xq_sockaddr here(std::uint16_t port)
{
    return address("192.0.2.10", port);
}

xq_sockaddr there(std::uint16_t port)
{
    return address("198.51.100.1", port);
}

/// A lower port ranks higher.
xq_ice_sess_cand remote(std::uint16_t port, std::uint8_t comp_id = 1)
{
    // Port 10 gets priority 99990 and port 20 gets 99980, so a test that lists remotes out of
    // order can tell from the destinations whether the session sorted them.
    return {.comp_id = comp_id, .foundation = "1", .prio = 100000u - port, .addr = there(port)};
}

class IceSession : public nat_test {
protected:
    // Tests read `msg` long after later packets have gone out, so what it points to must outlive
    // those sends and must not move.
    struct sent_message {
        unsigned comp_id;
        xq_sockaddr destination;
        const xq_stun_msg *msg;
    };
    using statuses = std::vector<xq_status>;

    // May be called again within a test: the records are emptied first, so indexes into `sent`
    // start from zero for the new session. It does not touch `unroutable`, which a test may
    // therefore set beforehand.
    void open(xq_ice_sess_role role, bool aggressive = true, unsigned comp_count = 1)
    {
        sent.clear();
        results.clear();
        ASSERT_OK(
            xq_ice_sess_create(config, nullptr, role, comp_count, {on_complete, on_send}, ours, nullptr, ice.out()));
        // Creation takes no user data, yet on_complete and on_send find the fixture through it. It
        // has to be in place before anything is received or started.
        xq_ice_sess_set_user_data(ice.get(), this);
        xq_ice_sess_set_options(ice.get(), {.aggressive = aggressive});
        for (std::uint8_t id = 1; id <= comp_count; ++id)
            add_local(XQ_ICE_CAND_TYPE_HOST, here(id), here(id), id);
    }

    // A host candidate is its own base. For a reflexive one the base is the local address that its
    // checks really leave from, and pruning and the host candidate lookup go by that.
    void add_local(xq_ice_cand_type type, const xq_sockaddr &addr, const xq_sockaddr &base, std::uint8_t comp_id = 1)
    {
        const xq_ice_sess_cand cand{
            .type = type,
            .comp_id = comp_id,
            .local_pref = XQ_ICE_MAX_LOCAL_PREF,
            .foundation = xq_ice_calc_foundation(stack.pool(), type, base),
            .addr = addr,
            .base_addr = base,
        };
        ASSERT_OK(xq_ice_sess_add_cand(ice.get(), cand, nullptr));
    }

    // The list has to exist before checks can start. The poll lets the first check go out, so that
    // `sent` is filled when this returns.
    void start(const std::vector<xq_ice_sess_cand> &remotes)
    {
        ASSERT_OK(xq_ice_sess_create_check_list(ice.get(), theirs, remotes));
        ASSERT_OK(xq_ice_sess_start_check(ice.get()));
        poll();
    }

    // Taken by value because the session is given bytes it may change. The status is that of the
    // packet itself; the poll afterwards runs whatever work the packet caused.
    xq_status receive(std::string packet, const xq_sockaddr &source, unsigned comp_id = 1)
    {
        const xq_status status = xq_ice_sess_on_rx_pkt(ice.get(), comp_id, 0, as_mutable_bytes(packet), source);
        poll();
        return status;
    }

    // `check` is a copy on purpose. Callers pass elements of `sent`, and the session may send
    // while it handles the response; the vector would then grow and leave a reference to the
    // destination dangling.
    void confirm(sent_message check, const xq_sockaddr &seen)
    {
        receive(response_to(*check.msg).address(XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, seen).sign(theirs.pwd),
                check.destination, check.comp_id);
    }

    // The address seen is the host candidate that open() added for the component, so the response
    // reveals no new local candidate.
    void confirm(const sent_message &check) { confirm(check, here(static_cast<std::uint16_t>(check.comp_id))); }

    // Left unsigned so that tests can add attributes first: the signature covers only what stands
    // before it. The user name starts with the receiver's fragment, and priority 7 lies below that
    // of every candidate from remote().
    stun_builder peer_check()
    {
        return message(XQ_STUN_BINDING_METHOD).text(XQ_STUN_ATTR_USERNAME, "ours:theirs").u32(XQ_STUN_ATTR_PRIORITY, 7);
    }

    std::string nomination() { return peer_check().flag(XQ_STUN_ATTR_USE_CANDIDATE).sign(ours.pwd); }
    bool last_nominates() const { return has(*sent.back().msg, XQ_STUN_ATTR_USE_CANDIDATE); }
    xq_ice_sess_check valid_pair() { return xq_ice_sess_get_valid_pair(ice.get(), 1).value(); }

    static IceSession &self(xq_ice_session *of) { return *static_cast<IceSession *>(xq_ice_sess_get_user_data(of)); }
    static void on_complete(xq_ice_session *of, xq_status status) { self(of).results.push_back(status); }

    // A refused packet is not recorded, so `sent` holds only what got out and its first entry may
    // belong to the second check. The default `unroutable` is an empty address, which matches no
    // destination used here.
    static xq_status on_send(xq_ice_session *of, unsigned comp_id, unsigned, bytes packet, const xq_sockaddr &to)
    {
        if (to == self(of).unroutable)
            return xq_status_from_os(ENETUNREACH);
        self(of).sent.push_back({comp_id, to, &self(of).decoded(std::string{as_str(packet)})});
        return XQ_SUCCESS;
    }

    owned<xq_ice_session, xq_ice_sess_destroy> ice;
    xq_sockaddr unroutable;
    std::vector<sent_message> sent;
    statuses results;
};

TEST_F(IceSession, CandidatesHaveTheirPrioritiesAndFoundations)
{
    const auto priority = [](xq_ice_cand_type type, unsigned comp_id) {
        return xq_ice_calc_cand_prio(XQ_ICE_DEFAULT_TYPE_PREFS, type, XQ_ICE_MAX_LOCAL_PREF, comp_id);
    };
    // The type preference fills the top byte, the local preference the next two, and the last is
    // 256 minus the component. For a host that is 126, or 0x7E, then 0xFFFF, then 255; component 2
    // ends in 254, or 0xFE. Relayed candidates have type preference 0.
    EXPECT_EQ(priority(XQ_ICE_CAND_TYPE_HOST, 1), 0x7EFFFFFFu);
    EXPECT_EQ(priority(XQ_ICE_CAND_TYPE_HOST, 2), 0x7EFFFFFEu);
    EXPECT_EQ(priority(XQ_ICE_CAND_TYPE_RELAYED, 1), 0x00FFFFFFu);
    EXPECT_EQ(xq_ice_calc_foundation(stack.pool(), XQ_ICE_CAND_TYPE_HOST, here(1)), "Hc000020a");
}

TEST_F(IceSession, CredentialsDoNotComeFromThePredictableGenerator)
{
    const steered_random predictable;
    // Empty local credentials make the session draw its own.
    ASSERT_OK(xq_ice_sess_create(config, nullptr, XQ_ICE_SESS_ROLE_CONTROLLED, 1, {nullptr, on_send}, {}, nullptr,
                                 ice.out()));
    const xq_ice_credentials drawn = xq_ice_sess_get_info(ice.get()).local;
    // RFC 5245, 15.4: at least 22 characters and 128 bits, which hexadecimal digits give at 32.
    EXPECT_EQ(drawn.pwd.size(), 32u);
    EXPECT_TRUE(std::ranges::all_of(drawn.pwd, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(drawn.ufrag.size(), 8u);
    // Two draws that started from the same state would give the password the fragment's eight
    // digits as its beginning.
    EXPECT_FALSE(drawn.pwd.view().starts_with(drawn.ufrag.view()));
}

TEST_F(IceSession, ChecksArePrunedOrderedAndPaced)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLING, true, 2);
    // Checks for this candidate would leave from here(1), as the host candidate's do. Its pairs
    // are therefore duplicates: three checks go out below, not six.
    add_local(XQ_ICE_CAND_TYPE_SRFLX, address("203.0.113.1", 1), here(1));
    start({remote(30), remote(10), remote(20), remote(40, 3)});
    // The session was opened with two components, but the peer offers candidates for 1 and 3. Only
    // component 1 exists on both sides, so the count shrinks to one.
    EXPECT_EQ(xq_ice_sess_get_info(ice.get()).comp_count, 1u);
    EXPECT_EQ(xq_ice_sess_send_data(ice.get(), 1, as_bytes("early")), XQNATH_EICEINPROGRESS);

    // One check goes out at once and another after every 20 ms, best first: to port 10, then 20,
    // then 30. The third pass shows that nothing follows.
    for (std::uint16_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(sent.size(), i);
        EXPECT_EQ(sent.back().destination, there(10 * i));
        pass(20ms);
    }
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(text_of(*sent[0].msg, XQ_STUN_ATTR_USERNAME), "theirs:ours");
    // The attribute carries the priority that a peer reflexive candidate would have, not the host
    // candidate's own: 0x6E is type preference 110, where a host has 0x7E.
    EXPECT_EQ(number_of(*sent[0].msg, XQ_STUN_ATTR_PRIORITY), 0x6EFFFFFF);
    EXPECT_TRUE(has(*sent[0].msg, XQ_STUN_ATTR_FINGERPRINT));

    // With aggressive nomination this check already carried the nomination, so its answer alone
    // completes the session. The two unanswered checks would have been sent again within the 10 s.
    confirm(sent[1]);
    pass(10s);
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
    EXPECT_EQ(sent.size(), 3u) << "the other checks are cancelled";
}

TEST_F(IceSession, ACheckListThatCannotBeMadeLeavesTheSessionAsItWas)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLING);
    const auto create = [&](const std::vector<xq_ice_sess_cand> &remotes) {
        return xq_ice_sess_create_check_list(ice.get(), theirs, remotes);
    };
    // One remote candidate more than the 16 that fit.
    EXPECT_EQ(create(std::vector(17, remote(1))), XQ_ETOOMANY);
    // The local candidate is IPv4 and this one IPv6, so no pair can be formed.
    EXPECT_EQ(create({{.comp_id = 1, .addr = address("2001:db8::1", 1)}}), XQ_ENOTFOUND);
    // These four share a base that no host candidate has. With the host from open() that makes
    // five local candidates, and seven remotes would need 35 pairs, though seven candidates alone
    // are within bounds. With a single remote the pairs fit, and the missing host candidate is
    // what stops it.
    for (std::uint16_t port = 2; port <= 5; ++port)
        add_local(XQ_ICE_CAND_TYPE_SRFLX, here(port), here(99));
    EXPECT_EQ(create(std::vector(7, remote(1))), XQ_ETOOMANY);
    EXPECT_EQ(create({remote(1)}), XQNATH_EICENOHOSTCAND);

    EXPECT_FALSE(xq_ice_sess_get_info(ice.get()).has_remote_cands);
    EXPECT_EQ(xq_ice_sess_start_check(ice.get()), XQ_EINVALIDOP);
}

TEST_F(IceSession, RegularNominationWaitsForBetterPairsThenRepeatsTheBest)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLING, false);
    start({remote(1), remote(2), remote(3)});
    pass(40ms);
    // The check to port 1, the best pair, stays unanswered, so the session holds back its
    // nomination for 400 ms in case that one still succeeds.
    confirm(sent[2]);
    confirm(sent[1]);
    pass(390ms);
    EXPECT_FALSE(last_nominates());
    pass(10ms);
    EXPECT_TRUE(last_nominates());
    // The answers came for port 3 first and then for port 2. Priority decides and not arrival:
    // 99998 against 99997.
    EXPECT_EQ(sent.back().destination, there(2));

    confirm(sent.back());
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
}

TEST_F(IceSession, ItFailsWhenTheNominationIsNeverAnsweredOrNeverComes)
{
    for (const auto &[role, expected] : {std::pair{XQ_ICE_SESS_ROLE_CONTROLLING, XQNATH_EICEFAILED},
                                         {XQ_ICE_SESS_ROLE_CONTROLLED, XQNATH_EICENOMTIMEOUT}}) {
        open(role, false);
        start({remote(1)});
        confirm(sent[0]);
        // The sole check has succeeded and there is nothing better to wait for, so the controlling
        // side nominates at once. The controlled side can only wait for its peer to do so.
        EXPECT_EQ(last_nominates(), role == XQ_ICE_SESS_ROLE_CONTROLLING);
        // Anyone on the path can add this much.
        receive(extended(peer_check().sign(ours.pwd), from_hex("0025 0000")), there(1));
        pass(10s);
        EXPECT_EQ(results, statuses{expected});
    }
}

TEST_F(IceSession, ACheckThatCannotBeSentFailsAndTheRestGoOn)
{
    unroutable = there(1);
    open(XQ_ICE_SESS_ROLE_CONTROLLING);
    start({remote(1)});
    // The failure to send ends the only check, and with it the session, before any time has
    // passed.
    EXPECT_EQ(results, statuses{XQNATH_EICEFAILED});

    open(XQ_ICE_SESS_ROLE_CONTROLLING);
    start({remote(1), remote(2)});
    pass(20ms);
    // This is the check to port 2, as the one to port 1 was refused and so not recorded.
    confirm(sent.at(0));
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
}

TEST_F(IceSession, AResponseFromElsewhereOrWithoutAnAddressFailsTheCheck)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLING);
    start({remote(1), remote(2)});
    pass(20ms);
    // The message is a good answer to the first check but comes from port 9 instead of port 1. The
    // next one comes from the right place and lacks the mapped address. With both checks failed,
    // the session fails.
    confirm({1, there(9), sent[0].msg});
    receive(response_to(*sent[1].msg).sign(theirs.pwd), there(2));
    EXPECT_EQ(results, statuses{XQNATH_EICEFAILED});
}

TEST_F(IceSession, TheLargerTieBreakerSettlesARoleConflict)
{
    constexpr auto controlling = XQ_ICE_SESS_ROLE_CONTROLLING;
    constexpr auto controlled = XQ_ICE_SESS_ROLE_CONTROLLED;
    // The peer claims the role that the session has. Zero and the largest value stand below and
    // above whatever tie-breaker the session drew, so the outcome does not depend on the draw. The
    // larger one ends up controlling.
    const std::tuple<xq_ice_sess_role, std::uint64_t, xq_ice_sess_role> cases[] = {
        {controlling, 0, controlling},
        {controlling, UINT64_MAX, controlled},
        {controlled, 0, controlling},
        {controlled, UINT64_MAX, controlled},
    };
    const auto claim = [](xq_ice_sess_role role) {
        return role == controlling ? XQ_STUN_ATTR_ICE_CONTROLLING : XQ_STUN_ATTR_ICE_CONTROLLED;
    };
    for (const auto &[role, tie_breaker, outcome] : cases) {
        open(role);
        receive(peer_check().u64(claim(role), tie_breaker).sign(ours.pwd), there(1));
        EXPECT_EQ(xq_ice_sess_get_info(ice.get()).role, outcome);
        // A side that keeps its role answers 487 to make the peer switch; one that switches
        // accepts the check, and error_of gives 0.
        EXPECT_EQ(error_of(*sent.back().msg), outcome == role ? 487 : 0);

        start({remote(1)});
        // The other direction: the peer refuses the session's own check with 487. The session
        // takes the opposite role and repeats the check with the matching attribute.
        receive(response_to(*sent.back().msg, 487).sign(theirs.pwd), there(1));
        EXPECT_TRUE(has(*sent.back().msg, claim(outcome == controlling ? controlled : controlling)));
    }
}

TEST_F(IceSession, EarlyChecksAreKeptOnceAndRevealPeerReflexiveCandidates)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLED);
    // There is no check list yet, so the check is answered and remembered. The repeats below carry
    // no nomination and must not wipe out the one noted here.
    receive(nomination(), there(500));
    for (int i = 0; i < 100; ++i)
        receive(peer_check().sign(ours.pwd), there(500));
    EXPECT_EQ(address_of(*sent.back().msg, XQ_STUN_ATTR_XOR_MAPPED_ADDRESS), there(500));
    for (std::uint16_t port = 600; port < 700; ++port)
        receive(peer_check().sign(ours.pwd), there(port));

    sent.clear();
    start({remote(1)});
    // No time has passed, so the checks provoked by early ones are not held to the 20 ms pace.
    // There were 101 sources, and the limit on candidates bounds what they cause.
    ASSERT_EQ(sent.size(), XQ_ICE_MAX_CAND);
    EXPECT_EQ(sent[1].destination, there(600));
    // The address seen is no known local candidate, so a peer reflexive one is made whose base
    // stays here(1). The pair completes the session at once because of the nomination remembered
    // from port 500.
    confirm(sent[0], address("203.0.113.1", 77));

    ASSERT_EQ(results, statuses{XQ_SUCCESS});
    EXPECT_EQ(valid_pair().rcand->type, XQ_ICE_CAND_TYPE_PRFLX);
    EXPECT_EQ(valid_pair().rcand->addr, there(500));
    EXPECT_EQ(valid_pair().lcand->type, XQ_ICE_CAND_TYPE_PRFLX);
    EXPECT_EQ(valid_pair().lcand->base_addr, here(1));
}

TEST_F(IceSession, ConfirmsOnlySourcesThatShowTheyKnowTheCredentials)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLED, true, 2);
    const auto confirmed = [&](std::uint16_t port, unsigned comp_id = 1) {
        return xq_ice_sess_is_confirmed_source(ice.get(), comp_id, there(port));
    };
    // Gives a copy of the first check sent to that port. One must have been sent, since the result
    // of the search is dereferenced unchecked.
    const auto check_to = [&](std::uint16_t port) {
        return *std::ranges::find(sent, there(port), &sent_message::destination);
    };

    receive(peer_check().sign(ours.pwd), there(500));
    receive(peer_check().sign(theirs.pwd), there(501));
    receive(message(XQ_STUN_BINDING_METHOD).u32(XQ_STUN_ATTR_PRIORITY, 7), there(502));
    EXPECT_TRUE(confirmed(500));
    EXPECT_FALSE(confirmed(500, 2)) << "on another component";
    EXPECT_FALSE(confirmed(501) || confirmed(502)) << "a check without the password";

    start({remote(1), remote(2), remote(3)});
    pass(100ms);
    EXPECT_FALSE(confirmed(1) || confirmed(2) || confirmed(3)) << "offered, but not checked yet";
    confirm(check_to(1));
    confirm({1, there(9), check_to(2).msg});
    // Signed with the password for requests to the session; a response to its check must bear the
    // peer's.
    receive(response_to(*check_to(3).msg).address(XQ_STUN_ATTR_XOR_MAPPED_ADDRESS, here(1)).sign(ours.pwd), there(3));
    EXPECT_TRUE(confirmed(1));
    EXPECT_FALSE(confirmed(1, 2));
    EXPECT_FALSE(confirmed(2) || confirmed(9)) << "answered from elsewhere";
    EXPECT_FALSE(confirmed(3)) << "answered without the password";
}

TEST_F(IceSession, APeerThatMovesIsConfirmedHoweverManySourcesAnAttackerKeepsFresh)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLED);
    start({remote(1)});
    confirm(sent[0]);
    receive(peer_check().sign(ours.pwd), there(1));
    xq_ice_sess_note_media_source(ice.get(), 1, there(1));
    const auto confirmed = [&](std::uint16_t port) {
        return xq_ice_sess_is_confirmed_source(ice.get(), 1, there(port));
    };
    // Whoever has read the SDP knows the password: signed checks from 40 sources, again and again.
    const auto attack = [&](int rounds) {
        for (int round = 0; round < rounds; ++round)
            for (std::uint16_t port = 1000; port < 1040; ++port)
                receive(peer_check().sign(ours.pwd), there(port));
    };
    // The second round brings back sources that the first had pushed out, so the list of confirmed
    // sources is full and under constant pressure.
    attack(2);
    EXPECT_TRUE(confirmed(1)) << "its media came from there";
    int attackers_kept = 0;
    for (std::uint16_t port = 1000; port < 1040; ++port)
        attackers_kept += confirmed(port);
    // Together with port 1, which its media keeps in place, this makes 32 sources held.
    EXPECT_EQ(attackers_kept, 31);

    // The peer moves and checks from its new source, then sends media from it.
    receive(peer_check().sign(ours.pwd), there(2));
    // The list was full when this check came, so room has to be made for a newcomer. Noting media
    // from it is what then lets it outlast three more rounds.
    EXPECT_TRUE(confirmed(2));
    xq_ice_sess_note_media_source(ice.get(), 1, there(2));
    attack(3);
    EXPECT_TRUE(confirmed(2)) << "its media come from there now";
}

TEST_F(IceSession, AFullValidListFailsTheCheck)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLING, false);
    add_local(XQ_ICE_CAND_TYPE_HOST, here(2), here(2));
    std::vector<xq_ice_sess_cand> remotes;
    for (std::uint16_t port = 1; port <= XQ_ICE_MAX_CAND; ++port)
        remotes.push_back(remote(port));
    start(remotes);
    // Two local candidates and 16 remotes make 32 pairs. The first check went out in start(),
    // which leaves 31 steps of 20 ms.
    pass(31 * 20ms);

    // The two checks to each address are seen to come from different ones; then the nomination from a third.
    const std::vector<sent_message> transmissions = sent;
    std::map<std::string, std::set<xq_stun_tsx_id>> checks;
    for (const sent_message &check : transmissions)
        if (auto &to_address = checks[address_text{check.destination}.c_str()];
            to_address.insert(check.msg->tsx_id).second)
            confirm(check, here(static_cast<std::uint16_t>(to_address.size())));
    ASSERT_TRUE(last_nominates());
    // here(3) is in none of the valid pairs, so this answer needs a 33rd entry.
    confirm(sent.back(), here(3));
    EXPECT_EQ(results, statuses{XQNATH_EICEFAILED});
}

TEST_F(IceSession, RequestsThatAreNoChecksChangeNothing)
{
    open(XQ_ICE_SESS_ROLE_CONTROLLED);
    start({remote(1)});
    confirm(sent[0]);
    const auto named = [&](std::uint16_t method, xq_str username) {
        return message(method).text(XQ_STUN_ATTR_USERNAME, username).flag(XQ_STUN_ATTR_USE_CANDIDATE);
    };
    // In order: no priority, which gets no answer; a user name that merely begins with ours; the
    // wrong password; another method. Each asks for nomination, and the pair is already valid, so
    // accepting one would complete the session.
    const std::pair<std::string, int> cases[] = {
        {named(XQ_STUN_BINDING_METHOD, "ours:theirs").sign(ours.pwd), -1},
        {named(XQ_STUN_BINDING_METHOD, "ourselves:theirs").u32(XQ_STUN_ATTR_PRIORITY, 1).sign(ours.pwd), 401},
        {named(XQ_STUN_BINDING_METHOD, "ours:theirs").u32(XQ_STUN_ATTR_PRIORITY, 1).sign(theirs.pwd), 401},
        {named(XQ_STUN_ALLOCATE_METHOD, "ours:theirs").sign(ours.pwd), 400},
    };
    for (const auto &[request, code] : cases) {
        sent.clear();
        receive(request, there(1));
        // -1 stands for silence, as 0 would be a success response.
        EXPECT_EQ(sent.empty() ? -1 : error_of(*sent[0].msg), code);
    }
    EXPECT_EQ(results, statuses{});

    receive(nomination(), there(1));
    EXPECT_EQ(results, statuses{XQ_SUCCESS});
}

TEST_F(IceSession, ComponentsTakeTurnsAtKeepingAlive)
{
    // Holds the random part of the keep-alive interval still, so that it is exactly 12 s here.
    const steered_random longest{{4}};
    open(XQ_ICE_SESS_ROLE_CONTROLLING, true, 2);
    start({remote(1), remote(2, 2)});
    pass(20ms);
    confirm(sent[0]);
    // One component has its pair, but the session completes only when both do.
    EXPECT_EQ(results, statuses{});
    confirm(sent[1]);
    ASSERT_EQ(results, statuses{XQ_SUCCESS});

    // One indication goes out per interval, for one component: with two of them, each is refreshed
    // every 24 s. The ports equal the component numbers, so the destination tells whose turn it
    // was.
    for (const std::uint16_t comp_id : {1, 2, 1}) {
        sent.clear();
        jump(11999ms);
        EXPECT_TRUE(sent.empty());
        jump(1ms);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].destination, there(comp_id));
        EXPECT_TRUE(sent[0].msg->is_indication() && sent[0].msg->attrs.empty());
    }
}

} // namespace
} // namespace xq::test
