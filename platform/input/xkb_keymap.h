#pragma once
// The X server's active keyboard layout through xkbcommon: which key and
// level type a character, what a key types under given modifiers, and which
// key codes carry no symbols at all (spares the backend may borrow).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/input/input_backend.h"

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace marlune::platform {

class XkbKeymap {
  public:
    // Null when the server has no usable keyboard extension.
    static std::unique_ptr<XkbKeymap> Load(xcb_connection_t* connection);
    ~XkbKeymap();
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // Reads the keymap and the active group again.
    bool Reload();
    // Reads only the active group (cheap: one round trip).
    void ReadGroup();

    // The X key code of a key byte in this keymap's keycode set, and back;
    // 0 for none.
    uint32_t KeycodeOf(uint8_t key) const { return keycodes_[key]; }
    uint8_t KeyByteOf(uint32_t keycode) const;

    std::optional<LayoutKey> FindKey(char32_t c, const std::vector<uint32_t>& skip) const;
    std::optional<char32_t> CharForKey(uint32_t keycode, uint8_t modifiers, bool capsLock) const;
    uint32_t AltGrKeycode() const { return altGrKeycode_; }
    std::optional<bool> Led(const char* name) const;
    std::vector<uint32_t> EmptyKeycodes() const;
    // The key code's one symbol types c (a spare we bound and the keymap
    // was read again meanwhile).
    bool TypesOnly(uint32_t keycode, char32_t c) const;

  private:
    XkbKeymap(xcb_connection_t* c, int32_t device, xkb_context* ctx)
        : connection_(c), device_(device), context_(ctx) {}
    void MapKeyBytes();
    void FindModifierKeys();
    uint8_t Classify(uint32_t mask) const;

    xcb_connection_t* connection_;
    int32_t device_;
    xkb_context* context_;
    xkb_keymap* keymap_ = nullptr;
    uint32_t group_ = 0;
    uint32_t keycodes_[256] = {};
    uint32_t shiftKeycode_ = 0;
    uint32_t altGrKeycode_ = 0;
    uint32_t shiftMask_ = 0;
    uint32_t altGrMask_ = 0;
    uint32_t lockMask_ = 0;
};

}  // namespace marlune::platform
