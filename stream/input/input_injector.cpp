#include "stream/input/input_injector.h"

#include <algorithm>
#include <cmath>

#include "core/sessions/input_desktop.h"
#include "stream/input/dom_code.h"

namespace marlune {

namespace {

using platform::InputAction;
using platform::InputKind;
using platform::LockKey;

// Desktop attachment costs several system calls; a thread repeats it at
// most this often unless an injection failed.
constexpr int64_t kAttachIntervalMs = 500;
// A lock toggle younger than this may not have reached the PC's key state
// yet, so the injector trusts its own record of it.
constexpr int64_t kLockCacheMs = 500;
// Wheel amounts beyond this (in wheel units) are cut to it.
constexpr double kWheelLimit = 2000;
// Mouse buttons the injector knows: left, middle, right.
constexpr uint64_t kButtonCount = 3;

double Clamp01(double f) {
    return std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
}

int32_t ClampWheel(double v) {
    return static_cast<int32_t>(std::clamp(v, -kWheelLimit, kWheelLimit));
}

int LockIndex(LockKey lock) {
    return static_cast<int>(lock);
}

}  // namespace

InputInjector::InputInjector(DisplayRect rect, std::chrono::milliseconds perCharDelay,
                             std::chrono::milliseconds newlineDelay,
                             std::unique_ptr<platform::InputBackend> backend,
                             std::shared_ptr<InputClock> clock)
    : backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : SystemInputClock()),
      perCharDelay_(perCharDelay),
      newlineDelay_(newlineDelay),
      rect_(rect) {}

InputInjector::~InputInjector() {
    StopTyping();
    ReleaseAll();
}

void InputInjector::SetDisplayRect(DisplayRect rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    rect_ = rect;
}

void InputInjector::SetTypingStateCallback(TypingStateCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    onTypingState_ = std::move(callback);
}

void InputInjector::OnBinaryMessage(const uint8_t* data, size_t length) {
    std::optional<InputMessage> m = ParseBinaryInput(data, length);
    std::lock_guard<std::mutex> lock(mutex_);
    AttachInputDesktopThrottled(false);
    if (m) {
        Handle(*m);
    }
}

void InputInjector::OnJsonMessage(std::string_view text) {
    std::optional<InputMessage> m = ParseJsonInput(text);
    std::lock_guard<std::mutex> lock(mutex_);
    AttachInputDesktopThrottled(false);
    if (m) {
        Handle(*m);
    }
}

void InputInjector::Handle(const InputMessage& m) {
    switch (m.type) {
        case InputMessageType::PointerMove:
            HandlePointerMove(m);
            break;
        case InputMessageType::PointerButton:
            HandleButton(m);
            break;
        case InputMessageType::Wheel:
            HandleWheel(m);
            break;
        case InputMessageType::Key:
            KeyEvent(m.code, m.down);
            break;
        case InputMessageType::Locks:
            HandleLocks(m);
            break;
        case InputMessageType::UnicodeText:
            TypeUnicodeNow(m.text);
            break;
        case InputMessageType::TypeText:
            TypeText(m.text);
            break;
        case InputMessageType::CancelTyping:
            CancelTyping();
            break;
    }
}

void InputInjector::HandlePointerMove(const InputMessage& m) {
    if (m.seq != 0 && !StoreSeqIfNewer(m.seq)) {
        return;  // an older move overtaken on the unordered channel
    }
    MoveTo(m.x, m.y);
}

void InputInjector::HandleButton(const InputMessage& m) {
    if (m.seq != 0) {
        StoreSeqIfNewer(m.seq);  // a button is never dropped for its seq
    }
    MoveTo(m.x, m.y);
    if (m.moveOnly || m.button >= kButtonCount) {
        return;
    }
    const auto button = static_cast<uint8_t>(m.button);
    if (m.down) {
        CancelTyping();
        PressButton(button);
    } else {
        ReleaseButton(button);
    }
}

void InputInjector::HandleWheel(const InputMessage& m) {
    if (m.hasPosition) {
        MoveTo(m.x, m.y);
    }
    Scroll(m.dx, m.dy);
}

void InputInjector::HandleLocks(const InputMessage& m) {
    if (m.num) {
        SetLockState(LockKey::Num, "NumLock", *m.num);
    }
    if (m.caps) {
        SetLockState(LockKey::Caps, "CapsLock", *m.caps);
    }
    if (m.scroll) {
        SetLockState(LockKey::Scroll, "ScrollLock", *m.scroll);
    }
}

void InputInjector::AttachInputDesktopThrottled(bool force) {
    // Desktop attachment belongs to the calling thread, so the throttle does too.
    thread_local int64_t lastAttachMs = 0;
    thread_local bool attached = false;
    const int64_t now = clock_->NowMs();
    if (!force && attached && now - lastAttachMs < kAttachIntervalMs) {
        return;
    }
    attached = true;
    lastAttachMs = now;
    SwitchThreadToInputDesktop();
}

void InputInjector::Inject(std::span<const InputAction> actions) {
    if (!backend_ || actions.empty()) {
        return;
    }
    if (backend_->Send(actions) != 0) {
        return;
    }
    AttachInputDesktopThrottled(true);
    backend_->Reattach();
    backend_->Send(actions);
}

void InputInjector::MoveTo(double fx, double fy) {
    if (!backend_) {
        return;
    }
    const double px =
        rect_.left + Clamp01(fx) * (static_cast<double>(rect_.right) - rect_.left - 1);
    const double py = rect_.top + Clamp01(fy) * (static_cast<double>(rect_.bottom) - rect_.top - 1);
    // The pointer cannot leave the desktop: clamp to the virtual screen.
    const platform::VirtualScreen vs = backend_->Screen();
    const double maxX = static_cast<double>(vs.left) + std::max(1, vs.width) - 1;
    const double maxY = static_cast<double>(vs.top) + std::max(1, vs.height) - 1;
    const InputAction a = platform::MoveAction(
        static_cast<int32_t>(std::floor(std::clamp(px, static_cast<double>(vs.left), maxX))),
        static_cast<int32_t>(std::floor(std::clamp(py, static_cast<double>(vs.top), maxY))));
    Inject({&a, 1});
}

void InputInjector::Scroll(double dx, double dy) {
    const int32_t vertical = ClampWheel(-dy);
    const int32_t horizontal = ClampWheel(dx);
    if (vertical != 0) {
        const InputAction a = platform::WheelAction(InputKind::Wheel, vertical);
        Inject({&a, 1});
    }
    if (horizontal != 0) {
        const InputAction a = platform::WheelAction(InputKind::HorizontalWheel, horizontal);
        Inject({&a, 1});
    }
}

bool InputInjector::StoreSeqIfNewer(uint32_t seq) {
    const auto s = static_cast<int32_t>(seq);
    // Newer by serial-number arithmetic, so the wrap past 0xFFFFFFFF to 1
    // still counts as newer.
    const bool newer = !hasSeq_ || static_cast<int32_t>(static_cast<uint32_t>(s) -
                                                        static_cast<uint32_t>(lastSeq_)) > 0;
    if (newer) {
        lastSeq_ = s;
        hasSeq_ = true;
    }
    return newer;
}

void InputInjector::PressButton(uint8_t button) {
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    if (buttons_ & bit) {
        return;
    }
    buttons_ |= bit;
    const InputAction a = platform::ButtonAction(button, true);
    Inject({&a, 1});
}

void InputInjector::ReleaseButton(uint8_t button) {
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    if (!(buttons_ & bit)) {
        return;
    }
    buttons_ &= static_cast<uint8_t>(~bit);
    const InputAction a = platform::ButtonAction(button, false);
    Inject({&a, 1});
}

void InputInjector::KeyByScanCode(uint8_t key, bool up) {
    const InputAction a = platform::KeyAction(key, !up);
    Inject({&a, 1});
}

void InputInjector::KeyEvent(std::string_view code, bool down) {
    const uint8_t key = DomCodeToScanCode(code);
    if (key == 0) {
        return;
    }
    if (down) {
        CancelTyping();
        for (LockCacheEntry& e : lockCache_) {
            if (e.key == key) {
                e = {};  // toggled by hand: the cached wish no longer holds
            }
        }
        KeyByScanCode(key, false);  // also when held: auto-repeat
        pressedKeys_.set(key);
        return;
    }
    if (pressedKeys_.test(key)) {
        pressedKeys_.reset(key);
        KeyByScanCode(key, true);
    }
}

void InputInjector::SetLockState(LockKey lock, std::string_view code, bool wanted) {
    const uint8_t key = DomCodeToScanCode(code);
    if (key == 0 || pressedKeys_.test(key)) {
        return;
    }
    LockCacheEntry& entry = lockCache_[LockIndex(lock)];
    const int64_t now = clock_->NowMs();
    bool current;
    if (entry.key == key && now - entry.setAtMs < kLockCacheMs) {
        current = entry.wanted;
    } else {
        std::optional<bool> state = backend_ ? backend_->LockState(lock) : std::nullopt;
        if (!state) {
            return;
        }
        current = *state;
    }
    if (current == wanted) {
        return;
    }
    const InputAction toggle[2] = {platform::KeyAction(key, true), platform::KeyAction(key, false)};
    Inject(toggle);
    entry = {key, wanted, now};
}

void InputInjector::ReleaseAllKeys() {
    for (int key = 0; key < 256; ++key) {
        if (pressedKeys_.test(key)) {
            pressedKeys_.reset(key);
            KeyByScanCode(static_cast<uint8_t>(key), true);
        }
    }
}

void InputInjector::ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    CancelTyping();
    ReleaseAllKeys();
    for (uint8_t button = 0; button < kButtonCount; ++button) {
        ReleaseButton(button);
    }
    buttons_ = 0;
}

}  // namespace marlune
