#include "platform/x11/x11_cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace marlune::x11 {

bool ReadCursor(Connection& c, CursorImage* out) {
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(c.display(), &eventBase, &errorBase))
        return false;
    XFixesCursorImage* img = XFixesGetCursorImage(c.display());
    if (!img)
        return false;
    out->x = img->x;
    out->y = img->y;
    out->hotspotX = img->xhot;
    out->hotspotY = img->yhot;
    out->width = img->width;
    out->height = img->height;
    out->serial = img->cursor_serial;
    out->argb.resize(static_cast<size_t>(img->width) * img->height);
    // Xlib hands the pixels as longs, one pixel in the low 32 bits of each.
    for (size_t i = 0; i < out->argb.size(); ++i) {
        out->argb[i] = static_cast<uint32_t>(img->pixels[i]);
    }
    out->name = img->name ? img->name : "";
    XFree(img);
    return true;
}

}  // namespace marlune::x11
