/*
 * Reads the X server's RandR state and changes it by editing a copy of the layout. A Snapshot
 * holds what the server reported, Layout turns its active CRTCs into a list of CrtcPlan, a change
 * edits that list, and ApplyLayout sends the server the difference. SetMode, Attach and Move reach
 * it through ChangeLayout, while Detach builds its own list because it takes several outputs at
 * once. AddMode leaves the layout alone: it gives an output a mode that a later Attach or SetMode
 * can pick. The public calls that use the connection after construction hold mutex_ throughout,
 * and take a fresh Snapshot, so no server state is carried from one call to the next.
 */
#include "platform/displayconfig/xrandr_display_config.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/crypto/crypto.h"

namespace marlune::platform {

namespace {

// The screen keeps this many pixels per inch when its size changes.
constexpr double kScreenDpi = 96.0;
constexpr double kMillimetresPerInch = 25.4;
// Rate of the modes we add.
constexpr uint32_t kAddedModeRefreshHz = 60;
// Reduced-blanking timings (VESA CVT-RB): 160 pixels of horizontal blanking
// with a 32-pixel sync 48 pixels after the picture, and a vertical blank of
// at least 460 µs, which is about 2.8 % of the lines at 60 Hz.
constexpr uint32_t kHorizontalBlank = 160;
constexpr uint32_t kHorizontalFrontPorch = 48;
constexpr uint32_t kHorizontalSync = 32;
constexpr uint32_t kVerticalFrontPorch = 3;
constexpr uint32_t kVerticalSync = 5;
// The sync ends 8 lines after the picture, so this floor leaves at least 15 blank lines behind it.
// It decides for heights up to 807 lines; above that the share gives more.
constexpr uint32_t kMinimumVerticalBlank = 23;
constexpr double kVerticalBlankShare = 0.0285;
// An EDID block is 128 bytes; extensions add more. 256 longs is plenty.
constexpr long kEdidReadLongs = 256;

// One CRTC as it is or as it should be. More than one entry in outputs means clones that show the
// same picture.
struct CrtcPlan {
    RRCrtc crtc = 0;
    RRMode mode = 0;
    int x = 0;
    int y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    // The size the desktop sees (the mode's, swapped for a quarter turn).
    unsigned width = 0;
    unsigned height = 0;

    // Width and height are left out because they follow from the mode and the rotation. The
    // outputs must also be in the same order to count as equal.
    bool SameAs(const CrtcPlan& o) const {
        return crtc == o.crtc && mode == o.mode && x == o.x && y == o.y && rotation == o.rotation &&
               outputs == o.outputs;
    }
};

bool QuarterTurn(Rotation r) {
    return (r & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

// Tests single bits, so reflection bits that may be set in the same value do not disturb the
// result.
uint32_t QuarterTurns(Rotation r) {
    if (r & RR_Rotate_90)
        return 1;
    if (r & RR_Rotate_180)
        return 2;
    if (r & RR_Rotate_270)
        return 3;
    return 0;
}

// Pixel clock divided by the pixels of a whole frame, blanking included, rounded to whole hertz:
// 148500000 / (2200 * 1125) is 60, and a 59.94 Hz mode also reads as 60. A double-scanned mode
// sends its lines twice, and an interlaced one sends half of them per field, so the line total is
// adjusted first. Zero stands for a mode without usable totals.
uint32_t RefreshOf(const XRRModeInfo& m) {
    double vTotal = m.vTotal;
    if (m.modeFlags & RR_DoubleScan)
        vTotal *= 2;
    if (m.modeFlags & RR_Interlace)
        vTotal /= 2;
    if (m.hTotal == 0 || vTotal <= 0)
        return 0;
    return static_cast<uint32_t>(
        std::lround(static_cast<double>(m.dotClock) / (m.hTotal * vTotal)));
}

// Also the key by which AddMode finds a mode it created before, so the format must stay the same
// for as long as such modes live in the server.
std::string AddedModeName(uint32_t width, uint32_t height) {
    return "marlune-" + std::to_string(width) + "x" + std::to_string(height);
}

// Everything the server says about its outputs and CRTCs at one moment.
class Snapshot {
  public:
    // Asks for the state the server already holds, without a new probe of the hardware. The two
    // vectors keep the order of the server's lists, with a null entry where a query failed, so one
    // index serves both the id and its info.
    Snapshot(Display* d, Window root) {
        res_ = XRRGetScreenResourcesCurrent(d, root);
        if (!res_)
            return;
        for (int i = 0; i < res_->noutput; ++i)
            outputs_.push_back(XRRGetOutputInfo(d, res_, res_->outputs[i]));
        for (int i = 0; i < res_->ncrtc; ++i)
            crtcs_.push_back(XRRGetCrtcInfo(d, res_, res_->crtcs[i]));
    }
    ~Snapshot() {
        for (auto* o : outputs_) {
            if (o)
                XRRFreeOutputInfo(o);
        }
        for (auto* c : crtcs_) {
            if (c)
                XRRFreeCrtcInfo(c);
        }
        if (res_)
            XRRFreeScreenResources(res_);
    }
    // The destructor frees the raw Xlib pointers, so a copy would free them twice.
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // The accessors and searches below that read res_ require this to be true.
    bool ok() const { return res_ != nullptr; }
    XRRScreenResources* res() const { return res_; }
    int outputCount() const { return static_cast<int>(outputs_.size()); }
    XRROutputInfo* output(int i) const { return outputs_[i]; }
    RROutput outputId(int i) const { return res_->outputs[i]; }

    // An index it returns belongs to an output whose info is not null, which is why callers use
    // output(i) without a check. The result is -1 when no output has the name.
    int FindOutput(const std::string& name) const {
        for (int i = 0; i < outputCount(); ++i) {
            const XRROutputInfo* o = outputs_[i];
            if (o && std::string(o->name, o->nameLen) == name)
                return i;
        }
        return -1;
    }

    // Null for an unknown id, and also for a CRTC whose info could not be read.
    const XRRCrtcInfo* crtc(RRCrtc id) const {
        for (int i = 0; i < res_->ncrtc; ++i) {
            if (res_->crtcs[i] == id)
                return crtcs_[i];
        }
        return nullptr;
    }

    const XRRModeInfo* mode(RRMode id) const {
        for (int i = 0; i < res_->nmode; ++i) {
            if (res_->modes[i].id == id)
                return &res_->modes[i];
        }
        return nullptr;
    }

    // The active CRTCs as they are now.
    std::vector<CrtcPlan> Layout() const {
        std::vector<CrtcPlan> plan;
        for (int i = 0; i < res_->ncrtc; ++i) {
            const XRRCrtcInfo* c = crtcs_[i];
            // A CRTC without a mode or without outputs shows nothing, so it counts as free and
            // stays out of the plan.
            if (!c || c->mode == None || c->noutput == 0)
                continue;
            CrtcPlan p;
            p.crtc = res_->crtcs[i];
            p.mode = c->mode;
            p.x = c->x;
            p.y = c->y;
            p.rotation = c->rotation;
            p.outputs.assign(c->outputs, c->outputs + c->noutput);
            // The CRTC's size already takes the rotation into account, unlike the size in a mode's
            // record.
            p.width = c->width;
            p.height = c->height;
            plan.push_back(std::move(p));
        }
        return plan;
    }

    // Turns a server mode into the form callers compare. With a quarter turn, a 1920x1080 mode
    // becomes 1080x1920, so the same mode gives different records under different rotations.
    DisplayMode ModeRecord(const XRRModeInfo& m, Rotation rotation, uint32_t bpp) const {
        DisplayMode r;
        const bool turn = QuarterTurn(rotation);
        r.width = turn ? m.height : m.width;
        r.height = turn ? m.width : m.height;
        r.refreshHz = RefreshOf(m);
        r.bitsPerPixel = bpp;
        r.orientation = QuarterTurns(rotation);
        r.flags = (m.modeFlags & RR_Interlace) ? kDisplayModeInterlaced : 0;
        return r;
    }

  private:
    XRRScreenResources* res_ = nullptr;
    std::vector<XRROutputInfo*> outputs_;
    std::vector<XRRCrtcInfo*> crtcs_;
};

// The pointer refers into the vector, so it goes stale once an entry is added or removed. Null
// means the output is off in this plan.
CrtcPlan* PlanOfOutput(std::vector<CrtcPlan>& plan, RROutput output) {
    for (auto& p : plan) {
        if (std::find(p.outputs.begin(), p.outputs.end(), output) != p.outputs.end())
            return &p;
    }
    return nullptr;
}

// Gives 64 hex digits, or an empty string when there is no readable EDID or the hash fails;
// Outputs then falls back to the output's name.
std::string EdidHash(Display* d, RROutput output) {
    // True asks for the atom only if it already exists. If it does not, no output can carry the
    // property.
    const Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, True);
    if (edid == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string hex;
    // The length is counted in units of four bytes, so up to 1024 bytes are read. With format 8,
    // items is the number of bytes and can go straight to the hash.
    if (XRRGetOutputProperty(d, output, edid, 0, kEdidReadLongs, False, False, AnyPropertyType,
                             &type, &format, &items, &after, &data) == Success &&
        data && format == 8 && items > 0) {
        uint8_t digest[kSha256Size];
        if (Sha256(data, items, digest)) {
            static const char kHex[] = "0123456789abcdef";
            for (uint8_t b : digest) {
                hex.push_back(kHex[b >> 4]);
                hex.push_back(kHex[b & 15]);
            }
        }
    }
    if (data)
        XFree(data);
    return hex;
}

// Depth and storage size differ: a screen of depth 24 commonly keeps its pixels in 32 bits. The
// server's pixmap formats map one to the other, and 32 stands if none matches.
uint32_t ScreenBitsPerPixel(Display* d, int screen) {
    const int depth = DefaultDepth(d, screen);
    int count = 0;
    uint32_t bpp = 32;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    for (int i = 0; formats && i < count; ++i) {
        if (formats[i].depth == depth)
            bpp = static_cast<uint32_t>(formats[i].bits_per_pixel);
    }
    if (formats)
        XFree(formats);
    return bpp;
}

// The root window's size as the server has it now (Xlib's own copy changes
// only with events this connection never reads).
void ScreenSize(Display* d, Window root, int* width, int* height) {
    Window r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(d, root, &r, &x, &y, &w, &h, &border, &depth);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
}

// Holds the X server for this connection while it lives, so other clients cannot act on a
// half-changed layout. Being scoped, it lets go on early returns too.
class ServerGrab {
  public:
    explicit ServerGrab(Display* d) : d_(d) { XGrabServer(d_); }
    ~ServerGrab() {
        XUngrabServer(d_);
        // The ungrab would otherwise wait in Xlib's output buffer and keep other clients blocked;
        // the sync sends it and waits until the server has handled it.
        XSync(d_, False);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* d_;
};

// Puts the layout in place: the CRTCs that change, or that would not fit the
// new screen, go off first; the screen takes the layout's size; then the
// changed ones come on where the layout puts them.
bool ApplyLayout(Display* d, Window root, const Snapshot& now, const std::vector<CrtcPlan>& plan) {
    // The range and position checks come before the grab, so a layout rejected here has changed
    // nothing on the server.
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (!XRRGetScreenSizeRange(d, root, &minW, &minH, &maxW, &maxH))
        return false;
    int width = 0, height = 0;
    // The screen becomes the box from (0, 0) to the furthest right and bottom edges: 1920x1080 at
    // (0, 0) beside 1280x1024 at (1920, 0) needs 3200x1080.
    for (const auto& p : plan) {
        width = std::max(width, p.x + static_cast<int>(p.width));
        height = std::max(height, p.y + static_cast<int>(p.height));
        if (p.x < 0 || p.y < 0)
            return false;
    }
    int screenW = 0, screenH = 0;
    ScreenSize(d, root, &screenW, &screenH);
    // With nothing left on, the box would be empty and the screen would shrink to the server's
    // minimum, so it keeps its present size instead.
    if (plan.empty()) {
        width = screenW;
        height = screenH;
    }
    width = std::max(width, minW);
    height = std::max(height, minH);
    if (width > maxW || height > maxH)
        return false;

    ServerGrab grab(d);
    const std::vector<CrtcPlan> current = now.Layout();
    std::vector<RRCrtc> switchedOff;
    for (const auto& c : current) {
        const auto want = std::find_if(plan.begin(), plan.end(),
                                       [&](const CrtcPlan& p) { return p.crtc == c.crtc; });
        // RandR refuses a screen size that cuts off an active CRTC. If the screen goes from 3200
        // to 1920 wide, a CRTC reaching to 3200 must be off first, even when the plan only moves
        // it.
        const bool fits =
            c.x + static_cast<int>(c.width) <= width && c.y + static_cast<int>(c.height) <= height;
        if (want != plan.end() && want->SameAs(c) && fits)
            continue;
        // No mode and no outputs switches the CRTC off. A CRTC missing from the plan also ends
        // here and is not switched on again below.
        if (XRRSetCrtcConfig(d, now.res(), c.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                             0) != RRSetConfigSuccess)
            return false;
        switchedOff.push_back(c.crtc);
    }
    if (width != screenW || height != screenH) {
        // The physical size is derived from the pixels, so the density stays constant: 1920 pixels
        // give 508 mm.
        const int mmW = static_cast<int>(std::lround(width * kMillimetresPerInch / kScreenDpi));
        const int mmH = static_cast<int>(std::lround(height * kMillimetresPerInch / kScreenDpi));
        XRRSetScreenSize(d, root, width, height, mmW, mmH);
    }
    // From here a failure is remembered but does not stop the loop, so the remaining CRTCs still
    // come on.
    bool ok = true;
    for (const auto& p : plan) {
        const auto was = std::find_if(current.begin(), current.end(),
                                      [&](const CrtcPlan& c) { return c.crtc == p.crtc; });
        const bool off =
            std::find(switchedOff.begin(), switchedOff.end(), p.crtc) != switchedOff.end();
        // Active before and not switched off above means it already matches the plan. What remains
        // is newly used or was switched off for its change.
        if (was != current.end() && !off)
            continue;
        // The Xlib call takes a pointer to non-const ids, and the plan is const, so it gets a
        // copy.
        std::vector<RROutput> outputs = p.outputs;
        if (XRRSetCrtcConfig(d, now.res(), p.crtc, CurrentTime, p.x, p.y, p.mode, p.rotation,
                             outputs.data(),
                             static_cast<int>(outputs.size())) != RRSetConfigSuccess)
            ok = false;
    }
    return ok;
}

// Finds the output and the current layout, lets change edit the layout (its
// CRTC's plan is null while the output is off), and puts the result in place.
bool ChangeLayout(
    Display* d, Window root, const std::string& output,
    const std::function<bool(const Snapshot&, int, std::vector<CrtcPlan>&, CrtcPlan*)>& change) {
    // The snapshot must outlive ApplyLayout, which passes its resources to the server calls and
    // compares against its layout.
    Snapshot s(d, root);
    const int i = s.ok() ? s.FindOutput(output) : -1;
    if (i < 0)
        return false;
    std::vector<CrtcPlan> plan = s.Layout();
    CrtcPlan* p = PlanOfOutput(plan, s.outputId(i));
    // A change that returns false drops the edited plan, and the server is left as it was.
    if (!change(s, i, plan, p))
        return false;
    return ApplyLayout(d, root, s, plan);
}

}  // namespace

// Null when there is no connection or when RandR is older than 1.3, the version that brought the
// resource query Snapshot relies on.
std::shared_ptr<XrandrDisplayConfig> XrandrDisplayConfig::Open(const char* display) {
    auto c = x11::Connection::Open(display);
    if (!c)
        return nullptr;
    int major = 0, minor = 0;
    if (!XRRQueryVersion(c->display(), &major, &minor) || major < 1 || (major == 1 && minor < 3))
        return nullptr;
    return std::make_shared<XrandrDisplayConfig>(std::move(c));
}

XrandrDisplayConfig::XrandrDisplayConfig(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {
    // Read once, because a screen's default depth does not change during a connection.
    bitsPerPixel_ = ScreenBitsPerPixel(c_->display(), c_->screen());
}

bool XrandrDisplayConfig::Outputs(std::vector<DisplayOutputState>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out->clear();
    Display* d = c_->display();
    Snapshot s(d, c_->root());
    if (!s.ok())
        return false;
    for (int i = 0; i < s.outputCount(); ++i) {
        const XRROutputInfo* info = s.output(i);
        if (!info)
            continue;
        DisplayOutputState o;
        // The index is the place in the server's list, so it can skip numbers when an output's
        // info could not be read.
        o.index = i;
        o.name.assign(info->name, info->nameLen);
        o.spare = IsSpareOutputName(o.name);
        if (const XRRCrtcInfo* crtc = info->crtc ? s.crtc(info->crtc) : nullptr) {
            const XRRModeInfo* mode = crtc->mode != None ? s.mode(crtc->mode) : nullptr;
            // An output counts as attached only when its CRTC has a mode the snapshot knows;
            // otherwise position and mode keep their zero defaults.
            if (mode) {
                o.attached = true;
                o.x = crtc->x;
                o.y = crtc->y;
                o.mode = s.ModeRecord(*mode, crtc->rotation, bitsPerPixel_);
            }
        }
        o.monitorId = EdidHash(d, s.outputId(i));
        if (o.monitorId.empty())
            o.monitorId = o.name;
        out->push_back(std::move(o));
    }
    return true;
}

bool XrandrDisplayConfig::Modes(const std::string& output, std::vector<DisplayMode>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out->clear();
    Snapshot s(c_->display(), c_->root());
    const int i = s.ok() ? s.FindOutput(output) : -1;
    if (i < 0)
        return false;
    const XRROutputInfo* info = s.output(i);
    const XRRCrtcInfo* crtc = info->crtc ? s.crtc(info->crtc) : nullptr;
    // An output that is off has no rotation, so its modes are reported unturned.
    const Rotation rotation = crtc ? crtc->rotation : RR_Rotate_0;
    for (int m = 0; m < info->nmode; ++m) {
        if (const XRRModeInfo* mode = s.mode(info->modes[m]))
            out->push_back(s.ModeRecord(*mode, rotation, bitsPerPixel_));
    }
    return true;
}

// Fails for an output that is off, since there is no CRTC whose mode could be changed.
bool XrandrDisplayConfig::SetMode(const std::string& output, const DisplayMode& wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ChangeLayout(
        c_->display(), c_->root(), output,
        [&](const Snapshot& s, int i, std::vector<CrtcPlan>& plan, CrtcPlan* p) {
            if (!p)
                return false;
            const XRROutputInfo* info = s.output(i);
            RRMode chosen = None;
            for (int m = 0; m < info->nmode && chosen == None; ++m) {
                const XRRModeInfo* mode = s.mode(info->modes[m]);
                // All six fields must match, with sizes turned by the current rotation, so a
                // record from Modes fits as long as the rotation and modes have not changed since.
                // If two modes round to equal records, the first listed wins.
                if (mode && s.ModeRecord(*mode, p->rotation, bitsPerPixel_) == wanted)
                    chosen = mode->id;
            }
            if (chosen == None)
                return false;
            // The old edges and the size differences have to be taken before the plan is
            // overwritten below.
            const int right = p->x + static_cast<int>(p->width);
            const int bottom = p->y + static_cast<int>(p->height);
            const int dw = static_cast<int>(wanted.width) - static_cast<int>(p->width);
            const int dh = static_cast<int>(wanted.height) - static_cast<int>(p->height);
            p->mode = chosen;
            p->width = wanted.width;
            p->height = wanted.height;
            // Going from 1920x1080 to 1280x720 at (0, 0) gives dw -640 and dh -360. A neighbour at
            // (1920, 0) moves to (1280, 0); its y stays, as 0 lies above the old bottom edge of
            // 1080.
            for (auto& other : plan) {
                if (other.crtc == p->crtc)
                    continue;
                if (other.x >= right)
                    other.x += dw;
                if (other.y >= bottom)
                    other.y += dh;
            }
            return true;
        });
}

// Also accepts an output that is already on, which then takes the new mode and position. The size
// is matched against the unturned mode, in keeping with the normal rotation set at the end.
bool XrandrDisplayConfig::Attach(const std::string& output, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ChangeLayout(
        c_->display(), c_->root(), output,
        [&](const Snapshot& s, int i, std::vector<CrtcPlan>& plan, CrtcPlan* p) {
            const XRROutputInfo* info = s.output(i);
            RRMode chosen = None;
            uint32_t chosenRate = 0;
            for (int m = 0; m < info->nmode; ++m) {
                const XRRModeInfo* mode = s.mode(info->modes[m]);
                if (!mode || mode->width != width || mode->height != height)
                    continue;
                const uint32_t rate = RefreshOf(*mode);
                // Once a 60 Hz mode is chosen nothing replaces it; before that, 60 Hz or a higher
                // rate does. Rates listed as 50, 75, 60, 144 are taken as 50, then 75, then 60,
                // and 144 is passed over.
                const bool better =
                    chosen == None || (chosenRate != kAddedModeRefreshHz &&
                                       (rate == kAddedModeRefreshHz || rate > chosenRate));
                if (better) {
                    chosen = mode->id;
                    chosenRate = rate;
                }
            }
            if (chosen == None)
                return false;
            const RROutput id = s.outputId(i);
            if (p && p->outputs.size() > 1) {
                // Cloned with another output on one CRTC: it leaves that CRTC.
                p->outputs.erase(std::find(p->outputs.begin(), p->outputs.end(), id));
                // A null p sends it on to find a CRTC of its own. The old one stays in the plan
                // with the remaining outputs, so it is not taken for free.
                p = nullptr;
            }
            if (!p) {
                RRCrtc free = None;
                // An output can be driven only by the CRTCs in its own list. Whether one is in use
                // is judged by the plan being built, and without a free one the attach fails.
                for (int c = 0; c < info->ncrtc && free == None; ++c) {
                    const bool used = std::any_of(plan.begin(), plan.end(), [&](const CrtcPlan& q) {
                        return q.crtc == info->crtcs[c];
                    });
                    if (!used)
                        free = info->crtcs[c];
                }
                if (free == None)
                    return false;
                CrtcPlan added;
                added.crtc = free;
                added.outputs = {id};
                plan.push_back(std::move(added));
                // Adding an entry may move the vector's storage, so the pointer is taken
                // afterwards.
                p = &plan.back();
            }
            p->mode = chosen;
            p->x = x;
            p->y = y;
            p->rotation = RR_Rotate_0;
            p->width = width;
            p->height = height;
            return true;
        });
}

// Changes the position alone and leaves other outputs where they are. ApplyLayout then sizes the
// screen to fit and refuses negative coordinates.
bool XrandrDisplayConfig::Move(const std::string& output, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ChangeLayout(c_->display(), c_->root(), output,
                        [&](const Snapshot&, int, std::vector<CrtcPlan>&, CrtcPlan* p) {
                            if (!p)
                                return false;
                            p->x = x;
                            p->y = y;
                            return true;
                        });
}

// All the outputs are taken out of one plan that is applied once, so the desktop passes through no
// layouts in between. An unknown name fails before anything is sent; an output already off is
// simply passed over.
bool XrandrDisplayConfig::Detach(const std::vector<std::string>& outputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = c_->display();
    Snapshot s(d, c_->root());
    if (!s.ok())
        return false;
    std::vector<CrtcPlan> plan = s.Layout();
    for (const auto& name : outputs) {
        const int i = s.FindOutput(name);
        if (i < 0)
            return false;
        if (CrtcPlan* p = PlanOfOutput(plan, s.outputId(i)))
            p->outputs.erase(std::find(p->outputs.begin(), p->outputs.end(), s.outputId(i)));
    }
    // A clone's CRTC keeps running for its remaining outputs. One with none left is dropped from
    // the plan, which makes ApplyLayout switch it off.
    plan.erase(std::remove_if(plan.begin(), plan.end(),
                              [](const CrtcPlan& p) { return p.outputs.empty(); }),
               plan.end());
    return ApplyLayout(d, c_->root(), s, plan);
}

// A mode belongs to the server and is then offered by an output, so this works in two steps: find
// or create the mode, then add it to the output. Real monitors are refused by name.
bool XrandrDisplayConfig::AddMode(const std::string& output, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (width == 0 || height == 0)
        return false;
    Display* d = c_->display();
    RRMode id = None;
    RROutput target = None;
    {
        Snapshot s(d, c_->root());
        const int i = s.ok() ? s.FindOutput(output) : -1;
        if (i < 0 || !IsSpareOutputName(output))
            return false;
        target = s.outputId(i);
        const XRROutputInfo* info = s.output(i);
        for (int m = 0; m < info->nmode; ++m) {
            const XRRModeInfo* mode = s.mode(info->modes[m]);
            // A progressive mode of this size that rounds to 60 Hz will do, whoever made it, so
            // repeating a call adds nothing.
            if (mode && mode->width == width && mode->height == height &&
                RefreshOf(*mode) == kAddedModeRefreshHz && !(mode->modeFlags & RR_Interlace))
                return true;
        }
        const std::string name = AddedModeName(width, height);
        // Mode names are unique in the server, so creating the same one again would fail. The mode
        // may exist from an earlier call, perhaps for another output, and is then reused.
        for (int m = 0; m < s.res()->nmode; ++m) {
            const XRRModeInfo& mode = s.res()->modes[m];
            if (mode.name && std::string(mode.name, mode.nameLength) == name)
                id = mode.id;
        }
        if (id == None) {
            // The mode record wants a pointer to writable characters, and this string must live
            // until the create call returns.
            std::string modeName = name;
            XRRModeInfo info{};
            info.width = width;
            info.height = height;
            // For 1920x1080 the sync runs from 1968 to 2000 of 2080 pixels. The vertical share is
            // 30.78, rounded up to 31 lines, so the sync runs from 1083 to 1088 of 1111. The clock
            // is 2080 * 1111 * 60 = 138652800 Hz, which RefreshOf turns back into exactly 60.
            info.hSyncStart = width + kHorizontalFrontPorch;
            info.hSyncEnd = info.hSyncStart + kHorizontalSync;
            info.hTotal = width + kHorizontalBlank;
            const uint32_t blank =
                std::max(kMinimumVerticalBlank,
                         static_cast<uint32_t>(std::ceil(height * kVerticalBlankShare)));
            info.vSyncStart = height + kVerticalFrontPorch;
            info.vSyncEnd = info.vSyncStart + kVerticalSync;
            info.vTotal = height + blank;
            info.dotClock =
                static_cast<unsigned long>(info.hTotal) * info.vTotal * kAddedModeRefreshHz;
            info.modeFlags = RR_HSyncPositive | RR_VSyncNegative;
            info.name = modeName.data();
            info.nameLength = static_cast<unsigned int>(modeName.size());
            id = XRRCreateMode(d, c_->root(), &info);
            if (id == None)
                return false;
        }
    }
    // This request returns no result of its own. The sync makes the server process it, and the
    // second snapshot shows whether the output now lists the mode, which is what decides success.
    XRRAddOutputMode(d, target, id);
    XSync(d, False);
    Snapshot after(d, c_->root());
    const int i = after.ok() ? after.FindOutput(output) : -1;
    if (i < 0)
        return false;
    const XRROutputInfo* info = after.output(i);
    return std::find(info->modes, info->modes + info->nmode, id) != info->modes + info->nmode;
}

}  // namespace marlune::platform
