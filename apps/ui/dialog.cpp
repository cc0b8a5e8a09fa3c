#include "apps/ui/dialog.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "apps/ui/back_buffer.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/render_kit.h"
#include "core/system/ui_text.h"

namespace marlune {

namespace {

using platform::Rect;
using platform::WindowId;
using platform::WindowSystem;

// Design units of the dialog.
constexpr int kWidth = 420;
constexpr int kCaptionHeight = 36;
constexpr int kMargin = 20;
constexpr int kIconSize = 32;
constexpr int kIconGap = 14;
constexpr int kInstructionLine = 22;
constexpr float kContentLine = 18.5f;
constexpr int kParagraphGap = 8;
constexpr int kButtonHeight = 32;
constexpr int kButtonMinWidth = 88;
constexpr int kButtonPadding = 28;
constexpr int kButtonGap = 8;
constexpr int kScreenMargin = 4;
// The accent button's gradient, as the panel's own primary buttons have it.
constexpr ColorRef kPrimaryTop = Rgb(0x2D, 0x75, 0xF0);
constexpr ColorRef kPrimaryBottom = Rgb(0x3A, 0x82, 0xF6);
constexpr ColorRef kErrorRed = Rgb(0xD9, 0x30, 0x25);

struct DialogState {
    const DialogSpec* spec = nullptr;
    DialogLayout layout;
    int focused = 0;
    int hovered = -1;
    int pressed = -1;
    int result = 0;
    bool done = false;
    bool tracking = false;
};

float TextLeft(const DialogSpec& spec) {
    return ScaleF(kMargin) + (spec.icon == DialogIcon::kNone ? 0 : ScaleF(kIconSize + kIconGap));
}

void PaintIcon(DialogIcon icon, float x, float y) {
    if (icon == DialogIcon::kNone) {
        return;
    }
    cairo_t* cr = CurrentRenderTarget();
    const float size = ScaleF(kIconSize);
    const ColorRef color = icon == DialogIcon::kWarning ? Palette(kWarning)
                           : icon == DialogIcon::kError ? kErrorRed
                                                        : Palette(kAccent);
    SetColor(cr, color);
    if (icon == DialogIcon::kWarning) {
        cairo_move_to(cr, x + size / 2, y + size * 0.06);
        cairo_line_to(cr, x + size, y + size * 0.94);
        cairo_line_to(cr, x, y + size * 0.94);
        cairo_close_path(cr);
    } else {
        cairo_arc(cr, x + size / 2, y + size / 2, size / 2, 0, 2 * M_PI);
    }
    cairo_fill(cr);
    const char* glyph = icon == DialogIcon::kInformation ? "i"
                        : icon == DialogIcon::kQuestion  ? "?"
                        : icon == DialogIcon::kError     ? "×"
                                                         : "!";
    const float lift = icon == DialogIcon::kWarning ? size * 0.1f : 0;
    DrawTextLine(glyph, kFormatTitle, x, y + lift, size, size,
                 icon == DialogIcon::kWarning ? Rgb(0, 0, 0) : Rgb(0xFF, 0xFF, 0xFF),
                 TextAlign::kCenter);
}

void PaintButton(const DialogState& state, size_t i) {
    const Rect& r = state.layout.buttons[i];
    const bool primary = static_cast<int>(i) == state.focused;
    const bool hovered = static_cast<int>(i) == state.hovered;
    const bool pressed = static_cast<int>(i) == state.pressed && hovered;
    if (primary) {
        FillGradientRoundedRect(r.x, r.y, r.width, r.height, ScaleF(8), kPrimaryTop, kPrimaryBottom,
                                pressed ? 0.08f : 0.16f);
    } else {
        FillRoundedRect(r.x, r.y, r.width, r.height, ScaleF(8),
                        Palette(pressed   ? kAccentSoft
                                : hovered ? kHover
                                          : kBackground),
                        Palette(hovered ? kTextSecondary : kBorder), 1, 1);
    }
    DrawTextLine(state.spec->buttons[i].text, kFormatBodySemibold, r.x, r.y, r.width, r.height,
                 Palette(primary ? kAccentText : kText), TextAlign::kCenter);
}

void Paint(WindowSystem& system, WindowId window, const DialogState& state) {
    const DialogSpec& spec = *state.spec;
    const Rect client = system.ClientRect(window);
    BackBuffer buffer(client.width, client.height);
    ScopedRenderTarget target(buffer.context(), false);
    buffer.Clear(Palette(kSurface));
    cairo_t* cr = buffer.context();
    const float w = static_cast<float>(buffer.width());
    SetColor(cr, Palette(kBackground));
    cairo_rectangle(cr, 0, 0, w, ScaleF(kCaptionHeight));
    cairo_fill(cr);
    DrawTextLine(spec.caption, kFormatBodySemibold, ScaleF(16), 0, w - ScaleF(32),
                 ScaleF(kCaptionHeight), Palette(kTextSecondary), TextAlign::kLeading);
    SetColor(cr, Palette(kBorder), Kit().dark ? 0.85 : 1.0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, buffer.height() - 1);
    cairo_move_to(cr, 0, std::floor(ScaleF(kCaptionHeight)) + 0.5);
    cairo_line_to(cr, w, std::floor(ScaleF(kCaptionHeight)) + 0.5);
    cairo_stroke(cr);
    const float top = ScaleF(kCaptionHeight + kMargin);
    PaintIcon(spec.icon, ScaleF(kMargin), top);
    const float left = TextLeft(spec);
    const float textWidth = w - left - ScaleF(kMargin);
    if (!spec.instruction.empty()) {
        DrawWrappedText(spec.instruction, kFormatTitle, left, top, textWidth,
                        state.layout.contentTop - top, Palette(kText), ScaleF(kInstructionLine));
    }
    DrawWrappedText(spec.content, kFormatBody, left, state.layout.contentTop, textWidth,
                    state.layout.buttonsTop - state.layout.contentTop,
                    Palette(spec.instruction.empty() ? kText : kTextSecondary),
                    ScaleF(kContentLine));
    for (size_t i = 0; i < spec.buttons.size(); ++i) {
        PaintButton(state, i);
    }
    buffer.PresentTo(system, window);
}

int ButtonAt(const DialogState& state, int x, int y) {
    for (size_t i = 0; i < state.layout.buttons.size(); ++i) {
        if (state.layout.buttons[i].Contains(x, y)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Finish(WindowSystem& system, WindowId window, DialogState& state, int result) {
    state.result = result;
    state.done = true;
    system.DestroyWindow(window);
}

// Closing and Escape: the cancel result, or the only button's.
void Cancel(WindowSystem& system, WindowId window, DialogState& state) {
    const DialogSpec& spec = *state.spec;
    if (spec.cancelId) {
        Finish(system, window, state, spec.cancelId);
    } else if (spec.buttons.size() == 1) {
        Finish(system, window, state, spec.buttons[0].id);
    }
}

intptr_t OnKey(WindowSystem& system, WindowId window, DialogState& state, uintptr_t key) {
    const int count = static_cast<int>(state.spec->buttons.size());
    switch (key) {
        case platform::kVkReturn:
        case platform::kVkSpace:
            Finish(system, window, state, state.spec->buttons[state.focused].id);
            break;
        case platform::kVkEscape:
            Cancel(system, window, state);
            break;
        case platform::kVkTab:
        case platform::kVkRight:
        case platform::kVkLeft:
            state.focused = (state.focused + (key == platform::kVkLeft ? count - 1 : 1)) % count;
            system.Invalidate(window);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t DialogProc(WindowSystem& system, DialogState& state, WindowId window, uint32_t message,
                    uintptr_t w, intptr_t l) {
    const int x = platform::PointParamX(l), y = platform::PointParamY(l);
    switch (message) {
        case platform::kWmPaint:
            Paint(system, window, state);
            return 0;
        case platform::kWmMouseMove: {
            if (!state.tracking) {
                system.TrackMouseLeave(window);
                state.tracking = true;
            }
            const int hit = ButtonAt(state, x, y);
            if (hit != state.hovered) {
                state.hovered = hit;
                system.Invalidate(window);
            }
            return 0;
        }
        case platform::kWmMouseLeave:
            state.tracking = false;
            state.hovered = -1;
            system.Invalidate(window);
            return 0;
        case platform::kWmLButtonDown:
            state.pressed = ButtonAt(state, x, y);
            system.Invalidate(window);
            return 0;
        case platform::kWmLButtonUp: {
            const int hit = ButtonAt(state, x, y);
            if (hit >= 0 && hit == state.pressed) {
                Finish(system, window, state, state.spec->buttons[hit].id);
            } else {
                state.pressed = -1;
                system.Invalidate(window);
            }
            return 0;
        }
        case platform::kWmKeyDown:
            return OnKey(system, window, state, w);
        case platform::kWmClose:
            Cancel(system, window, state);
            return 0;
        case platform::kWmDestroy:
            state.done = true;
            return 0;
        default:
            return system.DefaultProc(window, message, w, l);
    }
}

Rect Placement(WindowSystem& system, const DialogSpec& spec, int width, int height) {
    Rect anchor;
    if (spec.owner && system.IsWindow(spec.owner)) {
        anchor = system.WindowRect(spec.owner);
    } else {
        int px = 0, py = 0;
        system.PointerPosition(px, py);
        anchor = system.WorkAreaNear(px, py);
    }
    const Rect area =
        system.WorkAreaNear(anchor.x + anchor.width / 2, anchor.y + anchor.height / 2);
    int x = anchor.x + (anchor.width - width) / 2;
    int y = anchor.y + (anchor.height - height) / 2;
    x = std::clamp(x, area.x + kScreenMargin,
                   std::max(area.x + kScreenMargin, area.right() - width - kScreenMargin));
    y = std::clamp(y, area.y + kScreenMargin,
                   std::max(area.y + kScreenMargin, area.bottom() - height - kScreenMargin));
    return Rect{x, y, width, height};
}

struct ButtonLabels {
    std::string ok, cancel, yes, no;
};

// The standard buttons' words in the user's language; Cancel is the
// string table's.
ButtonLabels StandardLabels() {
    const std::string language = EffectiveLanguage("system");
    const bool italian = language == "it";
    return ButtonLabels{"OK", LocalizedText(language, kTextVddCancel), italian ? "Sì" : "Yes",
                        "No"};
}

}  // namespace

DialogLayout LayoutDialog(const DialogSpec& spec, int maxWidth) {
    DialogLayout layout;
    layout.width = std::min(Scale(kWidth), maxWidth);
    const float left = TextLeft(spec);
    const float textWidth = layout.width - left - ScaleF(kMargin);
    const float top = ScaleF(kCaptionHeight + kMargin);
    float textBottom = top;
    if (!spec.instruction.empty()) {
        textBottom += MeasureWrappedHeight(spec.instruction, kFormatTitle, textWidth,
                                           ScaleF(kInstructionLine)) +
                      ScaleF(kParagraphGap);
    }
    layout.contentTop = static_cast<int>(std::ceil(textBottom));
    textBottom = layout.contentTop +
                 MeasureWrappedHeight(spec.content, kFormatBody, textWidth, ScaleF(kContentLine));
    if (spec.icon != DialogIcon::kNone) {
        textBottom = std::max(textBottom, top + ScaleF(kIconSize));
    }
    layout.buttonsTop = static_cast<int>(std::ceil(textBottom + ScaleF(kMargin)));
    int right = layout.width - Scale(kMargin);
    layout.buttons.resize(spec.buttons.size());
    for (size_t i = spec.buttons.size(); i-- > 0;) {
        const int width = std::max(
            Scale(kButtonMinWidth),
            static_cast<int>(std::ceil(MeasureText(spec.buttons[i].text, kFormatBodySemibold) +
                                       Scale(kButtonPadding))));
        layout.buttons[i] = Rect{right - width, layout.buttonsTop, width, Scale(kButtonHeight)};
        right -= width + Scale(kButtonGap);
    }
    layout.height = layout.buttonsTop + Scale(kButtonHeight) + Scale(kMargin);
    return layout;
}

int RunDialog(const DialogSpec& spec) {
    WindowSystem* system = WindowSystem::ForThisThread();
    if (!system || spec.buttons.empty()) {
        return 0;
    }
    EnsureRenderKit(*system);
    DialogState state;
    state.spec = &spec;
    int px = 0, py = 0;
    system->PointerPosition(px, py);
    const Rect area = system->WorkAreaNear(px, py);
    state.layout = LayoutDialog(spec, area.width - 2 * kScreenMargin);
    for (size_t i = 0; i < spec.buttons.size(); ++i) {
        if (spec.buttons[i].id == spec.defaultId) {
            state.focused = static_cast<int>(i);
        }
    }
    platform::WindowStyle style;
    style.className = kDialogClass;
    style.title = spec.caption;
    style.rect = Placement(*system, spec, state.layout.width, state.layout.height);
    style.owner = spec.owner;
    style.kind = platform::WindowKind::kDialog;
    style.topmost = true;
    const WindowId window = system->CreateWindow(
        style, [system, &state](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) {
            return DialogProc(*system, state, w, m, wp, lp);
        });
    if (!window) {
        return 0;
    }
    system->SetForeground(window);
    system->RunModalLoop(window, [&state] { return state.done; });
    if (system->IsWindow(window)) {
        system->DestroyWindow(window);
    }
    return state.result;
}

int ShowMessageBox(platform::WindowId owner, const std::string& text, const std::string& caption,
                   uint32_t flags) {
    const ButtonLabels labels = StandardLabels();
    DialogSpec spec;
    spec.owner = owner;
    spec.caption = caption;
    spec.content = text;
    switch (flags & 0xF0) {
        case kMbIconError:
            spec.icon = DialogIcon::kError;
            break;
        case kMbIconQuestion:
            spec.icon = DialogIcon::kQuestion;
            break;
        case kMbIconWarning:
            spec.icon = DialogIcon::kWarning;
            break;
        case kMbIconInformation:
            spec.icon = DialogIcon::kInformation;
            break;
        default:
            break;
    }
    switch (flags & 0xF) {
        case kMbOkCancel:
            spec.buttons = {{kIdOk, labels.ok}, {kIdCancel, labels.cancel}};
            spec.cancelId = kIdCancel;
            break;
        case kMbYesNo:
            spec.buttons = {{kIdYes, labels.yes}, {kIdNo, labels.no}};
            break;
        default:
            spec.buttons = {{kIdOk, labels.ok}};
            break;
    }
    const bool second = (flags & kMbDefButton2) && spec.buttons.size() > 1;
    spec.defaultId = spec.buttons[second ? 1 : 0].id;
    return RunDialog(spec);
}

}  // namespace marlune
