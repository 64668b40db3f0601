// Any text, taken as a peer's offer and as its answer, leaves us with a description that reads back as valid.
#include <xq/caching_pool.hpp>
#include <xq/log.hpp>
#include <xqmedia/sdp/attributes.hpp>
#include <xqmedia/sdp/negotiator.hpp>
#include <xqmedia/sdp/parser.hpp>
#include <xqmedia/sdp/printer.hpp>
#include <xqmedia/sdp/validation.hpp>

namespace {

// Our side offers audio and a T.38 image stream, so that a peer's text can match either, both or
// neither. Payload type 8 has no rtpmap, which a static type may leave out, while the dynamic
// types 96 and 97 need theirs.
constexpr xq_str local_text = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n"
                              "m=audio 4000 RTP/AVP 97 0 8 96\r\nc=IN IP4 10.0.0.1\r\n"
                              "a=rtpmap:97 speex/8000\r\na=fmtp:97 vbr=on\r\na=rtpmap:0 PCMU/8000\r\n"
                              "a=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-16\r\na=sendrecv\r\n"
                              "m=image 4002 udptl t38\r\nc=IN IP4 10.0.0.1\r\n";

// Ties the caching pool's setup and release to one object. As a static in the entry point it is
// set up before the first pool is made, and serves every input.
struct factory : xq_caching_pool {
    factory()
    {
        xq_log_set_level(0);
        xq_caching_pool_init(this, nullptr, 0);
    }
    ~factory() { xq_caching_pool_destroy(this); }
};

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Prints the session, parses the text and validates the outcome. A session whose text the buffer
// reports as not ok is passed over. The media count is compared too, because a lost media line
// could still leave a valid description.
void require_valid_text(xq_pool *pool, const xqmedia_sdp_session *session)
{
    xq::text_buffer<32768> text;
    xqmedia_sdp_print(session, text);
    xqmedia_sdp_session *reread = nullptr;
    // The order matters: reread is null until parsing succeeds, and the short circuit keeps the
    // later conditions from touching it before that.
    require(!text.ok() ||
            (xqmedia_sdp_parse(pool, text.str(), &reread) == XQ_SUCCESS && xqmedia_sdp_validate(reread) == XQ_SUCCESS &&
             reread->media.size() == session->media.size()));
}

// Gives every media attribute to all three readers, whatever its name, so each also meets
// attributes meant for another. Any status will do, since only a crash or a sanitizer report
// counts here.
void read_attributes(const xqmedia_sdp_session &session)
{
    xqmedia_sdp_rtpmap rtpmap;
    xqmedia_sdp_fmtp fmtp;
    xqmedia_sdp_rtcp_attr rtcp;
    for (const xqmedia_sdp_media *media : session.media) {
        for (const xqmedia_sdp_attr *attr : media->attr) {
            static_cast<void>(xqmedia_sdp_attr_parse_rtpmap(attr, &rtpmap));
            static_cast<void>(xqmedia_sdp_attr_get_fmtp(attr, &fmtp));
            static_cast<void>(xqmedia_sdp_attr_get_rtcp(attr, &rtcp));
        }
    }
}

// Negotiation may fail, but a description that it makes active must be valid. The new offer is
// tried in either case, so the negotiator is also exercised after a failure.
void negotiate_and_reoffer(xq_pool *pool, xqmedia_sdp_neg *neg, const xqmedia_sdp_session *local)
{
    const xqmedia_sdp_session *result = nullptr;
    if (xqmedia_sdp_neg_negotiate(pool, neg) == XQ_SUCCESS &&
        xqmedia_sdp_neg_get_active_local(neg, &result) == XQ_SUCCESS)
        require_valid_text(pool, result);
    if (xqmedia_sdp_neg_modify_local_offer(pool, neg, 0, local) == XQ_SUCCESS &&
        xqmedia_sdp_neg_get_neg_local(neg, &result) == XQ_SUCCESS)
        require_valid_text(pool, result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static factory pools;
    const xq::owned_pool owner{xq_pool_create(&pools, "fuzz", 32768, 32768)};
    xq_pool *pool = owner.get();

    xqmedia_sdp_session *remote = nullptr;
    if (xqmedia_sdp_parse(pool, {reinterpret_cast<const char *>(data), size}, &remote) != XQ_SUCCESS)
        return 0;
    read_attributes(*remote);

    xqmedia_sdp_session *local = nullptr;
    xqmedia_sdp_neg *neg = nullptr;
    require(xqmedia_sdp_parse(pool, local_text, &local) == XQ_SUCCESS);
    // A remote description that is refused as an offer ends the run here. The one that reaches the
    // second half has therefore been accepted once, which is why setting it as an answer below has
    // to succeed.
    if (xqmedia_sdp_neg_create_with_remote_offer(pool, local, remote, &neg) != XQ_SUCCESS)
        return 0;
    negotiate_and_reoffer(pool, neg, local);

    // Now the roles are swapped: we offer and the same remote text answers, in a newly created
    // negotiator.
    require(xqmedia_sdp_neg_create_with_local_offer(pool, local, &neg) == XQ_SUCCESS &&
            xqmedia_sdp_neg_set_remote_answer(pool, neg, remote) == XQ_SUCCESS);
    negotiate_and_reoffer(pool, neg, local);
    return 0;
}
