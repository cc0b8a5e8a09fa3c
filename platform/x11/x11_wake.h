#pragma once

namespace marlune::x11 {

// Turns the monitors of the X display named by DISPLAY on and resets the
// idle timer, as a key press would; nothing when no server can be reached.
void WakeDisplay();

}  // namespace marlune::x11
