#include "platform/input/xtest_input_backend.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "platform/input/key_codes.h"

namespace marlune::platform {

namespace {

// Wheel units of one notch; one X wheel click each.
constexpr int32_t kWheelNotch = 120;
// X pointer buttons: 1 left, 2 middle, 3 right, then the wheel's 4 up,
// 5 down, 6 left, 7 right.
constexpr unsigned kButtonForIndex[3] = {1, 2, 3};
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// Spare key codes borrowed for characters the layout lacks. Clients look a
// key up in the keymap they fetch after the change, which may be after
// later events; so a spare keeps its character at least this long before
// it is rebound or restored, and the backend rotates through several.
constexpr size_t kSpareCount = 8;
constexpr std::chrono::milliseconds kSpareHold{1000};

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::unique_ptr<InputBackend> OpenInputBackend() {
    return std::make_unique<XTestInputBackend>();
}

XTestInputBackend::XTestInputBackend(const char* display)
    : displayName_(display ? display : ""), useDefaultDisplay_(display == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Connect();
}

XTestInputBackend::~XTestInputBackend() {
    std::lock_guard<std::mutex> lock(mutex_);
    Disconnect();
}

bool XTestInputBackend::Connected() const {
    return connection_ && !connection_->lost() && keymap_;
}

bool XTestInputBackend::Connect() {
    connection_ = x11::Connection::Open(useDefaultDisplay_ ? nullptr : displayName_.c_str());
    if (!connection_) {
        return false;
    }
    Display* d = connection_->display();
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        connection_.reset();
        return false;
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkbEventBase_, &err, &major, &minor)) {
        connection_.reset();
        return false;
    }
    // A new layout or a changed key map: the cached keymap is read again.
    const unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, events, events);
    keymap_ = XkbKeymap::Load(XGetXCBConnection(d));
    if (!keymap_) {
        connection_.reset();
        return false;
    }
    // The root window's size is the virtual screen; RandR changes arrive as
    // ConfigureNotify on it, so no move has to ask for it.
    XSelectInput(d, connection_->root(), StructureNotifyMask);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (XGetGeometry(d, connection_->root(), &root, &x, &y, &w, &h, &border, &depth)) {
        screen_ = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    }
    spares_.clear();
    for (uint32_t kc : keymap_->EmptyKeycodes()) {
        if (spares_.size() == kSpareCount) {
            break;
        }
        spares_.push_back(SpareKey{kc, 0, {}});
    }
    keymapStale_ = false;
    verticalWheel_ = horizontalWheel_ = 0;
    pendingHigh_ = 0;
    unicodeKeycode_ = 0;
    return true;
}

void XTestInputBackend::Disconnect() {
    if (connection_ && !connection_->lost()) {
        RestoreIdleSpares(true);
        XSync(connection_->display(), False);
    }
    keymap_.reset();
    connection_.reset();
}

void XTestInputBackend::Reattach() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Connected()) {
        return;
    }
    keymap_.reset();
    connection_.reset();
    Connect();
}

// Drains the connection's events; notices of a changed keymap that are not
// just our own spare bindings make the keymap stale.
void XTestInputBackend::ReadEvents() {
    Display* d = connection_->display();
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ConfigureNotify && e.xconfigure.window == connection_->root()) {
            screen_ = {0, 0, e.xconfigure.width, e.xconfigure.height};
            continue;
        }
        if (e.type != xkbEventBase_) {
            continue;
        }
        const auto* xkb = reinterpret_cast<const XkbEvent*>(&e);
        if (xkb->any.xkb_type == XkbNewKeyboardNotify) {
            keymapStale_ = true;
        } else if (xkb->any.xkb_type == XkbMapNotify) {
            const XkbMapNotifyEvent& m = xkb->map;
            const bool ours = m.num_key_syms == 1 &&
                              std::any_of(spares_.begin(), spares_.end(), [&](const SpareKey& s) {
                                  return s.keycode == m.first_key_sym;
                              });
            if (!ours) {
                keymapStale_ = true;
            }
        }
    }
    if (!keymapStale_) {
        return;
    }
    keymapStale_ = false;
    if (!keymap_->Reload()) {
        return;
    }
    // A spare whose binding survived is ours to give back; one the new map
    // replaced is not a spare any more.
    std::vector<SpareKey> kept;
    for (SpareKey& s : spares_) {
        if (s.bound && keymap_->TypesOnly(s.keycode, s.bound)) {
            kept.push_back(s);
        }
    }
    for (uint32_t kc : keymap_->EmptyKeycodes()) {
        if (kept.size() >= kSpareCount) {
            break;
        }
        kept.push_back(SpareKey{kc, 0, {}});
    }
    spares_ = std::move(kept);
}

void XTestInputBackend::RestoreIdleSpares(bool all) {
    const auto now = std::chrono::steady_clock::now();
    for (SpareKey& s : spares_) {
        if (s.bound && (all || now - s.usedAt >= kSpareHold) && s.keycode != unicodeKeycode_) {
            BindSpare(s, 0);
        }
    }
}

// The character goes on both levels of a key type that takes Shift and
// CapsLock as its own (ALPHABETIC), so that neither a Shift the viewer holds
// nor CapsLock turns it into another character. An empty binding is given
// back through the core request, which leaves the key as it was before.
bool XTestInputBackend::BindCharacter(uint32_t keycode, char32_t c) {
    Display* d = connection_->display();
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) {
        return false;
    }
    // XKB keeps its canonical types at fixed indexes.
    const int type = XkbAlphabeticIndex;
    bool ok = false;
    if (xkb->map->num_types > type && xkb->map->types[type].num_levels == 2) {
        XkbMapChangesRec changes{};
        int types[XkbNumKbdGroups] = {type};
        if (XkbChangeTypesOfKey(xkb, static_cast<int>(keycode), 1, XkbGroup1Mask, types,
                                &changes) == Success) {
            KeySym* syms = XkbResizeKeySyms(xkb, static_cast<int>(keycode), 2);
            if (syms) {
                syms[0] = syms[1] = xkb_utf32_to_keysym(c);
                changes.changed |= XkbKeySymsMask;
                changes.first_key_sym = static_cast<KeyCode>(keycode);
                changes.num_key_syms = 1;
                ok = XkbChangeMap(d, xkb, &changes);
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

void XTestInputBackend::BindSpare(SpareKey& spare, char32_t c) {
    if (c == 0 || !BindCharacter(spare.keycode, c)) {
        KeySym syms[2] = {NoSymbol, NoSymbol};
        int perCode = 1;
        if (c != 0) {
            syms[0] = syms[1] = xkb_utf32_to_keysym(c);  // no XKB types: at least Shift is harmless
            perCode = 2;
        }
        XChangeKeyboardMapping(connection_->display(), static_cast<int>(spare.keycode), perCode,
                               syms, 1);
    }
    spare.bound = c;
    spare.usedAt = std::chrono::steady_clock::now();
}

uint32_t XTestInputBackend::SpareFor(char32_t c) {
    if (spares_.empty() || xkb_utf32_to_keysym(c) == XKB_KEY_NoSymbol) {
        return 0;
    }
    for (SpareKey& s : spares_) {
        if (s.bound == c) {
            s.usedAt = std::chrono::steady_clock::now();
            return s.keycode;
        }
    }
    // An unbound spare, else the one idle the longest.
    SpareKey* pick = nullptr;
    for (SpareKey& s : spares_) {
        if (!s.bound) {
            pick = &s;
            break;
        }
        if (!pick || s.usedAt < pick->usedAt) {
            pick = &s;
        }
    }
    BindSpare(*pick, c);
    return pick->keycode;
}

void XTestInputBackend::SendWheel(int32_t amount, int32_t* accumulator, unsigned positive,
                                  unsigned negative) {
    Display* d = connection_->display();
    *accumulator += amount;
    while (*accumulator >= kWheelNotch) {
        XTestFakeButtonEvent(d, positive, True, CurrentTime);
        XTestFakeButtonEvent(d, positive, False, CurrentTime);
        *accumulator -= kWheelNotch;
    }
    while (*accumulator <= -kWheelNotch) {
        XTestFakeButtonEvent(d, negative, True, CurrentTime);
        XTestFakeButtonEvent(d, negative, False, CurrentTime);
        *accumulator += kWheelNotch;
    }
}

// X key codes name whole characters, UTF-16 units do not: a high surrogate
// waits for its low half, and the pair is typed as one character.
void XTestInputBackend::SendUnicode(const InputAction& a) {
    Display* d = connection_->display();
    const bool down = a.kind == InputKind::UnicodeDown;
    char32_t c = a.unit;
    if (IsHigh(a.unit)) {
        if (down) {
            pendingHigh_ = a.unit;
        }
        return;
    }
    if (IsLow(a.unit)) {
        if (down) {
            if (!pendingHigh_) {
                return;
            }
            c = 0x10000 + ((static_cast<char32_t>(pendingHigh_) - 0xD800) << 10) +
                (static_cast<char32_t>(a.unit) - 0xDC00);
            pendingHigh_ = 0;
        }
    } else {
        pendingHigh_ = 0;
    }
    if (!down) {
        if (unicodeKeycode_) {
            XTestFakeKeyEvent(d, unicodeKeycode_, False, CurrentTime);
            unicodeKeycode_ = 0;
        }
        return;
    }
    if (unicodeKeycode_) {
        XTestFakeKeyEvent(d, unicodeKeycode_, False, CurrentTime);
        unicodeKeycode_ = 0;
    }
    const uint32_t kc = SpareFor(c);
    if (kc) {
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        unicodeKeycode_ = kc;
    }
}

bool XTestInputBackend::SendOne(const InputAction& a) {
    Display* d = connection_->display();
    switch (a.kind) {
        case InputKind::Move:
            return XTestFakeMotionEvent(d, -1, a.x, a.y, CurrentTime);
        case InputKind::ButtonDown:
        case InputKind::ButtonUp:
            if (a.button >= 3) {
                return true;
            }
            return XTestFakeButtonEvent(d, kButtonForIndex[a.button],
                                        a.kind == InputKind::ButtonDown, CurrentTime);
        case InputKind::Wheel:
            SendWheel(a.amount, &verticalWheel_, kWheelUp, kWheelDown);
            return true;
        case InputKind::HorizontalWheel:
            SendWheel(a.amount, &horizontalWheel_, kWheelRight, kWheelLeft);
            return true;
        case InputKind::KeyDown:
        case InputKind::KeyUp: {
            const uint32_t kc = keymap_->KeycodeOf(a.key);
            if (kc == 0) {
                return true;  // no such key: taken, like any unknown scan code
            }
            return XTestFakeKeyEvent(d, kc, a.kind == InputKind::KeyDown, CurrentTime);
        }
        case InputKind::UnicodeDown:
        case InputKind::UnicodeUp:
            SendUnicode(a);
            return true;
    }
    return true;
}

size_t XTestInputBackend::Send(std::span<const InputAction> actions) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Connected()) {
        return 0;
    }
    ReadEvents();
    RestoreIdleSpares(false);
    for (const InputAction& a : actions) {
        SendOne(a);
    }
    XFlush(connection_->display());
    return connection_->lost() ? 0 : actions.size();
}

VirtualScreen XTestInputBackend::Screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Connected()) {
        return {};
    }
    ReadEvents();
    return screen_;
}

std::optional<bool> XTestInputBackend::LockState(LockKey lock) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Connected()) {
        return std::nullopt;
    }
    ReadEvents();
    switch (lock) {
        case LockKey::Num:
            return keymap_->Led(XKB_LED_NAME_NUM);
        case LockKey::Caps:
            return keymap_->Led(XKB_LED_NAME_CAPS);
        case LockKey::Scroll:
            return keymap_->Led(XKB_LED_NAME_SCROLL);
    }
    return std::nullopt;
}

std::vector<uint32_t> XTestInputBackend::SpareKeycodes() const {
    std::vector<uint32_t> out;
    for (const SpareKey& s : spares_) {
        out.push_back(s.keycode);
    }
    return out;
}

std::optional<LayoutKey> XTestInputBackend::FindKey(char32_t c) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Connected()) {
        return std::nullopt;
    }
    ReadEvents();
    keymap_->ReadGroup();
    return keymap_->FindKey(c, SpareKeycodes());
}

std::optional<char32_t> XTestInputBackend::CharForKey(uint8_t key, uint8_t modifiers,
                                                      bool capsLock) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Connected() || keymap_->KeycodeOf(key) == 0) {
        return std::nullopt;
    }
    return keymap_->CharForKey(keymap_->KeycodeOf(key), modifiers, capsLock);
}

uint8_t XTestInputBackend::AltGrKey() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Connected() || keymap_->AltGrKeycode() == 0) {
        return 0;
    }
    return keymap_->KeyByteOf(keymap_->AltGrKeycode());
}

}  // namespace marlune::platform
