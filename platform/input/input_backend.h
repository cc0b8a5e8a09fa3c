#pragma once
// The layer the input injector drives: synthetic pointer, wheel and key
// events, the state of the lock keys, and questions about the active
// keyboard layout. Keys are named by key byte (a PC/AT scan code set 1 value
// in bits 0 to 6, bit 7 set for an E0-prefixed key) so that the layout of
// the PC decides what a key types.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace marlune::platform {

enum class InputKind : uint8_t {
    Move,        // pointer to (x, y), virtual-screen pixels
    ButtonDown,  // button: 0 left, 1 middle, 2 right
    ButtonUp,
    Wheel,            // amount in wheel units (120 a notch), positive away from the user
    HorizontalWheel,  // amount in wheel units, positive to the right
    KeyDown,          // key: key byte
    KeyUp,
    UnicodeDown,  // unit: one UTF-16 unit, typed whatever the layout
    UnicodeUp,
};

struct InputAction {
    InputKind kind = InputKind::Move;
    int32_t x = 0;
    int32_t y = 0;
    uint8_t button = 0;
    int32_t amount = 0;
    uint8_t key = 0;
    char16_t unit = 0;

    bool operator==(const InputAction&) const = default;
};

inline InputAction MoveAction(int32_t x, int32_t y) {
    InputAction a;
    a.kind = InputKind::Move;
    a.x = x;
    a.y = y;
    return a;
}
inline InputAction ButtonAction(uint8_t button, bool down) {
    InputAction a;
    a.kind = down ? InputKind::ButtonDown : InputKind::ButtonUp;
    a.button = button;
    return a;
}
inline InputAction WheelAction(InputKind kind, int32_t amount) {
    InputAction a;
    a.kind = kind;
    a.amount = amount;
    return a;
}
inline InputAction KeyAction(uint8_t key, bool down) {
    InputAction a;
    a.kind = down ? InputKind::KeyDown : InputKind::KeyUp;
    a.key = key;
    return a;
}
inline InputAction UnicodeAction(char16_t unit, bool down) {
    InputAction a;
    a.kind = down ? InputKind::UnicodeDown : InputKind::UnicodeUp;
    a.unit = unit;
    return a;
}

// The whole desktop across every monitor, in pixels.
struct VirtualScreen {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

enum class LockKey : uint8_t { Num, Caps, Scroll };

// Modifiers a layout needs for a character.
enum LayoutModifier : uint8_t {
    kLayoutShift = 1,
    kLayoutAltGr = 2,  // the layout's third-level shift
    kLayoutOther = 4,  // anything else (Control, a fifth level, ...)
};

struct LayoutKey {
    uint8_t key = 0;  // key byte; 0 when the layout's key has none
    uint8_t modifiers = 0;
};

class InputBackend {
  public:
    virtual ~InputBackend() = default;

    // Sends the actions in order as one batch; the number of actions the
    // window system took (0 when it took none, such as when it is gone).
    virtual size_t Send(std::span<const InputAction> actions) = 0;
    // Connects again when the connection to the window system was lost.
    virtual void Reattach() = 0;
    virtual VirtualScreen Screen() = 0;
    // Whether the lock is on; empty when its state cannot be read.
    virtual std::optional<bool> LockState(LockKey lock) = 0;

    // The key, and the modifiers it needs, that types c with the active
    // layout; empty when no key does.
    virtual std::optional<LayoutKey> FindKey(char32_t c) = 0;
    // The one character that the key types with these modifiers and the
    // given CapsLock state; empty when it types none, several, or a dead key.
    virtual std::optional<char32_t> CharForKey(uint8_t key, uint8_t modifiers, bool capsLock) = 0;
    // Key byte of the key that gives the layout's third level; 0 when none.
    virtual uint8_t AltGrKey() = 0;
};

// The window system's backend on the display the process runs on. Never
// null: when the display cannot be reached, the backend takes nothing
// until a Reattach succeeds.
std::unique_ptr<InputBackend> OpenInputBackend();

}  // namespace marlune::platform
