// Two phones, each behind a NAT of its own, with their provider's servers on the Internet between them.

#include <app/tests/support/phone.hpp>
#include <tests/support/coturn.hpp>
#include <tests/support/kamailio.hpp>
#include <tests/support/network_lab.hpp>

namespace {

using namespace xq::test;

class BehindNats : public testing::Test {
protected:
    void SetUp() override
    {
        if (!network_lab::available())
            GTEST_SKIP() << "needs network namespaces";
        lab.emplace();
        helper.emplace(coturn_settings{.hosts = {network_lab::server_address, network_lab::alternate_server_address}});
    }

    /// Both phones know the STUN server. The provider never carries media, and helps the signalling only through
    /// symmetric NATs, where no address that STUN reports is good for anyone else.
    void call_across(nat_kind nat, const words &options)
    {
        provider.emplace(kamailio_options{
            .ip = network_lab::server_address, .password = "secret", .helps_nat = nat == nat_kind::symmetric});
        const auto move_in = [&](std::optional<phone> &resident, const std::string &user, double tone) {
            const auto at_home = lab->add_host_behind(nat).network.enter();
            const words common{"--stun-srv", helper->host(), "--auto-answer=200"};
            resident.emplace(phone_options{
                .arguments = account_options(user, provider->host_port(), "secret") + common + options, .tone = tone});
        };
        move_in(alice, "alice", 440);
        move_in(bob, "bob", 700);
        ASSERT_TRUE(alice->await_anywhere("registration success"));
        ASSERT_TRUE(bob->await_anywhere("registration success"));

        ASSERT_TRUE(alice->call(provider->uri("bob")));
        ASSERT_SHOWS(*bob, "state changed to CONFIRMED");
        ASSERT_TRUE(alice->hears(700));
        ASSERT_TRUE(bob->hears(440));
    }

    void hang_up()
    {
        bob->type({"h"});
        ASSERT_SHOWS(*alice, "is DISCONNECTED [reason=200");
        ASSERT_SHOWS(*bob, "is DISCONNECTED [reason=200");
    }

    std::optional<network_lab> lab;
    std::optional<coturn> helper;
    std::optional<kamailio> provider;
    std::optional<phone> alice;
    std::optional<phone> bob;
};

TEST_F(BehindNats, StunAloneIsEnoughBetweenCones)
{
    ASSERT_NO_FATAL_FAILURE(call_across(nat_kind::port_restricted, {}));
    hang_up();
}

TEST_F(BehindNats, IceFindsThePathBetweenCones)
{
    ASSERT_NO_FATAL_FAILURE(call_across(nat_kind::port_restricted, {"--use-ice"}));
    EXPECT_TRUE(alice->await_anywhere("Comp 1: sending from srflx candidate"));
    hang_up();
}

TEST_F(BehindNats, TurnCarriesTheCallBetweenSymmetricOnes)
{
    ASSERT_NO_FATAL_FAILURE(call_across(nat_kind::symmetric, turn_options(*helper) + words{"--use-ice"}));
    EXPECT_TRUE(alice->await_anywhere(" relay candidate " + helper->host()));
    hang_up();
}

} // namespace
