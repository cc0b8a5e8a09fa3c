#include "apps/panel/vdd_dialog.h"

#include <cairo.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "apps/panel/panel_messages.h"
#include "apps/ui/app_icon_bitmap.h"
#include "apps/ui/back_buffer.h"
#include "apps/ui/dialog.h"
#include "apps/ui/draw_primitives.h"
#include "core/system/ui_text.h"
#include "platform/window/window_manager.h"

namespace marlune {

namespace {

using platform::WindowId;

// The Install button's gradient (top, bottom): normal, hovered, pressed.
constexpr ColorRef kInstallTop[3] = {Rgb(0x2D, 0x75, 0xF0), Rgb(0x30, 0x78, 0xF2),
                                     Rgb(0x20, 0x60, 0xD4)};
constexpr ColorRef kInstallBottom[3] = {Rgb(0x3A, 0x82, 0xF6), Rgb(0x42, 0x8A, 0xFC),
                                        Rgb(0x28, 0x6A, 0xE0)};
constexpr float kHighlight = 0.16f;
constexpr float kHighlightPressed = 0.08f;
constexpr float kButtonRadiusDip = 8;
// The dark palette's outline is a little softer.
constexpr double kDarkBorderOpacity = 0.85;

// Where the dialog's contents sit, in design units.
constexpr float kIconAtDip = 20, kIconSizeDip = 38;
constexpr float kTextLeftDip = 72, kTextRightDip = 20;
constexpr float kTitleTopDip = 18, kTitleHeightDip = 22;
// Three lines of the description: the UI font here is wider than the one
// the design was drawn with, and the English text takes a third line.
constexpr float kDescriptionTopDip = 44, kDescriptionHeightDip = 56;
constexpr float kDescriptionLineDip = 18.5f;
constexpr float kStatusLeftDip = 20, kStatusTopDip = 102, kStatusHeightDip = 24;

std::mutex g_installerMutex;
PanelVddInstaller g_installer;

}  // namespace

void SetPanelVddInstaller(PanelVddInstaller installer) {
    std::lock_guard<std::mutex> lock(g_installerMutex);
    g_installer = std::move(installer);
}

void RunVddInstallWorker(WindowId panel) {
    PanelVddInstaller installer;
    {
        std::lock_guard<std::mutex> lock(g_installerMutex);
        installer = g_installer;
    }
    const VddProgress progress = [panel](const char* stage) {
        platform::PostMessage(panel, kPanelVddStage,
                              static_cast<uintptr_t>(VddStageOfName(stage ? stage : "")), 0);
    };
    auto result = std::make_unique<vdd_install_result>(
        installer ? installer(progress) : vdd_install_from_panel(progress));
    // The record is the panel's from here; a post that fails frees it.
    platform::PostPayload(panel, kPanelVddDone, 0, std::move(result));
}

void VirtualDisplayDialog::Open(WindowId panel) {
    if (window_) {
        ws_.SetForeground(window_);
        return;
    }
    const platform::Rect p = ws_.WindowRect(panel);
    const platform::Rect work = ws_.WorkAreaNear(p.x + p.width / 2, p.y + p.height / 2);
    const PanelRect r = VddDialogRect({p.x, p.y, p.width, p.height},
                                      {work.x, work.y, work.width, work.height}, WindowScale());
    platform::WindowStyle style;
    style.className = kVddDialogClass;
    style.rect = {r.x, r.y, r.w, r.h};
    style.owner = panel;
    style.kind = platform::WindowKind::kDialog;
    style.toolWindow = true;
    style.visible = false;
    window_ = ws_.CreateWindow(style, [this](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
        return Procedure(w, m, wp, lp);
    });
    if (!window_)
        return;
    // A popup of its own drawing: no frame of the window manager's.
    platform::SetUndecorated(window_);
    status_ = MakeStatusHolder();
    LayOut();
    ws_.Show(window_, true);
    ws_.SetForeground(window_);
}

// Never shown: its title is the status line, for whoever reads the dialog's
// windows.
WindowId VirtualDisplayDialog::MakeStatusHolder() {
    platform::WindowStyle holder;
    holder.className = kVddStatusClass;
    holder.rect = {0, 0, 1, 1};
    holder.owner = window_;
    holder.kind = platform::WindowKind::kPopup;
    holder.visible = false;
    return ws_.CreateWindow(holder, [this](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
        return ws_.DefaultProc(w, m, wp, lp);
    });
}

void VirtualDisplayDialog::Destroy() {
    if (window_)
        ws_.DestroyWindow(window_);
}

void VirtualDisplayDialog::ShowStage(uintptr_t stage) {
    if (!window_ || !model_.ShowStage(stage))
        return;
    SetStatus(model_.statusText());
}

bool VirtualDisplayDialog::Finish(const vdd_install_result& result, WindowId panel) {
    const VddOutcome outcome = model_.Finish(result.ok, result.cancelled);
    if (outcome == VddOutcome::kClose) {
        Destroy();
        return true;
    }
    if (window_) {
        SetStatus(kVddNoStatus);
        LayOut();
    }
    if (outcome == VddOutcome::kRestoreAndWarn)
        ShowMessageBox(window_ ? window_ : panel, VddErrorText(language_, result.error),
                       Text(kTextVddError), kMbIconWarning);
    return false;
}

std::string VirtualDisplayDialog::Text(int id) const {
    return LocalizedText(language_, id);
}

PanelScale VirtualDisplayDialog::WindowScale() const {
    return {ws_.Dpi(), Kit().textScale};
}

void VirtualDisplayDialog::SetStatus(int textId) {
    if (status_)
        ws_.SetTitle(status_, textId == kVddNoStatus ? std::string() : Text(textId));
    ws_.Invalidate(window_);
}

intptr_t VirtualDisplayDialog::Procedure(WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
    switch (m) {
        case platform::kWmPaint:
            Paint();
            return 0;
        case platform::kWmSize:
            LayOut();
            return 0;
        case platform::kWmDpiChanged:
            OnDpiChanged();
            return 0;
        case platform::kWmMouseMove:
            OnMouseMove(platform::PointParamX(lp), platform::PointParamY(lp));
            return 0;
        case platform::kWmMouseLeave:
            if (hover_) {
                hover_ = 0;
                ws_.Invalidate(window_);
            }
            return 0;
        case platform::kWmLButtonDown:
            OnButtonDown(platform::PointParamX(lp), platform::PointParamY(lp));
            return 0;
        case platform::kWmLButtonUp:
            OnButtonUp(platform::PointParamX(lp), platform::PointParamY(lp));
            return 0;
        case platform::kWmKeyDown:
            OnKey(static_cast<uint32_t>(wp), lp);
            return 0;
        case platform::kWmClose:
            // Not while an installation runs: its result comes back here.
            if (model_.CanClose())
                ws_.DestroyWindow(window_);
            return 0;
        case platform::kWmDestroy:
            if (status_ && ws_.IsWindow(status_))
                ws_.DestroyWindow(status_);
            status_ = 0;
            window_ = 0;
            hover_ = pressed_ = focus_ = 0;
            return 0;
        default:
            return ws_.DefaultProc(w, m, wp, lp);
    }
}

void VirtualDisplayDialog::LayOut() {
    const platform::Rect client = ws_.ClientRect(window_);
    buttons_ = VddButtonLayout(client.width, client.height, WindowScale());
    ws_.Invalidate(window_);
}

void VirtualDisplayDialog::OnDpiChanged() {
    const platform::Rect r = ws_.WindowRect(window_);
    const platform::Rect work = ws_.WorkAreaNear(r.x + r.width / 2, r.y + r.height / 2);
    // The same centre at the new size.
    const PanelRect size = VddDialogRect({r.x, r.y, r.width, r.height},
                                         {work.x, work.y, work.width, work.height}, WindowScale());
    ws_.MoveWindow(window_, {size.x, size.y, size.w, size.h});
    LayOut();
}

int VirtualDisplayDialog::ButtonAt(int x, int y) const {
    if (!model_.buttonsShown())
        return 0;
    if (buttons_.install.contains(x, y))
        return kVddInstallButton;
    if (buttons_.cancel.contains(x, y))
        return kVddCancelButton;
    return 0;
}

void VirtualDisplayDialog::OnMouseMove(int x, int y) {
    const int hover = ButtonAt(x, y);
    if (hover != hover_) {
        hover_ = hover;
        ws_.Invalidate(window_);
    }
    ws_.TrackMouseLeave(window_);
}

void VirtualDisplayDialog::OnButtonDown(int x, int y) {
    const int hit = ButtonAt(x, y);
    if (hit) {
        ws_.SetCapture(window_);
        pressed_ = hover_ = focus_ = hit;
        focusRing_ = false;
        ws_.Invalidate(window_);
        return;
    }
    // Any other point drags the dialog.
    const platform::Rect r = ws_.WindowRect(window_);
    ws_.ReleaseCapture();
    platform::BeginMoveResize(window_, r.x + x, r.y + y, platform::MoveResize::kMove);
}

void VirtualDisplayDialog::OnButtonUp(int x, int y) {
    const int pressed = pressed_;
    pressed_ = 0;
    ws_.ReleaseCapture();
    ws_.Invalidate(window_);
    if (pressed && ButtonAt(x, y) == pressed)
        Command(pressed);
}

// The keys a dialog has: Tab between the buttons (Cancel first, as they
// were made), Enter or Space on the focused one, Escape for Cancel.
void VirtualDisplayDialog::OnKey(uint32_t vk, intptr_t modifiers) {
    (void)modifiers;
    if (vk == platform::kVkTab && model_.buttonsShown()) {
        focus_ = focus_ == kVddCancelButton ? kVddInstallButton : kVddCancelButton;
        focusRing_ = true;
        ws_.Invalidate(window_);
    } else if ((vk == platform::kVkReturn || vk == platform::kVkSpace) && focus_) {
        Command(focus_);
    } else if (vk == platform::kVkEscape) {
        Command(kVddCancelButton);
    }
}

void VirtualDisplayDialog::Command(int id) {
    if (id == kVddCancelButton) {
        if (model_.CanClose())
            ws_.DestroyWindow(window_);
        return;
    }
    if (id != kVddInstallButton || !model_.StartInstall())
        return;
    hover_ = pressed_ = focus_ = 0;
    SetStatus(model_.statusText());
    // The user sees at once that the installation has begun.
    Paint();
    startInstall_();
}

void VirtualDisplayDialog::PaintButton(int id, const PanelRect& r) {
    const bool install = id == kVddInstallButton;
    const bool disabled = !model_.buttonsShown();
    const bool hovered = hover_ == id;
    const bool pressed = pressed_ == id && hovered;
    cairo_t* cr = CurrentRenderTarget();
    SetColor(cr, Palette(kSurface));
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    const float radius = ScaleF(kButtonRadiusDip);
    if (install && !disabled) {
        const int look = pressed ? 2 : hovered ? 1 : 0;
        FillGradientRoundedRect(r.x, r.y, r.w, r.h, radius, kInstallTop[look], kInstallBottom[look],
                                pressed ? kHighlightPressed : kHighlight);
    } else {
        const PaletteColor fill = disabled  ? kBackground
                                  : pressed ? kAccentSoft
                                  : hovered ? kHover
                                            : kBackground;
        FillRoundedRect(r.x, r.y, r.w, r.h, radius, Palette(fill),
                        Palette(hovered && !disabled ? kTextSecondary : kBorder), 1, 1);
    }
    if (focusRing_ && focus_ == id) {
        RoundedRectPath(cr, r.x + 1, r.y + 1, r.w - 2, r.h - 2, radius - 1);
        SetColor(cr, Palette(install ? kAccentText : kAccent));
        cairo_set_line_width(cr, ScaleF(2));
        cairo_stroke(cr);
    }
    const ColorRef label = disabled  ? Palette(kTextSecondary)
                           : install ? Palette(kAccentText)
                                     : Palette(kText);
    DrawTextLine(Text(install ? kTextVddInstall : kTextVddCancel), kFormatBodySemibold, r.x, r.y,
                 r.w, r.h, label, TextAlign::kCenter);
}

void VirtualDisplayDialog::Paint() {
    if (!window_)
        return;
    const platform::Rect client = ws_.ClientRect(window_);
    BackBuffer back(std::max(1, client.width), std::max(1, client.height));
    ScopedRenderTarget target(back.context(), false);
    back.Clear(Palette(kSurface));
    cairo_t* cr = back.context();
    const float w = static_cast<float>(back.width()), h = static_cast<float>(back.height());
    SetColor(cr, Palette(kBorder), Kit().dark ? kDarkBorderOpacity : 1.0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    DrawAppIcon(ScaleF(kIconAtDip), ScaleF(kIconAtDip), ScaleF(kIconSizeDip), ScaleF(kIconSizeDip));
    const float textWidth = w - ScaleF(kTextLeftDip) - ScaleF(kTextRightDip);
    DrawTextLine(Text(kTextVddTitle), kFormatTitle, ScaleF(kTextLeftDip), ScaleF(kTitleTopDip),
                 textWidth, ScaleF(kTitleHeightDip), Palette(kText), TextAlign::kLeading);
    DrawWrappedText(Text(kTextVddDescription), kFormatBody, ScaleF(kTextLeftDip),
                    ScaleF(kDescriptionTopDip), textWidth, ScaleF(kDescriptionHeightDip),
                    Palette(kTextSecondary), ScaleF(kDescriptionLineDip));
    if (model_.statusText() != kVddNoStatus) {
        const PanelScale scale{Kit().dpi, Kit().textScale};
        DrawTextLine(Text(model_.statusText()), kFormatSmall, ScaleF(kStatusLeftDip),
                     ScaleF(kStatusTopDip),
                     static_cast<float>(VddStatusWidth(back.width(), model_.busy(), scale)),
                     ScaleF(kStatusHeightDip), Palette(kAccent), TextAlign::kLeading);
    }
    if (model_.buttonsShown()) {
        PaintButton(kVddCancelButton, buttons_.cancel);
        PaintButton(kVddInstallButton, buttons_.install);
    }
    back.PresentTo(ws_, window_);
}

}  // namespace marlune
