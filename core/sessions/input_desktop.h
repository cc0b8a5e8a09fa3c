#pragma once
// Attaching the calling thread to the desktop that receives input.

#include <cstdint>

namespace marlune {

struct InputDesktopResult {
    bool switched = false;
    bool onInputDesktop = false;
    bool secureDesktop = false;
    uint32_t error = 0;
};

// An X display has one desktop, which always takes the input, and no
// separate secure desktop; so every thread is already where it must be.
InputDesktopResult SwitchThreadToInputDesktop();

}  // namespace marlune
