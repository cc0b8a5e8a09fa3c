// Typing whole texts: the queue, the worker that types it character by
// character through the PC's keyboard layout, and the Unicode fallback.

#include <limits>

#include "core/text/utf16.h"
#include "stream/input/dom_code.h"
#include "stream/input/input_injector.h"

namespace marlune {

namespace {

using platform::InputAction;
using platform::InputKind;

// The pause between reporting "typing" and the first character, which lets
// the viewer's own key releases settle first.
constexpr std::chrono::milliseconds kTypingStartPause{50};
// Texts longer than this many bytes are not typed (the length limit of the
// conversion the viewer's text goes through).
constexpr size_t kMaxTypeTextBytes = std::numeric_limits<int32_t>::max();

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-16 of well-formed UTF-8; false for anything ill-formed.
bool StrictUtf8ToUtf16(std::string_view text, std::u16string* out) {
    out->clear();
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        bool ok = false;
        at += DecodeUtf8Sequence(text, at, cp, ok);
        if (!ok) {
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
    }
    return true;
}

InputAction Key(uint8_t key, bool up) {
    return platform::KeyAction(key, !up);
}

InputAction Unicode(char16_t unit, bool up) {
    return platform::UnicodeAction(unit, !up);
}

}  // namespace

void InputInjector::TypeUnicodeNow(std::string_view text) {
    std::u16string units;
    if (!StrictUtf8ToUtf16(text, &units)) {
        return;
    }
    for (char16_t u : units) {
        const InputAction press[2] = {Unicode(u, false), Unicode(u, true)};
        Inject(press);
    }
}

void InputInjector::TypeText(std::string_view text) {
    if (shuttingDown_ || text.empty() || text.size() > kMaxTypeTextBytes) {
        return;
    }
    std::u16string units;
    if (!StrictUtf8ToUtf16(text, &units)) {
        return;
    }
    if (typePos_ >= typeQueue_.size()) {
        typeQueue_.clear();
        typePos_ = 0;
    }
    const size_t pending = typeQueue_.size() - typePos_;
    const size_t room = kTypeQueueLimit - std::min(pending, kTypeQueueLimit);
    size_t n = std::min(units.size(), room);
    if (n < units.size() && n > 0 && IsHighSurrogate(units[n - 1])) {
        --n;  // never queue half of a surrogate pair
    }
    if (n == 0) {
        return;
    }
    if (!typingActive_) {
        ReleaseAllKeys();  // no modifier of the viewer's may stay down under the text
        typingActive_ = true;
        newText_ = true;
    }
    typeQueue_.append(units, 0, n);
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { TypeTextWorker(); });
    }
    wake_.notify_all();
}

void InputInjector::CancelTyping() {
    if (!typingActive_) {
        return;
    }
    typeQueue_.clear();
    typePos_ = 0;
    typingActive_ = false;
    newText_ = false;
    cancelRequested_ = true;
    wake_.notify_all();
}

void InputInjector::StopTyping() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shuttingDown_ = true;
        typeQueue_.clear();
        typePos_ = 0;
        typingActive_ = false;
        newText_ = false;
        cancelRequested_ = false;
        wake_.notify_all();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

void InputInjector::ReportTypingState(std::unique_lock<std::mutex>& lock, const char* state) {
    TypingStateCallback callback = onTypingState_;
    if (!callback) {
        return;
    }
    lock.unlock();
    callback(state);
    lock.lock();
}

void InputInjector::PauseTyping(std::unique_lock<std::mutex>& lock,
                                std::chrono::milliseconds pause) {
    clock_->WaitFor(wake_, lock, pause, [this] { return shuttingDown_ || cancelRequested_; });
}

void InputInjector::TypeTextWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return shuttingDown_ || cancelRequested_ || newText_ || typePos_ < typeQueue_.size();
        });
        if (shuttingDown_) {
            return;
        }
        if (cancelRequested_) {
            cancelRequested_ = false;
            ReportTypingState(lock, "cancelled");
            continue;
        }
        if (newText_) {
            newText_ = false;
            capsAtStart_ = backend_ && backend_->LockState(platform::LockKey::Caps).value_or(false);
            ReportTypingState(lock, "typing");
            PauseTyping(lock, kTypingStartPause);
            continue;
        }
        AttachInputDesktopThrottled(false);
        const std::chrono::milliseconds pause = TypeNextChar();
        if (typePos_ < typeQueue_.size()) {
            if (pause.count() > 0) {
                PauseTyping(lock, pause);
            }
            continue;
        }
        typeQueue_.clear();
        typePos_ = 0;
        typingActive_ = false;
        ReportTypingState(lock, "done");
    }
}

std::chrono::milliseconds InputInjector::TypeNextChar() {
    const char16_t c = typeQueue_[typePos_++];
    if (c == u'\r' || c == u'\n') {
        if (c == u'\r' && typePos_ < typeQueue_.size() && typeQueue_[typePos_] == u'\n') {
            ++typePos_;
        }
        const InputAction enter[2] = {Key(kKeyEnter, false), Key(kKeyEnter, true)};
        Inject(enter);
        return newlineDelay_;
    }
    if (c == u'\t') {
        const InputAction tab[2] = {Key(kKeyTab, false), Key(kKeyTab, true)};
        Inject(tab);
        return perCharDelay_;
    }
    if (c < 32 || c == 127 || IsLowSurrogate(c)) {
        return std::chrono::milliseconds(0);
    }
    if (IsHighSurrogate(c)) {
        if (typePos_ >= typeQueue_.size() || !IsLowSurrogate(typeQueue_[typePos_])) {
            return std::chrono::milliseconds(0);
        }
        const char16_t low = typeQueue_[typePos_++];
        const InputAction pair[4] = {Unicode(c, false), Unicode(c, true), Unicode(low, false),
                                     Unicode(low, true)};
        Inject(pair);
        return perCharDelay_;
    }
    if (!TypeCharWithLayout(c)) {
        const InputAction press[2] = {Unicode(c, false), Unicode(c, true)};
        Inject(press);
    }
    return perCharDelay_;
}

bool InputInjector::TypeCharWithLayout(char16_t c) {
    if (!backend_) {
        return false;
    }
    std::optional<platform::LayoutKey> found = backend_->FindKey(c);
    if (!found || (found->modifiers & platform::kLayoutOther) || (found->key & 0x7F) == 0) {
        return false;
    }
    uint8_t mods = found->modifiers;
    // CapsLock inverts the letters; the inverted Shift may be what types c.
    if (backend_->CharForKey(found->key, mods, capsAtStart_) != char32_t(c)) {
        mods ^= platform::kLayoutShift;
        if (backend_->CharForKey(found->key, mods, capsAtStart_) != char32_t(c)) {
            return false;
        }
    }
    const bool shift = mods & platform::kLayoutShift;
    const bool altGr = mods & platform::kLayoutAltGr;
    const uint8_t altGrKey = altGr ? backend_->AltGrKey() : 0;
    if (altGr && altGrKey == 0) {
        return false;
    }
    InputAction seq[6];
    size_t n = 0;
    if (shift) {
        seq[n++] = Key(kKeyLeftShift, false);
    }
    if (altGr) {
        seq[n++] = Key(altGrKey, false);
    }
    seq[n++] = Key(found->key, false);
    seq[n++] = Key(found->key, true);
    if (altGr) {
        seq[n++] = Key(altGrKey, true);
    }
    if (shift) {
        seq[n++] = Key(kKeyLeftShift, true);
    }
    Inject({seq, n});
    return true;
}

}  // namespace marlune
