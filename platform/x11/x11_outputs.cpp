#include "platform/x11/x11_outputs.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

namespace marlune::x11 {

namespace {

int RefreshOf(const XRRScreenResources* res, RRMode mode) {
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        if (m.id != mode)
            continue;
        if (m.hTotal == 0 || m.vTotal == 0)
            return 0;
        return static_cast<int>(
            std::lround(static_cast<double>(m.dotClock) / (double(m.hTotal) * m.vTotal)));
    }
    return 0;
}

int DegreesOf(Rotation r) {
    if (r & RR_Rotate_90)
        return 90;
    if (r & RR_Rotate_180)
        return 180;
    if (r & RR_Rotate_270)
        return 270;
    return 0;
}

}  // namespace

std::vector<Output> ListOutputs(Connection& c) {
    std::vector<Output> out;
    Display* d = c.display();
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, c.root());
    if (!res)
        return out;
    const RROutput primary = XRRGetOutputPrimary(d, c.root());
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (!info)
            continue;
        Output o;
        o.id = res->outputs[i];
        o.index = i;
        o.name.assign(info->name, info->nameLen);
        o.primary = res->outputs[i] == primary;
        o.mmWidth = static_cast<int>(info->mm_width);
        if (info->crtc) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc);
            if (crtc) {
                if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
                    o.active = true;
                    o.x = crtc->x;
                    o.y = crtc->y;
                    o.width = static_cast<int>(crtc->width);
                    o.height = static_cast<int>(crtc->height);
                    o.rotationDegrees = DegreesOf(crtc->rotation);
                    o.refreshHz = RefreshOf(res, crtc->mode);
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
        out.push_back(std::move(o));
    }
    XRRFreeScreenResources(res);
    return out;
}

std::string ProviderName(Connection& c) {
    std::string name;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(c.display(), c.root());
    if (!res)
        return name;
    XRRProviderResources* pr = XRRGetProviderResources(c.display(), c.root());
    if (pr) {
        if (pr->nproviders > 0) {
            XRRProviderInfo* info = XRRGetProviderInfo(c.display(), res, pr->providers[0]);
            if (info) {
                if (info->name)
                    name = info->name;
                XRRFreeProviderInfo(info);
            }
        }
        XRRFreeProviderResources(pr);
    }
    XRRFreeScreenResources(res);
    return name;
}

bool PointerPosition(Connection& c, int* x, int* y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    return XQueryPointer(c.display(), c.root(), &root, &child, x, y, &wx, &wy, &mask) != 0;
}

}  // namespace marlune::x11
