#include "platform/input/xkb_keymap.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/input/key_codes.h"

namespace marlune::platform {

namespace {

// X key codes of the evdev keycode set are evdev codes moved up by this
// much; the fallback for a key whose name the keymap does not know.
constexpr uint32_t kEvdevOffset = 8;
// Set-1 byte of the left Shift key, the one the injector presses.
constexpr uint8_t kLeftShiftKey = 0x2A;
// Set-1 byte of the right Alt key, which most layouts make their AltGr.
constexpr uint8_t kRightAltKey = 0xB8;
// A level's modifier combinations that xkbcommon lists at most.
constexpr size_t kMaxMasksPerLevel = 16;

struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

}  // namespace

std::unique_ptr<XkbKeymap> XkbKeymap::Load(xcb_connection_t* connection) {
    if (!xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return nullptr;
    }
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) {
        return nullptr;
    }
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    if (!ctx) {
        return nullptr;
    }
    std::unique_ptr<XkbKeymap> k(new XkbKeymap(connection, device, ctx));
    if (!k->Reload()) {
        return nullptr;
    }
    return k;
}

XkbKeymap::~XkbKeymap() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

bool XkbKeymap::Reload() {
    xkb_keymap* fresh =
        xkb_x11_keymap_new_from_device(context_, connection_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!fresh) {
        return false;
    }
    xkb_keymap_unref(keymap_);
    keymap_ = fresh;
    ReadGroup();
    MapKeyBytes();
    FindModifierKeys();
    return true;
}

void XkbKeymap::ReadGroup() {
    StatePtr state(xkb_x11_state_new_from_device(keymap_, connection_, device_));
    if (state) {
        group_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    }
}

void XkbKeymap::MapKeyBytes() {
    for (int key = 0; key < 256; ++key) {
        keycodes_[key] = 0;
        const KeyCodeEntry* e = FindKeyByte(static_cast<uint8_t>(key));
        if (!e) {
            continue;
        }
        xkb_keycode_t kc = xkb_keymap_key_by_name(keymap_, std::string(e->name).c_str());
        if (kc == XKB_KEYCODE_INVALID && !e->altName.empty()) {
            kc = xkb_keymap_key_by_name(keymap_, std::string(e->altName).c_str());
        }
        keycodes_[key] = kc == XKB_KEYCODE_INVALID ? e->evdev + kEvdevOffset : kc;
    }
}

uint8_t XkbKeymap::KeyByteOf(uint32_t keycode) const {
    const char* name = keymap_ ? xkb_keymap_key_get_name(keymap_, keycode) : nullptr;
    const KeyCodeEntry* e = name ? FindKeyName(name) : nullptr;
    return e && keycodes_[e->key] == keycode ? e->key : 0;
}

// The real modifiers behind Shift and the third level, found by pressing
// their keys in a state of our own: layouts may put them anywhere.
void XkbKeymap::FindModifierKeys() {
    shiftKeycode_ = KeycodeOf(kLeftShiftKey);
    altGrKeycode_ = 0;
    const xkb_keysym_t level3 = XKB_KEY_ISO_Level3_Shift;
    std::vector<uint32_t> candidates;
    const xkb_keycode_t rightAlt = KeycodeOf(kRightAltKey);
    candidates.push_back(rightAlt);
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_);
         ++kc) {
        if (kc != rightAlt) {
            candidates.push_back(kc);
        }
    }
    for (uint32_t kc : candidates) {
        const xkb_keysym_t* syms = nullptr;
        const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
        if (layouts == 0 ||
            xkb_keymap_key_get_syms_by_level(keymap_, kc, group_ % layouts, 0, &syms) != 1 ||
            syms[0] != level3 || KeyByteOf(kc) == 0) {
            continue;
        }
        altGrKeycode_ = kc;
        break;
    }
    auto maskOfKey = [&](uint32_t kc) -> uint32_t {
        if (kc == 0) {
            return 0;
        }
        StatePtr s(xkb_state_new(keymap_));
        if (!s) {
            return 0;
        }
        xkb_state_update_key(s.get(), kc, XKB_KEY_DOWN);
        return xkb_state_serialize_mods(s.get(), XKB_STATE_MODS_DEPRESSED);
    };
    shiftMask_ = maskOfKey(shiftKeycode_);
    altGrMask_ = maskOfKey(altGrKeycode_);
    const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
    lockMask_ = lock == XKB_MOD_INVALID ? 0 : (1u << lock);
}

uint8_t XkbKeymap::Classify(uint32_t mask) const {
    uint8_t mods = 0;
    if (shiftMask_ && (mask & shiftMask_) == shiftMask_) {
        mods |= kLayoutShift;
        mask &= ~shiftMask_;
    }
    if (altGrMask_ && (mask & altGrMask_) == altGrMask_) {
        mods |= kLayoutAltGr;
        mask &= ~altGrMask_;
    }
    return mask ? kLayoutOther : mods;
}

std::optional<LayoutKey> XkbKeymap::FindKey(char32_t c, const std::vector<uint32_t>& skip) const {
    if (!keymap_ || c == 0) {
        return std::nullopt;
    }
    const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t hi = xkb_keymap_max_keycode(keymap_);
    // The lowest level wins: the plain key before one that needs Shift,
    // and a main key before the keypad's second level.
    const xkb_level_index_t kMaxLevel = 8;
    for (xkb_level_index_t level = 0; level < kMaxLevel; ++level) {
        for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
            const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
            if (layouts == 0 || std::find(skip.begin(), skip.end(), kc) != skip.end()) {
                continue;
            }
            const xkb_layout_index_t layout = group_ % layouts;
            if (level >= xkb_keymap_num_levels_for_key(keymap_, kc, layout)) {
                continue;
            }
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, kc, layout, level, &syms) != 1 ||
                xkb_keysym_to_utf32(syms[0]) != c) {
                continue;
            }
            const uint8_t key = KeyByteOf(kc);
            if (key == 0) {
                continue;
            }
            xkb_mod_mask_t masks[kMaxMasksPerLevel];
            const size_t n = xkb_keymap_key_get_mods_for_level(keymap_, kc, layout, level, masks,
                                                               kMaxMasksPerLevel);
            uint8_t mods = kLayoutOther;
            for (size_t i = 0; i < n; ++i) {
                if (masks[i] & lockMask_) {
                    continue;  // CapsLock forms: the injector checks those itself
                }
                const uint8_t m = Classify(masks[i]);
                if (!(m & kLayoutOther)) {
                    mods = m;
                    break;
                }
            }
            return LayoutKey{key, mods};
        }
    }
    return std::nullopt;
}

std::optional<char32_t> XkbKeymap::CharForKey(uint32_t keycode, uint8_t modifiers,
                                              bool capsLock) const {
    if (!keymap_ || keycode == 0) {
        return std::nullopt;
    }
    StatePtr s(xkb_state_new(keymap_));
    if (!s) {
        return std::nullopt;
    }
    xkb_state_update_mask(s.get(), 0, 0, capsLock ? lockMask_ : 0, 0, 0, group_);
    if (modifiers & kLayoutShift) {
        xkb_state_update_key(s.get(), shiftKeycode_, XKB_KEY_DOWN);
    }
    if (modifiers & kLayoutAltGr) {
        if (altGrKeycode_ == 0) {
            return std::nullopt;
        }
        xkb_state_update_key(s.get(), altGrKeycode_, XKB_KEY_DOWN);
    }
    if (xkb_state_key_get_one_sym(s.get(), keycode) == XKB_KEY_NoSymbol) {
        return std::nullopt;  // no symbol, or several
    }
    const uint32_t cp = xkb_state_key_get_utf32(s.get(), keycode);
    if (cp == 0) {
        return std::nullopt;  // a dead key or a function key
    }
    return static_cast<char32_t>(cp);
}

std::optional<bool> XkbKeymap::Led(const char* name) const {
    if (!keymap_) {
        return std::nullopt;
    }
    StatePtr state(xkb_x11_state_new_from_device(keymap_, connection_, device_));
    if (!state) {
        return std::nullopt;
    }
    const int on = xkb_state_led_name_is_active(state.get(), name);
    if (on < 0) {
        return std::nullopt;
    }
    return on == 1;
}

bool XkbKeymap::TypesOnly(uint32_t keycode, char32_t c) const {
    if (!keymap_ || xkb_keymap_num_layouts_for_key(keymap_, keycode) != 1) {
        return false;
    }
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, 0, &syms) == 1 &&
           xkb_keysym_to_utf32(syms[0]) == c;
}

std::vector<uint32_t> XkbKeymap::EmptyKeycodes() const {
    std::vector<uint32_t> out;
    if (!keymap_) {
        return out;
    }
    // From the top: the high codes are the ones no keyboard sends.
    for (xkb_keycode_t kc = xkb_keymap_max_keycode(keymap_); kc >= xkb_keymap_min_keycode(keymap_);
         --kc) {
        if (xkb_keymap_num_layouts_for_key(keymap_, kc) == 0) {
            out.push_back(kc);
        }
        if (kc == 0) {
            break;
        }
    }
    return out;
}

}  // namespace marlune::platform
