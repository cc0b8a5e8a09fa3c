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
        case XK_Tab:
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
        return static_cast<uint32_t>(keysym - XK_a + 'A');
    }
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return static_cast<uint32_t>(keysym);
    }
    return 0;
}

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

}  // namespace marlune::platform
