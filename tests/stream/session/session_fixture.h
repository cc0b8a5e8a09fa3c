#pragma once
// A viewer session over the fake world, with the host's clock injected and
// the settings in a temporary folder.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/bridge/bridge_status.h"
#include "platform/clock/host_clock.h"
#include "stream/session/rtc_session.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/stream/session/fake_session_environment.h"

namespace marlune::test {

inline DisplayInfo TestDisplay(const std::string& id, DisplayRect rect) {
    DisplayInfo d;
    d.id = id;
    d.deviceName = "\\\\.\\" + id;
    d.rect = rect;
    return d;
}

// A browser's offer, reduced to what the session reads.
inline std::string TestOffer(const std::string& ufrag = "uf1", const std::string& pwd = "pw1") {
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    if (!ufrag.empty()) {
        sdp += "a=ice-ufrag:" + ufrag + "\r\n";
    }
    if (!pwd.empty()) {
        sdp += "a=ice-pwd:" + pwd + "\r\n";
    }
    return sdp + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
}

class SessionFixture : public SettingsFixture {
  protected:
    static constexpr int64_t kStartTick = 5000000;

    void SetUp() override {
        SettingsFixture::SetUp();
        platform::host_clock::SetForTesting(nullptr, [this] { return tick_.load(); });
        ResetBridgeStatusForTesting();
        env_ = std::make_shared<FakeSessionEnvironment>();
    }
    void TearDown() override {
        ResetBridgeStatusForTesting();
        platform::host_clock::SetForTesting(nullptr, nullptr);
        SettingsFixture::TearDown();
    }

    std::shared_ptr<RtcSession> Make(int fps = 60, int bitrate = 50000000,
                                     DisplayRect rect = {0, 0, 1920, 1080}) {
        return std::make_shared<RtcSession>(TestDisplay("DISPLAY1", rect), &hevc_, fps, bitrate,
                                            false, env_);
    }

    // The first offer answered; its text, or empty with the error.
    std::string Offer(RtcSession& s, bool audio = false, const std::string& sdp = TestOffer(),
                      bool direct = false, std::string* error = nullptr) {
        const platform::Result<std::string> answer =
            s.HandleOffer(sdp, "192.0.2.10", audio, "", "", direct);
        if (error) {
            *error = answer.error();
        }
        return answer ? answer.value() : std::string();
    }

    void Advance(int64_t ms) { tick_ += ms; }

    std::atomic<int64_t> tick_{kStartTick};
    std::atomic<bool> hevc_{false};
    std::shared_ptr<FakeSessionEnvironment> env_;
};

}  // namespace marlune::test
