#include "tests/fakes/recording_input_backend.h"

namespace marlune::platform {

namespace {

// Set-1 scan codes of the keys whose lock state the fake follows.
constexpr uint8_t kNumLockKey = 0xC5;
constexpr uint8_t kCapsLockKey = 0x3A;
constexpr uint8_t kScrollLockKey = 0x46;

std::optional<LockKey> LockOfKey(uint8_t key) {
    switch (key) {
        case kNumLockKey:
            return LockKey::Num;
        case kCapsLockKey:
            return LockKey::Caps;
        case kScrollLockKey:
            return LockKey::Scroll;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<InputAction> RecordingInputBackend::State::Actions() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<InputAction> all;
    for (const auto& b : batches) {
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

void RecordingInputBackend::State::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    batches.clear();
}

size_t RecordingInputBackend::Send(std::span<const InputAction> actions) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->failSends > 0) {
        --state_->failSends;
        return 0;
    }
    state_->batches.emplace_back(actions.begin(), actions.end());
    if (state_->locksFollowKeys) {
        for (const InputAction& a : actions) {
            if (a.kind != InputKind::KeyDown) {
                continue;
            }
            if (auto l = LockOfKey(a.key); l && state_->locks.count(*l)) {
                state_->locks[*l] = !state_->locks[*l];
            }
        }
    }
    return actions.size();
}

void RecordingInputBackend::Reattach() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->reattaches;
}

VirtualScreen RecordingInputBackend::Screen() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->screen;
}

std::optional<bool> RecordingInputBackend::LockState(LockKey l) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->locks.find(l);
    if (it == state_->locks.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<LayoutKey> RecordingInputBackend::FindKey(char32_t c) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->keys.find(c);
    if (it == state_->keys.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<char32_t> RecordingInputBackend::CharForKey(uint8_t key, uint8_t modifiers,
                                                          bool capsLock) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (capsLock && state_->capsInvertsLetters) {
        // Only letter keys follow CapsLock; find out whether this is one.
        auto plain = state_->chars.find({key, 0});
        if (plain != state_->chars.end() && plain->second >= U'a' && plain->second <= U'z') {
            modifiers ^= kLayoutShift;
        }
    }
    auto it = state_->chars.find({key, modifiers});
    if (it == state_->chars.end()) {
        return std::nullopt;
    }
    return it->second;
}

uint8_t RecordingInputBackend::AltGrKey() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->altGrKey;
}

void RecordingInputBackend::FillUsLayout(State& s) {
    // US letter positions in set 1, a to z.
    static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    auto add = [&](char32_t c, uint8_t key, uint8_t mods) {
        s.keys[c] = {key, mods};
        s.chars[{key, mods}] = c;
    };
    for (int i = 0; i < 26; ++i) {
        add(U'a' + i, kLetters[i], 0);
        add(U'A' + i, kLetters[i], kLayoutShift);
    }
    static constexpr char kDigits[] = "1234567890";
    static constexpr char kShifted[] = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
        s.keys[static_cast<char32_t>(kDigits[i])] = {static_cast<uint8_t>(0x02 + i), 0};
        s.chars[{static_cast<uint8_t>(0x02 + i), 0}] = static_cast<char32_t>(kDigits[i]);
        s.chars[{static_cast<uint8_t>(0x02 + i), kLayoutShift}] =
            static_cast<char32_t>(kShifted[i]);
    }
    add(U' ', 0x39, 0);
    add(U'.', 0x34, 0);
    add(U',', 0x33, 0);
    add(U'-', 0x0C, 0);
    // "@" on AltGr+Q; the Shift+2 "@" above stays in the key table too,
    // but FindKey answers with the AltGr key, as such layouts do.
    add(U'@', 0x10, kLayoutAltGr);
    add(U'Ω', 0x10, kLayoutShift | kLayoutAltGr);
}

}  // namespace marlune::platform
