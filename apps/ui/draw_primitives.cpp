/*
 * Draws shapes, text and small icons with Cairo and Pango on the context that CurrentRenderTarget
 * gives. The Draw and Fill functions do nothing without that target, so one must be set before
 * they run, and they save and restore its state around their work. SetColor, RoundedRectPath and
 * MakeRoundStrokeStyle instead change the context they are handed and leave it changed. The
 * measuring functions need no target: they lay text out on a scratch context through the same
 * LayoutFor that drawing uses, so both take fonts and rendering settings from the kit.
 */
#include "apps/ui/draw_primitives.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace marlune {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiterLimit = 10;
// The bounds of a measuring layout, as the design measures.
constexpr int kMeasureWidth = 2000;
constexpr int kMeasureHeight = 100;
// Opacity of the white edge at the bottom of a gradient box; the edge fades to it from the
// caller's highlight at the top.
constexpr float kGradientFloorOpacity = 0.04f;
// Keeps a visible arc at the very start: progress 0 is drawn as 0.04, a sweep of 14.4 degrees.
constexpr float kProgressMinimum = 0.04f;
constexpr float kIndeterminateSweep = 100;
constexpr int kMinArcSegments = 8;
constexpr double kDegreesPerSegment = 10;

double Radians(double degrees) {
    return degrees * kPi / 180;
}

// Written as positive tests, so a NaN width or height is refused as well as zero and negative
// ones.
bool Drawable(cairo_t* cr, float w, float h) {
    return cr && w > 0 && h > 0;
}

// The floor is in pixels and is not scaled, so icon lines stay visible at small scales: with floor
// 1.45, a design width that scales to 1.2 is drawn 1.45 wide.
float Stroke(float floor, float design) {
    return std::max(floor, ScaleF(design));
}

// A ColorRef holds red in its low byte, then green, then blue: 0x112233 gives red 0x33, green 0x22
// and blue 0x11. The top byte is ignored, so opacity comes from the argument alone.
void ColorStop(cairo_pattern_t* pattern, double offset, ColorRef color, double opacity) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, (color & 0xFF) / 255.0,
                                      ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0,
                                      opacity);
}

// An arc as straight segments, angles clockwise on screen from +x.
void SegmentedArc(cairo_t* cr, float cx, float cy, float r, double startDeg, double sweepDeg,
                  int segments) {
    // The end is inclusive, giving segments + 1 points joined by that many lines. The first point
    // is a move, so the arc is not joined to whatever was on the path before. segments must be at
    // least 1, as it is a divisor.
    for (int i = 0; i <= segments; ++i) {
        const double a = Radians(startDeg + sweepDeg * i / segments);
        const double px = cx + r * std::cos(a), py = cy + r * std::sin(a);
        if (i == 0) {
            cairo_move_to(cr, px, py);
        } else {
            cairo_line_to(cr, px, py);
        }
    }
}

struct LayoutUnref {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutUnref>;

// Null stands for no context, an empty text or a format the kit has no font for; callers take it
// as nothing to draw or a size of 0.
Layout LayoutFor(cairo_t* cr, std::string_view text, TextFormat format) {
    const PangoFontDescription* description = Kit().formats[format];
    if (!cr || text.empty() || !description) {
        return nullptr;
    }
    Layout layout(pango_cairo_create_layout(cr));
    ApplyTextRenderingParams(pango_layout_get_context(layout.get()));
    // Pango keeps results computed from the context's settings, so the layout must be told that
    // they changed just above.
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), description);
    // The length is passed because a string_view need not end in a null character.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

// A 1 x 1 context to measure text on when no paint is under way.
class ScratchContext {
  public:
    ScratchContext()
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
          cr_(cairo_create(surface_)) {}
    // cairo_create takes its own reference to the surface, so both handles have to be released
    // here.
    ~ScratchContext() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // Copying is barred because two copies would release the same handles twice.
    ScratchContext(const ScratchContext&) = delete;
    ScratchContext& operator=(const ScratchContext&) = delete;
    cairo_t* get() const { return cr_; }

  private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// The layout drawn at (x, y + dy) in the colour, clipped to the box.
void ShowClipped(cairo_t* cr, PangoLayout* layout, float x, float y, float w, float h, float dy,
                 ColorRef color) {
    // A clip can only shrink until the state is restored; without this pair, later drawing on the
    // context would be cut to this box too.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    SetColor(cr, color);
    cairo_move_to(cr, x, y + dy);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

// Uses the logical extents, which come from the font's line height and not from the ink, so text
// does not shift up or down with the letters it happens to hold.
int PixelHeight(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return logical.height;
}

// Wrapped at the width, by words and where a word is too long by characters.
void Wrap(PangoLayout* layout, float w) {
    // Pango counts in units of 1/PANGO_SCALE pixel: a width of 200 is passed as 204800.
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
}

// The current target, saved, with the icons' round stroke in the colour at
// the larger of the floor and the scaled width; null without a target.
// The caller restores it.
cairo_t* BeginIconStroke(ColorRef color, float floor, float design) {
    // The null return comes before the save, so a caller that gets null must not restore.
    cairo_t* cr = CurrentRenderTarget();
    if (!cr) {
        return nullptr;
    }
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, Stroke(floor, design));
    return cr;
}

}  // namespace

// Calls pixel once for each position, row by row from the top. Values are stored as given, so the
// callback must already have multiplied the colours by alpha.
cairo_surface_t* MakePixelSurface(int width, int height,
                                  const std::function<uint32_t(int x, int y)>& pixel) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // On failure, such as a negative size, Cairo returns a surface in an error state and not null,
    // so the status is tested and that surface is still released.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Direct access to the pixels has to sit between this flush and the mark_dirty below;
    // otherwise Cairo may go on using what it held before the writes.
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride, which may be larger than width * 4; the cast keeps the
        // product from overflowing an int.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            row[x] = pixel(x, y);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void SetColor(cairo_t* cr, ColorRef color, double opacity) {
    cairo_set_source_rgba(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          ((color >> 16) & 0xFF) / 255.0, opacity);
}

// Appends a closed shape to the path without clearing it, so several can be stroked at once, as
// DrawLinkIcon does. The radius is held between 0 and half the shorter side: 10 x 40 with radius 8
// uses 5.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
    const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
    // Without a new sub-path, the first arc would be joined by a line to the path's current point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void FillRoundedRect(float x, float y, float w, float h, float radius, ColorRef fill,
                     ColorRef border, float borderOpacity, float borderWidth) {
    cairo_t* cr = CurrentRenderTarget();
    if (!Drawable(cr, w, h)) {
        return;
    }
    cairo_save(cr);
    RoundedRectPath(cr, x, y, w, h, radius);
    SetColor(cr, fill);
    cairo_fill(cr);
    if (borderWidth > 0 && borderOpacity > 0) {
        RoundedRectPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius);
        SetColor(cr, border, borderOpacity);
        cairo_set_line_width(cr, borderWidth);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void FillGradientRoundedRect(float x, float y, float w, float h, float radius, ColorRef top,
                             ColorRef bottom, float highlight) {
    cairo_t* cr = CurrentRenderTarget();
    if (!Drawable(cr, w, h)) {
        return;
    }
    cairo_save(cr);
    // Cairo interpolates in the colours' own (gamma 2.2) space, as asked.
    cairo_pattern_t* fill = cairo_pattern_create_linear(x, y, x, y + h);
    ColorStop(fill, 0, top, 1);
    ColorStop(fill, 1, bottom, 1);
    cairo_pattern_set_extend(fill, CAIRO_EXTEND_PAD);
    RoundedRectPath(cr, x, y, w, h, radius);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    // The context holds its own reference to its source pattern, so this gives up just the one
    // made here.
    cairo_pattern_destroy(fill);
    // In high contrast the translucent edge is left out and the box is the plain gradient.
    if (!Kit().highContrast && highlight > 0) {
        cairo_pattern_t* edge = cairo_pattern_create_linear(x, y, x, y + h);
        ColorStop(edge, 0, Rgb(0xFF, 0xFF, 0xFF), highlight);
        ColorStop(edge, 1, Rgb(0xFF, 0xFF, 0xFF), kGradientFloorOpacity);
        RoundedRectPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius);
        cairo_set_source(cr, edge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        cairo_pattern_destroy(edge);
    }
    cairo_restore(cr);
}

// Passing no dashes also turns off a dash pattern set on the context earlier.
void MakeRoundStrokeStyle(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, kMiterLimit);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void DrawTextLine(std::string_view text, TextFormat format, float x, float y, float w, float h,
                  ColorRef color, TextAlign align) {
    cairo_t* cr = CurrentRenderTarget();
    Layout layout = Drawable(cr, w, h) ? LayoutFor(cr, text, format) : nullptr;
    if (!layout) {
        return;
    }
    // Ellipsizing and alignment both work against this width; without it the text would run on and
    // start at the left.
    pango_layout_set_width(layout.get(), static_cast<int>(w * PANGO_SCALE));
    // Line breaks in the text show as glyphs on the same line and do not start a new one.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout.get(), align == TextAlign::kCenter     ? PANGO_ALIGN_CENTER
                                             : align == TextAlign::kTrailing ? PANGO_ALIGN_RIGHT
                                                                             : PANGO_ALIGN_LEFT);
    // Centres by line height: text 17 high in a box of 28 starts 5.5 down. Text taller than the
    // box gets a negative offset, and the clip cuts it equally above and below.
    ShowClipped(cr, layout.get(), x, y, w, h, (h - PixelHeight(layout.get())) / 2.0f, color);
}

float MeasureText(std::string_view text, TextFormat format) {
    ScratchContext scratch;
    Layout layout = LayoutFor(scratch.get(), text, format);
    if (!layout) {
        return 0;
    }
    // Text wider than this limit wraps at words, and the result is then the width of its widest
    // line.
    pango_layout_set_width(layout.get(), kMeasureWidth * PANGO_SCALE);
    pango_layout_set_height(layout.get(), kMeasureHeight * PANGO_SCALE);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Taken from Pango units and not whole pixels, so the result can be fractional; a caller
    // sizing a box must round up, as LayoutPopupMenu does.
    return static_cast<float>(logical.width) / PANGO_SCALE;
}

void DrawWrappedText(std::string_view text, TextFormat format, float x, float y, float w, float h,
                     ColorRef color, float lineHeight) {
    cairo_t* cr = CurrentRenderTarget();
    Layout layout = Drawable(cr, w, h) ? LayoutFor(cr, text, format) : nullptr;
    if (!layout) {
        return;
    }
    Wrap(layout.get(), w);
    const int lines = std::max(1, pango_layout_get_line_count(layout.get()));
    // The uniform line height: the layout's natural spacing stretched to it.
    const float natural = static_cast<float>(PixelHeight(layout.get())) / lines;
    // Spacing goes between lines, and half of the same amount goes above the first. Three lines
    // with a natural 17 at line height 20 get gaps of 3 and start 1.5 down, which fills 60, the
    // height MeasureWrappedHeight gives. The natural height must be read before the spacing is
    // set.
    pango_layout_set_spacing(layout.get(), static_cast<int>((lineHeight - natural) * PANGO_SCALE));
    ShowClipped(cr, layout.get(), x, y, w, h, (lineHeight - natural) / 2, color);
}

// Wraps as DrawWrappedText does, so the height fits the drawing if text, format, width and line
// height are the same in both calls.
float MeasureWrappedHeight(std::string_view text, TextFormat format, float w, float lineHeight) {
    ScratchContext scratch;
    Layout layout = w > 0 ? LayoutFor(scratch.get(), text, format) : nullptr;
    if (!layout) {
        return 0;
    }
    Wrap(layout.get(), w);
    return pango_layout_get_line_count(layout.get()) * lineHeight;
}

void DrawLinkIcon(float cx, float cy, ColorRef color) {
    cairo_t* cr = BeginIconStroke(color, 1.45f, 1.6f);
    if (!cr) {
        return;
    }
    // The icon is laid out flat around the origin and turned by the context: -45 degrees raises
    // its right end, as y grows downwards.
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, Radians(-45));
    // Half the links' height of 5, which makes their ends full half circles.
    const float r = ScaleF(2.5f);
    RoundedRectPath(cr, ScaleF(-6.4f), ScaleF(-2.5f), ScaleF(6), ScaleF(5), r);
    RoundedRectPath(cr, ScaleF(0.4f), ScaleF(-2.5f), ScaleF(6), ScaleF(5), r);
    cairo_stroke(cr);
    // The bar runs from -2.2 to 2.2, bridging the gap between the links at -0.4 and 0.4 and
    // reaching into both.
    cairo_move_to(cr, ScaleF(-2.2f), 0);
    cairo_line_to(cr, ScaleF(2.2f), 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawCheckIcon(float cx, float cy, ColorRef color) {
    cairo_t* cr = BeginIconStroke(color, 1.55f, 1.75f);
    if (!cr) {
        return;
    }
    // The three points form one path, so the corner gets a round join and not two overlapping
    // caps.
    cairo_move_to(cr, cx - ScaleF(4.6f), cy + ScaleF(0.3f));
    cairo_line_to(cr, cx - ScaleF(1.2f), cy + ScaleF(3.6f));
    cairo_line_to(cr, cx + ScaleF(5), cy - ScaleF(3.4f));
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawRefreshIcon(float cx, float cy, ColorRef color) {
    constexpr double kStart = -55, kSweep = 290;
    constexpr int kSegments = 20;
    cairo_t* cr = BeginIconStroke(color, 1.35f, 1.5f);
    if (!cr) {
        return;
    }
    const float r = ScaleF(5.4f);
    // From -55 degrees over 290 the arc ends at 235, leaving a gap of 70 degrees centred on the
    // top.
    SegmentedArc(cr, cx, cy, r, kStart, kSweep, kSegments);
    cairo_stroke(cr);
    // The arrowhead sits on the arc's first point, upper right of the centre; its two strokes run
    // left and up from there.
    const double px = cx + r * std::cos(Radians(kStart)), py = cy + r * std::sin(Radians(kStart));
    const float head = ScaleF(3.1f);
    cairo_move_to(cr, px, py);
    cairo_line_to(cr, px - head, py - 0.15 * head);
    cairo_move_to(cr, px, py);
    cairo_line_to(cr, px + 0.25 * head, py - head);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawUpdateBadge(float cx, float cy, float r, ColorRef badge, ColorRef arrow) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr || r <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    SetColor(cr, badge);
    cairo_fill(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, arrow);
    cairo_set_line_width(cr, Stroke(1.4f, 1.6f));
    // Offsets follow the radius while the line width follows the kit's scale. With r = 10 the
    // shaft runs from 4.4 below the centre to 4.4 above, and the two wings end 3.6 out and 3.6
    // down from the tip.
    const float tip = cy - 0.44f * r;
    cairo_move_to(cr, cx, cy + 0.44f * r);
    cairo_line_to(cr, cx, tip);
    for (float side : {-1.0f, 1.0f}) {
        cairo_move_to(cr, cx + side * 0.36f * r, tip + 0.36f * r);
        cairo_line_to(cr, cx, tip);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawProgressRing(float cx, float cy, float r, float progress, float phase, ColorRef track,
                      ColorRef arc) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr || r <= 0) {
        return;
    }
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    cairo_set_line_width(cr, Stroke(1.8f, 2));
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    SetColor(cr, track, Kit().dark ? 0.28 : 0.2);
    cairo_stroke(cr);
    const bool determinate = progress >= 0;
    // Angle 0 points right, so 90 is taken off to start at the top; progress then grows clockwise.
    const double start = determinate ? -90 : phase - 90;
    const double sweep =
        determinate ? std::clamp(progress, kProgressMinimum, 1.0f) * 360 : kIndeterminateSweep;
    // About one segment per 10 degrees, with a minimum for short arcs: progress 0.5 sweeps 180
    // degrees in 18 segments, while the smallest arc of 14.4 degrees still gets 8.
    const int segments = std::max(kMinArcSegments, static_cast<int>(sweep / kDegreesPerSegment));
    SegmentedArc(cr, cx, cy, r, start, sweep, segments);
    SetColor(cr, arc);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace marlune
