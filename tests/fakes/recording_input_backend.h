#pragma once
// An input backend for tests that records every batch it is given and
// answers the lock and layout questions from tables the test fills in.

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/input/input_backend.h"

namespace marlune::platform {

class RecordingInputBackend final : public InputBackend {
  public:
    // What the recording fake knows; shared with the test, which keeps a
    // pointer to it after handing the backend over.
    struct State {
        std::mutex mutex;
        std::vector<std::vector<InputAction>> batches;
        VirtualScreen screen{0, 0, 1920, 1080};
        std::map<LockKey, bool> locks;  // a lock missing here cannot be read
        bool locksFollowKeys = true;    // a lock key's press toggles its lock
        std::map<char32_t, LayoutKey> keys;
        std::map<std::pair<uint8_t, uint8_t>, char32_t> chars;  // (key, modifiers)
        bool capsInvertsLetters = true;                         // CapsLock swaps Shift for A-Z keys
        uint8_t altGrKey = 0xB8;                                // right Alt
        int failSends = 0;  // the next this many Sends take nothing
        int reattaches = 0;

        // Every action of every batch in order.
        std::vector<InputAction> Actions();
        void Clear();
    };

    explicit RecordingInputBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}

    size_t Send(std::span<const InputAction> actions) override;
    void Reattach() override;
    VirtualScreen Screen() override;
    std::optional<bool> LockState(LockKey lock) override;
    std::optional<LayoutKey> FindKey(char32_t c) override;
    std::optional<char32_t> CharForKey(uint8_t key, uint8_t modifiers, bool capsLock) override;
    uint8_t AltGrKey() override;

    // A US-like layout: a-z, A-Z, digits, space and a few symbols; "@" on
    // AltGr+Q as some European layouts have it.
    static void FillUsLayout(State& state);

  private:
    std::shared_ptr<State> state_;
};

}  // namespace marlune::platform
