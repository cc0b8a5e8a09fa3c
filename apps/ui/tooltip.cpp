#include "apps/ui/tooltip.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "apps/ui/back_buffer.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/render_kit.h"

namespace marlune {

namespace {

using platform::WindowId;

constexpr uintptr_t kShowTimer = 1;
constexpr uintptr_t kPopTimer = 2;
// One line of body text with room above and below, and the text this far
// inside the tip's border (design units).
constexpr int kHeightDip = 22;
constexpr float kPaddingXDip = 6;
// What the pointer's arrow covers below its hot spot, at 96 dpi.
constexpr int kCursorHeightDip = 20;

}  // namespace

platform::Rect PlaceTooltip(int pointerX, int pointerY, int width, int height,
                            const platform::Rect& workArea, int cursorHeight) {
    platform::Rect r{pointerX, pointerY + cursorHeight, width, height};
    if (r.bottom() > workArea.bottom())
        r.y = pointerY - height - 1;
    r.x = std::max(workArea.x, std::min(r.x, workArea.right() - width));
    r.y = std::max(workArea.y, r.y);
    return r;
}

Tooltip::Tooltip(platform::WindowSystem& ws, WindowId owner) : ws_(ws), owner_(owner) {
    platform::WindowStyle style;
    style.className = kTooltipClass;
    style.rect = {0, 0, 1, 1};
    style.owner = owner;
    style.kind = platform::WindowKind::kTooltip;
    style.topmost = true;
    style.toolWindow = true;
    style.visible = false;
    window_ = ws_.CreateWindow(style, [this](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
        return Procedure(w, m, wp, lp);
    });
}

Tooltip::~Tooltip() {
    if (window_ && ws_.IsWindow(window_))
        ws_.DestroyWindow(window_);
}

void Tooltip::SetTool(int id, const platform::Rect& area, const std::string& text) {
    if (area.width <= 0 || area.height <= 0 || text.empty()) {
        tools_.erase(id);
        if (current_ == id) {
            current_ = 0;
            Hide();
        }
        return;
    }
    Tool& tool = tools_[id];
    tool.area = area;
    tool.text = text;
    // A tip on display follows its tool's text.
    if (shown_ && current_ == id && shownText_ != text)
        Show();
}

void Tooltip::OnMouseMove(int x, int y) {
    pointerX_ = x;
    pointerY_ = y;
    const int tool = ToolAt(x, y);
    if (tool == current_)
        return;
    current_ = tool;
    suppressed_ = false;
    if (!tool) {
        ws_.KillTimer(window_, kShowTimer);
        Hide();
        return;
    }
    const bool wasShown = shown_;
    Hide();
    ws_.SetTimer(window_, kShowTimer, wasShown ? kTooltipReshowMs : kTooltipInitialMs, false);
}

void Tooltip::OnMouseLeave() {
    current_ = 0;
    suppressed_ = false;
    ws_.KillTimer(window_, kShowTimer);
    Hide();
}

void Tooltip::OnButtonDown() {
    suppressed_ = true;
    ws_.KillTimer(window_, kShowTimer);
    Hide();
}

int Tooltip::ToolAt(int x, int y) const {
    for (const auto& [id, tool] : tools_)
        if (tool.area.Contains(x, y))
            return id;
    return 0;
}

intptr_t Tooltip::Procedure(WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
    switch (m) {
        case platform::kWmTimer:
            ws_.KillTimer(window_, wp);
            if (wp == kShowTimer && current_ && !suppressed_)
                Show();
            else if (wp == kPopTimer)
                Hide();
            return 0;
        case platform::kWmPaint:
            Paint();
            return 0;
        case platform::kWmClose:
        case platform::kWmEndSession:
            return 0;  // it goes with its owner
        default:
            return ws_.DefaultProc(w, m, wp, lp);
    }
}

void Tooltip::Show() {
    auto tool = tools_.find(current_);
    if (!window_ || tool == tools_.end() || !ws_.IsWindow(owner_))
        return;
    EnsureRenderKit(ws_);
    shownText_ = tool->second.text;
    const int width = static_cast<int>(std::ceil(MeasureText(shownText_, kFormatBody) +
                                                 2 * ScaleF(kPaddingXDip))) +
                      2;
    const int height = Scale(kHeightDip);
    const platform::Rect owner = ws_.WindowRect(owner_);
    const int x = owner.x + pointerX_, y = owner.y + pointerY_;
    ws_.SetTitle(window_, shownText_);
    ws_.MoveWindow(window_, PlaceTooltip(x, y, width, height, ws_.WorkAreaNear(x, y),
                                         Scale(kCursorHeightDip)));
    ws_.Show(window_, true);
    ws_.Invalidate(window_);
    shown_ = true;
    ws_.SetTimer(window_, kPopTimer, kTooltipAutoPopMs, false);
}

void Tooltip::Hide() {
    ws_.KillTimer(window_, kPopTimer);
    if (!shown_)
        return;
    shown_ = false;
    ws_.Show(window_, false);
}

void Tooltip::Paint() {
    if (!shown_)
        return;
    const platform::Rect client = ws_.ClientRect(window_);
    BackBuffer buffer(std::max(1, client.width), std::max(1, client.height));
    ScopedRenderTarget target(buffer.context(), false);
    buffer.Clear(Palette(kSurface));
    cairo_t* cr = buffer.context();
    cairo_rectangle(cr, 0.5, 0.5, buffer.width() - 1, buffer.height() - 1);
    SetColor(cr, Palette(kBorder));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    DrawTextLine(shownText_, kFormatBody, ScaleF(kPaddingXDip), 0,
                 buffer.width() - 2 * ScaleF(kPaddingXDip), static_cast<float>(buffer.height()),
                 Palette(kText), TextAlign::kLeading);
    buffer.PresentTo(ws_, window_);
}

}  // namespace marlune
