// The main road in a real browser: headless chromium logs in on a Direct
// listener behind the real gates (a console ticket signed by openssl, then
// the PIN), posts its offer and sees the test X server's two monitors,
// hears a tone played into the test PulseAudio, moves the pointer and types
// into a window, changes the stream and ends the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "stream/session/rtc_session.h"
#include "tests/host/api/viewer_rig.h"
#include "tests/testing/x_event_log.h"
#include "tests/testing/x_quadrant_screen.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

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
        rig_ = std::make_unique<test::ViewerRig>();
        ASSERT_EQ(rig_->Start(), "");
    }

    void TearDown() override { rig_.reset(); }

    void LogIn() { ASSERT_EQ(rig_->OpenAndLogIn(page_), ""); }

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
        std::lock_guard<std::mutex> lock(rig_->state().mutex);
        return rig_->state().sessions.size() == 1 ? rig_->state().sessions.entries()[0].session
                                                  : nullptr;
    }

    // What the host's monitor does every second: expired sessions leave the
    // table and end once its mutex is let go.
    size_t SweepExpired() {
        std::vector<std::shared_ptr<RtcSession>> gone;
        std::lock_guard<std::mutex> lock(rig_->state().mutex);
        gone = rig_->state().sessions.RemoveIf(
            [](const SessionEntry& e) { return e.session->IsExpired(); });
        return gone.size();
    }

    // The decoded frames of a 2 s window. That they keep coming is checked
    // here; how many a second (25 at least) is a speed goal, which
    // bench/session's viewer benchmark measures: a busy machine decoded 15.
    json FrameRate() { return page_.Eval("frameRate(2000)"); }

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

    std::unique_ptr<xtest::XLayoutGuard> layout_;
    std::unique_ptr<test::ViewerRig> rig_;
    PageSession page_;
};

TEST_F(ViewerMilestone, BothMonitorsStreamAtTheirSizeAndChangesShowInTheStatus) {
    xtest::QuadrantScreen first(kFirst.x, kFirst.y, kFirst.w, kFirst.h, kFirst.colours);
    xtest::QuadrantScreen second(kSecond.x, kSecond.y, kSecond.w, kSecond.h, kSecond.colours);
    ASSERT_TRUE(first.ok() && second.ok());
    LogIn();
    json up = Connect("{fps: 60, displayID: 'DISPLAY1'}");
    EXPECT_EQ(up["features"].dump(), R"({"clipboardVirtual":true})");

    json rate = FrameRate();
    EXPECT_GT(rate.value("fps", 0.0), 0.0) << rate.dump();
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
    rate = FrameRate();
    EXPECT_GT(rate.value("fps", 0.0), 0.0) << rate.dump();
    EXPECT_EQ(rate.value("width", 0), kSecond.w);
    EXPECT_EQ(rate.value("height", 0), kSecond.h);
    {
        std::lock_guard<std::mutex> lock(rig_->state().mutex);
        EXPECT_EQ(rig_->state().sessions.entries()[0].displayId, "DISPLAY2");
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

    const std::string wav = rig_->dir() / "tone.wav";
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
        std::lock_guard<std::mutex> lock(rig_->state().mutex);
        EXPECT_TRUE(rig_->state().sessions.empty());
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
    std::lock_guard<std::mutex> lock(rig_->state().mutex);
    EXPECT_TRUE(rig_->state().sessions.empty());
}

}  // namespace
}  // namespace marlune
