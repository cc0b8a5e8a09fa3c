#pragma once
// What a window asks of the window manager that the window layer leaves
// alone: no frame of the manager's (the panel draws its own title bar), a
// move or a resize that the manager runs from a press on the window, and
// minimising. On its own X connection, since these are requests about a
// window, whoever made it. Without a window manager a move or a resize is
// refused (the caller moves the window itself) and minimising hides it.

#include "platform/window/window_system.h"

namespace marlune::platform {

enum class MoveResize { kMove, kTop, kBottom };

// _MOTIF_WM_HINTS without decorations.
bool SetUndecorated(WindowId window);
// Whether a window manager runs (it publishes _NET_SUPPORTING_WM_CHECK).
bool WindowManagerRuns();
// _NET_WM_MOVERESIZE from the pointer's screen position, with button 1
// held; false without a window manager.
bool BeginMoveResize(WindowId window, int rootX, int rootY, MoveResize what);
bool MinimizeWindow(WindowId window);
// Shows the window (also from another process), restored when minimised,
// and asks for it to be the active one.
bool ActivateWindow(WindowId window);
// The window is iconic (WM_STATE) or unmapped.
bool IsWindowMinimized(WindowId window);

}  // namespace marlune::platform
