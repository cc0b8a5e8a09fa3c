#include "platform/input/x11_guard_window_system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11/x11_outputs.h"

namespace marlune::platform {

namespace {

bool IsXTestDevice(Display* d, int device) {
    const Atom prop = XInternAtom(d, "XTEST Device", True);
    if (prop == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XIGetProperty(d, device, prop, 0, 1, False, AnyPropertyType, &type, &format,
                                   &items, &after, &data) == Success &&
                     type != None && items > 0 && data && data[0] != 0;
    if (data) {
        XFree(data);
    }
    return has;
}

void SetMask(XIEventMask* mask, unsigned char* bits, int device) {
    mask->deviceid = device;
    mask->mask_len = XIMaskLen(XI_LASTEVENT);
    mask->mask = bits;
}

}  // namespace

std::unique_ptr<GuardWindowSystem> OpenGuardWindowSystem() {
    return X11GuardWindowSystem::Open();
}

std::unique_ptr<X11GuardWindowSystem> X11GuardWindowSystem::Open(const char* display) {
    std::unique_ptr<x11::Connection> c = x11::Connection::Open(display);
    if (!c) {
        return nullptr;
    }
    Display* d = c->display();
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success ||
        !XTestQueryExtension(d, &event, &error, &major, &minor)) {
        return nullptr;
    }
    return std::unique_ptr<X11GuardWindowSystem>(new X11GuardWindowSystem(std::move(c), opcode));
}

X11GuardWindowSystem::X11GuardWindowSystem(std::unique_ptr<x11::Connection> c, int xiOpcode)
    : c_(std::move(c)), xiOpcode_(xiOpcode) {
    Display* d = c_->display();
    // XTest input goes through the client pointer's master pair; a client
    // that never set one gets the first master, the virtual core pointer.
    int n = 0;
    if (!XIGetClientPointer(d, None, &corePointer_) || corePointer_ == 0) {
        XIDeviceInfo* all = XIQueryDevice(d, XIAllMasterDevices, &n);
        for (int i = 0; i < n; ++i) {
            if (all[i].use == XIMasterPointer &&
                (corePointer_ == 0 || all[i].deviceid < corePointer_)) {
                corePointer_ = all[i].deviceid;
            }
        }
        XIFreeDeviceInfo(all);
    }
    XIDeviceInfo* info = XIQueryDevice(d, corePointer_, &n);
    if (info && n == 1) {
        coreKeyboard_ = info[0].attachment;
    }
    XIFreeDeviceInfo(info);
    // Devices plugged in while blocked are grabbed too.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask;
    SetMask(&mask, bits, XIAllDevices);
    XISelectEvents(d, c_->root(), &mask, 1);
    XFlush(d);
}

X11GuardWindowSystem::~X11GuardWindowSystem() {
    if (privacy_) {
        HidePrivacy();
    }
    blocked_ = false;
    UngrabAll();
    if (!c_->lost()) {
        XSync(c_->display(), False);
    }
}

bool X11GuardWindowSystem::BlockLocalInput(bool block) {
    blocked_ = block;
    if (UpdateGrabs()) {
        return true;
    }
    blocked_ = false;
    UpdateGrabs();
    return false;
}

// Grabs every local device while blocking or privacy wants it, and lets go
// of all of them otherwise. False when a device could not be grabbed.
bool X11GuardWindowSystem::UpdateGrabs() {
    Display* d = c_->display();
    if (!blocked_ && !privacy_) {
        UngrabAll();
        return true;
    }
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    std::vector<Grabbed> local;
    for (int i = 0; i < n; ++i) {
        const XIDeviceInfo& dev = info[i];
        auto held = std::find_if(grabbed_.begin(), grabbed_.end(),
                                 [&](const Grabbed& g) { return g.device == dev.deviceid; });
        if (held != grabbed_.end()) {
            local.push_back(*held);  // floating while grabbed
            continue;
        }
        const bool slave = dev.use == XISlavePointer || dev.use == XISlaveKeyboard;
        const bool ours = (dev.attachment == corePointer_ || dev.attachment == coreKeyboard_) &&
                          IsXTestDevice(d, dev.deviceid);
        if (slave && !ours) {
            local.push_back({dev.deviceid, dev.attachment, dev.use == XISlaveKeyboard});
        }
    }
    XIFreeDeviceInfo(info);

    bool ok = true;
    std::vector<Grabbed> now;
    for (const Grabbed& g : local) {
        const bool already = std::any_of(grabbed_.begin(), grabbed_.end(),
                                         [&](const Grabbed& x) { return x.device == g.device; });
        if (already) {
            now.push_back(g);
            continue;
        }
        if (GrabOne(g.device)) {
            now.push_back(g);
        } else {
            ok = false;
        }
    }
    grabbed_ = std::move(now);
    XSync(d, False);
    return ok && !c_->lost();
}

bool X11GuardWindowSystem::GrabOne(int device) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XISetMask(bits, XI_Motion);
    XIEventMask mask;
    SetMask(&mask, bits, device);
    return XIGrabDevice(c_->display(), device, c_->root(), CurrentTime, None, XIGrabModeAsync,
                        XIGrabModeAsync, False, &mask) == GrabSuccess;
}

void X11GuardWindowSystem::UngrabAll() {
    if (c_->lost()) {
        grabbed_.clear();
        return;
    }
    for (const Grabbed& g : grabbed_) {
        XIUngrabDevice(c_->display(), g.device, CurrentTime);
    }
    grabbed_.clear();
    XFlush(c_->display());
}

// A release from a grabbed device of a key or button that its master still
// holds (it was down when the grab began) reaches the master after all:
// pressing it on the master's XTest device is a no-op for a key or button
// already down there, and the XTest release then lifts it.
void X11GuardWindowSystem::PassRelease(const Grabbed& from, int evtype, int detail) {
    Display* d = c_->display();
    int masterPointer = from.master;
    if (from.keyboard) {
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(d, from.master, &n);
        masterPointer = info && n == 1 ? info[0].attachment : 0;
        XIFreeDeviceInfo(info);
    }
    if (masterPointer == 0) {
        return;
    }
    // The master's own XTest device may be one of the grabbed ones (a second
    // master's); it is let go for the two events and grabbed again.
    int xtest = 0;
    for (const Grabbed& g : grabbed_) {
        if ((g.master == from.master) && g.keyboard == from.keyboard &&
            IsXTestDevice(d, g.device)) {
            xtest = g.device;
        }
    }
    if (xtest) {
        XIUngrabDevice(d, xtest, CurrentTime);
    }
    XISetClientPointer(d, None, masterPointer);
    bool down = false;
    if (evtype == XI_KeyRelease) {
        char keys[32];
        XQueryKeymap(d, keys);
        down = detail > 0 && detail < 256 && (keys[detail / 8] & (1 << (detail % 8)));
        if (down) {
            XTestFakeKeyEvent(d, detail, True, CurrentTime);
            XTestFakeKeyEvent(d, detail, False, CurrentTime);
        }
    } else {
        Window root = 0, child = 0;
        double rx, ry, wx, wy;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (XIQueryPointer(d, masterPointer, c_->root(), &root, &child, &rx, &ry, &wx, &wy,
                           &buttons, &mods, &group)) {
            down =
                detail >= 0 && detail < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, detail);
        }
        free(buttons.mask);
        if (down) {
            XTestFakeButtonEvent(d, detail, True, CurrentTime);
            XTestFakeButtonEvent(d, detail, False, CurrentTime);
        }
    }
    XISetClientPointer(d, None, corePointer_);
    if (xtest) {
        XSync(d, False);
        GrabOne(xtest);
    }
    XFlush(d);
}

void X11GuardWindowSystem::HandleEvent(void* cookiePtr) {
    auto* cookie = static_cast<XGenericEventCookie*>(cookiePtr);
    if (cookie->evtype == XI_HierarchyChanged) {
        if (blocked_ || privacy_) {
            UpdateGrabs();
        }
        return;
    }
    if (cookie->evtype != XI_KeyRelease && cookie->evtype != XI_ButtonRelease) {
        return;  // presses and motion of a blocked device go nowhere
    }
    const auto* ev = static_cast<const XIDeviceEvent*>(cookie->data);
    auto it = std::find_if(grabbed_.begin(), grabbed_.end(),
                           [&](const Grabbed& g) { return g.device == ev->deviceid; });
    if (it != grabbed_.end()) {
        PassRelease(*it, cookie->evtype, ev->detail);
    }
}

void X11GuardWindowSystem::Pump(std::chrono::milliseconds timeout) {
    Display* d = c_->display();
    if (c_->lost()) {
        poll(nullptr, 0, static_cast<int>(timeout.count()));
        return;
    }
    if (XPending(d) == 0) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(timeout.count()));
    }
    while (!c_->lost() && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == xiOpcode_ &&
            XGetEventData(d, &e.xcookie)) {
            HandleEvent(&e.xcookie);
            XFreeEventData(d, &e.xcookie);
        }
    }
    if (privacy_) {
        KeepDark();
    }
}

bool X11GuardWindowSystem::PrivacySupported() {
    Display* d = c_->display();
    int event = 0, error = 0;
    return !c_->lost() && DPMSQueryExtension(d, &event, &error) && DPMSCapable(d);
}

std::vector<MonitorRect> X11GuardWindowSystem::Monitors() {
    std::vector<MonitorRect> out;
    for (const x11::Output& o : x11::ListOutputs(*c_)) {
        if (o.active) {
            out.push_back({o.x, o.y, o.x + o.width, o.y + o.height});
        }
    }
    return out;
}

bool X11GuardWindowSystem::ShowPrivacy(const std::vector<MonitorRect>& monitors,
                                       const PrivacyTexts&, bool) {
    if (monitors.empty() || !PrivacySupported()) {
        return false;
    }
    Display* d = c_->display();
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(d, &level, &enabled);
    dpmsWasEnabled_ = enabled;
    privacy_ = true;
    // Forcing a level needs DPMS enabled.
    if (!UpdateGrabs() || !DPMSEnable(d) || !DPMSForceLevel(d, DPMSModeOff)) {
        HidePrivacy();
        return false;
    }
    XSync(d, False);
    return !c_->lost();
}

void X11GuardWindowSystem::HidePrivacy() {
    if (!privacy_) {
        return;
    }
    privacy_ = false;
    if (!c_->lost()) {
        Display* d = c_->display();
        DPMSForceLevel(d, DPMSModeOn);
        if (!dpmsWasEnabled_) {
            DPMSDisable(d);
        }
        XSync(d, False);
    }
    UpdateGrabs();
}

void X11GuardWindowSystem::RaisePrivacy() {
    KeepDark();
}

// Any input, ours included, wakes the monitors; they go dark again at once.
void X11GuardWindowSystem::KeepDark() {
    if (c_->lost()) {
        return;
    }
    Display* d = c_->display();
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(d, &level, &enabled) && (level != DPMSModeOff || !enabled)) {
        DPMSEnable(d);
        DPMSForceLevel(d, DPMSModeOff);
        XFlush(d);
    }
}

}  // namespace marlune::platform
