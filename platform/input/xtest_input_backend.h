#pragma once
// The X11 input backend: XTest for the pointer, the wheel (buttons 4 to 7)
// and keys (key bytes mapped to evdev key codes), xkbcommon for the active
// layout, and a few spare key codes, borrowed for a moment, for characters
// that no key of the layout types.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input/input_backend.h"
#include "platform/input/xkb_keymap.h"
#include "platform/x11/x11_connection.h"

namespace marlune::platform {

class XTestInputBackend final : public InputBackend {
  public:
    // display: the X display name, null for DISPLAY.
    explicit XTestInputBackend(const char* display = nullptr);
    // Gives every borrowed key code its empty binding back.
    ~XTestInputBackend() override;

    size_t Send(std::span<const InputAction> actions) override;
    void Reattach() override;
    VirtualScreen Screen() override;
    std::optional<bool> LockState(LockKey lock) override;
    std::optional<LayoutKey> FindKey(char32_t c) override;
    std::optional<char32_t> CharForKey(uint8_t key, uint8_t modifiers, bool capsLock) override;
    uint8_t AltGrKey() override;

  private:
    // A key code with no symbols of its own, bound to one character while
    // it is lent out.
    struct SpareKey {
        uint32_t keycode = 0;
        char32_t bound = 0;  // 0: unbound
        std::chrono::steady_clock::time_point usedAt;
    };

    bool Connect();
    void Disconnect();
    bool Connected() const;
    void ReadEvents();
    void RestoreIdleSpares(bool all);
    void BindSpare(SpareKey& spare, char32_t c);
    bool BindCharacter(uint32_t keycode, char32_t c);
    uint32_t SpareFor(char32_t c);
    bool SendOne(const InputAction& a);
    void SendWheel(int32_t amount, int32_t* accumulator, unsigned positive, unsigned negative);
    void SendUnicode(const InputAction& a);
    std::vector<uint32_t> SpareKeycodes() const;

    const std::string displayName_;
    bool useDefaultDisplay_;
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;
    std::unique_ptr<XkbKeymap> keymap_;
    bool keymapStale_ = false;
    int xkbEventBase_ = 0;
    std::vector<SpareKey> spares_;
    VirtualScreen screen_;
    int32_t verticalWheel_ = 0;
    int32_t horizontalWheel_ = 0;
    char16_t pendingHigh_ = 0;     // high surrogate waiting for its low half
    uint32_t unicodeKeycode_ = 0;  // spare pressed by the last Unicode down
};

}  // namespace marlune::platform
