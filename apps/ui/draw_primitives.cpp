#include "apps/ui/draw_primitives.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace marlune {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiterLimit = 10;
// The bounds of a measuring layout, as the design measures.
constexpr int kMeasureWidth = 2000;
constexpr int kMeasureHeight = 100;
constexpr float kGradientFloorOpacity = 0.04f;
constexpr float kProgressMinimum = 0.04f;
constexpr float kIndeterminateSweep = 100;
constexpr int kMinArcSegments = 8;
constexpr double kDegreesPerSegment = 10;

double Radians(double degrees) {
    return degrees * kPi / 180;
}

bool Drawable(cairo_t* cr, float w, float h) {
    return cr && w > 0 && h > 0;
}

float Stroke(float floor, float design) {
    return std::max(floor, ScaleF(design));
}

void ColorStop(cairo_pattern_t* pattern, double offset, ColorRef color, double opacity) {
    cairo_pattern_add_color_stop_rgba(pattern, offset, (color & 0xFF) / 255.0,
                                      ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0,
                                      opacity);
}

// An arc as straight segments, angles clockwise on screen from +x.
void SegmentedArc(cairo_t* cr, float cx, float cy, float r, double startDeg, double sweepDeg,
                  int segments) {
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

PangoLayout* LayoutFor(cairo_t* cr, std::string_view text, TextFormat format) {
    const PangoFontDescription* description = Kit().formats[format];
    if (!cr || text.empty() || !description) {
        return nullptr;
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    ApplyTextRenderingParams(pango_layout_get_context(layout));
    pango_layout_context_changed(layout);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

}  // namespace

void SetColor(cairo_t* cr, ColorRef color, double opacity) {
    cairo_set_source_rgba(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          ((color >> 16) & 0xFF) / 255.0, opacity);
}

void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
    const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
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
    cairo_pattern_destroy(fill);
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

void MakeRoundStrokeStyle(cairo_t* cr) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, kMiterLimit);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void DrawTextLine(std::string_view text, TextFormat format, float x, float y, float w, float h,
                  ColorRef color, TextAlign align) {
    cairo_t* cr = CurrentRenderTarget();
    if (!Drawable(cr, w, h)) {
        return;
    }
    PangoLayout* layout = LayoutFor(cr, text, format);
    if (!layout) {
        return;
    }
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, align == TextAlign::kCenter     ? PANGO_ALIGN_CENTER
                                       : align == TextAlign::kTrailing ? PANGO_ALIGN_RIGHT
                                                                       : PANGO_ALIGN_LEFT);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    SetColor(cr, color);
    cairo_move_to(cr, x, y + (h - logical.height) / 2.0f);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

float MeasureText(std::string_view text, TextFormat format) {
    // Measured on a scratch context when no paint is under way.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = LayoutFor(cr, text, format);
    float width = 0;
    if (layout) {
        pango_layout_set_width(layout, kMeasureWidth * PANGO_SCALE);
        pango_layout_set_height(layout, kMeasureHeight * PANGO_SCALE);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        PangoRectangle logical{};
        pango_layout_get_extents(layout, nullptr, &logical);
        width = static_cast<float>(logical.width) / PANGO_SCALE;
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return width;
}

void DrawWrappedText(std::string_view text, TextFormat format, float x, float y, float w, float h,
                     ColorRef color, float lineHeight) {
    cairo_t* cr = CurrentRenderTarget();
    if (!Drawable(cr, w, h)) {
        return;
    }
    PangoLayout* layout = LayoutFor(cr, text, format);
    if (!layout) {
        return;
    }
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    const int lines = std::max(1, pango_layout_get_line_count(layout));
    // The uniform line height: the layout's natural spacing stretched to it.
    const float natural = static_cast<float>(logical.height) / lines;
    pango_layout_set_spacing(layout, static_cast<int>((lineHeight - natural) * PANGO_SCALE));
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    SetColor(cr, color);
    cairo_move_to(cr, x, y + (lineHeight - natural) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

float MeasureWrappedHeight(std::string_view text, TextFormat format, float w, float lineHeight) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = LayoutFor(cr, text, format);
    float height = 0;
    if (layout && w > 0) {
        pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        height = pango_layout_get_line_count(layout) * lineHeight;
    }
    if (layout) {
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return height;
}

void DrawLinkIcon(float cx, float cy, ColorRef color) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr) {
        return;
    }
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, Stroke(1.45f, 1.6f));
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, Radians(-45));
    const float r = ScaleF(2.5f);
    RoundedRectPath(cr, ScaleF(-6.4f), ScaleF(-2.5f), ScaleF(6), ScaleF(5), r);
    RoundedRectPath(cr, ScaleF(0.4f), ScaleF(-2.5f), ScaleF(6), ScaleF(5), r);
    cairo_stroke(cr);
    cairo_move_to(cr, ScaleF(-2.2f), 0);
    cairo_line_to(cr, ScaleF(2.2f), 0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawCheckIcon(float cx, float cy, ColorRef color) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr) {
        return;
    }
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, Stroke(1.55f, 1.75f));
    cairo_move_to(cr, cx - ScaleF(4.6f), cy + ScaleF(0.3f));
    cairo_line_to(cr, cx - ScaleF(1.2f), cy + ScaleF(3.6f));
    cairo_line_to(cr, cx + ScaleF(5), cy - ScaleF(3.4f));
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawRefreshIcon(float cx, float cy, ColorRef color) {
    cairo_t* cr = CurrentRenderTarget();
    if (!cr) {
        return;
    }
    constexpr double kStart = -55, kSweep = 290;
    constexpr int kSegments = 20;
    cairo_save(cr);
    MakeRoundStrokeStyle(cr);
    SetColor(cr, color);
    cairo_set_line_width(cr, Stroke(1.35f, 1.5f));
    const float r = ScaleF(5.4f);
    SegmentedArc(cr, cx, cy, r, kStart, kSweep, kSegments);
    cairo_stroke(cr);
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
    const double start = determinate ? -90 : phase - 90;
    const double sweep =
        determinate ? std::clamp(progress, kProgressMinimum, 1.0f) * 360 : kIndeterminateSweep;
    const int segments = std::max(kMinArcSegments, static_cast<int>(sweep / kDegreesPerSegment));
    SegmentedArc(cr, cx, cy, r, start, sweep, segments);
    SetColor(cr, arc);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace marlune
