#pragma once
// Input blocking and the privacy screen for the whole host process. A guard
// thread owns the window system's side of both; it keeps the privacy screen
// on top and matching the monitors, and drops everything by itself when the
// requests stop coming for more than five seconds (the lease), so that a
// host that hangs or loses its viewers never leaves the PC locked.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/input/guard_window_system.h"
#include "stream/input/input_clock.h"

namespace marlune {

struct InputBlockResult {
    bool inputBlocked = false;
    bool privacyShown = false;
    bool operator==(const InputBlockResult&) const = default;
};

// The caller renews the lease at least this often; a lease older than this
// ends blocking and privacy on the guard's next tick.
inline constexpr int64_t kGuardLeaseMs = 5000;
// The guard's tick while anything is active.
inline constexpr int64_t kGuardTickMs = 1000;
// How long a request waits for the guard thread to answer.
inline constexpr int64_t kGuardAnswerMs = 5000;

class SessionGuard {
  public:
    using WindowSystemFactory = std::function<std::unique_ptr<platform::GuardWindowSystem>()>;
    using TextSource = std::function<std::string(std::string_view language, int id)>;

    // The factory runs on the guard thread when the first request needs it.
    SessionGuard(WindowSystemFactory factory, std::shared_ptr<InputClock> clock,
                 TextSource texts = nullptr);
    // Lifts blocking and privacy and joins the guard thread.
    ~SessionGuard();
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    // Applies {block, privacy}; the pair actually applied. Renews the lease.
    InputBlockResult SetInputBlockState(bool block, bool privacy, std::string_view language);
    InputBlockResult InputBlockState() const;
    // Whether the privacy screen can be shown here; asked once.
    bool PrivacyScreenSupported();

  private:
    struct Request {
        bool block = false;
        bool privacy = false;
        std::optional<platform::PrivacyTexts> texts;
        bool taken = false;
        bool done = false;
        InputBlockResult result;
    };

    bool EnsureGuardThread();
    void GuardThread();
    void TakeRequest(std::unique_lock<std::mutex>& lock);
    InputBlockResult Apply(bool block, bool privacy);
    bool SetInputBlock(bool enable);
    bool ShowPrivacyScreens();
    void HidePrivacyScreens();
    void RefreshPrivacyScreens();
    void OnTick(int64_t now);

    const WindowSystemFactory factory_;
    const std::shared_ptr<InputClock> clock_;
    const TextSource texts_;

    std::atomic<bool> inputBlocked_{false};
    std::atomic<bool> privacyShown_{false};
    std::atomic<int64_t> leaseTick_{0};
    std::mutex requestMutex_;  // serialises SetInputBlockState

    std::once_flag supportedOnce_;
    bool supported_ = false;

    // Hand-over between requesters and the guard thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool threadStarted_ = false;
    bool threadReady_ = false;
    bool windowSystemOk_ = false;
    bool stopping_ = false;
    std::shared_ptr<Request> pending_;

    // Guard thread only.
    std::unique_ptr<platform::GuardWindowSystem> ws_;
    platform::PrivacyTexts shownTexts_;
    std::vector<platform::MonitorRect> layout_;
    bool tickArmed_ = false;
    int64_t tickDue_ = 0;
};

// The host's one guard, on the display the process runs on.
InputBlockResult SetInputBlockState(bool block, bool privacy, std::string_view language);
InputBlockResult InputBlockState();
bool PrivacyScreenSupported();

}  // namespace marlune
