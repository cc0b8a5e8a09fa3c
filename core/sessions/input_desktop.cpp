#include "core/sessions/input_desktop.h"

namespace marlune {

InputDesktopResult SwitchThreadToInputDesktop() {
    InputDesktopResult r;
    r.onInputDesktop = true;
    return r;
}

}  // namespace marlune
