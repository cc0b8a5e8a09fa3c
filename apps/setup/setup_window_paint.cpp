#include "apps/setup/setup_window_paint.h"

#include <cairo.h>
#include <pango/pango.h>

#include <algorithm>
#include <string>

#include "apps/setup/setup_context.h"
#include "apps/ui/app_icon_bitmap.h"
#include "apps/ui/draw_primitives.h"
#include "apps/ui/render_kit.h"
#include "core/system/ui_text.h"

namespace marlune {

namespace {

// The window's formats, in the kit's format slots.
constexpr TextFormat kTitle = static_cast<TextFormat>(1);
constexpr TextFormat kSubtitle = static_cast<TextFormat>(2);
constexpr TextFormat kLabel = static_cast<TextFormat>(3);
constexpr TextFormat kStrong = static_cast<TextFormat>(4);
constexpr TextFormat kLink = static_cast<TextFormat>(5);
constexpr TextFormat kPath = static_cast<TextFormat>(6);

struct SetupFormat {
    TextFormat slot;
    float size;
    PangoWeight weight;
    bool monospace;
};
constexpr SetupFormat kSetupFormats[] = {
    {kTitle, 18, PANGO_WEIGHT_BOLD, false},      {kSubtitle, 12.5f, PANGO_WEIGHT_NORMAL, false},
    {kLabel, 12.5f, PANGO_WEIGHT_NORMAL, false}, {kStrong, 13, PANGO_WEIGHT_SEMIBOLD, false},
    {kLink, 11.5f, PANGO_WEIGHT_NORMAL, false},  {kPath, 11, PANGO_WEIGHT_NORMAL, true},
};

// The design's fixed colours.
constexpr ColorRef kCloseHover = Rgb(0xE0, 0x3E, 0x3A);
constexpr ColorRef kClosePressed = Rgb(0xC4, 0x2B, 0x28);
constexpr ColorRef kBlueTop = Rgb(0x3A, 0x82, 0xF6);
constexpr ColorRef kBlueBottom = Rgb(0x2D, 0x75, 0xF0);
constexpr ColorRef kBlueHoverTop = Rgb(0x42, 0x8A, 0xFC);
constexpr ColorRef kBlueHoverBottom = Rgb(0x30, 0x78, 0xF2);
constexpr ColorRef kBluePressedTop = Rgb(0x28, 0x6A, 0xE0);
constexpr ColorRef kBluePressedBottom = Rgb(0x20, 0x60, 0xD4);
constexpr ColorRef kBoxBorderDark = Rgb(0x4E, 0x4E, 0x54);
constexpr ColorRef kBoxBorderLight = Rgb(0xCE, 0xD2, 0xDA);
constexpr ColorRef kWhite = Rgb(0xFF, 0xFF, 0xFF);
// The working page's bar: a fixed share of the track, not a measured progress.
constexpr float kWorkingBarShare = 0.65f;

std::string Text(const SetupPaintState& p, int id) {
    return LocalizedText(p.state.language, id);
}

void Line(float x0, float y0, float x1, float y1, ColorRef color, float opacity, float width) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr)
        return;
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color, opacity);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Ellipse(float cx, float cy, float rx, float ry, ColorRef color, float width) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr || rx <= 0 || ry <= 0)
        return;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    cairo_restore(cr);  // the path stays, drawn with an unscaled pen
    cairo_save(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void FillRect(const platform::Rect& r, ColorRef color) {
    FillRoundedRect(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                    static_cast<float>(r.height), 0, color, color, 0, 0);
}

void PaintPage(const SetupPaintState& p, float w, float h) {
    const RenderKit& kit = Kit();
    FillRoundedRect(0, 0, w, h, 0, Palette(kBackground), Palette(kBorder), kit.dark ? 0.85f : 1.0f,
                    1);
    DrawAppIcon(ScaleF(28), ScaleF(28), ScaleF(44), ScaleF(44));
    DrawTextLine(p.uninstall ? Text(p, kTextSetupUninstallTitle) : std::string("Marlune"), kTitle,
                 ScaleF(86), ScaleF(27), w - ScaleF(144), ScaleF(24), Palette(kText),
                 TextAlign::kLeading);
    const std::string subtitle = p.uninstall ? Text(p, kTextSetupUninstallDescription)
                                             : Text(p, kTextSetupTagline) + "  \xc2\xb7  v" +
                                                   CurrentSetupContext().versionText;
    DrawTextLine(subtitle, kSubtitle, ScaleF(86), ScaleF(53), w - ScaleF(116), ScaleF(20),
                 Palette(kTextSecondary), TextAlign::kLeading);
    FillRoundedRect(ScaleF(28), ScaleF(100), w - ScaleF(56), ScaleF(144), ScaleF(14),
                    Palette(kSurface), Palette(kBorder), kit.dark ? 0.75f : 1.0f, 1);
    switch (static_cast<SetupPage>(p.state.page)) {
        case SetupPage::kOptions:
            if (!p.uninstall) {
                Line(ScaleF(48), ScaleF(195), w - ScaleF(48), ScaleF(195), Palette(kBorder),
                     kit.dark ? 0.55f : 0.8f, 1);
                DrawTextLine(p.state.installFolder, kPath, ScaleF(48), ScaleF(207), w - ScaleF(174),
                             ScaleF(20), Palette(kTextSecondary), TextAlign::kLeading);
            } else {
                DrawTextLine(p.state.installFolder, kPath, ScaleF(48), ScaleF(160), w - ScaleF(96),
                             ScaleF(22), Palette(kTextSecondary), TextAlign::kLeading);
            }
            break;
        case SetupPage::kWorking: {
            DrawTextLine(Text(p, p.uninstall ? kTextSetupRemoving : kTextSetupInstalling), kStrong,
                         ScaleF(48), ScaleF(148), w - ScaleF(96), ScaleF(24), Palette(kText),
                         TextAlign::kCenter);
            const float track = w - ScaleF(144), bar = ScaleF(5);
            FillRoundedRect(ScaleF(72), ScaleF(184), track, bar, bar / 2, Palette(kBorder),
                            Palette(kBorder), 0, 0);
            FillRoundedRect(ScaleF(72), ScaleF(184), track * kWorkingBarShare, bar, bar / 2,
                            Palette(kAccent), Palette(kAccent), 0, 0);
            break;
        }
        case SetupPage::kDone:
            DrawTextLine(Text(p, p.uninstall ? kTextSetupRemoved : kTextSetupInstalled), kStrong,
                         ScaleF(48), ScaleF(158), w - ScaleF(96), ScaleF(26), Palette(kSuccess),
                         TextAlign::kCenter);
            break;
        case SetupPage::kFailed:
            DrawTextLine(p.state.errorText, kLabel, ScaleF(48), ScaleF(158), w - ScaleF(96),
                         ScaleF(26), Palette(kWarning), TextAlign::kCenter);
            break;
    }
}

void PaintClose(const platform::Rect& r, bool hot, bool pressed) {
    FillRect(r, Palette(kBackground));
    ColorRef cross = Palette(kTextSecondary);
    if (hot || pressed) {
        FillRoundedRect(static_cast<float>(r.x + Scale(1)), static_cast<float>(r.y + Scale(1)),
                        static_cast<float>(r.width - 2 * Scale(1)),
                        static_cast<float>(r.height - 2 * Scale(1)), ScaleF(6),
                        pressed ? kClosePressed : kCloseHover, 0, 0, 0);
        cross = kWhite;
    }
    const float cx = r.x + r.width / 2.0f, cy = r.y + r.height / 2.0f, d = ScaleF(4.2f);
    Line(cx - d, cy - d, cx + d, cy + d, cross, 1, ScaleF(1.3f));
    Line(cx - d, cy + d, cx + d, cy - d, cross, 1, ScaleF(1.3f));
}

void PaintLanguage(const platform::Rect& r, bool hot, bool pressed) {
    FillRect(r, Palette(kBackground));
    if (hot || pressed) {
        FillRoundedRect(static_cast<float>(r.x + Scale(1)), static_cast<float>(r.y + Scale(1)),
                        static_cast<float>(r.width - 2 * Scale(1)),
                        static_cast<float>(r.height - 2 * Scale(1)), ScaleF(6),
                        Palette(pressed ? kAccentSoft : kHover), 0, 0, 0);
    }
    const ColorRef color = Palette(hot || pressed ? kText : kTextSecondary);
    const float cx = r.x + r.width / 2.0f, cy = r.y + r.height / 2.0f, rad = ScaleF(6.2f);
    const float stroke = std::max(ScaleF(1.15f), 1.1f);
    Ellipse(cx, cy, rad, rad, color, stroke);
    Ellipse(cx, cy, 0.48f * rad, rad, color, stroke);
    Line(cx - rad, cy, cx + rad, cy, color, 1, stroke);
    Line(cx - 0.84f * rad, cy - 0.48f * rad, cx + 0.84f * rad, cy - 0.48f * rad, color, 1, stroke);
    Line(cx - 0.84f * rad, cy + 0.48f * rad, cx + 0.84f * rad, cy + 0.48f * rad, color, 1, stroke);
}

void PaintCheckbox(const platform::Rect& r, const std::string& label, bool checked, bool hot) {
    FillRect(r, Palette(kSurface));
    const float side = ScaleF(16), x = r.x + ScaleF(1), y = r.y + (r.height - side) / 2;
    if (checked) {
        FillGradientRoundedRect(x, y, side, side, ScaleF(4.5f), hot ? kBlueHoverTop : kBlueTop,
                                hot ? kBlueHoverBottom : kBlueBottom, 0);
        const float width = std::max(ScaleF(1.7f), 1.5f);
        Line(x + 0.24f * side, y + 0.52f * side, x + 0.43f * side, y + 0.72f * side, kWhite, 1,
             width);
        Line(x + 0.43f * side, y + 0.72f * side, x + 0.77f * side, y + 0.30f * side, kWhite, 1,
             width);
    } else {
        const ColorRef border =
            hot ? Palette(kAccent) : (Kit().dark ? kBoxBorderDark : kBoxBorderLight);
        FillRoundedRect(x, y, side, side, ScaleF(4.5f), Palette(kSurface), border, 1, 1.2f);
    }
    DrawTextLine(label, kLabel, r.x + ScaleF(26), static_cast<float>(r.y),
                 r.width - ScaleF(16) - ScaleF(12), static_cast<float>(r.height), Palette(kText),
                 TextAlign::kLeading);
}

void PaintMain(const platform::Rect& r, const std::string& label, bool disabled, bool hot,
               bool pressed) {
    FillRect(r, Palette(kBackground));
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
    if (disabled) {
        FillRoundedRect(x, y, w, h, ScaleF(9), Palette(kSurface), Palette(kBorder), 1, 1);
    } else {
        FillGradientRoundedRect(x, y, w, h, ScaleF(9),
                                pressed ? kBluePressedTop
                                : hot   ? kBlueHoverTop
                                        : kBlueTop,
                                pressed ? kBluePressedBottom
                                : hot   ? kBlueHoverBottom
                                        : kBlueBottom,
                                0);
    }
    DrawTextLine(label, kStrong, x, y, w, h, disabled ? Palette(kTextSecondary) : kWhite,
                 TextAlign::kCenter);
}

void PaintFocus(const platform::Rect& r) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr)
        return;
    cairo_save(cr);
    RoundedRectPath(cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, ScaleF(6));
    SetColor(cr, Palette(kAccent), 0.9);
    const double dash[] = {2, 2};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void PaintControl(const SetupPaintState& p, const SetupControl& c) {
    const bool hot = p.hovered == c.id, pressed = p.pressed == c.id && hot;
    const SetupPage page = static_cast<SetupPage>(p.state.page);
    const int textId = SetupControlTextId(c.id, p.uninstall, page);
    const std::string text = textId >= 0 ? Text(p, textId) : std::string();
    const float x = static_cast<float>(c.rect.x), y = static_cast<float>(c.rect.y);
    const float w = static_cast<float>(c.rect.width), h = static_cast<float>(c.rect.height);
    switch (c.id) {
        case kSetupClose:
            PaintClose(c.rect, hot, pressed);
            break;
        case kSetupLanguage:
            PaintLanguage(c.rect, hot, pressed);
            break;
        case kSetupRemoteUnlock:
            PaintCheckbox(c.rect, text, p.state.remoteUnlock, hot);
            break;
        case kSetupDesktopShortcut:
            PaintCheckbox(c.rect, text, p.state.desktopShortcut, hot);
            break;
        case kSetupChangeFolder:
            FillRect(c.rect, Palette(kSurface));
            DrawTextLine(text, kLink, x, y, w, h, Palette(hot ? kAccent : kTextSecondary),
                         TextAlign::kTrailing);
            break;
        case kSetupPrivacy:
            FillRect(c.rect, Palette(kBackground));
            DrawTextLine(text, kLink, x, y, w, h, Palette(hot ? kText : kTextSecondary),
                         TextAlign::kLeading);
            break;
        case kSetupMain:
            PaintMain(c.rect, text, page == SetupPage::kWorking, hot, pressed);
            break;
        default:
            break;
    }
    if (p.focused == c.id) {
        PaintFocus(c.rect);
    }
}

}  // namespace

void InitSetupRenderKit(std::string_view language) {
    InitRenderKit(language);
    ApplyTheme();
    RenderKit& kit = Kit();
    kit.palette[kAccentText] = kWhite;
    kit.ReleaseFormats();
    for (const SetupFormat& f : kSetupFormats) {
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family(
            description, (f.monospace ? MonospaceFontFamily() : UiFontFamily()).c_str());
        pango_font_description_set_weight(description, f.weight);
        pango_font_description_set_absolute_size(description,
                                                 FormatPixelSize(f.size) * PANGO_SCALE);
        kit.formats[f.slot] = description;
    }
}

void PaintSetupWindow(const SetupPaintState& paint, int width, int height) {
    PaintPage(paint, static_cast<float>(width), static_cast<float>(height));
    for (const SetupControl& c : paint.controls) {
        if (c.visible) {
            PaintControl(paint, c);
        }
    }
}

}  // namespace marlune
