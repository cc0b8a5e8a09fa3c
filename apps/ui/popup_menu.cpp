/*
 * Lays out, shows and runs a popup menu, then returns the id of the chosen item. RunPopupMenu
 * keeps a PopupState on its stack, creates a window whose callback refers to it, and blocks in a
 * modal loop until the state is done. MenuProc turns messages into repaints, hover changes or an
 * end; the pointer and the arrow keys move the same hovered row. The result stays 0 unless Choose
 * sets it, so the other ways out count as dismissal. Layout, hit testing and key stepping work on
 * plain data without the window.
 */
#include "apps/ui/popup_menu.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "apps/ui/back_buffer.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/render_kit.h"

namespace marlune {

namespace {

using platform::WindowId;
using platform::WindowSystem;

// Design units of the menu.
constexpr int kPad = 5;
// Also the distance kept above the anchor when the menu opens upwards.
constexpr int kCommandRow = 28;
constexpr int kSeparatorRow = 9;
constexpr int kMinWidth = 164;
// Covers the 30 before the label and the 14 after it in PaintRow, with 6 to spare, so the widest
// label is not cut with an ellipsis.
constexpr int kLabelExtra = 50;
constexpr int kScreenMargin = 4;  // pixels from the work area's edge

// The shared test of hit testing, arrow keys and Return, so a separator or a disabled row never
// becomes the result.
bool Choosable(const PopupMenuItem& item) {
    return item.id != 0 && !item.disabled;
}

struct PopupState {
    // Points at the caller's list, which must stay unchanged while the menu runs, as layout rows
    // and indices refer to it.
    const std::vector<PopupMenuItem>* items = nullptr;
    PopupMenuLayout layout;
    int hovered = -1;
    int result = 0;
    bool done = false;
    // True while a mouse-leave notice is asked for and has not come yet.
    bool tracking = false;
};

void PaintRow(const PopupState& state, size_t i, int w) {
    const PopupMenuItem& item = (*state.items)[i];
    const float top = static_cast<float>(state.layout.rowTop[i]);
    const float height = static_cast<float>(state.layout.rowHeight[i]);
    const float centre = top + height / 2;
    const bool dark = Kit().dark;
    if (item.id == 0) {
        cairo_t* cr = CurrentRenderTarget();
        SetColor(cr, Palette(kBorder), dark ? 0.9 : 0.75);
        cairo_set_line_width(cr, 1);
        // Rounding down and adding a half puts the line on one whole pixel row: a separator at 33
        // with height 9 has its centre at 37.5 and fills row 37.
        cairo_move_to(cr, ScaleF(10), std::floor(centre) + 0.5);
        cairo_line_to(cr, w - ScaleF(10), std::floor(centre) + 0.5);
        cairo_stroke(cr);
        return;
    }
    if (static_cast<int>(i) == state.hovered && !item.disabled) {
        FillRoundedRect(ScaleF(kPad), top + ScaleF(1), w - 2 * ScaleF(kPad), height - ScaleF(2),
                        ScaleF(6), Palette(kHover), 0, 0, 0);
    }
    if (item.checked) {
        DrawCheckIcon(ScaleF(18), centre, Palette(item.disabled ? kTextSecondary : kAccent));
    }
    DrawTextLine(item.text, kFormatBody, ScaleF(30), top,
                 std::max(1.0f, w - ScaleF(30) - ScaleF(14)), height,
                 Palette(item.disabled ? kTextSecondary : kText), TextAlign::kLeading);
}

void Paint(WindowSystem& system, WindowId window, const PopupState& state) {
    const platform::Rect client = system.ClientRect(window);
    BackBuffer buffer(client.width, client.height);
    // Makes the buffer the current target, which the primitives called from PaintRow draw on; the
    // window sees the finished picture at PresentTo.
    ScopedRenderTarget target(buffer.context(), false);
    buffer.Clear(Palette(kSurface));
    cairo_t* cr = buffer.context();
    const int w = buffer.width(), h = buffer.height();
    RoundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, ScaleF(8));
    SetColor(cr, Palette(kBorder), Kit().dark ? 1.0 : 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (size_t i = 0; i < state.items->size(); ++i) {
        PaintRow(state, i, w);
    }
    buffer.PresentTo(system, window);
}

// row must be a choosable index. Result and done are stored before the window is destroyed; the
// destroy message sets done again and leaves the result alone.
void Choose(WindowSystem& system, WindowId window, PopupState& state, int row) {
    state.result = (*state.items)[row].id;
    state.done = true;
    system.DestroyWindow(window);
}

void SetHover(WindowSystem& system, WindowId window, PopupState& state, int row) {
    // Moves within one row change nothing and so cause no repaint.
    if (row != state.hovered) {
        state.hovered = row;
        system.Invalidate(window);
    }
}

intptr_t OnKey(WindowSystem& system, WindowId window, PopupState& state, uintptr_t key) {
    const std::vector<PopupMenuItem>& items = *state.items;
    switch (key) {
        case platform::kVkEscape:
            state.done = true;
            system.DestroyWindow(window);
            break;
        case platform::kVkReturn:
            // The test for -1 must come first, as it guards the index.
            if (state.hovered >= 0 && Choosable(items[state.hovered])) {
                Choose(system, window, state, state.hovered);
            }
            break;
        case platform::kVkUp:
        case platform::kVkDown:
            SetHover(system, window, state,
                     PopupMenuStep(items, state.hovered, key == platform::kVkDown));
            break;
        default:
            break;
    }
    return 0;
}

intptr_t MenuProc(WindowSystem& system, PopupState& state, WindowId window, uint32_t message,
                  uintptr_t w, intptr_t l) {
    switch (message) {
        case platform::kWmPaint:
            Paint(system, window, state);
            return 0;
        case platform::kWmMouseMove:
            // Leaving is reported once per request, so tracking is asked for on the first move and
            // again on the first move after a leave.
            if (!state.tracking) {
                system.TrackMouseLeave(window);
                state.tracking = true;
            }
            SetHover(system, window, state,
                     PopupMenuHitTest(*state.items, state.layout, platform::PointParamY(l)));
            return 0;
        case platform::kWmMouseLeave:
            state.tracking = false;
            SetHover(system, window, state, -1);
            return 0;
        case platform::kWmLButtonUp: {
            const int row = PopupMenuHitTest(*state.items, state.layout, platform::PointParamY(l));
            // A release on a separator, a disabled row or the padding leaves the menu open.
            if (row >= 0) {
                Choose(system, window, state, row);
            }
            return 0;
        }
        case platform::kWmKeyDown:
            return OnKey(system, window, state, w);
        case platform::kWmActivate:
            // Losing activation, as when another window is clicked, dismisses the menu.
            if (w == platform::kWaInactive) {
                state.done = true;
                system.DestroyWindow(window);
            }
            return 0;
        // Ends the modal loop even when something other than this code destroys the window.
        case platform::kWmDestroy:
            state.done = true;
            return 0;
        default:
            return system.DefaultProc(window, message, w, l);
    }
}

}  // namespace

PopupMenuLayout LayoutPopupMenu(const std::vector<PopupMenuItem>& items, int x, int y,
                                bool alignRight,
                                const std::function<platform::Rect(int, int)>& workAreaNear) {
    PopupMenuLayout layout;
    int top = Scale(kPad);
    float widest = 0;
    for (const PopupMenuItem& item : items) {
        // Rows are scaled one by one and then added up, so they touch without gaps. At scale 1, a
        // command, a separator and a command start at 5, 33 and 42, and the menu is 75 high.
        const int height = Scale(item.id == 0 ? kSeparatorRow : kCommandRow);
        layout.rowTop.push_back(top);
        layout.rowHeight.push_back(height);
        top += height;
        if (item.id != 0) {
            widest = std::max(widest, MeasureText(item.text, kFormatBody));
        }
    }
    const int height = top + Scale(kPad);
    // At scale 1 a widest label of 130.2 gives 181, while one of 100 would give 150 and is raised
    // to 164.
    const int width =
        std::max(Scale(kMinWidth), static_cast<int>(std::ceil(widest + Scale(kLabelExtra))));
    // Done before the work area is looked up, so the monitor is picked by the menu's left edge and
    // not by the anchor.
    if (alignRight) {
        x -= width;
    }
    const platform::Rect workArea = workAreaNear(x, y);
    const int left = workArea.x + kScreenMargin;
    // The inner max keeps the upper bound from falling below the lower, which std::clamp does not
    // allow; a menu wider than the work area then keeps its left edge visible.
    x = std::clamp(x, left, std::max(left, workArea.right() - width - kScreenMargin));
    // Too low, the menu flips above the anchor. At scale 1, with the bottom at 1000, y = 950 and
    // height 75, it would end at 1025, past 996, so it moves to 950 - 75 - 28 = 847. It is not put
    // above the top margin.
    if (y + height > workArea.bottom() - kScreenMargin) {
        y = std::max(workArea.y + kScreenMargin, y - height - Scale(kCommandRow));
    }
    layout.window = platform::Rect{x, y, width, height};
    return layout;
}

int PopupMenuHitTest(const std::vector<PopupMenuItem>& items, const PopupMenuLayout& layout,
                     int y) {
    for (size_t i = 0; i < items.size(); ++i) {
        // The lower edge is excluded, so a y on the border of two rows belongs to the lower one.
        // The layout must have been made from these same items.
        if (layout.rowTop[i] <= y && y < layout.rowTop[i] + layout.rowHeight[i]) {
            return Choosable(items[i]) ? static_cast<int>(i) : -1;
        }
    }
    return -1;
}

int PopupMenuStep(const std::vector<PopupMenuItem>& items, int hovered, bool down) {
    const int n = static_cast<int>(items.size());
    int i = hovered;
    for (int tries = 0; tries < n; ++tries) {
        // From nothing hovered (-1), Down lands on row 0 and Up on row n - 2.
        i = (i + (down ? 2 : 0) + n - 1) % n;
        if (Choosable(items[i])) {
            return i;
        }
    }
    return hovered;
}

int RunPopupMenu(WindowId owner, int x, int y, const std::vector<PopupMenuItem>& items,
                 bool alignRight) {
    WindowSystem* system = WindowSystem::ForThisThread();
    if (items.empty() || !system) {
        return 0;
    }
    // Must come before the layout, which needs the kit's scale and fonts.
    EnsureRenderKit(*system);
    PopupState state;
    state.items = &items;
    state.layout = LayoutPopupMenu(
        items, x, y, alignRight, [system](int px, int py) { return system->WorkAreaNear(px, py); });
    platform::WindowStyle style;
    style.className = kPopupMenuClass;
    style.rect = state.layout.window;
    style.owner = owner;
    style.kind = platform::WindowKind::kPopup;
    style.topmost = true;
    style.toolWindow = true;
    const WindowId window = system->CreateWindow(
        style, [system, &state](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
            return MenuProc(*system, state, w, m, wp, lp);
        });
    if (!window) {
        return 0;
    }
    system->SetForeground(window);
    system->GrabForPopup(window);
    system->RunModalLoop(window, [&state] { return state.done; });
    // The window's callback refers to state in this frame, so the window must not outlive the
    // call.
    if (system->IsWindow(window)) {
        system->DestroyWindow(window);
    }
    return state.result;
}

}  // namespace marlune
