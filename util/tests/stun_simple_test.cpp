/*
 * Tests finding a socket's public address with STUN, and the parser for the replies. The client
 * call blocks, so start() runs it on another thread while the test reads the request from the
 * server socket and builds a reply from it. Replies copy the request's id, and changing one word
 * of that id or the sending socket makes a reply that must be refused or ignored. One test asks a
 * real coturn instead, and the last one calls the parser directly.
 */
#include <xqlib-util/errors.hpp>
#include <xqlib-util/stun_simple.hpp>
#include <xqlib-util/stun_simple_msg.hpp>

#include <tests/support/coturn.hpp>
#include <tests/support/peer_socket.hpp>
#include <tests/support/runtime.hpp>

#include <future>

namespace {

using namespace std::literals;
using xq::test::udp_peer;

const std::string binding_response = "\1\1";
// The s suffix keeps the zero bytes; as a plain literal the string would end before its first
// byte.
const std::string mapped_address = "\0\1\0\x08\0\1\x13\xc4\xc0\0\2\1"s;
const std::string other_mapped_address = "\0\1\0\x08\0\1\x13\xc5\xc0\0\2\1"s;
// The address and port of public_address, masked with the magic cookie: 5060 is 0x13c4, and 0x13c4
// ^ 0x2112 gives 0x32d6.
const std::string xor_mapped_address = "\0\x20\0\x08\0\1\x32\xd6\xe1\x12\xa6\x43"s;
const xq_sockaddr public_address = xq::make_sockaddr(xq_htonl(0xc0000201), 5060);

// Where the last byte of each word of the id is.
constexpr std::size_t id_word_ends[] = {7, 11, 15, 19};

// Puts a 20-byte header before the body: two bytes of type, two of length and the 16 bytes of id
// taken from offset 4 of the request. The high byte of the length is fixed at zero, so a body may
// have at most 255 bytes.
std::string response_to(const std::string &request, const std::string &body, const std::string &type = binding_response)
{
    return type + '\0' + static_cast<char>(body.size()) + request.substr(4, 16) + body;
}

std::string with_id_word_changed(std::string request, std::size_t word)
{
    // Flips the lowest bit of the word, in the function's own copy of the request. Word 2, for
    // example, is changed at byte 15.
    request[id_word_ends[word]] ^= 1;
    return request;
}

struct StunSimple : testing::Test {
    xq::test::runtime runtime;
    udp_peer client;
    udp_peer server;
    // Reads server.port(), so server has to be declared before it.
    xq_stun_simple_setting setting{.server1 = "127.0.0.1", .port1 = server.port()};
    xq_sockaddr mapped;

    /// The client blocks, so it gets a thread while the test plays the server.
    std::future<xq_status> start()
    {
        // Clears requests left over from an earlier round, so the next receive() yields one with
        // the current id.
        server_drain();
        return std::async(std::launch::async, [this] {
            return xq_stun_simple_get_mapped_addr(runtime.factory(), setting, std::array{client.sock()}, {&mapped, 1});
        });
    }

    int server_drain()
    {
        int count = 0;
        // A timeout of zero takes what is already queued and never waits for more.
        while (server.receive(0ms))
            ++count;
        return count;
    }
};

TEST_F(StunSimple, CoturnTellsEachSocketItsOwnAddress)
{
    const xq::test::coturn coturn;
    const udp_peer second{xq::test::address("127.0.0.9", 0)};
    // Nothing translates addresses between these local sockets, so under all six settings each
    // socket must be told its own address.
    for (const bool use_magic_cookie : {false, true}) {
        for (const int port2 : {0, int{coturn.port()}, coturn.port() + 1}) {
            setting = {use_magic_cookie, coturn.host(0), coturn.port(), coturn.host(1), std::uint16_t(port2)};
            std::array<xq_sockaddr, 2> both;
            ASSERT_OK(xq_stun_simple_get_mapped_addr(runtime.factory(), setting,
                                                     std::array{client.sock(), second.sock()}, both));
            EXPECT_EQ(both[0], client.address());
            EXPECT_EQ(both[1], second.address());
        }
    }
}

TEST_F(StunSimple, ASilentServerIsAskedFourTimes)
{
    EXPECT_EQ(start().get(), XQLIB_UTIL_ESTUNNOTRESPOND);
    // The requests have piled up unread in the server's socket during the call, so they can be
    // counted afterwards.
    EXPECT_EQ(server_drain(), 4);
}

TEST_F(StunSimple, JudgesTheServersAnswer)
{
    constexpr int none = -1;
    const struct {
        const char *what;
        xq_status status;
        std::string body;
        std::string type = binding_response;
        // A change in word 2 or 3 ends the call with an index error, whereas replies with word 0
        // or 1 changed are passed over, as the next test shows.
        int changed_id_word = none;
    } cases[] = {
        {"XOR-MAPPED-ADDRESS only", XQ_SUCCESS, xor_mapped_address},
        {"unusable MAPPED-ADDRESS first", XQ_SUCCESS, "\0\1\0\0"s + xor_mapped_address},
        {"no attribute", XQLIB_UTIL_ESTUNNOMAP, ""},
        {"short address", XQLIB_UTIL_ESTUNNOMAP, "\0\1\0\4\0\1\x13\xc4"s},
        {"other family", XQLIB_UTIL_ESTUNNOMAP, "\0\1\0\x08\0\2\x13\xc4\xc0\0\2\1"s},
        {"ERROR-CODE", XQLIB_UTIL_ESTUNRECVERRATTR, mapped_address + "\0\x09\0\4\0\0\4\0"s},
        {"error response", XQLIB_UTIL_ESTUNNOBINDRES, "", "\1\x11"},
        {"another socket's", XQLIB_UTIL_ESTUNININDEX, mapped_address, binding_response, 2},
        {"a server that was not asked", XQLIB_UTIL_ESTUNININDEX, mapped_address, binding_response, 3},
    };
    for (const auto &[what, status, body, type, changed_id_word] : cases) {
        SCOPED_TRACE(what);
        auto result = start();
        std::string request = server.receive().value();
        if (changed_id_word != none)
            request = with_id_word_changed(request, changed_id_word);
        server.send(client.address(), response_to(request, body, type));
        EXPECT_EQ(result.get(), status);
        // The successful cases come first, so the failures after them also show that the call
        // clears an address left from before.
        EXPECT_EQ(mapped, status == XQ_SUCCESS ? public_address : xq_sockaddr{});
    }
}

TEST_F(StunSimple, IgnoresForgeriesAndNoise)
{
    udp_peer stranger;
    for (const bool use_magic_cookie : {false, true}) {
        setting.use_magic_cookie = use_magic_cookie;
        auto result = start();
        const std::string request = server.receive().value();
        // The cookie fills word 0 of the id. Without it, that word must hold something else.
        EXPECT_EQ(request.substr(4, 4) == "\x21\x12\xa4\x42", use_magic_cookie);

        // Has the right id but comes from an address that was not asked. Taking it would report
        // port 5061.
        stranger.send(client.address(), response_to(request, other_mapped_address));
        stranger.send(client.address(), response_to(with_id_word_changed(request, 2), ""));
        // The genuine reply goes last, so the client has to get past everything before it to
        // succeed.
        for (const std::string &packet : {response_to(with_id_word_changed(request, 0), other_mapped_address),
                                          response_to(with_id_word_changed(request, 1), other_mapped_address), "noise"s,
                                          std::string(500, 'x'), response_to(request, mapped_address)})
            server.send(client.address(), packet);
        EXPECT_OK(result.get());
        EXPECT_EQ(mapped, public_address);
    }
}

TEST_F(StunSimple, TwoServersThatDisagreeShowASymmetricNat)
{
    // Flipping the lowest bit gives a neighbouring port that stays within 16 bits: 65535 becomes
    // 65534, where adding one would overflow.
    udp_peer second{xq::test::address("127.0.0.2", server.port() ^ 1)};
    setting.server2 = "127.0.0.2";
    setting.port2 = second.port();

    auto result = start();
    server.send(client.address(), response_to(server.receive().value(), mapped_address));
    // The same socket is seen at port 5060 by one server and at 5061 by the other.
    second.send(client.address(), response_to(second.receive().value(), other_mapped_address));
    EXPECT_EQ(result.get(), XQLIB_UTIL_ESTUNSYMMETRIC);
}

TEST_F(StunSimple, TheParserStaysInsideThePacketAndTheRecord)
{
    const std::string request{xq::as_str(xq_stun_simple_create_msg({1, 2, 3, 4})).view()};
    // Attributes are padded to four bytes: a length of 5 needs 8 bytes of value, so "five!" alone
    // is refused and "five!..." passes. The last body is 27 empty attributes of four bytes each,
    // more than the record keeps.
    const std::pair<std::string, xq_status> cases[] = {
        {"", XQLIB_UTIL_ESTUNINMSGLEN},
        {request.substr(0, 19), XQLIB_UTIL_ESTUNINMSGLEN},
        {request + "tail", XQLIB_UTIL_ESTUNINMSGLEN},
        {response_to(request, "", "\1\3"), XQLIB_UTIL_ESTUNINMSGTYPE},
        {response_to(request, "\0\1"s), XQLIB_UTIL_ESTUNINATTRLEN},
        {response_to(request, "\0\1\0\5five!"s), XQLIB_UTIL_ESTUNINATTRLEN},
        {response_to(request, "\0\1\0\5five!..."s), XQ_SUCCESS},
        {response_to(request, std::string(27 * 4, '\0')), XQ_SUCCESS},
    };
    xq_stun_simple_msg message;
    for (const auto &[packet, status] : cases) {
        // A copy of exactly the packet's size, so that a read past the end leaves the allocation
        // instead of landing in spare string capacity.
        const std::vector<std::uint8_t> exact(packet.begin(), packet.end());
        EXPECT_EQ(xq_stun_simple_parse_msg(exact, &message), status) << packet.size();
    }
    // The message still holds the last case, whose surplus attributes were dropped without an
    // error.
    EXPECT_EQ(message.attributes.size(), XQ_STUN_SIMPLE_MAX_ATTRS);
    EXPECT_EQ(message.id, (xq_stun_simple_id{1, 2, 3, 4}));
}

} // namespace
