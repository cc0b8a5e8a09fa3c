#pragma once
// Soft shadows and glows: made once on the CPU as a small blurred rounded
// square, then stretched behind a box in nine slices.

#include "apps/ui/render_kit.h"

namespace marlune {

// A premultiplied picture of (2 radius + 4 blur + 12) pixels square, or
// null when blur < 1. The caller owns it (cairo_surface_destroy).
cairo_surface_t* MakeShadowBitmap(int radius, int blur, ColorRef color, float opacity);
// Draws a picture made with the same radius and blur behind the box, moved
// down by dy; nothing in high contrast.
void DrawShadow(cairo_surface_t* bitmap, float x, float y, float w, float h, int radius, int blur,
                float dy);
// The kit's card shadow and glows for the current scale and palette, made
// again only when those changed.
void RebuildShadows();
// The parameters of a kit shadow at the current scale.
int ShadowRadius(ShadowKind kind);
int ShadowBlur(ShadowKind kind);

}  // namespace marlune
