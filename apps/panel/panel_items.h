#pragma once
// The panel's items: one entry per thing it shows, indexed by the item's
// id. Ids 1 to 9 can be activated; 10 to 15 only show something.

#include <array>
#include <string>

namespace marlune {

enum PanelItemId : int {
    kItemNone = 0,
    kItemMenu = 1,
    kItemMinimise = 2,
    kItemClose = 3,
    kItemSupportId = 4,
    kItemAddress = 5,
    kItemCopyLink = 6,
    kItemNewPin = 7,
    kItemElevate = 8,
    kItemUpdate = 9,
    kItemQr = 10,
    kItemPill = 11,
    kItemHeading = 12,
    kItemStateLine = 13,
    kItemHint = 14,
    kItemPinLine = 15,
};

constexpr int kPanelItemCount = 16;
constexpr int kFirstActiveItem = kItemMenu;
constexpr int kLastActiveItem = kItemUpdate;

struct PanelRect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator==(const PanelRect& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

PanelRect Intersect(const PanelRect& a, const PanelRect& b);

// A text as the view wants it: a string-table id followed by a literal
// suffix, or, with no id, the literal alone.
struct PanelText {
    int id = -1;
    std::string text;
    bool operator==(const PanelText& o) const { return id == o.id && text == o.text; }
    bool operator!=(const PanelText& o) const { return !(*this == o); }
};

struct PanelItem {
    PanelRect rect;  // client pixels, before the scroll offset
    PanelText text;
    bool visible = true;
    bool enabled = true;
    bool scrolls = false;
};

using PanelItems = std::array<PanelItem, kPanelItemCount>;

}  // namespace marlune
