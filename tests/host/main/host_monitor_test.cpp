// The monitor's ticks against fakes: a host state whose table holds entries
// without live sessions, and hooks that record what the monitor asks for.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/api/host_state.h"
#include "host/main/host_monitor.h"
#include "tests/testing/fake_update_environment.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

// Each test drives the ticks by hand through Run, and the hooks note the current tick in the
// vectors below. Expectations can therefore name exact ticks, with no real time passing except
// where an update check runs on its own thread.
class MonitorTest : public ::testing::Test {
  protected:
    // The hooks capture the fixture, not copies of its values, so a test can change restoreWorks,
    // hevc or randomPick after the monitor is built and the next call sees it.
    MonitorHooks Hooks() {
        MonitorHooks h;
        h.restoreDisplays = [this] {
            restores.push_back(tick);
            return restoreWorks;
        };
        h.keepAwake = [this](bool awake) { awakeCalls.emplace_back(tick, awake); };
        h.resyncClipboard = [this] { resyncs.push_back(tick); };
        h.pollClipboard = [this]() -> std::optional<std::string> {
            polls.push_back(tick);
            return clipboardEvent;
        };
        h.broadcast = [this](const std::string& text) { sent.push_back(text); };
        h.applySessionControls = [this] { ++controlApplies; };
        h.directRetryPending = [this] { return directPending; };
        h.retryDirect = [this] { directRetries.push_back(tick); };
        h.hevcAvailable = [this] { return hevc; };
        h.reprobeHevc = [this] { hevcProbes.push_back(tick); };
        h.healthMarkAllowed = [this] { return tick >= healthAllowedFrom; };
        h.refreshSeat = [this] { seatRefreshes.push_back(tick); };
        h.refreshApiReader = [] {};
        h.purgeFailedLogins = [this] { purges.push_back(tick); };
        // The clock is derived from the tick, so time moves only when Run does.
        h.nowMs = [this] { return 1000000 + tick * HostMonitor::kTickMs; };
        h.randomUpTo = [this](uint64_t bound) {
            randomBounds.push_back(bound);
            return randomPick(bound);
        };
        return h;
    }

    // Runs both ends of the range inclusively. The loop counter is the fixture's own tick, because
    // the hooks read it during Tick.
    void Run(HostMonitor& monitor, uint64_t from, uint64_t to) {
        for (tick = from; tick <= to; ++tick) {
            monitor.Tick(tick);
        }
        // The loop leaves tick one past the end; this puts it back on the last tick that ran.
        tick = to;
    }

    // Takes the state's mutex itself, so the caller must not hold it. A failed ASSERT leaves only
    // this helper, not the test.
    void AddViewer(const std::string& id, bool clipboardOff = false) {
        std::lock_guard<std::mutex> lock(state.mutex);
        SessionEntry entry;
        entry.sessionId = id;
        entry.clipboardDisabled = clipboardOff;
        ASSERT_TRUE(state.sessions.Append(std::move(entry)));
    }
    void RemoveViewer(const std::string& id) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.sessions.Remove(id);
    }

    // Runs before the members are destroyed, so the manager is shut down while the fake world and
    // its directory still exist.
    void TearDown() override { updates->ShutdownUpdateManager(); }
    // Checks run on threads of their own: waits until as many have run.
    int ChecksAfter(int expected) {
        world.WaitFor([&] { return world.checks.load() >= expected; });
        // Returns the real count, not just whether the wait succeeded, so a surplus check fails an
        // EXPECT_EQ too.
        return world.checks.load();
    }
    // True as soon as the marker file can be opened; its contents don't matter.
    bool Healthy() const { return std::ifstream(updateDir / "healthy-1.0.0").good(); }

    HostState state;
    // The order of these three matters: the world is built from the directory's path and the
    // manager from the world, and they are destroyed in reverse.
    testing_support::TempDir updateDir;
    testing_support::FakeUpdateWorld world{updateDir.path()};
    std::shared_ptr<UpdateManager> updates = CreateUpdateManager(world.Environment());
    uint64_t tick = 0;
    bool restoreWorks = true;
    std::optional<std::string> clipboardEvent;
    bool directPending = false;
    bool hevc = false;
    uint64_t healthAllowedFrom = 0;
    // Picking 0 puts the first scheduled update check at its earliest, tick 300.
    std::function<uint64_t(uint64_t)> randomPick = [](uint64_t) { return 0; };
    std::vector<uint64_t> restores, resyncs, polls, directRetries, hevcProbes, seatRefreshes,
        purges, randomBounds;
    std::vector<std::pair<uint64_t, bool>> awakeCalls;
    std::vector<std::string> sent;
    int controlApplies = 0;
};

TEST_F(MonitorTest, AwakeWhileViewersAreThereAndResyncOnTheFirst) {
    HostMonitor monitor(state, updates.get(), false, Hooks());
    Run(monitor, 1, 3);
    EXPECT_TRUE(awakeCalls.empty());
    AddViewer("A");
    Run(monitor, 4, 4);
    ASSERT_EQ(awakeCalls.size(), 1u);
    EXPECT_EQ(awakeCalls[0], std::make_pair(uint64_t{4}, true));
    EXPECT_EQ(resyncs, std::vector<uint64_t>{4});
    // This check comes from the first viewer's arrival; the scheduled one is not due before tick
    // 300.
    EXPECT_EQ(ChecksAfter(1), 1);
    EXPECT_TRUE(updates->sessionsActive());
    AddViewer("B");  // a second viewer changes nothing
    Run(monitor, 5, 8);
    EXPECT_EQ(awakeCalls.size(), 1u);
    EXPECT_EQ(ChecksAfter(1), 1);
    RemoveViewer("A");
    RemoveViewer("B");
    Run(monitor, 9, 9);
    ASSERT_EQ(awakeCalls.size(), 2u);
    EXPECT_EQ(awakeCalls[1], std::make_pair(uint64_t{9}, false));
    EXPECT_FALSE(updates->sessionsActive());
    EXPECT_TRUE(monitor.awake() == false);
}

TEST_F(MonitorTest, DisplayModesComeBackThreeSecondsAfterTheLastViewer) {
    state.displayRestore.pending = true;
    AddViewer("A");
    HostMonitor monitor(state, updates.get(), false, Hooks());
    Run(monitor, 1, 40);
    EXPECT_TRUE(restores.empty());  // never while someone is connected
    RemoveViewer("A");
    Run(monitor, 41, 100);
    // The sweep at tick 45 sees the empty table; 15 ticks (3 s) later the
    // modes go back, once.
    EXPECT_EQ(restores, std::vector<uint64_t>{60});
    EXPECT_FALSE(state.displayRestore.pending);

    // A failed restore stays due and is tried again 3 s later.
    state.displayRestore.pending = true;
    restoreWorks = false;
    Run(monitor, 101, 140);
    // The table has been empty since tick 45, so the first try comes at the next sweep, 105,
    // without a new wait. Each failure then costs 15 ticks; the next try would be at 150, past
    // this run.
    EXPECT_EQ(restores, (std::vector<uint64_t>{60, 105, 120, 135}));
    EXPECT_TRUE(state.displayRestore.pending);
}

TEST_F(MonitorTest, ClipboardPolledOnEvenTicksAndResyncedWhileSwitchedOff) {
    HostMonitor monitor(state, updates.get(), false, Hooks());
    Run(monitor, 1, 10);
    EXPECT_TRUE(polls.empty());  // nobody connected
    AddViewer("A");
    clipboardEvent = "{\"type\":\"clipboard-text\"}";
    Run(monitor, 11, 16);
    EXPECT_EQ(polls, (std::vector<uint64_t>{12, 14, 16}));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "{\"type\":\"clipboard-text\"}");
    // Drops the resync caused by the first viewer's arrival.
    resyncs.clear();
    AddViewer("B", true);
    Run(monitor, 17, 20);
    EXPECT_EQ(polls.size(), 3u);
    // One viewer with the clipboard off is enough to stop polling for all, and the resync comes on
    // every tick, not just the even ones.
    EXPECT_EQ(resyncs, (std::vector<uint64_t>{17, 18, 19, 20}));
    // Once per tick from 1 to 20, including the first ten with nobody connected.
    EXPECT_EQ(controlApplies, 20);
}

TEST_F(MonitorTest, PeriodicDuties) {
    directPending = true;
    healthAllowedFrom = 33;
    HostMonitor monitor(state, updates.get(), false, Hooks());
    Run(monitor, 1, 250);
    EXPECT_EQ(purges, (std::vector<uint64_t>{100, 200}));
    EXPECT_EQ(directRetries.front(), 10u);
    // Every 10 ticks while a retry is pending: 10, 20, up to 250.
    EXPECT_EQ(directRetries.size(), 25u);
    // Only one probe in 250 ticks, although HEVC stays unavailable throughout.
    EXPECT_EQ(hevcProbes, std::vector<uint64_t>{75});
    // The first multiple of 5 from 25 on at which the relay allows it.
    EXPECT_TRUE(Healthy());
    EXPECT_TRUE(monitor.healthMarked());
    EXPECT_TRUE(seatRefreshes.empty());

    hevc = true;
    HostMonitor probed(state, updates.get(), false, Hooks());
    // Both monitors record into the same fixture, so the first one's probe at 75 has to go.
    hevcProbes.clear();
    Run(probed, 1, 80);
    EXPECT_TRUE(hevcProbes.empty());
}

// At 200 ms a tick, 300 to 1500 ticks are one to five minutes, and 90000 to 126000 are five to
// seven hours. No viewer is added, since an arrival would start a check of its own.
TEST_F(MonitorTest, UpdateChecksAfterOneToFiveMinutesThenEveryFiveToSevenHours) {
    for (uint64_t pick : {uint64_t{0}, uint64_t{1200}, uint64_t{517}}) {
        // Scales the pick to the other bound: 517 of 1200 gives 36000 * 517 / 1200 = 15510. Picks
        // 0 and 1200 thus test both ends of each range.
        randomPick = [pick](uint64_t bound) { return bound == 1200 ? pick : bound * pick / 1200; };
        // Expecting 0 is met at once, so this just reads the count left by earlier rounds, which
        // share the same world.
        const int before = ChecksAfter(0);
        HostMonitor monitor(state, updates.get(), false, Hooks());
        const uint64_t first = monitor.nextUpdateTick();
        EXPECT_GE(first, 300u);
        EXPECT_LE(first, 1500u);
        EXPECT_EQ(first, 300 + pick);
        Run(monitor, 1, first - 1);
        EXPECT_EQ(world.checks.load(), before);
        Run(monitor, first, first);
        EXPECT_EQ(ChecksAfter(before + 1), before + 1);
        // Another check starts only once this one has ended.
        world.WaitFor([&] { return !updates->checking(); });
        EXPECT_GE(monitor.nextUpdateTick(), first + 90000);
        EXPECT_LE(monitor.nextUpdateTick(), first + 126000);
    }
    // From the first round: one draw for the delay to the first check, up to 1200 ticks, and one
    // for the spread on top of the 90000-tick gap, up to 36000.
    EXPECT_EQ(randomBounds[0], 1200u);
    EXPECT_EQ(randomBounds[1], 36000u);
}

TEST_F(MonitorTest, ASeatRefreshesItsStateAndNeverUpdates) {
    healthAllowedFrom = 0;
    HostMonitor monitor(state, updates.get(), true, Hooks());
    const uint64_t first = monitor.nextUpdateTick();
    AddViewer("A");
    // Covers both triggers for a check, the viewer's arrival and the scheduled tick. Neither may
    // fire on a seat, and no health marker may appear although the hook allows it from the start.
    Run(monitor, 1, first + 10);
    EXPECT_EQ(world.checks.load(), 0);
    EXPECT_FALSE(Healthy());
    EXPECT_EQ(seatRefreshes.front(), 25u);
    // The first check would be due at 300, so the run ends at 310, and 310 / 25 gives 12
    // refreshes, the last at 300.
    EXPECT_EQ(seatRefreshes.size(), (first + 10) / 25);
}

TEST_F(MonitorTest, WithoutAnUpdateManagerNothingIsChecked) {
    HostMonitor monitor(state, nullptr, false, Hooks());
    AddViewer("A");
    // Goes one tick past the scheduled check, so both the arrival and the schedule meet the null
    // manager.
    Run(monitor, 1, monitor.nextUpdateTick() + 1);
    EXPECT_FALSE(monitor.healthMarked());
    // Keeping the host awake does not depend on the update manager.
    EXPECT_EQ(awakeCalls.size(), 1u);
}

}  // namespace
}  // namespace marlune
