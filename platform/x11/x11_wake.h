#pragma once

namespace marlune::x11 {

// Turns the monitors of the X display named by DISPLAY on and resets the
// idle timer (the screen saver ends), then moves the pointer by nothing, as
// a nudge of the mouse would, so that a desktop that watches for input
// wakes too; the pointer stays where it was. Nothing when no server can be
// reached.
void WakeDisplay();

}  // namespace marlune::x11
