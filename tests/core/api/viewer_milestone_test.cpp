// The main road in a real browser: headless chromium logs in on a Direct
// listener behind the real gates (a console ticket signed by openssl, then
// the PIN), posts its offer and sees the test X server's two monitors,
// hears a tone played into the test PulseAudio, moves the pointer and types
// into a window, changes the stream and ends the session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/access/credential_store.h"
#include "core/api/host_state.h"
#include "core/api/session_routes.h"
#include "core/auth/direct_access_state.h"
#include "core/auth/request_gates.h"
#include "core/bridge/bridge_status.h"
#include "core/settings/settings_store.h"
#include "stream/session/rtc_session.h"
#include "tests/rtc/peer/page_session.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/settings_helpers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"
#include "tests/testing/x_event_log.h"
#include "tests/testing/x_quadrant_screen.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kMachine = "123456789";
constexpr const char* kIssuer = "console.test.invalid";
constexpr const char* kPin = "123456";

// Two monitors of the test X server, at modes small enough that a loaded
// machine still encodes them at the frame rate: DISPLAY1 at the origin,
// DISPLAY2 to its right. Each shows its own order of four colours.
struct Monitor {
    const char* id;
    const char* output;
    int x, y, w, h;
    std::array<uint32_t, 4> colours;
};
const Monitor kFirst = {
    "DISPLAY1", "DUMMY0", 0, 0, 1280, 720, {0xc83228, 0x28b43c, 0x2846c8, 0xe6e6e6}};
const Monitor kSecond = {
    "DISPLAY2", "DUMMY1", 1280, 0, 1024, 768, {0xe6e6e6, 0xc83228, 0x28b43c, 0x2846c8}};

bool UseMonitor(const Monitor& m) {
    const std::string mode = std::to_string(m.w) + "x" + std::to_string(m.h);
    xtest::Shell(std::string("xrandr --addmode ") + m.output + " " + mode);
    return xtest::Shell(std::string("xrandr --output ") + m.output + " --mode " + mode + " --pos " +
                        std::to_string(m.x) + "x" + std::to_string(m.y)) == 0;
}

std::string Capture(const std::string& cmd) {
    return testing_support::RunCommand(cmd);
}

class ViewerMilestone : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "PULSE_SERVER is not set (scripts/services/pulseaudio.sh)";
        }
        const std::string why = PageSession::Prepare();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        layout_ = std::make_unique<xtest::XLayoutGuard>();
        ASSERT_TRUE(UseMonitor(kFirst) && UseMonitor(kSecond));
        chmod(dir_.path().c_str(), 0755);
        SetSettingsDirectory("");
        testing_support::UseTestMachine(dir_.path(), 3, 3);
        ASSERT_TRUE(signer_.ok());
        ASSERT_TRUE(testing_support::TrustTicketKey(signer_.publicPem(), kIssuer));
        InitCredentials(false);
        SetPinRequired(true);
        DirectConfig config;
        config.enabled = true;
        config.token = kPin;
        DirectAccess().SetConfig(config);
        ResetBridgeStatusForTesting();
        UpdateBridgeStatus([](BridgeStatus& s) {
            s.connected = true;
            s.id = kMachine;
            s.publicUrl = "https://relay.test.invalid/d/123456789";
        });

        server_.SetGate(DirectGate);
        server_.Post("/api/auth", HandleAuth);
        RegisterSessionRoutes(server_, true, state_);
        const std::string page = testing_support::ReadFile(std::string(MARLUNE_SOURCE_DIR) +
                                                           "/tests/core/api/viewer_page.html");
        server_.Get("/", [page](HttpRequest&, HttpResponse& res) {
            res.SetBody(page, "text/html; charset=utf-8");
        });
        port_ = server_.Listen(BrowserPeer::kAddress, 0);
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.Run(); });
    }

    void TearDown() override {
        if (thread_.joinable()) {
            server_.Stop();
            thread_.join();
        }
        SessionTable doomed;
        {
            std::lock_guard<std::mutex> lock(state_.mutex);
            std::swap(doomed, state_.sessions);
        }
        ResetBridgeStatusForTesting();
        InitCredentials(false);
        testing_support::LeaveTestMachine();
    }

    std::string Ticket() const {
        const long now = static_cast<long>(std::time(nullptr));
        const std::string payload =
            std::string("{\"iss\":\"") + kIssuer + "\",\"aud\":\"marlune-host\",\"sub\":\"" +
            kMachine + "\",\"jti\":\"milestone-" + std::to_string(now) +
            "\",\"iat\":" + std::to_string(now - 5) + ",\"exp\":" + std::to_string(now + 55) +
            ",\"name\":\"Tecnico\"}";
        return signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"crm-brenvik"})", payload);
    }

    // Opens the page by the ticket link and completes the login with the
    // PIN.
    void LogIn() {
        const std::string url = "http://" + std::string(BrowserPeer::kAddress) + ":" +
                                std::to_string(port_) + "/?ticket=" + Ticket();
        ASSERT_EQ(page_.Open(url), "");
        json early = page_.Eval("api('GET', '/api/sessions/x/stats')");
        EXPECT_EQ(early.value("status", 0), 401) << early.dump();  // the PIN is still missing
        json auth = page_.Eval("login('" + std::string(kPin) + "')");
        ASSERT_EQ(auth.value("status", 0), 200) << auth.dump();
        EXPECT_EQ(auth["json"].value("passwordRequired", true), false) << auth.dump();
    }

    json Connect(const std::string& offer) {
        json r = page_.Eval("connect(" + offer + ")");
        EXPECT_EQ(r.value("status", 0), 200) << r.dump();
        EXPECT_TRUE(r.value("up", false)) << r.dump();
        return r;
    }

    std::string SessionPath(const std::string& rest = "") {
        return "'/api/sessions/' + window.sessionID + '" + rest + "'";
    }

    std::shared_ptr<RtcSession> OnlySession() {
        std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.sessions.size() == 1 ? state_.sessions.entries()[0].session : nullptr;
    }

    // What the host's monitor does every second: expired sessions leave the
    // table and end once its mutex is let go.
    size_t SweepExpired() {
        std::vector<std::shared_ptr<RtcSession>> gone;
        std::lock_guard<std::mutex> lock(state_.mutex);
        gone =
            state_.sessions.RemoveIf([](const SessionEntry& e) { return e.session->IsExpired(); });
        return gone.size();
    }

    // The streamed picture shows the monitor's quadrants.
    void ExpectQuadrants(const Monitor& m) {
        const json samples =
            page_.Eval("sample([[0.25,0.25],[0.75,0.25],[0.25,0.75],[0.75,0.75]])");
        ASSERT_TRUE(samples.is_array() && samples.size() == 4) << samples.dump();
        for (size_t q = 0; q < 4; q++) {
            const uint32_t c = m.colours[q];
            const int want[3] = {int(c >> 16), int((c >> 8) & 0xff), int(c & 0xff)};
            int distance = 0;
            for (int k = 0; k < 3; k++) {
                distance = std::max(distance, std::abs(samples[q][k].get<int>() - want[k]));
            }
            EXPECT_LE(distance, 40) << m.id << " quadrant " << q << ": " << samples[q].dump();
        }
    }

    testing_support::TempDir dir_;
    std::unique_ptr<xtest::XLayoutGuard> layout_;
    testing_support::JwsSigner signer_;
    HostState state_;
    HttpServer server_;
    std::thread thread_;
    int port_ = 0;
    PageSession page_;
};

TEST_F(ViewerMilestone, BothMonitorsStreamAtTheirSizeAndChangesShowInTheStatus) {
    xtest::QuadrantScreen first(kFirst.x, kFirst.y, kFirst.w, kFirst.h, kFirst.colours);
    xtest::QuadrantScreen second(kSecond.x, kSecond.y, kSecond.w, kSecond.h, kSecond.colours);
    ASSERT_TRUE(first.ok() && second.ok());
    LogIn();
    json up = Connect("{fps: 60, displayID: 'DISPLAY1'}");
    EXPECT_EQ(up["features"].dump(), R"({"clipboardVirtual":true})");

    json rate = page_.Eval("frameRate(3000)");
    EXPECT_GE(rate.value("fps", 0.0), 25.0) << rate.dump();
    EXPECT_EQ(rate.value("width", 0), kFirst.w);
    EXPECT_EQ(rate.value("height", 0), kFirst.h);
    ExpectQuadrants(kFirst);

    json switched =
        page_.Eval("api('POST', " + SessionPath("/display") + ", {displayId: 'DISPLAY2'})");
    EXPECT_EQ(switched.value("body", ""), "{}")
        << switched.dump() << page_.Eval("api('GET', " + SessionPath("/stats") + ")").dump();
    EXPECT_TRUE(page_
                    .Eval("frameSize(" + std::to_string(kSecond.w) + ", " +
                          std::to_string(kSecond.h) + ", 10000)")
                    .get<bool>());
    std::this_thread::sleep_for(500ms);
    ExpectQuadrants(kSecond);
    rate = page_.Eval("frameRate(3000)");
    EXPECT_GE(rate.value("fps", 0.0), 25.0) << rate.dump();
    EXPECT_EQ(rate.value("width", 0), kSecond.w);
    EXPECT_EQ(rate.value("height", 0), kSecond.h);
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        EXPECT_EQ(state_.sessions.entries()[0].displayId, "DISPLAY2");
    }

    json stream = page_.Eval("api('POST', " + SessionPath("/stream") + ", {fps: 30})");
    EXPECT_EQ(stream.value("body", ""), "{}") << stream.dump();
    auto session = OnlySession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetStatus().fps, 30);
    EXPECT_EQ(session->GetStatus().connectionState, "connected");
    json stats = page_.Eval("api('GET', " + SessionPath("/stats") + ")");
    EXPECT_EQ(stats["json"].value("captureFps", 0), 30) << stats.dump();
    EXPECT_GT(stats["json"].value("framesEncoded", 0), 0) << stats.dump();
}

TEST_F(ViewerMilestone, ToneIsHeardWithAudioOn) {
    xtest::QuadrantScreen screen(kFirst.x, kFirst.y, kFirst.w, kFirst.h, kFirst.colours);
    LogIn();
    Connect("{fps: 30, displayID: 'DISPLAY1'}");
    json added = page_.Eval("addAudio()");
    ASSERT_EQ(added.value("status", 0), 200) << added.dump();
    json on = page_.Eval("api('POST', " + SessionPath("/audio") + ", {enabled: true})");
    EXPECT_EQ(on.value("body", ""), "{}") << on.dump();

    const std::string wav = dir_ / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 -e signed-integer '" + wav +
                           "' synth 6 sine 1000 vol 0.37")
                              .c_str()),
              0);
    // The energy the browser measures in two seconds of the null sink's
    // silence, then in two seconds of the tone.
    auto energyOver = [this](std::chrono::seconds span) {
        json before = page_.Eval("audioEnergy()");
        std::this_thread::sleep_for(span);
        json after = page_.Eval("audioEnergy()");
        if (!before.is_object() || !after.is_object()) {
            ADD_FAILURE() << "no inbound audio: " << before.dump() << " " << after.dump();
            return 0.0;
        }
        EXPECT_GT(after.value("packets", 0), before.value("packets", 0)) << after.dump();
        return after.value("energy", 0.0) - before.value("energy", 0.0);
    };
    ASSERT_TRUE(page_.Eval("audioFlowing(10000)").get<bool>());
    std::this_thread::sleep_for(1s);
    const double silence = energyOver(2s);
    auto tone = std::async(std::launch::async,
                           [wav] { return std::system(("paplay '" + wav + "'").c_str()); });
    std::this_thread::sleep_for(1500ms);
    const double heard = energyOver(2s);
    EXPECT_EQ(tone.get(), 0);
    // A sine at 0.37 of full scale carries about 0.07 per second.
    EXPECT_GT(heard, 0.02) << "silence " << silence;
    EXPECT_GT(heard, 100 * silence) << "silence " << silence;
}

TEST_F(ViewerMilestone, PointerAndKeysReachTheDesktop) {
    auto log = xtest::XEventLog::Open(100, 100, 400, 300);
    ASSERT_NE(log, nullptr);
    xtest::QuadrantScreen ticker(1100, 560, 120, 120, {0x808080, 0x808080, 0x808080, 0x808080});
    LogIn();
    Connect("{fps: 30, displayID: 'DISPLAY1'}");
    struct Move {
        double fx, fy;
        const char* at;
    } moves[] = {{0.25, 0.5, "X=319 Y=359"}, {0.75, 0.25, "X=959 Y=179"}, {0, 0, "X=0 Y=0"}};
    uint32_t seq = 1;
    for (const Move& m : moves) {
        page_.Eval("pointerMove(" + std::to_string(m.fx) + "," + std::to_string(m.fy) + "," +
                   std::to_string(seq++) + ")");
        std::string where;
        for (int i = 0; i < 100; i++) {
            where = Capture("xdotool getmouselocation --shell | head -2 | tr '\\n' ' '");
            if (where == std::string(m.at) + " ") {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(where, std::string(m.at) + " ");
    }
    for (const char* code : {"KeyH", "KeyI", "Digit4", "Digit2"}) {
        page_.Eval(std::string("key('") + code + "', true)");
        page_.Eval(std::string("key('") + code + "', false)");
    }
    EXPECT_EQ(log->WaitText(4, 10s), "hi42");
}

TEST_F(ViewerMilestone, DeleteEndsTheConnectionAndAnExpiredSessionIsRemoved) {
    xtest::QuadrantScreen screen(kFirst.x, kFirst.y, kFirst.w, kFirst.h, kFirst.colours);
    LogIn();
    Connect("{fps: 30, displayID: 'DISPLAY1'}");
    json ended = page_.Eval("api('DELETE', " + SessionPath() + ")");
    EXPECT_EQ(ended.value("body", ""), "{}") << ended.dump();
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        EXPECT_TRUE(state_.sessions.empty());
    }
    json down = page_.Eval(
        "until(() => window.pc.connectionState !== 'connected', 40000).then(connection)");
    EXPECT_NE(down.value("connection", "connected"), "connected") << down.dump();

    // A viewer that closes its side: the session expires and is swept.
    Connect("{fps: 30, displayID: 'DISPLAY1'}");
    auto session = OnlySession();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->IsExpired());
    EXPECT_EQ(SweepExpired(), 0u);
    page_.Eval("closeConnection()");
    for (int i = 0; i < 400 && !session->IsExpired(); i++) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(session->IsExpired());
    EXPECT_EQ(session->GetStatus().connectionState, "closed");
    session.reset();
    EXPECT_EQ(SweepExpired(), 1u);
    std::lock_guard<std::mutex> lock(state_.mutex);
    EXPECT_TRUE(state_.sessions.empty());
}

}  // namespace
}  // namespace marlune
