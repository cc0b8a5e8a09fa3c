#pragma once
// The session routes on a real Direct listener (and a loopback one) behind
// the real gates, requests made with curl from chosen loopback addresses,
// and a host state whose sessions run over the fake world.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/access/credential_store.h"
#include "host/api/host_state.h"
#include "host/api/remote_control.h"
#include "host/api/session_routes.h"
#include "stream/session/rtc_session.h"
#include "tests/core/auth/auth_fixture.h"
#include "tests/stream/session/fake_session_environment.h"
#include "tests/stream/session/session_fixture.h"

namespace marlune::test {

class ApiFixture : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        env_ = std::make_shared<FakeSessionEnvironment>();
        state_.displayList = [this] { return displays_; };
        state_.makeSession = [this](const DisplayInfo& display, int fps, int bitrate,
                                    bool showCursor) {
            return std::make_shared<RtcSession>(display, state_.hevcProbe.flag(), fps, bitrate,
                                                showCursor, env_);
        };
        state_.selectHostAddress = [this](std::string_view, std::string_view) {
            return hostAddress_;
        };
        state_.wakeDisplay = [this] { wakes_++; };
        state_.control.setInputBlockState = [this](bool block, bool privacy, const std::string&) {
            std::lock_guard<std::mutex> lock(controlMutex_);
            applyCalls_.push_back({block, privacy});
            applied_ = {block && canBlock_, privacy && canShowPrivacy_};
            return applied_;
        };
        state_.control.inputBlockState = [this] {
            std::lock_guard<std::mutex> lock(controlMutex_);
            return applied_;
        };
        state_.control.privacyScreenSupported = [this] { return privacySupported_.load(); };
        state_.control.uiLanguageCode = [] { return std::string("it"); };
        state_.control.seatActive = [this] { return seat_.load(); };
        state_.control.tokenIsLocalSystem = [this] { return localSystem_.load(); };
        state_.control.requestSas = [this]() -> platform::Result<void> {
            if (!sasError_.empty())
                return platform::Error{sasError_};
            return {};
        };
        state_.clipboardTurnedOff = [this] { clipboardOffs_++; };

        RegisterRoutes(direct_, true);
        direct_.SetGate(DirectGate);
        direct_.SetTimeout(20000);
        directPort_ = direct_.ListenLoopback();
        ASSERT_GT(directPort_, 0);
        directThread_ = std::thread([this] { direct_.Run(); });

        RegisterRoutes(loopback_, false);
        loopback_.SetGate(LoopbackGate);
        loopbackPort_ = loopback_.ListenLoopback();
        ASSERT_GT(loopbackPort_, 0);
        ConfigureLoopbackGate(loopbackPort_, kApiToken);
        loopbackThread_ = std::thread([this] { loopback_.Run(); });

        cookie_ = CreateLoginSession(true, true);
        ASSERT_FALSE(cookie_.empty());
    }

    void TearDown() override {
        for (auto& peer : env_->peers) {
            peer->Release();
        }
        direct_.Stop();
        loopback_.Stop();
        directThread_.join();
        loopbackThread_.join();
        {
            SessionTable doomed;
            {
                std::lock_guard<std::mutex> lock(state_.mutex);
                std::swap(doomed, state_.sessions);
            }
        }
        ConfigureLoopbackGate(0, "");
        AuthFixture::TearDown();
    }

    // The routes both servers serve; a fixture of a wider route family
    // registers that.
    virtual void RegisterRoutes(HttpServer& server, bool direct) {
        RegisterSessionRoutes(server, direct, state_);
    }

    std::string DirectUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(directPort_) + path;
    }

    // A request to the Direct listener from the source address with the
    // login cookie; body empty for none.
    CurlResult Call(const std::string& method, const std::string& path,
                    const std::string& body = "", const std::string& source = "127.0.0.1",
                    const std::string& cookie = "*") const {
        std::string args = "-X " + method + " --interface " + source + " -H " +
                           Quote("Origin: http://127.0.0.1:" + std::to_string(directPort_));
        const std::string& c = cookie == "*" ? cookie_ : cookie;
        if (!c.empty()) {
            args += " -H " + Quote("Cookie: lv_direct=" + c);
        }
        if (!body.empty()) {
            args += " -H 'Content-Type: application/json' --data-binary " + Quote(body);
        }
        return Curl(args + " " + Quote(DirectUrl(path)));
    }

    static std::string OfferBody(const std::string& extra = "",
                                 const std::string& display = "DISPLAY1") {
        std::string sdp = TestOffer();
        std::string escaped;
        for (char ch : sdp) {
            escaped += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
        }
        return "{\"fps\":60,\"displayID\":\"" + display + "\",\"sdp\":\"" + escaped + "\"" + extra +
               "}";
    }

    // Posts an offer; the new session id, or empty.
    std::string NewSession(const std::string& source = "127.0.0.1", const std::string& extra = "",
                           const std::string& cookie = "*") {
        CurlResult r = Call("POST", "/api/offer", OfferBody(extra), source, cookie);
        EXPECT_EQ(r.status, 200) << r.body;
        JsonValue v = ParseJson(r.body);
        return JsonGetString(v, "sessionID", "");
    }

    size_t TableSize() {
        std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.sessions.size();
    }
    std::shared_ptr<RtcSession> SessionOf(const std::string& id) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        SessionEntry* e = state_.sessions.Find(id);
        return e ? e->session : nullptr;
    }
    SessionControls FlagsOf(const std::string& id) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        SessionEntry* e = state_.sessions.Find(id);
        return e ? SessionControls{e->blockInput, e->privacy, e->clipboardDisabled}
                 : SessionControls{};
    }
    // The peer of the n-th session made, with its text channel open.
    std::shared_ptr<FakePeerState> OpenPeer(size_t n) {
        auto peer = env_->peer(n);
        if (peer) {
            peer->Open("input");
        }
        return peer;
    }

    std::shared_ptr<FakeSessionEnvironment> env_;
    HostState state_;
    std::vector<DisplayInfo> displays_ = {TestDisplay("DISPLAY1", {0, 0, 1920, 1080}),
                                          TestDisplay("DISPLAY2", {1920, 0, 3200, 1024})};
    std::string hostAddress_ = "192.0.2.10";
    std::atomic<int> wakes_{0};
    std::mutex controlMutex_;
    std::vector<InputBlockPair> applyCalls_;
    InputBlockPair applied_;
    bool canBlock_ = true;
    bool canShowPrivacy_ = true;
    std::atomic<bool> privacySupported_{true};
    std::atomic<bool> seat_{false};
    std::atomic<bool> localSystem_{false};
    std::string sasError_;
    std::atomic<int> clipboardOffs_{0};

    HttpServer direct_;
    HttpServer loopback_;
    std::thread directThread_;
    std::thread loopbackThread_;
    int directPort_ = 0;
    int loopbackPort_ = 0;
    std::string cookie_;
};

}  // namespace marlune::test
