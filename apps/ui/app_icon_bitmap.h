#pragma once
// The program's icon as a premultiplied picture for the drawing layer.

#include "apps/ui/render_kit.h"

namespace marlune {

// The icon at size x size pixels, each colour byte premultiplied as
// (c x a + 127) / 255; null for a size below 1. The caller owns it.
cairo_surface_t* MakeAppIconBitmap(int size);
// The icon drawn into the box, made at the box's larger side.
void DrawAppIconOn(cairo_t* target, float x, float y, float w, float h);
void DrawAppIcon(float x, float y, float w, float h);

}  // namespace marlune
