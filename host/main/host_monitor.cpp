#include "host/main/host_monitor.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/api/remote_control.h"
#include "core/prefs/device_identity.h"
#include "core/prefs/preferences.h"
#include "stream/session/rtc_session.h"

namespace marlune {

HostMonitor::HostMonitor(HostState& state, UpdateManager* updates, bool seat, MonitorHooks hooks)
    : state_(state), updates_(updates), seat_(seat), hooks_(std::move(hooks)) {
    nextUpdateTick_ = kFirstUpdateTick + hooks_.randomUpTo(kFirstUpdateSpread);
}

bool HostMonitor::SessionsPresent() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return !state_.sessions.empty();
}

// Keeps the last session error current, takes expired sessions out and
// restores display modes when due; the sessions taken out end after the
// shared mutex is let go. True when sessions remain.
bool HostMonitor::SweepSessions() {
    std::vector<std::shared_ptr<RtcSession>> ended;
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        for (const SessionEntry& entry : state_.sessions.entries()) {
            if (!entry.session) {
                continue;
            }
            const SessionStatus status = entry.session->GetStatus();
            state_.lastSessionError.Note(status.lastError, status.connectedAtTick, hooks_.nowMs());
        }
        ended = state_.sessions.RemoveIf(
            [](const SessionEntry& e) { return e.session && e.session->IsExpired(); });
        empty = state_.sessions.empty();
        RestoreDisplaysWhenDue(empty);
    }
    ended.clear();
    return !empty;
}

void HostMonitor::RestoreDisplaysWhenDue(bool empty) {
    HostState::DisplayRestore& restore = state_.displayRestore;
    if (!empty) {
        restore.since.reset();
        return;
    }
    if (!restore.pending) {
        return;
    }
    const uint64_t now = hooks_.nowMs();
    if (!restore.since) {
        restore.since = now;
        return;
    }
    if (now - *restore.since >= kDisplayRestoreDelayMs) {
        restore.pending = !hooks_.restoreDisplays();
        restore.since = now;
    }
}

void HostMonitor::UpdateAwakeState(bool present) {
    if (present == awake_) {
        return;
    }
    awake_ = present;
    if (updates_) {
        updates_->SetSessionsActive(present);
    }
    if (present) {
        hooks_.resyncClipboard();
        if (!seat_ && updates_) {
            updates_->CheckForUpdatesIfDue(UiLanguageCode(), SkippedUpdateVersion());
        }
    }
    hooks_.keepAwake(present);
}

void HostMonitor::MarkHealthyOnce(uint64_t n) {
    if (seat_ || healthMarked_ || !updates_ || n < kFirstHealthMarkTick || n % kSweepTicks != 0) {
        return;
    }
    if (hooks_.healthMarkAllowed()) {
        updates_->WriteHealthyMarker();
        healthMarked_ = true;
    }
}

void HostMonitor::ScheduleUpdateCheck(uint64_t n) {
    if (seat_ || n != nextUpdateTick_) {
        return;
    }
    nextUpdateTick_ = n + kUpdateIntervalTicks + hooks_.randomUpTo(kUpdateSpreadTicks);
    if (updates_) {
        updates_->StartUpdateCheck(UiLanguageCode(), SkippedUpdateVersion());
    }
}

void HostMonitor::PollClipboard(uint64_t n) {
    if (ClipboardDisabledByAnySession(state_)) {
        hooks_.resyncClipboard();
        return;
    }
    if (n % 2 != 0) {
        return;
    }
    if (std::optional<std::string> event = hooks_.pollClipboard()) {
        hooks_.broadcast(*event);
    }
}

void HostMonitor::Tick(uint64_t n) {
    const bool present = n % kSweepTicks == 0 ? SweepSessions() : SessionsPresent();
    UpdateAwakeState(present);
    if (n % kDirectRetryTicks == 0 && hooks_.directRetryPending()) {
        hooks_.retryDirect();
    }
    if (n == kHevcReprobeTick && !hooks_.hevcAvailable()) {
        hooks_.reprobeHevc();
    }
    MarkHealthyOnce(n);
    ScheduleUpdateCheck(n);
    if (hooks_.releaseClosedSessions) {
        hooks_.releaseClosedSessions();
    }
    hooks_.applySessionControls();
    if (present) {
        PollClipboard(n);
    }
    if (n % kSeatRefreshTicks == 0) {
        hooks_.refreshApiReader();
    }
    if (seat_ && n % kSeatRefreshTicks == 0) {
        hooks_.refreshSeat();
    }
    if (n % kLoginPurgeTicks == 0) {
        hooks_.purgeFailedLogins();
    }
}

void HostMonitor::Run(const std::atomic<bool>& hostStop, const std::atomic<bool>& threadStop) {
    uint64_t n = 0;
    while (!hostStop && !threadStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        if (hostStop || threadStop) {
            break;
        }
        Tick(++n);
    }
    if (awake_) {
        hooks_.keepAwake(false);
        awake_ = false;
    }
}

}  // namespace marlune
