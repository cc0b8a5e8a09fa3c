#pragma once
// Where files dropped on the remote screen would land, and the paste at a
// point. The browser gives the point as fractions of a display's rectangle.
// The window under it decides: the desktop (the root window, or one typed
// as the desktop) takes the files into the desktop folder; a file manager
// window whose folder can be known takes them into that folder; any other
// program's window gets them pasted at the point (a click there, then
// Ctrl+V); everything else, the host's own windows among them, sends them
// to the Downloads folder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/input/input_backend.h"
#include "platform/x11/x11_windows.h"
#include "stream/displays/display_info.h"

namespace marlune {

struct DropTarget {
    std::string kind;   // "desktop", "folder", "app" or "downloads"
    std::string label;  // what the technician reads
    std::string path;   // the folder, for "folder" only (native)
};

DropTarget FallbackDropTarget();  // downloads, "Downloads"
DropTarget DesktopDropTarget();   // desktop, "Desktop"

// The rectangle has an inside.
bool IsUsableRect(const DisplayRect& rect);
// Fractions clamped to 0..1, mapped onto the rectangle's pixels (its last
// pixel column and row included).
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};
PixelPoint PointInRect(double x, double y, const DisplayRect& rect);

// The window under a point in virtual-screen pixels; nothing when the
// window system cannot be asked.
using WindowLookup = std::function<std::optional<x11::PointedWindow>(int32_t x, int32_t y)>;
// The lookup on the X display the process runs on.
WindowLookup DisplayWindowLookup();

DropTarget FindDropTarget(double x, double y, const DisplayRect& rect,
                          const WindowLookup& lookup = DisplayWindowLookup());

// Clicks at the point, waits a moment and sends Ctrl+V; true when every
// event was sent.
bool PasteAtPoint(double x, double y, const DisplayRect& rect, platform::InputBackend& input);
// The same through the window system's own input backend.
bool PasteAtPoint(double x, double y, const DisplayRect& rect);

// The folder a file manager window shows, when its title names it as a
// full path ("/home/u/Docs", "/home/u/Docs - Thunar", "~/Docs — Dolphin")
// that is an existing folder (not a link) the session user can see.
std::optional<std::string> FileManagerFolderOfWindow(const x11::PointedWindow& window);
// The program's name (its executable's, "Gedit" for gedit), else the
// window's title; empty when neither is known.
std::string AppLabelOfWindow(const x11::PointedWindow& window);

}  // namespace marlune
