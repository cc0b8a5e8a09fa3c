#pragma once
// The drawing primitives and vector icons, on the kit's current target.
// Coordinates are pixels; nothing is drawn for an empty box or without a
// target.

#include <cstdint>
#include <functional>
#include <string_view>

#include "apps/ui/render_kit.h"

namespace marlune {

enum class TextAlign { kLeading, kTrailing, kCenter };

// A picture of premultiplied ARGB pixels (Cairo's ARGB32), each from
// pixel(x, y); null when it cannot be made. The caller owns it.
cairo_surface_t* MakePixelSurface(int width, int height,
                                  const std::function<uint32_t(int x, int y)>& pixel);

// The colour as the current source, at the opacity.
void SetColor(cairo_t* cr, ColorRef color, double opacity = 1.0);
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

void FillRoundedRect(float x, float y, float w, float h, float radius, ColorRef fill,
                     ColorRef border, float borderOpacity, float borderWidth);
void FillGradientRoundedRect(float x, float y, float w, float h, float radius, ColorRef top,
                             ColorRef bottom, float highlight);
// Round caps and joins, miter limit 10, on the context.
void MakeRoundStrokeStyle(cairo_t* cr);

// One line in the box, vertically centred, cut with "…" where it is too
// long, clipped to the box.
void DrawTextLine(std::string_view text, TextFormat format, float x, float y, float w, float h,
                  ColorRef color, TextAlign align);
// The width of the text on one line, trailing blanks included; 0 for an
// empty text or a missing format.
float MeasureText(std::string_view text, TextFormat format);
// Word-wrapped text in the box with a fixed line height, clipped.
void DrawWrappedText(std::string_view text, TextFormat format, float x, float y, float w, float h,
                     ColorRef color, float lineHeight);

// The height of the text wrapped at the width with the line height.
float MeasureWrappedHeight(std::string_view text, TextFormat format, float w, float lineHeight);

void DrawLinkIcon(float cx, float cy, ColorRef color);
void DrawCheckIcon(float cx, float cy, ColorRef color);
void DrawRefreshIcon(float cx, float cy, ColorRef color);
void DrawUpdateBadge(float cx, float cy, float r, ColorRef badge, ColorRef arrow);
// progress < 0: indeterminate, the arc starting at phase (degrees).
void DrawProgressRing(float cx, float cy, float r, float progress, float phase, ColorRef track,
                      ColorRef arc);

}  // namespace marlune
