/*
 * Checks the life cycle of the media endpoint, the codec manager's registration, lookup and
 * ordering, and the session descriptions built from them. Codec lists and media descriptions are
 * flattened into strings, so one comparison covers both content and order. Priorities set on the
 * manager decide the order of the formats in an offer. Each test that needs codecs builds its own
 * media_runtime, which comes with them registered, but the two SDP switches are global and have to
 * be put back by the test that changes them.
 */
#include <codecs/registration.hpp>
#include <media/tests/support/media_runtime.hpp>
#include <tests/support/log_capture.hpp>
#include <xqmedia/endpoint/local_sdp.hpp>
#include <xqmedia/errors.hpp>
#include <xqmedia/sdp/session.hpp>

#include <xq/time.hpp>

using namespace xq::test;

namespace {

std::string ids(xqmedia_codec_mgr *mgr, xq_str prefix = {})
{
    xqmedia_codec_list codecs;
    xq_status status = xqmedia_codec_mgr_find_codecs_by_id(mgr, prefix, &codecs);
    // Any failed lookup reads as "none". This relies on the list being empty then, since ids would
    // otherwise be appended to that word.
    std::string text = status == XQ_SUCCESS ? "" : "none";
    for (const xqmedia_codec_desc &codec : codecs)
        text += (text.empty() ? "" : " ") + std::string{codec.id.data()};
    return text;
}

std::string media_text(const xqmedia_sdp_media &media)
{
    // The layout is media, port, transport and formats separated by spaces, then each bandwidth
    // and attribute after a bar, as in "audio 4000 RTP/AVP 9|TIAS:256000|sendrecv". An attribute
    // without a value gets no colon.
    std::string text{media.desc.media.view()};
    text += " " + std::to_string(media.desc.port) + " " + std::string{media.desc.transport.view()};
    for (const xq_str format : media.desc.fmt)
        text += " " + std::string{format.view()};
    for (const xqmedia_sdp_bandw *bandwidth : media.bandw)
        text += "|" + std::string{bandwidth->modifier.view()} + ":" + std::to_string(bandwidth->value);
    for (const xqmedia_sdp_attr *attr : media.attr)
        text +=
            "|" + std::string{attr->name.view()} + (attr->value.empty() ? "" : ":") + std::string{attr->value.view()};
    return text;
}

std::string offer(media_runtime &media, const xqmedia_sock_info &sockets)
{
    // Starts as null because EXPECT_OK does not stop on failure; the caller then gets an empty
    // string instead of a null dereference.
    xqmedia_sdp_media *description = nullptr;
    EXPECT_OK(xqmedia_endpt_create_audio_sdp(media.endpoint(), media.pool(), sockets, &description));
    return description ? media_text(*description) : "";
}

TEST(MediaEndpoint, StopsItsWorkersAndThenRunsExitCallbacksInOrder)
{
    runtime base;
    xqmedia_endpt *endpt = nullptr;
    EXPECT_EQ(xqmedia_endpt_create(base.factory(), nullptr, 17, &endpt), XQ_EINVAL);
    ASSERT_OK(xqmedia_endpt_create(base.factory(), nullptr, 16, &endpt));
    EXPECT_STREQ(xq::status_text{XQMEDIA_CODEC_EUNSUP}.c_str(), "Unsupported media codec (XQMEDIA_CODEC_EUNSUP)");

    // Static because the callbacks are plain function pointers: their lambdas cannot capture a
    // local, but can use a static one.
    static std::string calls;
    EXPECT_OK(xqmedia_endpt_atexit(endpt, [](xqmedia_endpt *) { calls += "first "; }));
    EXPECT_OK(xqmedia_endpt_atexit(endpt, [](xqmedia_endpt *) { calls += "second"; }));
    EXPECT_OK(xqmedia_endpt_stop_threads(endpt));
    // Once the workers are stopped no further callback is accepted, so "late" must be missing from
    // the final text.
    EXPECT_EQ(xqmedia_endpt_atexit(endpt, [](xqmedia_endpt *) { calls += "late"; }), XQ_EINVALIDOP);
    EXPECT_OK(xqmedia_endpt_destroy(endpt));
    EXPECT_EQ(calls, "first second");
}

TEST(MediaEndpoint, RegistersAllCodecsInOrderAndAgainAfterARestart)
{
    // The runtime is torn down at the end of each pass, so the second one shows that shutting down
    // leaves nothing behind that disturbs a new start.
    for (int start = 0; start < 2; ++start) {
        media_runtime media;
        // The runtime has already registered the codecs; registering them again must succeed
        // without listing any of them twice.
        EXPECT_OK(xqmedia_codec_register_audio_codecs(media.endpoint(), nullptr));
        EXPECT_EQ(
            ids(media.codec_manager()),
            "speex/32000/1 speex/16000/1 speex/8000/1 iLBC/8000/1 GSM/8000/1 PCMU/8000/1 PCMA/8000/1 G722/16000/1 "
            "L16/44100/1 L16/44100/2 L16/8000/1 L16/8000/2 L16/16000/1 L16/16000/2");
    }
}

TEST(MediaEndpoint, RegistrationFollowsItsConfiguration)
{
    xqmedia_audio_codec_config config;
    config.speex.options = XQMEDIA_SPEEX_NO_NB | XQMEDIA_SPEEX_NO_WB | XQMEDIA_SPEEX_NO_UWB;
    config.ilbc.mode = 20;
    media_runtime media{0, &config};
    EXPECT_EQ(ids(media.codec_manager(), "speex"), "none");
    // In its 20 ms mode iLBC packs a frame into 38 bytes, and 304 bits every 20 ms make 15200 bits
    // per second.
    EXPECT_EQ(media.default_param("ilbc").info.avg_bps, 15200u);

    // iLBC only knows frames of 20 and 30 ms.
    config.ilbc.mode = 25;
    EXPECT_EQ(xqmedia_codec_register_audio_codecs(media.endpoint(), &config), XQ_EINVAL);
    EXPECT_OK(xqmedia_codec_speex_deinit());
    // Quality 11 is above Speex's top value of 10, and the complexity of 0 in the next call is
    // below its lowest value of 1.
    EXPECT_EQ(xqmedia_codec_speex_init(media.endpoint(), 0, 11, 2), XQ_EINVAL);
    EXPECT_EQ(xqmedia_codec_speex_init(media.endpoint(), 0, 8, 0), XQ_EINVAL);
    EXPECT_OK(xqmedia_codec_ilbc_deinit());
    EXPECT_EQ(ids(media.codec_manager(), "ilbc"), "none");
}

TEST(CodecManager, SortsBySwappingTheHighestPriorityForward)
{
    media_runtime media;
    xqmedia_codec_mgr *mgr = media.codec_manager();
    EXPECT_OK(xqmedia_codec_mgr_set_codec_priority(mgr, "SPEEX/8000", 130));
    // The order was 32000, 16000, 8000. Swapping the winner with the first entry gives 8000,
    // 16000, 32000, whereas moving it to the front and shifting the others would give 8000, 32000,
    // 16000. The upper-case prefix also shows that matching ignores case.
    EXPECT_EQ(ids(mgr, "speex"), "speex/8000/1 speex/16000/1 speex/32000/1");

    // Both favourites ask for the same highest priority in turn, and the later one must win. The
    // winner then reads back as 254.
    for (const char *favourite : {"PCMA/8000/1", "GSM/8000/1"}) {
        xqmedia_codec_list codecs;
        EXPECT_OK(xqmedia_codec_mgr_set_codec_priority(mgr, favourite, XQMEDIA_CODEC_PRIO_HIGHEST));
        EXPECT_OK(xqmedia_codec_mgr_enum_codecs(mgr, &codecs));
        EXPECT_STREQ(codecs.front().id.data(), favourite);
        EXPECT_EQ(codecs.front().priority, 254);
    }
    EXPECT_EQ(xqmedia_codec_mgr_set_codec_priority(mgr, "opus", 1), XQ_ENOTFOUND);
}

TEST(CodecManager, RefusesWhatNoFactoryOffers)
{
    media_runtime media;
    xqmedia_codec_mgr *mgr = media.codec_manager();
    xqmedia_codec_info info;
    EXPECT_OK(xqmedia_codec_mgr_get_codec_info(mgr, 9, &info));
    EXPECT_EQ(info.encoding_name, "G722");
    // 18 is a static payload type that no factory here offers, while 97 lies in the dynamic range
    // from 96 to 127, where the number alone does not identify a codec. Hence the two different
    // errors.
    EXPECT_EQ(xqmedia_codec_mgr_get_codec_info(mgr, 18, &info), XQMEDIA_CODEC_EUNSUP);
    EXPECT_EQ(xqmedia_codec_mgr_get_codec_info(mgr, 97, &info), XQ_EINVAL);

    // Apart from the unknown name, each entry takes a codec that exists and spoils its clock rate
    // or channel count, up to values beyond the signed 32-bit range and down to zero.
    const xqmedia_codec_info unknown[] = {
        {XQMEDIA_TYPE_AUDIO, 100, "opus", 48000, 2},     {XQMEDIA_TYPE_AUDIO, 100, "speex", 44100, 1},
        {XQMEDIA_TYPE_AUDIO, 100, "iLBC", 16000, 1},     {XQMEDIA_TYPE_AUDIO, 100, "L16", 4000000000, 1},
        {XQMEDIA_TYPE_AUDIO, 100, "L16", 8000, 1000000}, {XQMEDIA_TYPE_AUDIO, 100, "L16", 0, 0},
    };
    for (const xqmedia_codec_info &wanted : unknown) {
        xqmedia_codec *codec = nullptr;
        EXPECT_EQ(xqmedia_codec_mgr_alloc_codec(mgr, wanted, &codec), XQMEDIA_CODEC_EUNSUP) << wanted.clock_rate;
    }

    xqmedia_codec_param param;
    EXPECT_EQ(xqmedia_codec_mgr_get_default_param(mgr, unknown[0], &param), XQMEDIA_CODEC_EUNSUP);
    // This name has 26 characters even before a rate and a channel count are added to form an id
    // such as G722/16000/1. It is refused as invalid, not as unsupported.
    info.encoding_name = "a-name-that-leaves-no-room";
    EXPECT_EQ(xqmedia_codec_mgr_get_default_param(mgr, info, &param), XQ_EINVAL);
}

TEST(CodecManager, RefusesAFactoryWithoutDeinitOrWithTooManyCodecs)
{
    media_runtime media;
    // deinit stays null at first, and this alone must get the factory refused.
    xqmedia_codec_factory_op operations{
        .enum_info = [](xqmedia_codec_factory *, std::span<xqmedia_codec_info>, std::size_t *count) {
            *count = 19;
            return XQ_SUCCESS;
        }};
    xqmedia_codec_factory factory{{}, &operations};
    EXPECT_EQ(xqmedia_codec_mgr_register_factory(media.codec_manager(), &factory), XQ_ENOTSUP);
    // The factory points at this table, so filling in the entry is enough for the second attempt.
    // With 14 codecs installed, 19 more would make 33.
    operations.deinit = [](xqmedia_codec_factory *) { return XQ_SUCCESS; };
    EXPECT_EQ(xqmedia_codec_mgr_register_factory(media.codec_manager(), &factory), XQ_ETOOMANY);
    // Neither refusal may leave the factory linked into the manager, as it lives on this test's
    // stack.
    EXPECT_EQ(xqmedia_codec_mgr_unregister_factory(media.codec_manager(), &factory), XQ_ENOTFOUND);
}

TEST(LocalSdp, OffersTheEnabledCodecsByPriorityAndThenTelephoneEvents)
{
    media_runtime media;
    std::uint8_t priority = 200;
    EXPECT_OK(xqmedia_codec_mgr_set_codec_priority(media.codec_manager(), "", XQMEDIA_CODEC_PRIO_DISABLED));
    // The priorities become 200, 199 and 198, so the offer has to follow the order of this list.
    for (const char *id : {"G722", "iLBC", "L16/8000/2"})
        EXPECT_OK(xqmedia_codec_mgr_set_codec_priority(media.codec_manager(), id, priority--));

    // The bandwidth is that of the most demanding codec, L16 in stereo: 8000 * 16 * 2 = 256000.
    // The rtcp attribute comes from the second address. G722 is announced at 8000 although its
    // codec id says 16000, as RTP prescribes.
    EXPECT_EQ(
        offer(media, {address("192.0.2.1", 4000), address("192.0.2.1", 4001)}),
        "audio 4000 RTP/AVP 9 104 121 96|TIAS:256000|rtcp:4001 IN IP4 192.0.2.1|sendrecv|rtpmap:9 G722/8000|"
        "rtpmap:104 iLBC/8000|fmtp:104 mode=30|rtpmap:121 L16/8000/2|rtpmap:96 telephone-event/8000|fmtp:96 0-16");

    // Without the switches only G722 loses its rtpmap, because 9 is a static payload type;
    // receivers cannot interpret the dynamic ones without it. The checks up to the restoring line
    // must not be ASSERTs, which would return early and leave the globals changed for later tests.
    xqmedia_add_rtpmap_for_static_pt = xqmedia_add_bandwidth_tias_in_sdp = false;
    EXPECT_EQ(offer(media, {address("::1", 4000)}),
              "audio 4000 RTP/AVP 9 104 121 96|sendrecv|rtpmap:104 iLBC/8000|fmtp:104 mode=30|rtpmap:121 L16/8000/2|"
              "rtpmap:96 telephone-event/8000|fmtp:96 0-16");
    xqmedia_add_rtpmap_for_static_pt = xqmedia_add_bandwidth_tias_in_sdp = true;
}

TEST(LocalSdp, OriginHasTheAddressAndTheTimeInNtpSeconds)
{
    media_runtime media;
    xqmedia_sdp_session *session = nullptr;
    EXPECT_EQ(xqmedia_endpt_create_base_sdp(media.endpoint(), media.pool(), {}, {}, &session), XQ_EAFNOTSUP);
    ASSERT_OK(xqmedia_endpt_create_base_sdp(media.endpoint(), media.pool(), {}, address("2001:db8::1", 0), &session));

    EXPECT_EQ(session->name, "xqmedia");
    EXPECT_EQ(session->origin.addr_type, "IP6");
    EXPECT_EQ(session->origin.addr, "2001:db8::1");
    EXPECT_EQ(session->origin.id, session->origin.version);
    // 2208988800 is the number of seconds from 1900 to 1970. The difference is cut to 32 bits, as
    // NTP seconds are, so it survives their wrap-around; an origin one second in the future would
    // give 4294967295 and fail.
    EXPECT_LT(static_cast<std::uint32_t>(xq_time_get_utc().sec + 2208988800 - session->origin.id), 60u);
}

TEST(MediaEndpoint, DumpsItsCodecs)
{
    media_runtime media;
    log_capture log;
    EXPECT_OK(xqmedia_codec_mgr_set_codec_priority(media.codec_manager(), "L16", XQMEDIA_CODEC_PRIO_DISABLED));
    EXPECT_OK(xqmedia_endpt_dump(media.endpoint()));
    // The numbers start at 0, so # 1 is the second codec. Disabled codecs still count towards the
    // 14. The rate of # 9 is 44100 * 16 * 2 = 1411200 bits per second.
    for (const char *line : {"  Total number of installed codecs: 14",
                             "   Audio codec # 1: pt=98 (speex @16KHz/1, 27.8Kbps, 20ms vad cng plc penh)",
                             "   Audio codec # 5: pt=0 (PCMU @8KHz/1, 64.0Kbps, 20ms vad plc)",
                             "   Audio codec # 9: pt=10 (L16 @44KHz/2, 1.41Mbps, 10ms vad plc disabled)"})
        EXPECT_TRUE(log.contains(line)) << line << '\n' << log.text();
}

} // namespace
