/*
 * Runs the DNS query writer, the packet parser and the A-response reader against messages built
 * byte by byte with the dns_wire helpers. The fixture's parse() turns a wire string into a
 * short-lived byte vector and leaves the pool-allocated result in packet, and look_up() hands that
 * packet on to the address extraction. Malformed input is judged by the status it yields, and deep
 * copies are judged after the pool they came from has gone.
 */
#include <xqlib-util/dns/a_record.hpp>
#include <xqlib-util/errors.hpp>

#include <tests/support/runtime.hpp>
#include <util/tests/dns_wire.hpp>

namespace {

using namespace std::literals;
using namespace xq::test::dns_wire;

// As the first question it starts right behind the 12-byte header, which is the offset that asked
// points to, so records owned by asked belong to host.test.
const std::string host_question = question(name("host.test"));

struct DnsMessage : testing::Test {
    xq::test::runtime runtime;
    xq_dns_parsed_packet *packet = nullptr;

    /// From memory of the exact size that is gone afterwards, for the sanitizer's sake.
    xq_status parse(const std::string &wire, xq_pool *pool = nullptr)
    {
        const std::vector<std::uint8_t> data(wire.begin(), wire.end());
        return xq_dns_parse_packet(pool ? pool : runtime.pool(), data, &packet);
    }

    xq_status look_up(const message &response, xq_dns_a_record *found)
    {
        XQ_TRY(parse(response.wire()));
        return xq_dns_parse_a_response(*packet, found);
    }
};

// The strings are already encoded records and go into the message unchecked, which lets a test
// pass a broken one.
message answering(std::vector<std::string> answers)
{
    return {.questions = {host_question}, .answers = std::move(answers)};
}

// The owners and targets mix plain names with compression pointers, and the TTL 0x10002 has bits
// in both 16-bit halves, so losing either half would show. The initializer copies host_question,
// which therefore has to be defined above it.
const message every_type{
    .id = 0x1234,
    .questions = {host_question},
    .answers = {srv(1, 2, 5060, "sip.test"), record(asked, XQ_DNS_TYPE_TXT, "\2hi"),
                record(asked, XQ_DNS_TYPE_PTR, "\3www" + asked)},
    .authority = {record(name("TEST"), XQ_DNS_TYPE_NS, name("ns.test"), 0x10002)},
    .additional = {record(asked, XQ_DNS_TYPE_AAAA, "0123456789abcdef"), a(name("sip.test"), 7)},
};

TEST_F(DnsMessage, WritesAQueryIntoABufferOfItsExactSize)
{
    for (const xq_str host : {"abc", "abc."}) {
        // 12 bytes of header, 5 for "\3abc\0" and 4 for type and class make 21. The trailing dot
        // of "abc." adds nothing.
        std::vector<std::uint8_t> buffer(21);
        std::size_t size = 0;
        ASSERT_OK(xq_dns_make_query(buffer, &size, 0x1234, XQ_DNS_TYPE_A, host));
        EXPECT_EQ(xq::as_str({buffer.data(), size}), "\x12\x34\1\0\0\1\0\0\0\0\0\0\3abc\0\0\1\0\1"sv);

        // One byte less has to be refused rather than filled with a cut-off query.
        buffer.pop_back();
        EXPECT_EQ(xq_dns_make_query(buffer, &size, 1, XQ_DNS_TYPE_A, host), XQLIB_UTIL_EDNSQRYTOOSMALL);
    }
}

TEST_F(DnsMessage, RefusesToAskForMalformedNames)
{
    // 63 is the longest label DNS allows, so one more x is refused. Four such labels are each
    // legal but encode to 4 * 64 + 1 = 257 bytes, over the limit of 255 for a whole name, hence
    // the different status.
    const std::string longest(63, 'x');
    const std::pair<std::string, xq_status> cases[] = {
        {"", XQ_EINVAL},
        {".", XQ_EINVAL},
        {".a", XQ_EINVAL},
        {"a..b", XQ_EINVAL},
        {"a..", XQ_EINVAL},
        {longest + "x.test", XQ_EINVAL},
        {longest + ".test", XQ_SUCCESS},
        {longest + '.' + longest + '.' + longest + '.' + longest, XQ_ENAMETOOLONG},
    };
    for (const auto &[host, status] : cases) {
        std::array<std::uint8_t, XQ_DNS_MAX_MESSAGE_SIZE> buffer;
        std::size_t size = 0;
        EXPECT_EQ(xq_dns_make_query(buffer, &size, 1, XQ_DNS_TYPE_A, host), status) << host;
    }
}

TEST_F(DnsMessage, DecodesEveryTypeAndCopiesDeeply)
{
    // The packet gets a pool of its own so that it can be released before the copies are read. A
    // string or array still shared with the packet would then be a dangling pointer.
    xq::owned_pool first_pool{xq_pool_create(runtime.factory(), "first", 1000, 1000)};
    ASSERT_OK(parse(every_type.wire(), first_pool.get()));
    const auto *partial = xq_dns_packet_dup(runtime.pool(), *packet, XQ_DNS_NO_QUESTIONS | XQ_DNS_NO_ADDITIONAL);
    const auto *copy = xq_dns_packet_dup(runtime.pool(), *packet, 0);
    first_pool.reset();

    EXPECT_TRUE(partial->questions.empty() && partial->additional.empty());
    EXPECT_EQ(partial->answers.size(), 3u);

    EXPECT_EQ(copy->id, 0x1234);
    EXPECT_EQ(copy->questions[0].name, "host.test");
    const xq_dns_parsed_rr &service = copy->answers[0];
    // The answer's name was a pointer to the question's name on the wire, and the copy keeps both
    // as one string, so the addresses are equal and not just the text.
    EXPECT_EQ(service.name.ptr, copy->questions[0].name.ptr);
    EXPECT_EQ(std::tuple(service.priority, service.weight, service.port), std::tuple(1, 2, 5060));
    EXPECT_EQ(service.target, "sip.test");
    EXPECT_EQ(xq::as_str(copy->answers[1].raw_data), "\2hi");
    EXPECT_EQ(copy->answers[2].target, "www.host.test");
    EXPECT_EQ(copy->authority[0].target, "ns.test");
    EXPECT_EQ(copy->authority[0].ttl, 0x10002u);
    EXPECT_EQ(xq::as_str(copy->additional[0].address6), "0123456789abcdef");
    EXPECT_STREQ(xq_inet_ntoa(copy->additional[1].address), "10.0.0.7");
}

TEST_F(DnsMessage, RefusesMalformedMessages)
{
    // The name under test starts at offset 12. Passing asked there makes a pointer to itself, and
    // pointer(18) aims just past the end, since 12 + 2 + 4 = 18. "\11" is octal for a label of 9
    // bytes, of which only 6 follow.
    const auto asking = [](const std::string &wire_name) { return message{.questions = {question(wire_name)}}; };
    const std::string label = '\x3f' + std::string(63, 'x');
    const std::string ttl = be16(0) + be16(0);
    // Several short records have a complete A record behind them. The bytes for a longer read are
    // then present in the message, so only a check against the record's own data length can refuse
    // it: the CNAME "\1a" would otherwise run on into the next record's pointer and end as a valid
    // name.
    const struct {
        const char *what;
        message content;
        xq_status status;
    } cases[] = {
        {"pointer to itself", asking(asked), XQLIB_UTIL_EDNSINNAMEPTR},
        {"loop through a label", asking("\1a" + asked), XQLIB_UTIL_EDNSINNAMEPTR},
        {"pointer past the end", asking(pointer(18)), XQLIB_UTIL_EDNSINNAMEPTR},
        {"label past the end", asking("\11ab"), XQLIB_UTIL_EDNSINNAMEPTR},
        {"label too long", asking(name(std::string(64, 'x'))), XQLIB_UTIL_EDNSINNAMEPTR},
        {"name too long", asking(label + label + label + label + '\0'), XQLIB_UTIL_EDNSINNAMEPTR},
        {"class 3", answering({asked + be16(1) + be16(3) + ttl + be16(0)}), XQLIB_UTIL_EDNSINCLASS},
        {"short A", answering({record(asked, XQ_DNS_TYPE_A, "abc")}), XQLIB_UTIL_EDNSINSIZE},
        {"long A", answering({record(asked, XQ_DNS_TYPE_A, "abcde")}), XQLIB_UTIL_EDNSINSIZE},
        {"short AAAA", answering({record(asked, XQ_DNS_TYPE_AAAA, "abcd"), a(asked, 1)}), XQLIB_UTIL_EDNSINSIZE},
        {"short SRV", answering({record(asked, XQ_DNS_TYPE_SRV, "ab")}), XQLIB_UTIL_EDNSINSIZE},
        {"SRV without target", answering({record(asked, XQ_DNS_TYPE_SRV, "abcdef"), a(asked, 1)}),
         XQLIB_UTIL_EDNSINSIZE},
        {"name past its data", answering({record(asked, XQ_DNS_TYPE_CNAME, "\1a"), a(asked, 1)}),
         XQLIB_UTIL_EDNSINSIZE},
    };
    for (const auto &[what, content, status] : cases)
        EXPECT_EQ(parse(content.wire()), status) << what;

    const std::string whole = every_type.wire();
    // Cuts the message at each length from 1 to one byte short of whole. The last record's data
    // ends the message, so even the longest prefix lacks something that was announced.
    for (std::size_t length = 1; length < whole.size(); ++length) {
        const xq_status status = parse(whole.substr(0, length));
        EXPECT_TRUE(status == XQLIB_UTIL_EDNSINSIZE || status == XQLIB_UTIL_EDNSINNAMEPTR) << length;
    }
}

TEST_F(DnsMessage, AllocatesNothingForCountsThatCannotBeTrue)
{
    const std::size_t before = xq_pool_get_used_size(runtime.pool());
    // The first 8 of the 0xff bytes are the four section counts, 65535 each, in a message of 504
    // bytes. Reserving arrays from those counts before comparing them with the size would show in
    // the pool.
    EXPECT_EQ(parse(be16(1) + be16(response_flags) + std::string(500, '\xff')), XQLIB_UTIL_EDNSINSIZE);
    EXPECT_EQ(xq_pool_get_used_size(runtime.pool()), before);
}

TEST_F(DnsMessage, FollowsCnamesToAtMostEightAddresses)
{
    // The second link of the chain host.test, one.test, two.test comes before the first, and the
    // letter case varies, so neither order nor case may matter. The alias is the first link's
    // target, not the end of the chain.
    message response =
        answering({a(name("other.test"), 99), cname(name("One.test"), "two.test"), cname(asked, "one.test")});
    for (char host = 1; host <= 10; ++host)
        response.answers.push_back(a(name("TWO.test"), host));

    xq_dns_a_record found;
    ASSERT_OK(look_up(response, &found));
    EXPECT_EQ(found.name(), "host.test");
    EXPECT_EQ(found.alias(), "one.test");
    ASSERT_EQ(found.addresses.size(), 8u);
    EXPECT_STREQ(xq_inet_ntoa(found.addresses.back()), "10.0.0.8");
}

TEST_F(DnsMessage, TellsWhyAResponseHasNoAddress)
{
    const std::string long_name = std::string(60, 'x') + '.' + std::string(60, 'y');
    // A chain that ends without an address counts as no answer, while one leading back to itself
    // is an invalid answer. The second case has no question to point to and so spells its owner
    // out. The long name has 60 + 1 + 60 = 121 characters, which the parser accepts but the A
    // record reader does not.
    const std::pair<message, xq_status> cases[] = {
        {{.flags = response_flags | 3, .questions = {host_question}}, XQLIB_UTIL_EDNS_NXDOMAIN},
        {{.answers = {a(name("host.test"), 1)}}, XQLIB_UTIL_EDNSINANSWER},
        {answering({}), XQLIB_UTIL_EDNSNOANSWERREC},
        {answering({cname(asked, "missing.test")}), XQLIB_UTIL_EDNSNOANSWERREC},
        {answering({cname(asked, "host.test")}), XQLIB_UTIL_EDNSINANSWER},
        {answering({srv(0, 0, 1, "sip.test")}), XQLIB_UTIL_EDNSINANSWER},
        {answering({cname(asked, long_name), a(name(long_name), 1)}), XQ_ENAMETOOLONG},
    };
    xq_dns_a_record found;
    for (const auto &[response, status] : cases)
        EXPECT_EQ(look_up(response, &found), status);
}

} // namespace
