#pragma once
// The host's periodic work, one tick every 200 ms: removing ended viewer
// sessions, keeping the PC awake while anyone is connected, restoring
// temporary display modes once nobody has been connected for 3 s, retrying
// a Direct listener that failed, polling the clipboard, confirming a healthy
// update and scheduling update checks. Tick(n) holds the logic; what it
// reaches outside the session table comes through MonitorHooks, so tests
// run ticks against fakes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/api/host_state.h"
#include "update/manager/update_manager.h"

namespace marlune {

struct MonitorHooks {
    // Puts every display's own mode back; true when all of them are.
    std::function<bool()> restoreDisplays;
    // Keeps the system and the display awake (true) or lets them sleep.
    std::function<void(bool awake)> keepAwake;
    // The clipboard takes its current state as seen, or reports a change
    // as one event text; both empty without a clipboard.
    std::function<void()> resyncClipboard;
    std::function<std::optional<std::string>()> pollClipboard;
    // Sends a text to every viewer session.
    std::function<void(const std::string& text)> broadcast;
    // Lets go of what closed sessions left with the clipboard agent (none
    // without one).
    std::function<void()> releaseClosedSessions;
    std::function<void()> applySessionControls;
    std::function<bool()> directRetryPending;
    std::function<void()> retryDirect;
    std::function<bool()> hevcAvailable;
    std::function<void()> reprobeHevc;
    // The relay is disabled in the settings or has given this PC its
    // identity: the running version may call itself healthy.
    std::function<bool()> healthMarkAllowed;
    std::function<void()> refreshSeat;
    // The API block's reader follows the session's user.
    std::function<void()> refreshApiReader;
    std::function<void()> purgeFailedLogins;
    // Monotonic milliseconds, and a uniform number from 0 to the bound.
    std::function<uint64_t()> nowMs;
    std::function<uint64_t(uint64_t bound)> randomUpTo;
};

class HostMonitor {
  public:
    static constexpr int kTickMs = 200;
    // Ticks between two sweeps of the session table (1 s).
    static constexpr uint64_t kSweepTicks = 5;
    // How long the table must have been empty before display modes go back.
    static constexpr uint64_t kDisplayRestoreDelayMs = 3000;
    static constexpr uint64_t kDirectRetryTicks = 10;
    // The one later probe for a hardware HEVC encoder (15 s after start).
    static constexpr uint64_t kHevcReprobeTick = 75;
    static constexpr uint64_t kFirstHealthMarkTick = 25;
    // The first update check 60 to 300 s after start, then every 5 to 7 h.
    static constexpr uint64_t kFirstUpdateTick = 300;
    static constexpr uint64_t kFirstUpdateSpread = 1200;
    static constexpr uint64_t kUpdateIntervalTicks = 90000;
    static constexpr uint64_t kUpdateSpreadTicks = 36000;
    static constexpr uint64_t kSeatRefreshTicks = 25;
    static constexpr uint64_t kLoginPurgeTicks = 100;

    // updates may be null (no update manager).
    HostMonitor(HostState& state, UpdateManager* updates, bool seat, MonitorHooks hooks);

    void Tick(uint64_t n);
    // Ticks every 200 ms until either flag is set, then lets the PC sleep
    // again if it was kept awake.
    void Run(const std::atomic<bool>& hostStop, const std::atomic<bool>& threadStop);

    uint64_t nextUpdateTick() const { return nextUpdateTick_; }
    bool healthMarked() const { return healthMarked_; }
    bool awake() const { return awake_; }

  private:
    bool SweepSessions();
    bool SessionsPresent();
    void RestoreDisplaysWhenDue(bool empty);
    void UpdateAwakeState(bool present);
    void MarkHealthyOnce(uint64_t n);
    void ScheduleUpdateCheck(uint64_t n);
    void PollClipboard(uint64_t n);

    HostState& state_;
    UpdateManager* updates_;
    const bool seat_;
    MonitorHooks hooks_;
    bool awake_ = false;
    bool healthMarked_ = false;
    uint64_t nextUpdateTick_ = 0;
};

}  // namespace marlune
