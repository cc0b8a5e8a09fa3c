#include "core/sessions/input_desktop.h"

InputDesktopResult SwitchThreadToInputDesktop() {
    InputDesktopResult r;
    r.onInputDesktop = true;
    return r;
}
