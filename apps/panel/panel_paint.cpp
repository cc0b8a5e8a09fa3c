#include "apps/panel/panel_paint.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "apps/ui/draw_primitives.h"
#include "apps/ui/qr_code.h"
#include "apps/ui/shadows.h"
#include "core/system/ui_text.h"

namespace marlune {

namespace {

// The close button's red, hovered and pressed.
constexpr ColorRef kCloseHover = Rgb(0xE0, 0x3E, 0x3A);
constexpr ColorRef kClosePressed = Rgb(0xC4, 0x2B, 0x28);
constexpr ColorRef kWhite = Rgb(0xFF, 0xFF, 0xFF);
constexpr ColorRef kQrDark = Rgb(0x12, 0x14, 0x18);
constexpr ColorRef kDarkChooserFill = Rgb(0x2A, 0x2E, 0x36);
// The link button's gradients: normal, hovered, pressed, copied.
constexpr ColorRef kLinkTop[4] = {Rgb(0x2D, 0x75, 0xF0), Rgb(0x30, 0x78, 0xF2),
                                  Rgb(0x20, 0x60, 0xD4), Rgb(0x24, 0xA2, 0x4C)};
constexpr ColorRef kLinkBottom[4] = {Rgb(0x3A, 0x82, 0xF6), Rgb(0x42, 0x8A, 0xFC),
                                     Rgb(0x28, 0x6A, 0xE0), Rgb(0x36, 0xBC, 0x60)};
constexpr double kThumbOpacity = 0.36;
constexpr int kCardSeparatorMinHeight = 108;
constexpr float kCardSeparatorY = 240;
constexpr int kFinderModules = 7;

struct Box {
    float x, y, w, h;
};

Box ToBox(const PanelRect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
            static_cast<float>(r.h)};
}

cairo_t* Target() {
    return CurrentRenderTarget();
}

void StrokeLine(float x0, float y0, float x1, float y1, ColorRef color, float width) {
    cairo_t* cr = Target();
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void FillCircle(float cx, float cy, float r, ColorRef color) {
    cairo_t* cr = Target();
    SetColor(cr, color);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
}

class ItemPainter {
  public:
    ItemPainter(const PanelPaintState& s, int id, Box b) : s_(s), id_(id), b_(b) {
        const PanelItem& item = (*s.items)[id];
        enabled_ = item.enabled;
        hovered_ = s.hover == id && enabled_;
        pressed_ = hovered_ && s.pressed == id;
        text_ = ResolvePanelText(item.text, s.language);
    }

    void Paint() {
        switch (id_) {
            case kItemMenu:
                TitleBackground();
                for (int i = -1; i <= 1; ++i)
                    FillCircle(b_.x + b_.w / 2 + i * ScaleF(5.5f), b_.y + b_.h / 2, ScaleF(1.6f),
                               Glyph());
                break;
            case kItemMinimise:
                TitleBackground();
                StrokeLine(Cx() - ScaleF(4.8f), Cy(), Cx() + ScaleF(4.8f), Cy(), Glyph(), Stroke());
                break;
            case kItemClose:
                Close();
                break;
            case kItemSupportId:
                if (hovered_ || pressed_)
                    FillRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(10),
                                    Palette(pressed_ ? kAccentSoft : kHover), 0, 0, 0);
                DrawTextLine(text_, kFormatDisplay, b_.x, b_.y, b_.w, b_.h,
                             Palette(enabled_ ? kText : kTextSecondary), TextAlign::kCenter);
                break;
            case kItemAddress:
                Chooser();
                break;
            case kItemCopyLink:
                CopyLink();
                break;
            case kItemNewPin:
                ChooserBackground();
                DrawRefreshIcon(Cx(), Cy(), Palette(enabled_ ? kText : kTextSecondary));
                break;
            case kItemElevate:
                Elevate();
                break;
            case kItemUpdate:
                Update();
                break;
            case kItemQr:
                Qr();
                break;
            case kItemPill:
                Pill();
                break;
            case kItemHeading:
                DrawTextLine(text_, kFormatBodyMedium, b_.x, b_.y, b_.w, b_.h,
                             Palette(kTextSecondary), TextAlign::kLeading);
                break;
            case kItemStateLine:
                StateLine();
                break;
            case kItemHint:
                DrawTextLine(text_, kFormatBody, b_.x, b_.y, b_.w, b_.h, Palette(kTextSecondary),
                             TextAlign::kCenter);
                break;
            case kItemPinLine:
                PinLine();
                break;
            default:
                break;
        }
        FocusRing();
    }

  private:
    float Cx() const { return b_.x + b_.w / 2; }
    float Cy() const { return b_.y + b_.h / 2; }
    float Stroke() const { return std::max(1.2f, ScaleF(1.25f)); }
    ColorRef Glyph() const { return Palette(hovered_ ? kText : kTextSecondary); }

    void TitleBackground() {
        if (hovered_ || pressed_)
            FillRoundedRect(b_.x + ScaleF(1), b_.y + ScaleF(1), b_.w - ScaleF(2), b_.h - ScaleF(2),
                            ScaleF(6), Palette(pressed_ ? kAccentSoft : kHover), 0, 0, 0);
    }

    void Close() {
        if (hovered_ || pressed_)
            FillRoundedRect(b_.x + ScaleF(1), b_.y + ScaleF(1), b_.w - ScaleF(2), b_.h - ScaleF(2),
                            ScaleF(6), pressed_ ? kClosePressed : kCloseHover, 0, 0, 0);
        const ColorRef color = hovered_ || pressed_ ? kWhite : Palette(kTextSecondary);
        const float d = ScaleF(4.4f);
        StrokeLine(Cx() - d, Cy() - d, Cx() + d, Cy() + d, color, Stroke());
        StrokeLine(Cx() - d, Cy() + d, Cx() + d, Cy() - d, color, Stroke());
    }

    void ChooserBackground() {
        if (!enabled_) {
            FillRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(8), Palette(kBackground),
                            Palette(kBorder), 1, 1);
            return;
        }
        const ColorRef rest = Kit().dark ? kDarkChooserFill : Palette(kSurface);
        const ColorRef fill = pressed_ ? Palette(kAccentSoft) : hovered_ ? Palette(kHover) : rest;
        FillRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(8), fill,
                        Palette(hovered_ ? kTextSecondary : kBorder), 1, 1);
    }

    void Chooser() {
        ChooserBackground();
        DrawTextLine(text_, kFormatBody, b_.x + ScaleF(10), b_.y, b_.w - ScaleF(28), b_.h,
                     Palette(enabled_ ? kText : kTextSecondary), TextAlign::kLeading);
        const float x = b_.x + b_.w - ScaleF(14), y = Cy();
        cairo_t* cr = Target();
        MakeRoundStrokeStyle(cr);
        SetColor(cr, Palette(kTextSecondary));
        cairo_set_line_width(cr, std::max(1.25f, ScaleF(1.35f)));
        cairo_move_to(cr, x - ScaleF(3.4f), y - ScaleF(1.6f));
        cairo_line_to(cr, x, y + ScaleF(2));
        cairo_line_to(cr, x + ScaleF(3.4f), y - ScaleF(1.6f));
        cairo_stroke(cr);
    }

    void CopyLink() {
        const int look = s_.linkCopied ? 3 : pressed_ ? 2 : hovered_ ? 1 : 0;
        const ShadowKind glow = s_.linkCopied ? kSuccessGlow : kAccentGlow;
        DrawShadow(Kit().shadows[glow], b_.x, b_.y, b_.w, b_.h, ShadowRadius(glow),
                   ShadowBlur(glow), 0);
        FillGradientRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(9), kLinkTop[look],
                                kLinkBottom[look], pressed_ ? 0.08f : 0.16f);
        const float group = ScaleF(14) + ScaleF(6) + MeasureText(text_, kFormatBodySemibold);
        const float start = b_.x + (b_.w - group) / 2;
        if (s_.linkCopied)
            DrawCheckIcon(start + ScaleF(7), Cy(), Palette(kAccentText));
        else
            DrawLinkIcon(start + ScaleF(7), Cy(), Palette(kAccentText));
        DrawTextLine(text_, kFormatBodySemibold, start + ScaleF(20), b_.y,
                     b_.w - (start - b_.x) - ScaleF(20), b_.h, Palette(kAccentText),
                     TextAlign::kLeading);
    }

    void Elevate() {
        ColorRef fill = Palette(kSurface), border = Palette(kBorder);
        if (!enabled_) {
            fill = Palette(kBackground);
        } else if (pressed_) {
            fill = Palette(kAccentSoft);
            border = Palette(hovered_ ? kTextSecondary : kBorder);
        } else if (hovered_) {
            fill = Palette(kHover);
            border = Palette(kTextSecondary);
        }
        FillRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(9), fill, border, 1, 1);
        DrawTextLine(text_, kFormatBodySemibold, b_.x, b_.y, b_.w, b_.h,
                     Palette(enabled_ ? kText : kTextSecondary), TextAlign::kCenter);
    }

    void Update() {
        const std::string& state = s_.updateState;
        if (s_.updateOperationRunning || state == "downloading" || state == "verifying" ||
            state == "installing") {
            const float progress =
                state == "downloading" ? static_cast<float>(s_.updateProgress) : -1.0f;
            DrawProgressRing(Cx(), Cy(), ScaleF(7), progress, static_cast<float>(s_.spinnerAngle),
                             Palette(kTextSecondary), Palette(kAccent));
            return;
        }
        if (state == "available" || state == "error") {
            if (hovered_ || pressed_) {
                cairo_t* cr = Target();
                RoundedRectPath(cr, b_.x, b_.y + ScaleF(1), b_.w, b_.h - ScaleF(1), ScaleF(6));
                SetColor(cr, Palette(kAccent), pressed_ ? 0.2 : 0.12);
                cairo_fill(cr);
            }
            DrawUpdateBadge(Cx(), Cy(), ScaleF(8), Palette(state == "error" ? kWarning : kAccent),
                            Palette(kAccentText));
            return;
        }
        if (hovered_ || pressed_)
            FillRoundedRect(b_.x, b_.y + ScaleF(1), b_.w, b_.h - ScaleF(2), ScaleF(6),
                            Palette(pressed_ ? kAccentSoft : kHover), 0, 0, 0);
        DrawTextLine(text_, UpdateButtonFormat(), b_.x + ScaleF(6), b_.y, b_.w - ScaleF(12), b_.h,
                     Palette(hovered_ ? kText : kTextSecondary), TextAlign::kLeading);
    }

    void Qr() {
        const int modules = s_.qr ? QrSize(s_.qr) : 0;
        if (modules <= 0)
            return;
        const float m = Kit().dark ? ScaleF(4) : 0;
        if (Kit().dark)
            FillRoundedRect(b_.x, b_.y, b_.w, b_.h, ScaleF(8), kWhite, 0, 0, 0);
        const float side = std::min(b_.w, b_.h) - 2 * m;
        const float c = side / modules;
        const float ox = b_.x + (b_.w - side) / 2, oy = b_.y + (b_.h - side) / 2;
        cairo_t* cr = Target();
        auto inFinder = [modules](int x, int y) {
            const bool left = x < kFinderModules, top = y < kFinderModules;
            const bool right = x >= modules - kFinderModules,
                       bottom = y >= modules - kFinderModules;
            return (left && top) || (right && top) || (left && bottom);
        };
        cairo_save(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        SetColor(cr, kQrDark);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                if (!inFinder(x, y) && QrModule(s_.qr, x, y))
                    cairo_rectangle(cr, ox + x * c, oy + y * c, c, c);
        cairo_fill(cr);
        cairo_restore(cr);
        const int origins[3][2] = {
            {0, 0}, {modules - kFinderModules, 0}, {0, modules - kFinderModules}};
        for (const auto& o : origins) {
            const float fx = ox + o[0] * c, fy = oy + o[1] * c;
            RoundedRectPath(cr, fx + 0.5 * c, fy + 0.5 * c, 6 * c, 6 * c, 2 * c);
            SetColor(cr, kQrDark);
            cairo_set_line_width(cr, c);
            cairo_stroke(cr);
            RoundedRectPath(cr, fx + 2 * c, fy + 2 * c, 3 * c, 3 * c, c);
            cairo_fill(cr);
        }
    }

    void Pill() {
        const float pw = std::min(MeasureText(text_, kFormatBodySemibold) + ScaleF(34), b_.w);
        const float ph = b_.h - ScaleF(2);
        if (Kit().dark)
            FillRoundedRect(b_.x, b_.y + ScaleF(1), pw, ph, ph / 2, Palette(kBackground),
                            Palette(kText), 1, 1);
        else
            FillRoundedRect(b_.x, b_.y + ScaleF(1), pw, ph, ph / 2,
                            Palette(s_.positive ? kSuccessSoft : kAccentSoft), 0, 0, 0);
        FillCircle(b_.x + ScaleF(13.5f), Cy(), ScaleF(3.2f),
                   Palette(s_.positive ? kSuccess : kTextSecondary));
        const ColorRef textColor = Kit().dark    ? Palette(kText)
                                   : s_.positive ? Palette(kSuccessText)
                                                 : Palette(kTextSecondary);
        DrawTextLine(text_, kFormatBodySemibold, b_.x + ScaleF(22), b_.y, pw - ScaleF(28), b_.h,
                     textColor, TextAlign::kLeading);
    }

    void StateLine() {
        const float dot = ScaleF(3.5f) * 2;
        const float gap = ScaleF(8);
        const float textWidth = std::min(MeasureText(text_, kFormatBodyMedium), b_.w - dot - gap);
        const float start = b_.x + (b_.w - (dot + gap + textWidth)) / 2;
        ColorRef dotColor = Palette(kTextSecondary), textColor = Palette(kTextSecondary);
        if (s_.stateTone == PanelTone::kPositive) {
            dotColor = Palette(kSuccess);
            textColor = Palette(kSuccessText);
        } else if (s_.stateTone == PanelTone::kWarning) {
            dotColor = textColor = Palette(kWarning);
        }
        FillCircle(start + dot / 2, Cy(), dot / 2, dotColor);
        DrawTextLine(text_, kFormatBodyMedium, start + dot + gap, b_.y, textWidth + 1, b_.h,
                     textColor, TextAlign::kLeading);
    }

    void PinLine() {
        if (!s_.pinShown) {
            DrawTextLine(text_, kFormatBody, b_.x, b_.y, b_.w, b_.h, Palette(kTextSecondary),
                         TextAlign::kLeading);
            return;
        }
        const std::string label = LocalizedText(s_.language, kTextPin);
        DrawTextLine(label, kFormatBodyMedium, b_.x, b_.y, b_.w, b_.h, Palette(kTextSecondary),
                     TextAlign::kLeading);
        const float after = MeasureText(label, kFormatBodyMedium) + ScaleF(10);
        DrawTextLine(text_, kFormatTitle, b_.x + after, b_.y, b_.w - after, b_.h, Palette(kText),
                     TextAlign::kLeading);
    }

    void FocusRing() {
        if (!s_.focusRing || s_.focus != id_)
            return;
        cairo_t* cr = Target();
        RoundedRectPath(cr, b_.x + 1, b_.y + 1, b_.w - 2, b_.h - 2, Scale(5));
        SetColor(cr, Palette(kAccent));
        cairo_set_line_width(cr, ScaleF(2));
        cairo_stroke(cr);
    }

    const PanelPaintState& s_;
    int id_;
    Box b_;
    bool enabled_ = true, hovered_ = false, pressed_ = false;
    std::string text_;
};

void PaintItem(const PanelPaintState& s, int id) {
    const PanelItem& item = (*s.items)[id];
    if (!item.visible)
        return;
    const PanelGeometry& g = *s.geometry;
    if (item.scrolls) {
        // Wholly outside the scrolling band: not drawn. The target is
        // already moved by the offset.
        const PanelRect on = ItemRectOnScreen(item, g);
        if (on.bottom() <= g.ScrollTop() || on.y >= g.ScrollBottom())
            return;
    }
    ItemPainter(s, id, ToBox(item.rect)).Paint();
}

void PaintCard(const PanelPaintState& s) {
    const PanelGeometry& g = *s.geometry;
    const int W = g.W();
    const float x = ScaleF(20), y = ScaleF(kCardTopDip);
    const float w = ScaleF(W - 40), h = ScaleF(static_cast<float>(g.cardHeight));
    DrawShadow(Kit().shadows[kCardShadow], x, y, w, h, ShadowRadius(kCardShadow),
               ShadowBlur(kCardShadow), 0);
    FillRoundedRect(x, y, w, h, ScaleF(14), Palette(kSurface), Palette(kBorder), 1, 1);
    if (g.cardHeight > kCardSeparatorMinHeight)
        StrokeLine(ScaleF(36), ScaleF(kCardSeparatorY), ScaleF(W - 36), ScaleF(kCardSeparatorY),
                   Palette(kBorder), 1);
}

void PaintScrollThumb(const PanelPaintState& s) {
    const PanelGeometry& g = *s.geometry;
    const bool elevate = (*s.items)[kItemElevate].visible;
    const int maxScroll = g.MaxScroll(elevate);
    if (maxScroll <= 0)
        return;
    const float top = g.ScrollTop() + ScaleF(6), bottom = g.ScrollBottom() - ScaleF(6);
    const float track = bottom - top;
    const float visible = static_cast<float>(g.ScrollBottom() - g.ScrollTop());
    const float content = ScaleF(static_cast<float>(g.ContentHeight(elevate)));
    const float length = std::max(ScaleF(26), track * visible / std::max(content, 1.0f));
    const float y = top + (track - length) * g.scrollOffset / maxScroll;
    const float width = ScaleF(4.5f);
    cairo_t* cr = Target();
    RoundedRectPath(cr, ScaleF(static_cast<float>(g.W())) - ScaleF(9), y, width, length, width / 2);
    SetColor(cr, Palette(kTextSecondary), kThumbOpacity);
    cairo_fill(cr);
}

void PaintVersionLabel(const PanelPaintState& s) {
    const PanelRect& r = (*s.items)[kItemUpdate].rect;
    const float x = static_cast<float>(r.right()) + ScaleF(8);
    DrawTextLine(s.versionLabel, kFormatSmall, x, static_cast<float>(r.y),
                 static_cast<float>(s.geometry->clientWidthPx) - x - ScaleF(16),
                 static_cast<float>(r.h), Palette(kTextSecondary), TextAlign::kLeading);
}

}  // namespace

std::string ResolvePanelText(const PanelText& text, const std::string& language) {
    return text.id >= 0 ? LocalizedText(language, text.id) + text.text : text.text;
}

TextFormat UpdateButtonFormat() {
    return Kit().formats[kFormatMonospace] ? kFormatMonospace : kFormatSmall;
}

void PaintPanel(const PanelPaintState& s) {
    cairo_t* cr = Target();
    if (!cr)
        return;
    const PanelGeometry& g = *s.geometry;
    cairo_save(cr);
    SetColor(cr, Palette(kBackground));
    cairo_paint(cr);
    cairo_rectangle(cr, 0, g.ScrollTop(), g.clientWidthPx, g.ScrollBottom() - g.ScrollTop());
    cairo_clip(cr);
    cairo_translate(cr, 0, -g.scrollOffset);
    PaintCard(s);
    PaintItem(s, kItemHeading);
    cairo_save(cr);
    RoundedRectPath(cr, ScaleF(20), ScaleF(kCardTopDip), ScaleF(g.W() - 40),
                    ScaleF(static_cast<float>(g.cardHeight)), ScaleF(14));
    cairo_clip(cr);
    for (int id : {kItemSupportId, kItemStateLine, kItemAddress, kItemCopyLink, kItemNewPin,
                   kItemQr, kItemPinLine})
        PaintItem(s, id);
    cairo_restore(cr);
    PaintItem(s, kItemHint);
    PaintItem(s, kItemElevate);
    cairo_restore(cr);
    PaintScrollThumb(s);
    const float footer = static_cast<float>(g.ScrollBottom()) + 0.5f;
    cairo_save(cr);
    SetColor(cr, Palette(kBorder));
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, 0, footer);
    cairo_line_to(cr, g.clientWidthPx, footer);
    cairo_stroke(cr);
    cairo_restore(cr);
    for (int id : {kItemPill, kItemMenu, kItemMinimise, kItemClose, kItemUpdate})
        PaintItem(s, id);
    PaintVersionLabel(s);
}

void PaintPanelItem(const PanelPaintState& s, int id, const PanelRect& rect) {
    if (!Target())
        return;
    ItemPainter(s, id, ToBox(rect)).Paint();
}

}  // namespace marlune
