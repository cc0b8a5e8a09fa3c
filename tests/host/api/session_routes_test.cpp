#include <gtest/gtest.h>

#include <future>

#include "platform/crypto/crypto.h"
#include "tests/host/api/api_fixture.h"

namespace marlune::test {
namespace {

using OfferRoute = ApiFixture;
using SessionRoutes = ApiFixture;

TEST_F(OfferRoute, BodyIsCheckedBeforeASessionExists) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;  // empty: accepted
        int bitrate;        // what the session was made with
    } cases[] = {
        {"fps absent", R"({"displayID":"DISPLAY1","sdp":"x"})", 400, "Unsupported frame rate", 0},
        {"fps 45", R"({"fps":45,"displayID":"DISPLAY1","sdp":"x"})", 400, "Unsupported frame rate",
         0},
        {"fps 60.0", R"({"fps":60.0,"displayID":"DISPLAY1","sdp":"x"})", 400,
         "Unsupported frame rate", 0},
        {"fps text", R"({"fps":"60","displayID":"DISPLAY1","sdp":"x"})", 400,
         "Unsupported frame rate", 0},
        {"bitrate absent", OfferBody(), 200, "", 50000000},
        {"bitrate null", OfferBody(R"(,"maxBitrateMbps":null)"), 200, "", 50000000},
        {"bitrate 200", OfferBody(R"(,"maxBitrateMbps":200)"), 200, "", 50000000},
        {"bitrate 0", OfferBody(R"(,"maxBitrateMbps":0)"), 200, "", 1000000},
        {"bitrate -3", OfferBody(R"(,"maxBitrateMbps":-3)"), 200, "", 1000000},
        {"bitrate 7", OfferBody(R"(,"maxBitrateMbps":7)"), 200, "", 7000000},
        {"bitrate 2.5", OfferBody(R"(,"maxBitrateMbps":2.5)"), 400,
         "Expected an integer bitrate limit", 0},
        {"bitrate text", OfferBody(R"(,"maxBitrateMbps":"3")"), 400,
         "Expected an integer bitrate limit", 0},
        {"display missing", R"({"fps":30,"sdp":"x"})", 400, "Missing displayID", 0},
        {"display not a string", R"({"fps":30,"displayID":1,"sdp":"x"})", 400, "Missing displayID",
         0},
        {"display unknown", OfferBody("", "DISPLAY9"), 404, "Display unavailable", 0},
        {"not JSON", "{", 400, "Invalid JSON body", 0},
        {"not an object", "[1]", 400, "Expected an offer object", 0},
    };
    for (const Case& c : cases) {
        const size_t made = env_->peers.size();
        CurlResult r = Call("POST", "/api/offer", c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.error.empty()) {
            JsonValue v = ParseJson(r.body);
            const std::string id = JsonGetString(v, "sessionID", "");
            EXPECT_EQ(id.size(), 36u) << c.name;
            EXPECT_EQ(JsonGetString(v, "sdp", ""), env_->peers.back()->answer);
            EXPECT_EQ(JsonToString(JsonGet(v, "features"), false), R"({"clipboardVirtual":true})");
            auto session = SessionOf(id);
            ASSERT_TRUE(session) << c.name;
            EXPECT_EQ(session->status()->requestedBitrate, c.bitrate) << c.name;
            Call("DELETE", "/api/sessions/" + id);
        } else {
            EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}") << c.name;
            EXPECT_EQ(env_->peers.size(), made) << c.name << ": no session was made";
        }
    }
    EXPECT_EQ(TableSize(), 0u);
}

TEST_F(OfferRoute, SessionIdAndEntry) {
    const std::string id = NewSession("127.0.0.2", R"(,"showCursor":true,"audio":true)");
    ASSERT_EQ(id.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(id[i], '-');
    }
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << id;
    std::lock_guard<std::mutex> lock(state_.mutex);
    SessionEntry* e = state_.sessions.Find(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->clientAddress(), "127.0.0.2");
    EXPECT_EQ(e->displayId, "DISPLAY1");
    EXPECT_EQ(e->hostAddress, "192.0.2.10");
    EXPECT_TRUE(e->direct);
    EXPECT_FALSE(e->blockInput || e->privacy || e->clipboardDisabled);
    EXPECT_TRUE(e->session->status()->showCursor.load());
    EXPECT_EQ(env_->peer()->addressLists().front(), std::vector<std::string>{"192.0.2.10"});
    EXPECT_EQ(wakes_.load(), 1);
}

TEST_F(OfferRoute, RefusalsAroundTheSession) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int status;
        std::string error;
    } cases[] = {
        {"loopback listener", nullptr, 403, "Direct connection required."},
        {"no Direct address", [this] { hostAddress_.clear(); }, 500,
         "No active IPv4 interface available for Direct Network."},
        {"peer not made", [this] { env_->peerCreationFails = true; }, 400,
         "Orbetyl initialization failed"},
        {"no random source", [] { platform::SetRandomFailureForTesting(true); }, 400,
         "Session ID (HRESULT 0x80004005)"},
    };
    for (const Case& c : cases) {
        hostAddress_ = "192.0.2.10";
        env_->peerCreationFails = false;
        if (c.arrange) {
            c.arrange();
        }
        CurlResult r;
        if (c.arrange) {
            r = Call("POST", "/api/offer", OfferBody());
        } else {
            r = Curl("-X POST" + ApiTokenHeader() + "-H " +
                     Quote("Origin: http://127.0.0.1:" + std::to_string(loopbackPort_)) +
                     " --data-binary " + Quote(OfferBody()) + " " +
                     Quote("http://127.0.0.1:" + std::to_string(loopbackPort_) + "/api/offer"));
        }
        platform::SetRandomFailureForTesting(false);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}") << c.name;
    }
    EXPECT_EQ(TableSize(), 0u);
}

TEST_F(OfferRoute, FailedSdpLeavesNoEntryAndIsRemembered) {
    struct Case {
        const char* name;
        std::string body;
        int engineResult;
        std::string error;
    } cases[] = {
        {"rejected offer", OfferBody(), -3,
         "Invalid SDP offer: the browser offered no H.264 or H.265 video, the only formats this PC "
         "sends (code -3)"},
        {"no sdp", R"({"fps":30,"displayID":"DISPLAY2"})", 0, "Missing sdp"},
        {"unsupported codec", OfferBody(R"(,"codec":"vp9")"), 0, "Unsupported host codec: VP9"},
    };
    for (const Case& c : cases) {
        env_->preparePeer = [&](FakePeerState& p) { p.acceptResult = c.engineResult; };
        tickMs_ += 1000;
        CurlResult r = Call("POST", "/api/offer", c.body);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}") << c.name;
        EXPECT_EQ(TableSize(), 0u) << c.name;
        std::lock_guard<std::mutex> lock(state_.mutex);
        EXPECT_EQ(state_.lastSessionError.text, c.error);
        EXPECT_EQ(state_.lastSessionError.tick, static_cast<uint64_t>(tickMs_.load()));
    }
}

TEST_F(OfferRoute, CollidingSessionIdFailsTheOffer) {
    state_.newSessionId = [] { return platform::Result<std::string>(std::string(36, 'A')); };
    ASSERT_EQ(Call("POST", "/api/offer", OfferBody()).status, 200);
    CurlResult r = Call("POST", "/api/offer", OfferBody(), "127.0.0.2");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"Session ID already in use"})");
    EXPECT_EQ(TableSize(), 1u);
    // The refused session is gone and the first one is untouched.
    EXPECT_TRUE(env_->peer(1)->destroyed());
    EXPECT_FALSE(env_->peer(0)->destroyed());
}

// Eight offers held inside the engine's answer; each comes from its own
// address, as the server admits only eight connections from one.
class HeldOffers : public ApiFixture {
  protected:
    void HoldEight() {
        env_->preparePeer = [](FakePeerState& p) { p.HoldOffers(); };
        for (int i = 0; i < 8; i++) {
            const std::string source = "127.0.0." + std::to_string(10 + i);
            offers_.push_back(std::async(std::launch::async, [this, source] {
                return Call("POST", "/api/offer", OfferBody(), source);
            }));
        }
        for (int i = 0; i < 8; i++) {
            for (int wait = 0; wait < 500 && !env_->peer(i); wait++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(env_->peer(i)) << i;
            ASSERT_TRUE(env_->peer(i)->WaitHeld()) << i;
        }
    }
    std::vector<CurlResult> ReleaseAll() {
        for (int i = 0; i < 8; i++) {
            env_->peer(i)->Release();
        }
        std::vector<CurlResult> results;
        for (auto& f : offers_) {
            results.push_back(f.get());
        }
        return results;
    }
    std::vector<std::future<CurlResult>> offers_;
};

TEST_F(HeldOffers, NinthOfferWhileEightNegotiateIsRefused) {
    HoldEight();
    EXPECT_EQ(TableSize(), 8u);
    CurlResult ninth = Call("POST", "/api/offer", OfferBody(), "127.0.0.30");
    EXPECT_EQ(ninth.status, 429);
    EXPECT_EQ(ninth.body, R"({"error":"Host session limit reached"})");
    EXPECT_EQ(env_->peers.size(), 8u);
    for (const CurlResult& r : ReleaseAll()) {
        EXPECT_EQ(r.status, 200) << r.body;
    }
    EXPECT_EQ(TableSize(), 8u);
}

TEST_F(HeldOffers, LoginsClearedDuringTheOfferRefuseIt) {
    HoldEight();
    ClearLoginSessions();
    for (const CurlResult& r : ReleaseAll()) {
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, R"({"error":"Authentication required."})");
    }
    EXPECT_EQ(TableSize(), 0u);
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(env_->peer(i)->destroyed()) << i;
    }
}

TEST_F(SessionRoutes, OnlyTheCreatorReachesItsSession) {
    const std::string id = NewSession("127.0.0.2");
    const std::string otherLogin = CreateLoginSession(true, true);
    const CurlResult unknown =
        Call("GET", "/api/sessions/" + std::string(36, 'B') + "/stats", "", "127.0.0.2");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"Session closed"})");
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        std::string source;
        std::string cookie;
    } cases[] = {
        {"another address", "GET", "/stats", "", "127.0.0.3", "*"},
        {"another login", "GET", "/stats", "", "127.0.0.2", otherLogin},
        {"another address ends it", "DELETE", "", "", "127.0.0.3", "*"},
        {"another login ends it", "DELETE", "", "", "127.0.0.2", otherLogin},
        {"another login takes control", "POST", "/controls", R"({"blockInput":true})", "127.0.0.2",
         otherLogin},
        {"another login changes the stream", "POST", "/stream", R"({"fps":30})", "127.0.0.2",
         otherLogin},
    };
    for (const Case& c : cases) {
        CurlResult r = Call(c.method, "/api/sessions/" + id + c.path, c.body, c.source, c.cookie);
        EXPECT_EQ(r.status, unknown.status) << c.name;
        EXPECT_EQ(r.body, unknown.body) << c.name;
        EXPECT_EQ(r.Header("content-length"), unknown.Header("content-length")) << c.name;
    }
    EXPECT_FALSE(FlagsOf(id).blockInput);
    EXPECT_EQ(Call("GET", "/api/sessions/" + id + "/stats", "", "127.0.0.2").status, 200);
    EXPECT_EQ(TableSize(), 1u);
}

TEST_F(SessionRoutes, StatisticsFromTheStreamStatus) {
    const std::string id = NewSession();
    auto status = SessionOf(id)->status();
    {
        std::lock_guard<std::mutex> lock(status->mutex);
        status->encoderName = "libx264";
        status->framesEncoded = 42;
        status->width = 1920;
        status->height = 1080;
        status->encoderBitrate = 3000000;
        status->totalEncodeSeconds = 0.25;
        status->lastError = "";
    }
    CurlResult r = Call("GET", "/api/sessions/" + id + "/stats");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"encoderImplementation":"libx264","powerEfficientEncoder":true,)"
                      R"("framesEncoded":42,"frameWidth":1920,"frameHeight":1080,)"
                      R"("targetBitrate":3000000,"maxBitrate":50000000,"captureFps":60,)"
                      R"("totalEncodeTime":0.25,"error":""})");
    {
        std::lock_guard<std::mutex> lock(status->mutex);
        status->encoderName = "h264_mf_software";
    }
    r = Call("GET", "/api/sessions/" + id + "/stats");
    EXPECT_NE(r.body.find(R"("powerEfficientEncoder":false)"), std::string::npos) << r.body;
}

TEST_F(SessionRoutes, StreamAndDisplayChanges) {
    const std::string id = NewSession();
    auto session = SessionOf(id);
    const std::string base = "/api/sessions/" + id;
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {"bare number", "/stream", "5", 200, "{}"},
        {"not JSON", "/stream", "{", 400, R"({"error":"Invalid JSON body"})"},
        {"fps 45", "/stream", R"({"fps":45})", 400, R"({"error":"Unsupported frame rate"})"},
        {"fps null", "/stream", R"({"fps":null})", 200, "{}"},
        {"bitrate without update", "/stream", R"({"maxBitrateMbps":2})", 200, "{}"},
        {"bad bitrate", "/stream", R"({"updateBitrate":true,"maxBitrateMbps":"2"})", 400,
         R"({"error":"Expected an integer bitrate limit"})"},
        {"bitrate", "/stream", R"({"updateBitrate":true,"maxBitrateMbps":4,"fps":30})", 200, "{}"},
        {"display not an object", "/display", "[]", 400,
         R"({"error":"Expected a display switch object"})"},
        {"display id missing", "/display", R"({"displayId":""})", 400,
         R"({"error":"Missing displayId"})"},
        {"display unknown", "/display", R"({"displayID":"DISPLAY7"})", 404,
         R"({"error":"Display unavailable"})"},
        {"displayID when displayId is no string", "/display",
         R"({"displayId":3,"displayID":"DISPLAY2","showCursor":true})", 200, "{}"},
    };
    for (const Case& c : cases) {
        CurlResult r = Call("POST", base + c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
    }
    EXPECT_EQ(session->status()->requestedBitrate, 4000000);
    EXPECT_EQ(session->status()->fps.load(), 30);
    EXPECT_TRUE(session->status()->showCursor.load());
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        EXPECT_EQ(state_.sessions.Find(id)->displayId, "DISPLAY2");
    }
    env_->pipeline()->switchResult = false;
    CurlResult refused = Call("POST", base + "/display", R"({"displayId":"DISPLAY1"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"error":"Could not switch display"})");
    env_->peer()->Closed();
    CurlResult closed = Call("POST", base + "/display", R"({"displayId":"DISPLAY1"})");
    EXPECT_EQ(closed.status, 404);
    EXPECT_EQ(closed.body, R"({"error":"Session closed"})");
}

TEST_F(SessionRoutes, AudioRenegotiatesOrToggles) {
    const std::string id = NewSession();
    const std::string path = "/api/sessions/" + id + "/audio";
    auto peer = env_->peer();
    CurlResult r = Call("POST", path, R"({"enabled":true})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"Audio not negotiated"})");
    r = Call("POST", path, R"({"enabled":"yes"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Missing sdp"})");

    peer->ChangeStats([](RtcPeerStats& s) { s.audio_enabled = 1; });
    r = Call("POST", path, R"({"sdp":"v=0\r\na=ice-ufrag:uf1\r\n","enabled":false})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"sdp\":\"" +
                          std::string("v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\n") + "\"}");
    EXPECT_EQ(peer->offers().size(), 2u);
    EXPECT_EQ(Call("POST", path, R"({"enabled":false})").body, "{}");

    r = Call("POST", path, R"({"sdp":"a=ice-ufrag:other\r\n"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"ICE restart requires a new session"})");
}

TEST_F(SessionRoutes, DeleteEndsTheSession) {
    const std::string id = NewSession();
    auto peer = env_->peer();
    CurlResult r = Call("DELETE", "/api/sessions/" + id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(TableSize(), 0u);
    EXPECT_TRUE(peer->destroyed());
    EXPECT_EQ(Call("DELETE", "/api/sessions/" + id).status, 404);
}

TEST_F(SessionRoutes, TextsReachSessionsById) {
    const std::string id = NewSession();
    OpenPeer(0);
    EXPECT_TRUE(SendTextToSession(state_, id, "hello"));
    EXPECT_FALSE(SendTextToSession(state_, std::string(36, 'C'), "hello"));
    EXPECT_EQ(env_->peer()->sent(), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace marlune::test
