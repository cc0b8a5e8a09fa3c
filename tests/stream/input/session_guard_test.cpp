#include "stream/input/session_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/system/ui_text.h"
#include "tests/testing/fake_input_clock.h"

namespace marlune {
namespace {

using platform::MonitorRect;
using platform::PrivacyTexts;
using testing_support::FakeInputClock;

// A window system that records what the guard asks of it.
struct FakeWs {
    std::mutex mutex;
    std::condition_variable changed;
    bool blockFails = false;
    bool privacySupported = true;
    std::vector<MonitorRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    bool blocked = false;
    bool shown = false;
    int blockCalls = 0;
    int shows = 0;
    int repaints = 0;
    int raises = 0;
    int pumps = 0;
    PrivacyTexts texts;
    bool lastNote = false;
    // The call named here does not return while it is set: a guard thread
    // that hangs in the window system.
    std::string holdIn;
    int holding = 0;

    void HoldIfAsked(std::unique_lock<std::mutex>& lock, const char* call) {
        if (holdIn != call) {
            return;
        }
        ++holding;
        changed.notify_all();
        changed.wait(lock, [&] { return holdIn != call; });
    }
    void WaitUntilHolding() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        holdIn.clear();
        changed.notify_all();
    }

    // Waits until the guard thread has pumped twice more: every tick and
    // request due before the call has then been handled.
    void Settle() {
        std::unique_lock<std::mutex> lock(mutex);
        const int target = pumps + 2;
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return pumps >= target; });
    }
};

class RecordingWs final : public platform::GuardWindowSystem {
  public:
    explicit RecordingWs(std::shared_ptr<FakeWs> s) : s_(std::move(s)) {}
    bool BlockLocalInput(bool block) override {
        std::unique_lock<std::mutex> lock(s_->mutex);
        ++s_->blockCalls;
        s_->HoldIfAsked(lock, "block");
        s_->blocked = block && !s_->blockFails;
        return s_->blocked;
    }
    bool PrivacySupported() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->privacySupported;
    }
    std::vector<MonitorRect> Monitors() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->monitors;
    }
    bool ShowPrivacy(const std::vector<MonitorRect>&, const PrivacyTexts& texts,
                     bool inputBlocked) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->shows;
        s_->shown = true;
        s_->texts = texts;
        s_->lastNote = inputBlocked;
        return true;
    }
    void HidePrivacy() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->shown = false;
    }
    void RepaintPrivacy(const PrivacyTexts& texts, bool inputBlocked) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->repaints;
        s_->texts = texts;
        s_->lastNote = inputBlocked;
    }
    void RaisePrivacy() override {
        std::unique_lock<std::mutex> lock(s_->mutex);
        ++s_->raises;
        s_->HoldIfAsked(lock, "raise");
    }
    void Pump(std::chrono::milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->pumps;
        s_->changed.notify_all();
    }

  private:
    std::shared_ptr<FakeWs> s_;
};

// A clock whose timed waits last until the test opens its gate: a request
// waits for the guard's answer as long as the guard takes, and times out
// only when the test says the five seconds have passed.
std::shared_ptr<FakeInputClock> GatedClock() {
    auto clock = std::make_shared<FakeInputClock>();
    clock->CloseGate();
    return clock;
}

// Waits until the clock has recorded this many timed waits.
void WaitForWaits(FakeInputClock& clock, size_t count) {
    for (int i = 0; i < 10000 && clock.Waits().size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct GuardRig {
    std::shared_ptr<FakeWs> ws = std::make_shared<FakeWs>();
    std::shared_ptr<FakeInputClock> clock = GatedClock();
    int factoryCalls = 0;
    std::unique_ptr<SessionGuard> guard = std::make_unique<SessionGuard>(
        [this]() -> std::unique_ptr<platform::GuardWindowSystem> {
            ++factoryCalls;
            return std::make_unique<RecordingWs>(ws);
        },
        clock);

    InputBlockResult Set(bool block, bool privacy, const char* language = "en") {
        return guard->SetInputBlockState(block, privacy, language);
    }
    // Moves the clock on and lets the guard's tick run.
    void After(int64_t ms) {
        clock->Advance(ms);
        ws->Settle();
    }
    bool Blocked() {
        std::lock_guard<std::mutex> lock(ws->mutex);
        return ws->blocked;
    }
    bool Shown() {
        std::lock_guard<std::mutex> lock(ws->mutex);
        return ws->shown;
    }
};

TEST(SessionGuard, NothingWantedNeverStartsTheGuard) {
    GuardRig rig;
    EXPECT_EQ(rig.Set(false, false), (InputBlockResult{false, false}));
    EXPECT_EQ(rig.factoryCalls, 0);
}

TEST(SessionGuard, TheLeaseEndsEverythingBetweenFiveAndSixSeconds) {
    GuardRig rig;
    EXPECT_EQ(rig.Set(true, true), (InputBlockResult{true, true}));
    rig.After(1000);
    rig.After(1000);
    rig.After(1000);
    rig.After(1000);
    rig.After(1000);  // 5000 ms since the request: the lease still holds
    EXPECT_TRUE(rig.Blocked());
    EXPECT_TRUE(rig.Shown());
    EXPECT_EQ(rig.guard->InputBlockState(), (InputBlockResult{true, true}));
    rig.After(1000);  // 6000 ms: over
    EXPECT_FALSE(rig.Blocked());
    EXPECT_FALSE(rig.Shown());
    EXPECT_EQ(rig.guard->InputBlockState(), (InputBlockResult{false, false}));
    // The tick has stopped: nothing is refreshed any more.
    const int raises = rig.ws->raises;
    rig.After(3000);
    EXPECT_EQ(rig.ws->raises, raises);
}

TEST(SessionGuard, EveryRequestRenewsTheLease) {
    GuardRig rig;
    rig.Set(true, false);
    for (int i = 0; i < 8; ++i) {
        rig.After(1000);
        EXPECT_EQ(rig.Set(true, false), (InputBlockResult{true, false}));  // unchanged: renews only
    }
    EXPECT_TRUE(rig.Blocked());
    EXPECT_EQ(rig.ws->blockCalls, 1);
    rig.After(4000);
    EXPECT_TRUE(rig.Blocked());
    rig.After(2000);
    EXPECT_FALSE(rig.Blocked());
}

TEST(SessionGuard, EachHalfIsAppliedOnItsOwn) {
    GuardRig rig;
    rig.Set(true, false);
    EXPECT_EQ(rig.ws->blockCalls, 1);
    // Privacy added: the screen comes on, the block is not touched.
    EXPECT_EQ(rig.Set(true, true), (InputBlockResult{true, true}));
    EXPECT_EQ(rig.ws->blockCalls, 1);
    EXPECT_EQ(rig.ws->shows, 1);
    // {false, true}: the block goes, the screen stays and loses its note.
    EXPECT_EQ(rig.Set(false, true), (InputBlockResult{false, true}));
    EXPECT_FALSE(rig.Blocked());
    EXPECT_TRUE(rig.Shown());
    EXPECT_EQ(rig.ws->shows, 1);
    EXPECT_FALSE(rig.ws->lastNote);
    // Blocking again adds the note to the shown screen without rebuilding it.
    EXPECT_EQ(rig.Set(true, true), (InputBlockResult{true, true}));
    EXPECT_EQ(rig.ws->shows, 1);
    EXPECT_TRUE(rig.ws->lastNote);
    // {false, false} ends both at once.
    EXPECT_EQ(rig.Set(false, false), (InputBlockResult{false, false}));
    EXPECT_FALSE(rig.Blocked());
    EXPECT_FALSE(rig.Shown());
}

TEST(SessionGuard, PrivacyTextsComeInTheRequestedLanguage) {
    GuardRig rig;
    rig.Set(false, true, "it");
    EXPECT_EQ(rig.ws->texts.title, LocalizedText("it", kTextPrivacyTitle));
    EXPECT_EQ(rig.ws->texts.blockedNote, LocalizedText("it", kTextPrivacyInputBlocked));
    rig.Set(true, true, "en");  // repainted with the new texts
    EXPECT_EQ(rig.ws->texts.title, "Remote support in progress");
}

TEST(SessionGuard, AMonitorChangeRebuildsTheScreenOnTheNextTick) {
    GuardRig rig;
    rig.Set(false, true);
    rig.After(1000);
    EXPECT_EQ(rig.ws->shows, 1);
    EXPECT_GE(rig.ws->raises, 1);  // same layout: only kept on top
    {
        std::lock_guard<std::mutex> lock(rig.ws->mutex);
        rig.ws->monitors.pop_back();
    }
    rig.After(1000);
    EXPECT_EQ(rig.ws->shows, 2);
    EXPECT_TRUE(rig.Shown());
}

TEST(SessionGuard, RefusalsLeaveNothingBehind) {
    {
        GuardRig rig;
        rig.ws->privacySupported = false;
        EXPECT_EQ(rig.Set(true, true), (InputBlockResult{true, false}));
        EXPECT_EQ(rig.ws->shows, 0);
        EXPECT_FALSE(rig.Shown());
    }
    {
        GuardRig rig;
        rig.ws->monitors.clear();
        EXPECT_EQ(rig.Set(false, true), (InputBlockResult{false, false}));
        EXPECT_FALSE(rig.Shown());
    }
    {
        GuardRig rig;
        rig.ws->blockFails = true;
        EXPECT_EQ(rig.Set(true, false), (InputBlockResult{false, false}));
        EXPECT_FALSE(rig.Blocked());
    }
}

TEST(SessionGuard, NoWindowSystemMeansNothingApplied) {
    int calls = 0;
    SessionGuard guard(
        [&]() -> std::unique_ptr<platform::GuardWindowSystem> {
            ++calls;
            return nullptr;
        },
        GatedClock());
    EXPECT_EQ(guard.SetInputBlockState(true, true, ""), (InputBlockResult{false, false}));
    EXPECT_EQ(guard.SetInputBlockState(true, false, ""), (InputBlockResult{false, false}));
    EXPECT_EQ(calls, 1);  // the guard is made once per process
    EXPECT_FALSE(guard.PrivacyScreenSupported());
}

// A guard thread that does not answer within five seconds leaves the state
// as it was and the request reports the state in force: whether the guard
// had taken the request (busy applying it) or not (busy with its tick, so
// the request is never applied).
TEST(SessionGuard, AGuardThatDoesNotAnswerInFiveSecondsReportsTheStateInForce) {
    for (const std::string busyIn : {"block", "raise"}) {
        SCOPED_TRACE(busyIn);
        GuardRig rig;
        EXPECT_EQ(rig.Set(false, true), (InputBlockResult{false, true}));
        const size_t waitsBefore = rig.clock->Waits().size();
        {
            std::lock_guard<std::mutex> lock(rig.ws->mutex);
            rig.ws->holdIn = busyIn;
        }
        if (busyIn == "raise") {
            rig.clock->Advance(kGuardTickMs);  // the tick runs and hangs
            rig.ws->WaitUntilHolding();
        }
        auto answer = std::async(std::launch::async, [&] { return rig.Set(true, true); });
        if (busyIn == "block") {
            rig.ws->WaitUntilHolding();
        }
        WaitForWaits(*rig.clock, waitsBefore + 1);
        const std::vector<int64_t> waits = rig.clock->Waits();  // the wait runs on the clock
        EXPECT_EQ(waits.size(), waitsBefore + 1);
        EXPECT_EQ(waits.empty() ? 0 : waits.back(), kGuardAnswerMs);
        rig.clock->OpenGate();  // the five seconds pass
        EXPECT_EQ(answer.get(), (InputBlockResult{false, true}));
        rig.clock->CloseGate();
        rig.ws->Release();
        rig.ws->Settle();
        // A request that was never taken is never applied.
        if (busyIn == "raise") {
            EXPECT_FALSE(rig.Blocked());
            EXPECT_EQ(rig.guard->InputBlockState(), (InputBlockResult{false, true}));
        }
        // The guard answers the next request as before.
        EXPECT_EQ(rig.Set(false, false), (InputBlockResult{false, false}));
    }
}

// A guard thread that is not up within five seconds applies nothing.
TEST(SessionGuard, AGuardThreadThatDoesNotStartInFiveSecondsAppliesNothing) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    auto clock = GatedClock();
    SessionGuard guard(
        [&]() -> std::unique_ptr<platform::GuardWindowSystem> {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
            return nullptr;
        },
        clock);
    auto answer =
        std::async(std::launch::async, [&] { return guard.SetInputBlockState(true, true, ""); });
    WaitForWaits(*clock, 1);
    const std::vector<int64_t> waits = clock->Waits();
    EXPECT_EQ(waits, (std::vector<int64_t>{kGuardAnswerMs}));
    clock->OpenGate();
    EXPECT_EQ(answer.get(), (InputBlockResult{false, false}));
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    released.notify_all();
}

TEST(SessionGuard, DestroyingTheGuardLiftsEverything) {
    GuardRig rig;
    rig.Set(true, true);
    rig.guard.reset();
    EXPECT_FALSE(rig.Blocked());
    EXPECT_FALSE(rig.Shown());
}

}  // namespace
}  // namespace marlune
