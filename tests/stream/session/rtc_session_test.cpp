#include <gtest/gtest.h>

#include <thread>

#include "core/direct/direct_config.h"
#include "core/settings/settings_store.h"
#include "stream/session/session_rules.h"
#include "tests/stream/session/session_fixture.h"

namespace marlune::test {
namespace {

using Session = SessionFixture;

TEST_F(Session, PeerIsConfiguredForTheRequestedBitrate) {
    struct Case {
        int bitrate;
        uint32_t peerMax;
        int firstTarget;
    } cases[] = {
        {50000000, 50000000, 4000000},
        {2000000, 2000000, 2000000},
        {100000, 300000, 300000},
    };
    for (const Case& c : cases) {
        auto s = Make(60, c.bitrate);
        auto peer = env_->peers.back();
        const RtcPeerConfig config = peer->config();
        EXPECT_EQ(config.max_bitrate, c.peerMax) << c.bitrate;
        EXPECT_EQ(config.min_bitrate, 300000u);
        EXPECT_EQ(config.mtu, 1200);
        EXPECT_EQ(config.overlay_only, 0);
        // Inside the range the firewall opens, never an ephemeral port.
        EXPECT_NE(config.media_port_first, 0);
        EXPECT_EQ(config.media_port_count, kDirectMediaPortCount);
        EXPECT_EQ(config.user, s.get());
        EXPECT_EQ(s->TargetBitrate(), c.firstTarget) << c.bitrate;
        EXPECT_EQ(s->status()->requestedBitrate, c.bitrate);
    }
}

TEST_F(Session, ResolutionCapFollowsPixelsAndFrameRate) {
    struct Case {
        DisplayRect rect;
        int fps;
        int cap;
    } cases[] = {
        {{0, 0, 1024, 768}, 30, 1500000},
        {{0, 0, 3840, 2160}, 60, 16000000},
        {{0, 0, 1920, 1080}, 30, 3732480},
        {{-1280, 0, 0, 720}, 60, 3317760},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolutionBitrateCap(c.rect, c.fps), c.cap);
        EXPECT_EQ(Make(c.fps, 50000000, c.rect)->MaxBitrate(), c.cap);
    }
}

TEST_F(Session, WithoutPeerEveryOperationFails) {
    env_->peerCreationFails = true;
    auto s = Make();
    EXPECT_FALSE(s->IsReady());
    std::string error;
    EXPECT_EQ(Offer(*s, false, TestOffer(), false, &error), "");
    EXPECT_EQ(error, "Session is closed");
    EXPECT_FALSE(s->SetAudioEnabled(true));
    EXPECT_FALSE(s->SendText("x"));
    EXPECT_EQ(s->GetStatus().connectionState, "new");
    EXPECT_EQ(s->GetStatus().iceState, "new");
    const platform::Result<void> updated = s->UpdateStream({});
    EXPECT_FALSE(updated);
    EXPECT_EQ(updated.error(), "Stream is not ready");
}

TEST(CodecChoice, TableOfCodecAndPreference) {
    struct Case {
        const char* codec;
        const char* preferred;
        bool hardware;
        const char* engine;  // null: refused
        const char* error;
    } cases[] = {
        {"", "hevc", false, "H264", ""},
        {"", "hevc", true, "H265", ""},
        {"auto", "H265", true, "H265", ""},
        {"hevc", "", false, nullptr, "Unsupported host codec: HEVC"},
        {"h265", "", true, "H265", ""},
        {"h265", "", false, nullptr, "Unsupported host codec: H265"},
        {"VP9", "", true, nullptr, "Unsupported host codec: VP9"},
        {"h264", "hevc", true, "H264", ""},
        {"", "vp9", true, "H264", ""},
        {"", "", true, "H264", ""},
    };
    for (const Case& c : cases) {
        int asked = 0;
        const platform::Result<std::string> engine = ChooseEngineCodec(c.codec, c.preferred, [&] {
            asked++;
            return c.hardware;
        });
        SCOPED_TRACE(std::string(c.codec) + "/" + c.preferred);
        EXPECT_EQ(engine.ok(), c.engine != nullptr);
        if (engine)
            EXPECT_EQ(engine.value(), c.engine);
        EXPECT_EQ(engine.error(), c.error);
    }
}

TEST(ProfilePreference, FromProfileLevelId) {
    struct Case {
        const char* text;
        int preference;
    } cases[] = {
        {"640c1f", 2}, {"4d001f", 1}, {"4D401F", 1}, {"4d801f", 0}, {"42e01f", 0},
        {"64z01f", 0}, {"640", 0},    {"", 0},       {"6400", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfilePreference(c.text), c.preference) << c.text;
    }
}

TEST(NegotiatedLevel, FromTheProfileLevelIdOrTheHevcParameters) {
    struct H264Case {
        const char* text;
        int level;
    } h264[] = {
        {"42e01f", 31},
        {"4D001F", 31},
        {"640c34", 52},
        {"640c2a", 42},
        // Level 1b: level_idc 11 with constraint_set3 outside the High
        // profiles, level_idc 9 in them; elsewhere 11 is level 1.1.
        {"42f00b", 9},
        {"4d100b", 9},
        {"42e00b", 11},
        {"64100b", 11},
        {"640009", 9},
        {"", 0},
        {"42e0", 0},
        {"42e01", 0},
        {"42e01f0", 0},
        {"zz001f", 0},
    };
    for (const H264Case& c : h264) {
        EXPECT_EQ(H264LevelOfProfileLevelId(c.text), c.level) << c.text;
    }
    struct HevcCase {
        const char* fmtp;
        int level;
    } hevc[] = {
        {"level-id=93;profile-id=1;tier-flag=0;tx-mode=SRST", 93},
        {"profile-id=1;tier-flag=0", 93},  // the default of a receiver that names none
        {"", 93},
        {"profile-id=1; LEVEL-ID=150 ;tx-mode=SRST", 150},
        {"level-id=93;max-recv-level-id=153", 153},
        {"level-id=x;max-recv-level-id=999", 93},
    };
    for (const HevcCase& c : hevc) {
        EXPECT_EQ(HevcLevelOfFmtp(c.fmtp), c.level) << c.fmtp;
    }
}

TEST(SdpAttribute, FirstLongerLineWithThePrefix) {
    const std::string sdp = "v=0\r\na=ice-ufrag:\r\na=ice-ufrag:abc\r\na=ice-ufrag:def\na=x";
    EXPECT_EQ(ExtractSdpAttribute(sdp, "a=ice-ufrag:"), "abc");
    EXPECT_EQ(ExtractSdpAttribute("a=ice-pwd:p\n", "a=ice-pwd:"), "p");
    EXPECT_EQ(ExtractSdpAttribute("a=ice-pwd:", "a=ice-pwd:"), "");
    EXPECT_EQ(ExtractSdpAttribute("", "a=ice-pwd:"), "");
}

TEST_F(Session, FirstOfferStartsTheStream) {
    env_->preparePeer = [](FakePeerState& p) {
        RtcPeerStats stats{};
        stats.video_codec = RTC_VIDEO_CODEC_H264;
        snprintf(stats.profile_level_id, sizeof stats.profile_level_id, "640c1f");
        p.SetStats(stats);
    };
    auto s = Make(30, 2000000);
    const std::string answer = Offer(*s);
    EXPECT_EQ(answer, env_->peer()->answer);
    EXPECT_EQ(env_->peer()->codecs(), std::vector<std::string>{"H264"});
    EXPECT_EQ(env_->peer()->maxBitrates(), std::vector<uint32_t>{2000000});
    auto pipeline = env_->pipeline();
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->request.codec, EncoderCodec::kH264);
    EXPECT_EQ(pipeline->request.profilePreference, 2);
    EXPECT_EQ(pipeline->request.level, 31);              // the pipeline keeps the picture within it
    EXPECT_EQ(pipeline->request.startBitrate, 2000000);  // below the cap of 3732480
    EXPECT_EQ(pipeline->request.display.id, "DISPLAY1");
    EXPECT_EQ(s->GetStatus().connectionState, "connecting");
    EXPECT_EQ(s->GetStatus().iceState, "checking");

    // A second offer renegotiates and makes no second pipeline.
    EXPECT_NE(Offer(*s), "");
    EXPECT_EQ(env_->pipelines.size(), 1u);
}

TEST_F(Session, HevcOfferOpensAnHevcPipeline) {
    env_->hardwareHevc = true;
    env_->preparePeer = [](FakePeerState& p) {
        RtcPeerStats stats{};
        stats.video_codec = RTC_VIDEO_CODEC_H265;
        snprintf(stats.video_fmtp, sizeof stats.video_fmtp, "level-id=120;profile-id=1");
        p.SetStats(stats);
    };
    auto s = Make();
    const platform::Result<std::string> hevcAnswer =
        s->HandleOffer(TestOffer(), "192.0.2.10", false, "", "hevc", false);
    ASSERT_TRUE(hevcAnswer) << hevcAnswer.error();
    EXPECT_EQ(env_->peer()->codecs(), std::vector<std::string>{"H265"});
    EXPECT_EQ(env_->pipeline()->request.codec, EncoderCodec::kHevc);
    EXPECT_EQ(env_->pipeline()->request.level, 120);
    EXPECT_EQ(env_->pipeline()->request.startBitrate, 7464960);  // the 1080p60 cap
    EXPECT_TRUE(hevc_.load());
    // The probe's success is remembered: no second detection.
    auto t = Make();
    ASSERT_TRUE(t->HandleOffer(TestOffer(), "192.0.2.10", false, "hevc", "", false));
    EXPECT_EQ(env_->hevcDetections, 1);
}

TEST_F(Session, OfferAddressesAndRefusals) {
    ASSERT_TRUE(SaveSettings([](JsonValue& s) {
        JsonSetString(JsonSetObject(s, "bridgePoc"), "publicIp", "203.0.113.7");
    }));
    struct Case {
        const char* local;
        bool direct;
        std::vector<std::string> addresses;
    } cases[] = {
        {"192.0.2.10", true, {"192.0.2.10", "203.0.113.7"}},
        {"203.0.113.7", true, {"203.0.113.7"}},
        {"192.0.2.10", false, {"192.0.2.10"}},
    };
    for (const Case& c : cases) {
        auto s = Make();
        ASSERT_TRUE(s->HandleOffer(TestOffer(), c.local, false, "", "", c.direct));
        EXPECT_EQ(env_->peers.back()->addressLists().front(), c.addresses) << c.local;
    }

    auto s = Make();
    const platform::Result<std::string> noAddress =
        s->HandleOffer(TestOffer(), "", false, "", "", false);
    EXPECT_FALSE(noAddress);
    EXPECT_EQ(noAddress.error(), "No local network interface IP available");
    env_->peers.back()->acceptResult = -3;
    const platform::Result<std::string> refused = s->HandleOffer(
        TestOffer() + "a=rtpmap:96 H264/90000\r\n", "192.0.2.10", false, "", "", false);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid SDP offer (code -3)");
    EXPECT_EQ(env_->pipeline(3), nullptr);  // the three above only
    EXPECT_FALSE(s->UpdateStream({}));
}

// An offer the engine refuses says why when the browser offered none of
// the formats the host sends.
TEST_F(Session, AnOfferWithoutH264OrH265SaysSo) {
    const std::string vp8Only = TestOffer() + "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 VP9/90000\r\n";
    struct Case {
        std::string offer;
        const char* error;
    } cases[] = {
        {vp8Only,
         "Invalid SDP offer: the browser offered no H.264 or H.265 video, the only formats this "
         "PC sends (code -3)"},
        {vp8Only + "a=rtpmap:98 h265/90000\r\n", "Invalid SDP offer (code -3)"},
    };
    env_->preparePeer = [](FakePeerState& peer) { peer.acceptResult = -3; };
    for (const Case& c : cases) {
        auto s = Make();
        const platform::Result<std::string> answer =
            s->HandleOffer(c.offer, "192.0.2.10", false, "", "", false);
        EXPECT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
}

TEST_F(Session, RenegotiationKeepsTheIceCredentials) {
    struct Case {
        std::string offer;
        int engineResult;
        const char* error;  // empty: accepted
    } cases[] = {
        {TestOffer("", ""), 0, ""},
        {TestOffer("uf1", "pw1"), 0, ""},
        {TestOffer("uf2", "pw1"), 0, "ICE restart requires a new session"},
        {TestOffer("uf1", "pw2"), 0, "ICE restart requires a new session"},
        {TestOffer("uf1", ""), -4, "SDP renegotiation failed (code -4)"},
    };
    auto s = Make();
    ASSERT_NE(Offer(*s), "");
    for (const Case& c : cases) {
        env_->peer()->renegotiateResult = c.engineResult;
        const platform::Result<std::string> answer =
            s->HandleOffer(c.offer, "192.0.2.10", true, "", "", false);
        EXPECT_EQ(answer.ok(), std::string(c.error).empty()) << c.offer;
        EXPECT_EQ(answer.error(), c.error);
    }
}

TEST_F(Session, AudioFollowsTheNegotiationAndTheViewer) {
    auto s = Make();
    ASSERT_NE(Offer(*s, false), "");
    EXPECT_FALSE(s->SetAudioEnabled(true));  // the offer had no audio

    env_->peer()->ChangeStats([](RtcPeerStats& st) { st.audio_enabled = 1; });
    ASSERT_NE(Offer(*s, true), "");  // renegotiation adding sound
    EXPECT_TRUE(s->SetAudioEnabled(false));
    EXPECT_TRUE(s->SetAudioEnabled(true));
    // An offer that does not ask for audio leaves none available.
    ASSERT_NE(Offer(*s, false), "");
    EXPECT_FALSE(s->SetAudioEnabled(true));
}

TEST_F(Session, DataChannelMessagesAreDispatched) {
    auto s = Make();
    auto peer = env_->peer();
    auto input = env_->input();
    const std::string move("\x01\x00\x10\x00\x20\x00\x01\x00\x00\x00", 10);
    peer->Message("{\"type\":\"key\",\"action\":\"down\",\"code\":\"KeyA\"}");
    peer->Binary(move);
    peer->Binary(std::string("\x06\x00\x00\x04KeyA", 8));
    peer->Binary(std::string("\x07\x00", 2));
    // The protocol id decides, not the first byte: input bytes sent as text
    // and a JSON text sent as binary are neither.
    peer->Message(move);
    peer->Binary("{\"type\":\"key\",\"action\":\"up\",\"code\":\"KeyA\"}");
    peer->Deliver(RTC_SCTP_PPID_BINARY_EMPTY, std::string(1, '\0'));
    peer->Message("hello");
    peer->Message("request-keyframe-x");
    EXPECT_EQ(input->json,
              std::vector<std::string>{"{\"type\":\"key\",\"action\":\"down\",\"code\":\"KeyA\"}"});
    EXPECT_EQ(input->binary,
              (std::vector<std::string>{move, std::string("\x06\x00\x00\x04KeyA", 8)}));
    EXPECT_FALSE(s->status()->keyframeRequested.load());
    EXPECT_EQ(s->ControlLeaseTick(), 0u);
    peer->Message("controls-alive");
    EXPECT_EQ(s->ControlLeaseTick(), static_cast<uint64_t>(tick_.load()));
}

TEST_F(Session, KeyframeRequestsAreLimitedToOnePer300Ms) {
    auto s = Make();
    auto peer = env_->peer();
    struct Step {
        int64_t atMs;
        bool honoured;
    } steps[] = {{0, true}, {100, false}, {299, false}, {300, true}, {599, false}, {650, true}};
    int64_t start = tick_.load();
    for (const Step& step : steps) {
        tick_ = start + step.atMs;
        s->status()->keyframeRequested.store(false);
        peer->Message("request-keyframe");
        EXPECT_EQ(s->status()->keyframeRequested.load(), step.honoured) << step.atMs;
    }
    // The engine's own requests are not limited here.
    s->status()->keyframeRequested.store(false);
    peer->KeyframeRequest();
    EXPECT_TRUE(s->status()->keyframeRequested.load());
}

TEST_F(Session, ConcurrentKeyframeRequestsPassOnce) {
    auto s = Make();
    auto peer = env_->peer();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&] {
            s->status()->keyframeRequested.store(false);
            peer->Message("request-keyframe");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // One request set the tick; every later one inside 300 ms is dropped.
    s->status()->keyframeRequested.store(false);
    peer->Message("request-keyframe");
    EXPECT_FALSE(s->status()->keyframeRequested.load());
}

TEST_F(Session, TargetBitrateIsClampedCappedAndSlowsTransfers) {
    // 1280x720 at 30 fps: a resolution cap of 1658880.
    auto s = Make(30, 50000000, {0, 0, 1280, 720});
    ASSERT_NE(Offer(*s), "");
    auto peer = env_->peer();
    auto pipeline = env_->pipeline();
    struct Step {
        uint32_t estimate;
        int target;    // kept by the session
        int pipeline;  // what the encoder is asked for
        bool backoff;
    } steps[] = {
        {100000, 300000, 300000, true},  // from the first target of 4 Mb/s
        {90000000, 50000000, 1658880, false}, {49600000, 49600000, 1658880, false},  // under 1 %
        {30000000, 30000000, 1658880, true},   // 40 % less: 64-bit comparison
        {28600000, 28600000, 1658880, false},  // 4.7 %
        {27000000, 27000000, 1658880, true},   // 5.6 %
        {1000000, 1000000, 1000000, true},
    };
    for (const Step& step : steps) {
        // Ending the session's stream and starting it again switches pacing
        // off, so each step shows whether it asked for a back-off.
        env_->pacer.EndStream();
        env_->pacer.BeginStream();
        peer->Estimate(step.estimate);
        EXPECT_EQ(s->TargetBitrate(), step.target) << step.estimate;
        EXPECT_EQ(pipeline->Targets().back(), step.pipeline) << step.estimate;
        EXPECT_EQ(env_->pacer.Rate() != 0, step.backoff) << step.estimate;
    }
}

TEST_F(Session, StreamChanges) {
    auto s = Make(60, 20000000);
    ASSERT_NE(Offer(*s), "");
    auto pipeline = env_->pipeline();
    auto peer = env_->peer();
    peer->Estimate(20000000);
    // A lower bitrate lowers the target at once and reaches the engine.
    ASSERT_TRUE(s->UpdateStream({std::nullopt, 3000000, true}));
    EXPECT_EQ(s->TargetBitrate(), 3000000);
    EXPECT_EQ(peer->maxBitrates().back(), 3000000u);
    EXPECT_EQ(pipeline->Targets().back(), 3000000);
    EXPECT_TRUE(s->status()->showCursor.load());
    EXPECT_EQ(s->status()->requestedBitrate, 3000000);
    // A higher one never raises the target by itself.
    ASSERT_TRUE(s->UpdateStream({30, 40000000, std::nullopt}));
    EXPECT_EQ(s->TargetBitrate(), 3000000);
    EXPECT_EQ(s->status()->fps.load(), 30);
    EXPECT_EQ(pipeline->Targets().back(), 7464960);  // the cap made for 60 fps stays
    // Nothing changes: nothing is applied.
    const size_t applied = pipeline->Targets().size();
    ASSERT_TRUE(s->UpdateStream({30, 40000000, std::nullopt}));
    EXPECT_EQ(pipeline->Targets().size(), applied);
}

TEST_F(Session, DisplaySwitchAppliesOrRestores) {
    auto s = Make(60, 50000000);
    ASSERT_NE(Offer(*s), "");
    auto pipeline = env_->pipeline();
    auto input = env_->input();
    const DisplayInfo second = TestDisplay("DISPLAY2", {1920, 0, 3200, 1024});

    pipeline->switchResult = false;
    EXPECT_FALSE(s->SwitchDisplay(second, {30, std::nullopt, true}));
    EXPECT_EQ(s->MaxBitrate(), 7464960);
    EXPECT_EQ(s->status()->fps.load(), 60);
    EXPECT_FALSE(s->status()->showCursor.load());
    EXPECT_EQ(s->CurrentDisplayId(), "DISPLAY1");

    pipeline->switchResult = true;
    EXPECT_TRUE(s->SwitchDisplay(second, {30, std::nullopt, true}));
    EXPECT_EQ(s->MaxBitrate(), 2359296);
    EXPECT_EQ(s->status()->fps.load(), 30);
    EXPECT_TRUE(s->status()->showCursor.load());
    EXPECT_EQ(s->CurrentDisplayId(), "DISPLAY2");
    EXPECT_EQ(pipeline->switches, (std::vector<std::string>{"DISPLAY2", "DISPLAY2"}));
    EXPECT_EQ(input->rects.back(), second.rect);

    env_->peer()->Closed();
    EXPECT_FALSE(s->SwitchDisplay(TestDisplay("DISPLAY1", {0, 0, 1920, 1080}), {}));
}

TEST_F(Session, SwitchBeforeTheStreamFails) {
    auto s = Make();
    EXPECT_FALSE(s->SwitchDisplay(TestDisplay("DISPLAY2", {0, 0, 800, 600}), {}));
}

TEST_F(Session, ViewerThatNeverConnectsExpiresAfter40s) {
    auto s = Make();
    ASSERT_NE(Offer(*s), "");
    Advance(40000);
    EXPECT_FALSE(s->IsExpired());
    Advance(1);
    EXPECT_TRUE(s->IsExpired());
}

TEST_F(Session, ClosedPeerExpiresAtOnce) {
    auto s = Make();
    env_->peer()->Closed();
    EXPECT_TRUE(s->IsExpired());
    EXPECT_EQ(s->GetStatus().connectionState, "closed");
}

TEST_F(Session, SilentViewerExpiresAfterFramesFlowFor8s) {
    auto s = Make();
    ASSERT_NE(Offer(*s), "");
    auto peer = env_->peer();
    peer->Connected();
    EXPECT_EQ(s->GetStatus().connectedAtTick, static_cast<uint64_t>(tick_.load()));
    EXPECT_TRUE(s->status()->keyframeRequested.load());
    peer->ChangeStats([](RtcPeerStats& st) {
        st.media_ready = 1;
        st.rr_received = 3;
        st.frames = 10;
    });
    EXPECT_EQ(s->GetStatus().connectionState, "connected");
    EXPECT_FALSE(s->IsExpired());  // first look: the reference point
    for (int second = 1; second <= 7; second++) {
        Advance(1000);
        peer->ChangeStats([](RtcPeerStats& st) { st.frames += 30; });
        EXPECT_FALSE(s->IsExpired()) << second;
    }
    // A message from the viewer moves the reference point.
    peer->Message("hello");
    Advance(1000);
    peer->ChangeStats([](RtcPeerStats& st) { st.frames += 30; });
    EXPECT_FALSE(s->IsExpired());
    for (int second = 1; second < 8; second++) {
        Advance(1000);
        peer->ChangeStats([](RtcPeerStats& st) { st.frames += 30; });
        EXPECT_FALSE(s->IsExpired()) << second;
    }
    Advance(1000);
    peer->ChangeStats([](RtcPeerStats& st) { st.frames += 30; });
    EXPECT_TRUE(s->IsExpired());
}

TEST(Liveness, QuietViewerWithoutReportsOrFramesStays) {
    struct Case {
        const char* name;
        bool mediaReady;
        uint64_t reports;
        uint64_t framesPerStep;
        bool expires;
    } cases[] = {
        {"media not ready", false, 5, 30, false},
        {"never sent reports", true, 0, 30, false},
        {"no frames going out", true, 5, 0, false},
        {"frames to a silent reporter", true, 5, 30, true},
    };
    for (const Case& c : cases) {
        LivenessMonitor m;
        uint64_t frames = 0;
        bool expired = false;
        for (uint64_t now = 1000; now <= 1000 + 9000; now += 1000) {
            frames += c.framesPerStep;
            expired = m.Expired(now, c.mediaReady, c.reports, c.reports, frames);
        }
        EXPECT_EQ(expired, c.expires) << c.name;
    }
}

TEST_F(Session, TextsNeedATextChannel) {
    auto s = Make();
    auto peer = env_->peer();
    peer->Open("mouse");
    EXPECT_FALSE(s->SendText("x"));
    peer->Open("input");
    EXPECT_TRUE(s->SendText("x"));
    peer->sendDataResult = -2;
    EXPECT_FALSE(s->SendText("y"));
    peer->sendDataResult = 0;
    s->SendDisplayConfigurationChanged();
    EXPECT_EQ(peer->sent(), (std::vector<std::string>{"x", "display-configuration-changed"}));
}

TEST_F(Session, NoticesOfPipelineAndInjector) {
    auto s = Make();
    ASSERT_NE(Offer(*s), "");
    auto peer = env_->peer();
    peer->Open("input");
    auto& callbacks = env_->pipeline()->request.callbacks;
    callbacks.onCursorEmbedded(true);
    callbacks.onCursorEmbedded(false);
    callbacks.onCursorShape("ew-resize");
    callbacks.onActiveDisplay("DISPLAY2");
    env_->input()->typing("typing");
    EXPECT_EQ(peer->sent(), (std::vector<std::string>{
                                R"({"type":"cursor-embedded","embedded":true})",
                                R"({"type":"cursor-embedded","embedded":false})",
                                R"({"type":"cursor-shape","cursor":"ew-resize"})",
                                R"({"type":"active-display","id":"DISPLAY2"})",
                                R"({"type":"type-text-state","state":"typing"})",
                            }));
    callbacks.onDisplayRectChanged({0, 0, 800, 600});
    EXPECT_EQ(env_->input()->rects.back(), (DisplayRect{0, 0, 800, 600}));
    const uint8_t au[] = {0, 0, 0, 1, 0x65};
    callbacks.onEncodedFrame({au, sizeof au, 900, true}, 900);
    callbacks.onEncodedFrame({au, 0, 900, false}, 900);
    EXPECT_EQ(peer->videoFrames(), 1);
    callbacks.onFatal();
    EXPECT_TRUE(s->IsExpired());
}

TEST_F(Session, TeardownStopsEverythingInOrder) {
    auto s = Make();
    ASSERT_NE(Offer(*s), "");
    auto peer = env_->peer();
    auto pipeline = env_->pipeline();
    auto input = env_->input();
    s.reset();
    EXPECT_TRUE(peer->destroyed());
    EXPECT_TRUE(pipeline->destroyed);
    EXPECT_TRUE(input->stopped);
    EXPECT_TRUE(input->releasedAfterStop);
    // The engine's callbacks no longer reach the session.
    peer->Message("controls-alive");
    peer->Estimate(1000000);
    EXPECT_EQ(pipeline->Targets().size(), 0u);
}

}  // namespace
}  // namespace marlune::test
