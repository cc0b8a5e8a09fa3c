#pragma once

namespace marlune {

// Asks a per-user host that runs in the tray (its window of class
// "MarluneHost" on the X display of DISPLAY) to close, and waits up to 3 s
// for the window to go. Nothing when there is no such window or display.
void CloseHostWindow();

}  // namespace marlune
