/*
 * Turns X key symbols into virtual key numbers and characters, and an input method's UTF-8 into
 * code points. The first two functions look at the key symbol and give 0 for no match; the last
 * decodes a string with a helper that classifies lead bytes. None of it keeps state, so any thread
 * may call it in any order.
 */
#include "platform/window/window_keys.h"

#include <X11/keysym.h>

#include "platform/window/window_messages.h"

namespace marlune::platform {

uint32_t VirtualKeyForKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Return:
        case XK_KP_Enter:
            return kVkReturn;
        case XK_Escape:
            return kVkEscape;
        case XK_Up:
        case XK_KP_Up:
            return kVkUp;
        case XK_Down:
        case XK_KP_Down:
            return kVkDown;
        case XK_Left:
        case XK_KP_Left:
            return kVkLeft;
        case XK_Right:
        case XK_KP_Right:
            return kVkRight;
        case XK_Home:
        case XK_KP_Home:
            return kVkHome;
        case XK_End:
        case XK_KP_End:
            return kVkEnd;
        case XK_Tab:
        // Shift+Tab commonly arrives as this separate symbol; the key stays Tab and the caller
        // reads Shift from the event's state.
        case XK_ISO_Left_Tab:
            return kVkTab;
        case XK_BackSpace:
            return kVkBack;
        case XK_Delete:
        case XK_KP_Delete:
            return kVkDelete;
        case XK_space:
            return kVkSpace;
        case XK_F5:
            return kVkF5;
        case XK_F12:
            return kVkF12;
        default:
            break;
    }
    if (keysym >= XK_a && keysym <= XK_z) {
        // Letters share the number of their capital: b (0x62) gives 0x62 - 0x61 + 0x41 = 0x42.
        return static_cast<uint32_t>(keysym - XK_a + 'A');
    }
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return static_cast<uint32_t>(keysym);
    }
    return 0;
}

// Return, Tab and BackSpace have symbols above 0xFF, so they type nothing here and reach the
// window as virtual keys only.
uint32_t CharacterForKeysym(unsigned long keysym, bool producedText) {
    // Latin-1 key symbols are their own code points.
    if (producedText && keysym >= 0x20 && keysym <= 0xFF && keysym != 0x7F) {
        return static_cast<uint32_t>(keysym);
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return static_cast<uint32_t>('0' + (keysym - XK_KP_0));
    }
    return 0;
}

namespace {

constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDeleteCharacter = 0x7F;

// The length of the sequence a lead byte starts, with the smallest code
// point it may carry; 0 for a byte that starts none.
int SequenceLength(unsigned char lead, uint32_t* value, uint32_t* least) {
    if (lead < 0x80) {
        *value = lead;
        *least = 0;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        *value = lead & 0x1F;
        *least = 0x80;
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        *value = lead & 0x0F;
        *least = 0x800;
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        *value = lead & 0x07;
        *least = 0x10000;
        return 4;
    }
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up start nothing.
    return 0;
}

}  // namespace

std::vector<uint32_t> TypedCharacters(std::string_view utf8) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t value = 0, least = 0;
        const int length = SequenceLength(static_cast<unsigned char>(utf8[i]), &value, &least);
        bool whole = length > 0 && i + static_cast<size_t>(length) <= utf8.size();
        for (int k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            whole = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        // Only the lead byte is skipped, so decoding picks up at the next byte: C3 41 loses C3 and
        // keeps A.
        if (!whole) {
            ++i;
            continue;
        }
        i += static_cast<size_t>(length);
        // C0 AF decodes to 0x2F, below the least 0x80 for two bytes, and is dropped as overlong;
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes.
        const bool valid =
            value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (valid && value >= kFirstPrintable && value != kDeleteCharacter) {
            out.push_back(value);
        }
    }
    return out;
}

}  // namespace marlune::platform
