#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What the window system tells about the top-level window under a point.
struct PointedWindow {
    bool root = false;            // no window there: the root window (the bare desktop)
    bool desktop = false;         // typed _NET_WM_WINDOW_TYPE_DESKTOP (a desktop's icon window)
    std::optional<uint32_t> pid;  // _NET_WM_PID of the client that made it
    std::string resName;          // WM_CLASS instance
    std::string resClass;         // WM_CLASS class
    std::string title;            // _NET_WM_NAME, else WM_NAME, as UTF-8
};

// The top-level window at root coordinates (x, y): the client window of the
// window manager's frame there (the one that carries WM_STATE), or the
// child of the root itself when no client is marked (override-redirect
// windows). Nothing when the server cannot be asked.
std::optional<PointedWindow> WindowAtPoint(Connection& c, int x, int y);

// The top-level windows (children of the root, and the client windows one
// level below a window manager's frames) whose WM_CLASS class is
// resClass.
std::vector<unsigned long> FindWindowsOfClass(Connection& c, const std::string& resClass);

// The window's _NET_WM_PID: the process of the client that made it.
std::optional<uint32_t> WindowProcessId(Connection& c, unsigned long window);

// Asks the window's client to close it, as the window manager's close
// button does (WM_DELETE_WINDOW). False when the request could not be sent.
bool RequestWindowClose(Connection& c, unsigned long window);

}  // namespace marlune::x11
