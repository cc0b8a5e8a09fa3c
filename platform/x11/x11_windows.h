#pragma once

#include "platform/x11/x11_connection.h"

namespace marlune::x11 {

// The window the user works in, as the window manager reports it.
struct ActiveWindow {
    bool present = false;  // a window manager names an active window
    bool desktop = false;  // it is the desktop itself
    bool minimised = false;
    int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

ActiveWindow ReadActiveWindow(Connection& c);

}  // namespace marlune::x11
