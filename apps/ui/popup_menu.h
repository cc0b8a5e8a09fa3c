#pragma once
// The owner-drawn popup menu of the panel: a borderless window with the
// pointer and keyboard grabbed, painted with the drawing layer, running
// its own modal loop (so the owner keeps painting and its timers run)
// until an item is chosen or the menu is dismissed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/window_system.h"

namespace marlune {

inline constexpr const char kPopupMenuClass[] = "Marlune.PopupMenu";

struct PopupMenuItem {
    int32_t id = 0;  // 0: a separator row
    std::string text;
    bool checked = false;
    bool disabled = false;
};

// The chosen item's id; 0 when the menu was dismissed, the list is empty or
// no window could be made. x, y: the anchor on the screen; with alignRight
// the menu's right edge is at x.
int RunPopupMenu(platform::WindowId owner, int x, int y, const std::vector<PopupMenuItem>& items,
                 bool alignRight);

// The rows and the window's place, in pixels at the kit's scale.
struct PopupMenuLayout {
    std::vector<int> rowTop;
    std::vector<int> rowHeight;
    platform::Rect window;
};
// workAreaNear gives the work area of the monitor nearest a point.
PopupMenuLayout LayoutPopupMenu(const std::vector<PopupMenuItem>& items, int x, int y,
                                bool alignRight,
                                const std::function<platform::Rect(int, int)>& workAreaNear);
// The row under a client y, -1 for a separator, a disabled row or none.
int PopupMenuHitTest(const std::vector<PopupMenuItem>& items, const PopupMenuLayout& layout, int y);
// The row Up or Down moves the hover to from `hovered` (-1: none); the
// hovered row itself when no row can take it.
int PopupMenuStep(const std::vector<PopupMenuItem>& items, int hovered, bool down);

}  // namespace marlune
