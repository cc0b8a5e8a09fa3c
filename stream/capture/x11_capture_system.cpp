/*
 * Captures the screen of an X server behind the CaptureSystem interfaces. A device made by
 * CreateDevice opens a separate X connection for each duplication, whose AcquireNextFrame waits
 * for damage or pointer movement and then grabs the output. Monitor lookups, the cursor and
 * GrabScreen instead share the display source's connection. Failures on the X side are translated
 * to Windows and DXGI result codes.
 */
#include "stream/capture/x11_capture_system.h"

#include <time.h>

#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"
#include "platform/sessions/session_provider.h"
#include "platform/x11/x11_cursor.h"
#include "platform/x11/x11_damage.h"
#include "platform/x11/x11_outputs.h"
#include "platform/x11/x11_shm_grabber.h"
#include "stream/capture/cursor_shapes.h"
#include "stream/capture/wgc_bridge_client.h"
#include "stream/color/tone_map.h"

namespace marlune {

namespace {

uint64_t MonotonicUs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicUs());
}

// Lists the outputs anew on each call, so the geometry is current. An output that exists but is
// not active counts as missing.
bool FindOutput(x11::Connection& c, uint64_t id, x11::Output* out) {
    for (const auto& o : x11::ListOutputs(c)) {
        if (o.id == id && o.active) {
            *out = o;
            return true;
        }
    }
    return false;
}

// Damage-driven duplication of one output on a connection of its own (the
// damage events belong to the connection that asked for them).
class X11Duplication : public Duplication {
  public:
    X11Duplication(std::unique_ptr<x11::Connection> c, uint64_t output)
        : c_(std::move(c)), output_(output), damage_(*c_), grabber_(*c_) {}

    bool ok() const { return damage_.ok(); }

    platform::HResult AcquireNextFrame(int timeoutMs, DuplicatedFrame* frame) override {
        x11::Output o;
        // Looked up for each frame, so that a moved or resized output is grabbed at its present
        // rectangle.
        if (!FindOutput(*c_, output_, &o))
            return Lost();
        const uint64_t start = MonotonicUs() / 1000;
        bool changed = false;
        bool pointerMoved = false;
        // Slices of 10 ms so that a moving pointer is noticed even when the
        // picture itself stays still.
        for (;;) {
            const uint64_t now = MonotonicUs() / 1000;
            // The remaining time, held at 0 once the deadline has passed so that the unsigned
            // subtraction cannot wrap; a negative timeout counts as 0. With 25 ms the slices are
            // 10, 10 and 5.
            const int left = static_cast<int>(start + std::max(timeoutMs, 0) -
                                              std::min(now, start + std::max(timeoutMs, 0)));
            changed = damage_.WaitChange(o.x, o.y, o.width, o.height, std::min(left, 10));
            int px = 0, py = 0;
            if (x11::PointerPosition(*c_, &px, &py) && (px != lastX_ || py != lastY_)) {
                // The first recorded position is just a baseline and is not reported as movement.
                pointerMoved = havePointer_;
                lastX_ = px;
                lastY_ = py;
                havePointer_ = true;
            }
            // With 10 ms or less left, the wait above was the last slice.
            if (changed || pointerMoved || left <= 10)
                break;
        }
        // Checked before the timeout, so that a dead server is not taken for a still picture.
        if (c_->lost())
            return Lost();
        if (!changed && !pointerMoved)
            return platform::kDxgiWaitTimeout;
        if (!grabber_.Grab(o.x, o.y, o.width, o.height))
            return Lost();
        // The picture is the grab's own image: the next grab takes another
        // while this one is held.
        frame->picture.Share(o.width, o.height, grabber_.stride(), grabber_.SharedPixels());
        // Zero when the pointer did not move, which tells a picture-only update from a pointer
        // update.
        frame->lastMouseUpdateTime = pointerMoved ? MonotonicUs() : 0;
        frame->pointerVisible = true;
        return platform::kSOk;
    }

  private:
    // The output went away, or with the server the whole device: a server
    // that is gone (a logout) cannot be opened again by this object.
    platform::HResult Lost() const {
        return c_->lost() ? platform::kDxgiDeviceRemoved : platform::kDxgiAccessLost;
    }

    // Declared before the watcher and the grabber, which are built on it, so it is constructed
    // first and destroyed last.
    std::unique_ptr<x11::Connection> c_;
    uint64_t output_;
    x11::DamageWatcher damage_;
    x11::ShmGrabber grabber_;
    bool havePointer_ = false;
    int lastX_ = 0, lastY_ = 0;
};

class X11CaptureDevice : public CaptureDevice {
  public:
    explicit X11CaptureDevice(std::string display) : display_(std::move(display)) {}

    platform::HResult EnableMultithreadProtection() override { return platform::kSOk; }
    // No surface is made here; only the size is checked, as in EnsureGdiSurface.
    platform::HResult CreateNv12Surface(int w, int h) override {
        return w > 0 && h > 0 ? platform::kSOk : platform::kEInvalidArg;
    }
    // Conversion runs on the processor here, so the converter says so.
    bool BuildShaderConverter(const char** name) override {
        *name = "cpu_bt709";
        return true;
    }
    platform::Result<const char*> BuildVideoProcessor(int, int) override { return "cpu_bt709"; }
    bool DeviceRemoved() override { return false; }
    bool SupportsHdrDuplication(const DisplayOutput&) override { return false; }
    std::unique_ptr<Duplication> DuplicateOutput(const DisplayOutput& output, bool,
                                                 platform::HResult* hr) override {
        // An empty name stands for the default display: X11CaptureSystem::Open stores a null name
        // as "", and it becomes null again here.
        auto c = x11::Connection::Open(display_.empty() ? nullptr : display_.c_str());
        if (!c) {
            *hr = platform::kDxgiNotCurrentlyAvailable;
            return nullptr;
        }
        // Looked up only to make sure the output exists on the new connection; its geometry is not
        // kept.
        x11::Output o;
        if (!FindOutput(*c, output.native, &o)) {
            *hr = platform::kDxgiNotFound;
            return nullptr;
        }
        auto d = std::make_unique<X11Duplication>(std::move(c), output.native);
        if (!d->ok()) {
            *hr = platform::kEFail;
            return nullptr;
        }
        *hr = platform::kSOk;
        return d;
    }
    platform::Result<void> ConvertToNv12(const Picture& picture, bool displayHdr, float white,
                                         int ew, int eh, std::vector<uint8_t>* nv12) override {
        if (ConvertPictureToNv12(picture, displayHdr, white, ew, eh, nv12))
            return {};
        return CheckHresult(platform::kEFail, "Convert desktop to NV12");
    }
    bool EnsureGdiSurface(int w, int h) override { return w > 0 && h > 0; }

  private:
    std::string display_;
};

}  // namespace

std::shared_ptr<X11CaptureSystem> X11CaptureSystem::Open(const char* display) {
    auto displays = X11DisplaySource::Open(display);
    if (!displays)
        return nullptr;
    return std::shared_ptr<X11CaptureSystem>(
        new X11CaptureSystem(std::move(displays), display ? display : ""));
}

X11CaptureSystem::X11CaptureSystem(std::shared_ptr<X11DisplaySource> displays, std::string name)
    : displays_(std::move(displays)), displayName_(std::move(name)) {}

// Defaulted here and not in the header, where ShmGrabber is only forward-declared: destroying the
// unique_ptr needs the complete type.
X11CaptureSystem::~X11CaptureSystem() = default;

uint64_t X11CaptureSystem::NowMs() {
    return MonotonicUs() / 1000;
}
uint64_t X11CaptureSystem::NowUs() {
    return MonotonicUs();
}

void X11CaptureSystem::SleepMs(uint64_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts nanosleep, it writes the rest
    // into ts and the loop sleeps on.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

bool X11CaptureSystem::MonitorRect(uint64_t monitor, DisplayRect* rect) {
    x11::Output o;
    // Right and bottom are exclusive: an output at x 1920 that is 1280 wide gives 1920 to 3200.
    if (!FindOutput(displays_->connection(), monitor, &o))
        return false;
    *rect = {o.x, o.y, o.x + o.width, o.y + o.height};
    return true;
}

// Returns the active output nearest to the point, or 0 when there is none. A point inside an
// output has distance 0, and squared distances are enough for comparing.
uint64_t X11CaptureSystem::MonitorFromPoint(int x, int y) {
    uint64_t best = 0;
    long bestDistance = -1;
    for (const auto& o : x11::ListOutputs(displays_->connection())) {
        if (!o.active)
            continue;
        // Measured to the last pixel inside: for an output at 0 that is 1920 wide, x = 1920 gives
        // 1 and x = 2000 gives 81.
        const long dx = x < o.x ? o.x - x : (x >= o.x + o.width ? x - (o.x + o.width - 1) : 0);
        const long dy = y < o.y ? o.y - y : (y >= o.y + o.height ? y - (o.y + o.height - 1) : 0);
        const long d = dx * dx + dy * dy;
        // The strict comparison keeps the first listed output on a tie; a negative bestDistance
        // marks that none has been measured yet.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = o.id;
        }
    }
    return best;
}

bool X11CaptureSystem::GetCursor(SystemCursor* cursor) {
    x11::CursorImage img;
    if (!x11::ReadCursor(displays_->connection(), &img))
        return false;
    cursor->showing = true;
    cursor->hasHandle = true;
    cursor->x = img.x;
    cursor->y = img.y;
    cursor->hotspotX = img.hotspotX;
    cursor->hotspotY = img.hotspotY;
    cursor->width = img.width;
    cursor->height = img.height;
    cursor->argb = std::move(img.argb);
    cursor->shape = CssCursorName(img.name);
    return true;
}

std::unique_ptr<CaptureDevice> X11CaptureSystem::CreateDevice(const DisplayAdapter& adapter,
                                                              platform::HResult* hr) {
    // Only the display source's own adapter can be captured; another LUID is refused.
    if (adapter.luid != displays_->AdapterLuid()) {
        *hr = platform::kEInvalidArg;
        return nullptr;
    }
    *hr = platform::kSOk;
    return std::make_unique<X11CaptureDevice>(displayName_);
}

platform::HResult X11CaptureSystem::GrabScreen(const DisplayRect& rect, Picture* picture,
                                               const char** step) {
    // Made on first use and kept for later grabs.
    if (!grabber_)
        grabber_ = std::make_unique<x11::ShmGrabber>(displays_->connection());
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (!grabber_->Grab(rect.left, rect.top, w, h)) {
        *step = "BitBlt desktop";
        return platform::HResultFromWin32(platform::kErrorGenFailure);
    }
    // Reset only on a mismatch, so repeated grabs of one size write into the same buffer.
    if (picture->width != w || picture->height != h || picture->format != PixelFormat::Bgra8) {
        picture->Reset(w, h);
    }
    for (int y = 0; y < h; ++y) {
        // Copied, not shared as in AcquireNextFrame, so the picture does not depend on the
        // grabber's next use. Rows go one by one because the strides may differ.
        std::copy_n(grabber_->pixels() + static_cast<size_t>(y) * grabber_->stride(),
                    static_cast<size_t>(w) * 4, picture->Row(y));
    }
    return platform::kSOk;
}

std::unique_ptr<BridgeClient> X11CaptureSystem::ConnectBridge(const BridgeRequestParams& params,
                                                              BridgeConnectStatus* status) {
    // The tray of the session being captured: this process's own, or for a
    // host the service started outside any session, the console's, which is
    // the one the service serves.
    auto& sessions = platform::CurrentSessionProvider();
    uint32_t session = sessions.OwnSessionId();
    if (session == platform::kNoSession)
        session = sessions.ActiveConsoleSessionId();
    return WgcBridgeClient::Connect(params, session, status);
}

// The result is null when the display source cannot be opened.
std::shared_ptr<CaptureSystem> PlatformCaptureSystem() {
    // One system per thread: the capture object and its X connection stay on
    // the pipeline thread that made them.
    return X11CaptureSystem::Open();
}

}  // namespace marlune
