/*
 * Checks how accounts are validated, chosen for a request and registered, by calling the library
 * and reading what reaches a scripted peer. Most tests walk a table whose rows hold a change to a
 * good configuration, or an address, next to the result expected. Account ids follow the order of
 * adding from 0, so the numbers in the tables depend on that order. Where a test counts requests,
 * earlier ones must be read and answered first, or they would be taken for the effect of the
 * change.
 */
#include "reports.hpp"

using namespace std::chrono_literals;
using namespace xq::test;

namespace {

using Accounts = scripted_test;
using config_change = void (*)(xqsua_acc_config &config);

TEST(Uris, AreVerified)
{
    const user_agent agent;
    // A tel: URI is a valid URI but not a SIP one, which is the only case here where the two
    // checks differ.
    const std::tuple<const char *, bool, bool> cases[] = {
        {"sip:a@b", true, true}, {"\"A\" <sips:a@b>", true, true}, {"tel:+123", true, false},
        {"", false, false},      {"sip:a@b>", false, false},
    };
    for (const auto &[text, is_uri, is_sip] : cases) {
        EXPECT_EQ(xqsua_verify_url(text), is_uri ? XQ_SUCCESS : XQSIP_EINVALIDURI) << text;
        EXPECT_EQ(xqsua_verify_sip_url(text), is_sip ? XQ_SUCCESS : XQSIP_EINVALIDURI) << text;
    }
}

TEST(AccountsWithoutTransport, AreRefused)
{
    // Sets the library up by hand and adds no transport, so that a sound configuration is refused
    // for that reason alone.
    ASSERT_OK(xqsua_create());
    EXPECT_EQ(xqsua_acc_add(account_config("sip:a@b"), true, nullptr), XQ_EINVALIDOP);
    xqsua_destroy2(XQSUA_DESTROY_NO_NETWORK);
}

TEST_F(Accounts, BadSettingsGetTheirStatusAndChangeNothing)
{
    // Static, because the rows are lambdas turned into plain function pointers, which cannot
    // capture a local variable.
    static const std::string long_proxy = "sip:" + std::string(300, 'p');
    const std::pair<config_change, xq_status> cases[] = {
        {[](auto &c) { c.id = ""; }, XQSIP_EINVALIDURI},
        {[](auto &c) { c.id = "<sip:alice"; }, XQSIP_EINVALIDURI},
        {[](auto &c) { c.reg_uri = "registrar"; }, XQSIP_EINVALIDURI},
        {[](auto &c) { c.reg_uri = "tel:123"; }, XQSIP_EINVALIDSCHEME},
        {[](auto &c) {
             c.proxies = {"sip:good", "sip:"};
         },
         XQSIP_EINVALIDURI},
        {[](auto &c) { c.proxies = {"tel:123"}; }, XQSIP_EINVALIDSCHEME},
        {[](auto &c) { c.proxies = {long_proxy}; }, XQSIP_EURITOOLONG},
        {[](auto &c) { c.transport_id = 5; }, XQ_EINVAL},
    };
    const xqsua_acc_id id = agent.add_account(registering_account());
    // Takes the first REGISTER out of the queue, so that whatever is found there at the end was
    // caused by a refused change.
    answer(peer.receive(), 200);
    const xq::owned_pool pool{xqsua_pool_create("test", 1000, 1000)};

    for (const auto &[spoil, status] : cases) {
        xqsua_acc_config config = registering_account();
        // Every spoiled configuration also has a new priority and a new header, both sound. Had a
        // refused `xqsua_acc_modify` applied part of it, the account would show 9 or X-New below.
        config.priority = 9;
        config.reg_headers.push_back(xqsip_generic_string_hdr_create(pool.get(), "X-New", "1"));
        spoil(config);
        EXPECT_EQ(xqsua_acc_add(config, true, nullptr), status);
        EXPECT_EQ(xqsua_acc_modify(id, config), status);
    }
    // An account may have a tel: id, as another test here does, but this one, which is a SIP
    // account, cannot be changed into one.
    EXPECT_EQ(xqsua_acc_modify(id, account_config("tel:123")), XQSIP_EINVALIDSCHEME);

    xqsua_acc_config kept;
    ASSERT_OK(xqsua_acc_get_config(id, pool.get(), &kept));
    EXPECT_EQ(kept.priority, 0);
    EXPECT_TRUE(kept.reg_headers.empty());
    EXPECT_EQ(xqsua_acc_get_count(), 1u);
    EXPECT_EQ(peer.receive_now(), "");
}

TEST_F(Accounts, BadIdsGetTheirStatus)
{
    for (const xqsua_acc_id id : {-1, 0, 511, 512}) {
        // The first group of calls tells an empty slot, such as 0, from an id outside the table,
        // such as -1. The calls from `xqsua_acc_set_default` on give XQ_EINVAL for both.
        const xq_status empty_slot = xqsua::in_range(id, XQSUA_MAX_ACC) ? XQ_EINVALIDOP : XQ_EINVAL;
        xqsua_acc_info info;
        xqsip_tx_data *request = nullptr;
        EXPECT_FALSE(xqsua_acc_is_valid(id));
        EXPECT_EQ(xqsua_acc_del(id), empty_slot);
        EXPECT_EQ(xqsua_acc_get_info(id, &info), empty_slot);
        EXPECT_EQ(xqsua_acc_set_registration(id, true), empty_slot);
        EXPECT_EQ(xqsua_acc_set_online_status(id, true), empty_slot);
        EXPECT_EQ(xqsua_acc_set_default(id), XQ_EINVAL);
        EXPECT_EQ(xqsua_acc_modify(id, registering_account()), XQ_EINVAL);
        EXPECT_EQ(xqsua_acc_create_request(id, xqsip_get_options_method(), peer.uri(), &request), XQ_EINVAL);
        EXPECT_EQ(xqsua_im_send(id, peer.uri(), {}, "text", nullptr, nullptr), XQ_EINVAL);
        EXPECT_EQ(xqsua_im_typing(id, peer.uri(), true, nullptr), XQ_EINVAL);
    }
}

TEST_F(Accounts, TheDefaultIsAlwaysAValidOne)
{
    for (const char *user : {"a", "b", "c", "d"})
        agent.add_account(user);

    ASSERT_OK(xqsua_acc_set_default(3));
    ASSERT_OK(xqsua_acc_del(3));
    // Deleting the default hands the role to the lowest id that is left: 0 after 3 has gone, then
    // 1 after 0.
    EXPECT_EQ(xqsua_acc_get_default(), 0);
    ASSERT_OK(xqsua_acc_del(0));
    EXPECT_EQ(xqsua_acc_get_default(), 1);

    std::array<xqsua_acc_id, 4> ids{};
    std::size_t count = 0;
    ASSERT_OK(xqsua_enum_accs(ids, &count));
    EXPECT_EQ(std::vector(ids.begin(), ids.begin() + count), (std::vector{1, 2}));

    // With the last account gone, nobody can take an incoming request, and the peer gets 480.
    ASSERT_OK(xqsua_acc_del(1));
    ASSERT_OK(xqsua_acc_del(2));
    for (const char *method : {"SUBSCRIBE", "INVITE"})
        EXPECT_EQ(status_code(peer.ask({.method = method, .extra = peer.contact() + "Event: presence\r\n"})), 480);
}

TEST_F(Accounts, AreChosenByAddressThenPriority)
{
    // The row number is the account id that the tables below expect. Accounts 1 to 3 share a host
    // and differ in user, priority and registrar port; account 4 is bound to a transport.
    struct {
        const char *id;
        int priority = 0;
        const char *registrar = "";
        const char *proxy = nullptr;
        xqsua_transport_id transport = XQSUA_INVALID_ID;
    } const accounts[] = {
        {"sip:nobody@default.test"},
        {"sip:ann@one.test", 5},
        {"sip:bob@one.test", 5, "sip:one.test:5090"},
        {"sip:cat@one.test", 10},
        {"sip:dan@two.test", 0, "", "sip:proxy.test", 1},
        {"tel:+123"},
    };
    for (const auto &account : accounts) {
        xqsua_acc_config config = account_config(account.id, account.registrar);
        config.priority = account.priority;
        // Keeps REGISTERs away from the peer, which here only asks and reads responses.
        config.register_on_acc_add = false;
        config.transport_id = account.transport;
        if (account.proxy)
            config.proxies = {account.proxy};
        agent.add_account(config);
    }

    // User and host together come first, in either case of letters: BOB is account 2 although 3
    // has a higher priority. A host alone gives the highest priority, 3, and a user alone gives 1.
    // The user "dan" finds account 4 only over TCP, the transport that it is bound to.
    const std::pair<const char *, xqsua_acc_id> incoming[] = {
        {"sip:BOB@ONE.test", 2},  {"sip:who@one.test", 3},
        {"sip:ann@else.test", 1}, {"sip:dan@else.test;transport=tcp", 4},
        {"sip:dan@else.test", 0}, {"sip:+123@else.test", 5},
        {"tel:+999", 1},
    };
    for (const auto &[to, expected] : incoming) {
        // The request URI is the same for every row, so the differences in the result come from
        // the To.
        peer.ask({.method = "MESSAGE", .uri = "sip:ann@one.test", .to = '<' + std::string{to} + '>'});
        EXPECT_TRUE(reports.take().at(0).starts_with("message " + std::to_string(expected))) << to;
    }

    // A registrar's port counts: 5090 finds account 2, while port 1 fits none and the priority of
    // 10 gives 3. An unknown host or an unreadable target falls back to the default, 0.
    const std::pair<const char *, xqsua_acc_id> outgoing[] = {
        {"sip:x@one.test", 3},   {"sip:x@one.test:5090", 2},
        {"sip:x@one.test:1", 3}, {"sip:x@else.test", 0},
        {"tel:+999", 4},         {"nonsense", 0},
    };
    for (const auto &[target, expected] : outgoing)
        EXPECT_EQ(xqsua_acc_find_for_outgoing(target), expected) << target;

    // The new configuration replaces the old one whole, so the priority of 10 is lost. Accounts 1
    // and 2 are then level at 5, and the lower id is chosen.
    ASSERT_OK(xqsua_acc_modify(3, account_config("sip:cat@one.test")));
    EXPECT_EQ(xqsua_acc_find_for_outgoing("sip:x@one.test"), 1);
}

TEST_F(Accounts, MakeTheirContactFromTheirSettings)
{
    // The user part keeps its escapes: "a%40b%20c" goes into the Contact as written, since a bare
    // "@" would split the URI. A forced contact is used as it is, without ";ob".
    const std::pair<config_change, const char *> cases[] = {
        {[](auto &) {}, "<sip:alice@127.0.0.1:5060;ob>"},
        {[](auto &c) { c.id = "\"A B\" <sip:a%40b%20c@x>"; }, "\"A B\" <sip:a%40b%20c@127.0.0.1:5060;ob>"},
        {[](auto &c) { c.use_outbound = false, c.contact_uri_params = ";in", c.contact_params = ";out"; },
         "<sip:alice@127.0.0.1:5060;in>;out"},
        {[](auto &c) { c.ice_config_use = XQSUA_CONFIG_USE_CUSTOM, c.ice.enabled = true; },
         "<sip:alice@127.0.0.1:5060;ob>;+sip.ice"},
        {[](auto &c) { c.force_contact = "<sip:forced@192.0.2.1>"; }, "<sip:forced@192.0.2.1>"},
    };
    for (const auto &[change, contact] : cases) {
        xqsua_acc_config config = registering_account();
        change(config);
        agent.add_account(config);
        // Read within the loop, so that each Contact is compared with the account just added.
        EXPECT_EQ(header(peer.receive(), "Contact"), contact);
    }
}

TEST_F(Accounts, TellTheRegistrarAsLittleAsAChangeAllows)
{
    // Static so that the lambda below can take its address without a capture.
    static xqsip_generic_string_hdr extra;
    xqsip_generic_string_hdr_init(&extra, "X-Extra", "1");
    // Three outcomes: no REGISTER for settings that the registrar does not see, or a proxy merely
    // written another way; one that refreshes the binding, for a new contact, timeout or
    // keep-alive; and a removal with Expires 0, then a fresh registration, for a new identity,
    // credentials, headers or route. Without a registrar only the removal is left.
    struct {
        config_change change;
        /// The Expires of each REGISTER, and something that the last one has.
        lines expires;
        const char *shown = "";
    } const cases[] = {
        {[](auto &) {}, {}},
        {[](auto &c) { c.priority = 3, c.reg_retry_interval = 7s, c.proxies = {"<sip:127.0.0.1:5070;lr>"}; }, {}},
        {[](auto &c) { c.contact_params = ";new"; }, {"300"}, ";ob>;new\r\n"},
        {[](auto &c) { c.use_outbound = false; }, {"300"}, "<sip:alice@127.0.0.1:5060>\r\n"},
        {[](auto &c) { c.reg_timeout = 60s; }, {"60"}},
        {[](auto &c) { c.keep_alive_interval = 15s; }, {"300"}},
        {[](auto &c) { c.id = "sip:carol@x"; }, {"0", "300"}, "To: <sip:carol@x>"},
        {[](auto &c) { c.credentials = {credential("alice", "new")}; }, {"0", "300"}},
        {[](auto &c) { c.reg_headers.push_back(&extra); }, {"0", "300"}, "X-Extra: 1"},
        {[](auto &c) { c.proxies = {"sip:p@127.0.0.1:5070"}; }, {"0", "300"}, "Route: <sip:p@127.0.0.1:5070;lr>"},
        {[](auto &c) { c.reg_uri = ""; }, {"0"}},
    };

    for (const auto &[change, expires, shown] : cases) {
        xqsua_acc_config config = registering_account();
        // The same proxy as in the second row, there with brackets and ";lr", so that row shows
        // that the two forms count as equal.
        config.proxies = {"sip:127.0.0.1:5070"};
        const xqsua_acc_id id = agent.add_account(config);
        answer(peer.receive(), 200);

        change(config);
        ASSERT_OK(xqsua_acc_modify(id, config));
        lines sent;
        std::string last;
        // `last` is set only after a request that was not empty, so it holds the final REGISTER
        // when the loop ends. Each one is answered before the next read, because the registration
        // that follows a removal may wait for that answer.
        for (std::string request; !(request = peer.receive_now()).empty(); last = request) {
            sent.push_back(header(request, "Expires"));
            answer(request, 200);
        }
        EXPECT_EQ(sent, expires) << last;
        // An empty `shown` is found in any text, so those rows check the Expires values alone.
        EXPECT_TRUE(contains(last, shown)) << last;
    }
}

} // namespace
