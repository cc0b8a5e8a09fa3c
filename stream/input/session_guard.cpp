#include "stream/input/session_guard.h"

#include "core/system/ui_text.h"

namespace marlune {

namespace {

// How long the guard thread waits for window-system events before it looks
// at requests and its tick again; a request is taken at most this late.
constexpr std::chrono::milliseconds kPumpInterval{20};

}  // namespace

SessionGuard::SessionGuard(WindowSystemFactory factory, std::shared_ptr<InputClock> clock,
                           TextSource texts)
    : factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : SystemInputClock()),
      texts_(texts ? std::move(texts) : TextSource(LocalizedText)) {}

SessionGuard::~SessionGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

InputBlockResult SessionGuard::InputBlockState() const {
    return {inputBlocked_.load(), privacyShown_.load()};
}

bool SessionGuard::PrivacyScreenSupported() {
    std::call_once(supportedOnce_, [this] {
        std::unique_ptr<platform::GuardWindowSystem> ws = factory_ ? factory_() : nullptr;
        supported_ = ws && ws->PrivacySupported();
    });
    return supported_;
}

InputBlockResult SessionGuard::SetInputBlockState(bool block, bool privacy,
                                                  std::string_view language) {
    leaseTick_ = clock_->NowMs();  // renewed even when nothing changes
    std::lock_guard<std::mutex> serial(requestMutex_);
    const InputBlockResult current = InputBlockState();
    if (current == InputBlockResult{block, privacy}) {
        return current;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!block && !privacy && !threadStarted_) {
            return {};
        }
    }
    if (!EnsureGuardThread()) {
        return {};
    }
    auto request = std::make_shared<Request>();
    request->block = block;
    request->privacy = privacy;
    if (privacy) {
        request->texts = platform::PrivacyTexts{texts_(language, kTextPrivacyTitle),
                                                texts_(language, kTextPrivacyMessage),
                                                texts_(language, kTextPrivacyInputBlocked)};
    }
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = request;
    changed_.notify_all();
    clock_->WaitFor(changed_, lock, std::chrono::milliseconds(kGuardAnswerMs),
                    [&] { return request->done; });
    if (!request->done) {
        if (!request->taken) {
            pending_.reset();  // never handled: the state stays as it was
        }
        return InputBlockState();
    }
    return request->result;
}

bool SessionGuard::EnsureGuardThread() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threadStarted_) {
        threadStarted_ = true;
        thread_ = std::thread([this] { GuardThread(); });
        clock_->WaitFor(changed_, lock, std::chrono::milliseconds(kGuardAnswerMs),
                        [&] { return threadReady_; });
    }
    return threadReady_ && windowSystemOk_;
}

void SessionGuard::GuardThread() {
    std::unique_ptr<platform::GuardWindowSystem> ws = factory_ ? factory_() : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadReady_ = true;
        windowSystemOk_ = ws != nullptr;
        changed_.notify_all();
        if (!ws) {
            return;
        }
    }
    ws_ = std::move(ws);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        TakeRequest(lock);
        lock.unlock();
        const int64_t now = clock_->NowMs();
        if (tickArmed_ && now >= tickDue_) {
            tickDue_ = now + kGuardTickMs;
            OnTick(now);
        }
        ws_->Pump(kPumpInterval);
        lock.lock();
    }
    lock.unlock();
    Apply(false, false);
    ws_.reset();
}

void SessionGuard::TakeRequest(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Request> request = std::move(pending_);
    if (!request) {
        return;
    }
    request->taken = true;
    lock.unlock();
    if (request->texts) {
        shownTexts_ = *request->texts;  // installed here, never while painting
    }
    const InputBlockResult result = Apply(request->block, request->privacy);
    lock.lock();
    request->result = result;
    request->done = true;
    changed_.notify_all();
}

InputBlockResult SessionGuard::Apply(bool block, bool privacy) {
    const bool wasBlocked = inputBlocked_;
    SetInputBlock(block);
    if (privacy) {
        if (privacyShown_) {
            ws_->RepaintPrivacy(shownTexts_, inputBlocked_);
        } else {
            ShowPrivacyScreens();
        }
    } else if (privacyShown_) {
        HidePrivacyScreens();
    }
    if (wasBlocked != inputBlocked_ && privacyShown_) {
        ws_->RepaintPrivacy(shownTexts_, inputBlocked_);  // the blocked note comes or goes
    }
    tickArmed_ = inputBlocked_ || privacyShown_;
    tickDue_ = clock_->NowMs() + kGuardTickMs;
    return InputBlockState();
}

bool SessionGuard::SetInputBlock(bool enable) {
    if (enable) {
        if (inputBlocked_) {
            return true;
        }
        if (ws_->BlockLocalInput(true)) {
            inputBlocked_ = true;
            return true;
        }
    } else if (inputBlocked_) {
        ws_->BlockLocalInput(false);
    }
    inputBlocked_ = false;
    return false;
}

bool SessionGuard::ShowPrivacyScreens() {
    HidePrivacyScreens();
    if (!ws_->PrivacySupported()) {
        return false;
    }
    std::vector<platform::MonitorRect> monitors = ws_->Monitors();
    if (monitors.empty() || !ws_->ShowPrivacy(monitors, shownTexts_, inputBlocked_)) {
        HidePrivacyScreens();
        return false;
    }
    layout_ = std::move(monitors);
    privacyShown_ = true;
    return true;
}

void SessionGuard::HidePrivacyScreens() {
    if (privacyShown_) {
        ws_->HidePrivacy();
    }
    layout_.clear();
    privacyShown_ = false;
}

void SessionGuard::RefreshPrivacyScreens() {
    if (!privacyShown_) {
        return;
    }
    if (ws_->Monitors() == layout_) {
        ws_->RaisePrivacy();
    } else {
        ShowPrivacyScreens();  // a monitor came or went: rebuild
    }
}

void SessionGuard::OnTick(int64_t now) {
    if (now - leaseTick_ <= kGuardLeaseMs) {
        RefreshPrivacyScreens();
        return;
    }
    SetInputBlock(false);
    HidePrivacyScreens();
    tickArmed_ = false;
}

namespace {

SessionGuard& HostGuard() {
    static SessionGuard guard(platform::OpenGuardWindowSystem, SystemInputClock());
    return guard;
}

}  // namespace

InputBlockResult SetInputBlockState(bool block, bool privacy, std::string_view language) {
    return HostGuard().SetInputBlockState(block, privacy, language);
}

InputBlockResult InputBlockState() {
    return HostGuard().InputBlockState();
}

bool PrivacyScreenSupported() {
    return HostGuard().PrivacyScreenSupported();
}

}  // namespace marlune
