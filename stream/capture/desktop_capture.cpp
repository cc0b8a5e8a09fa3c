#include "stream/capture/desktop_capture.h"

#include "stream/capture/desktop_capture_state.h"

namespace marlune {

namespace {

constexpr uint64_t kGraceMs = 2000;
constexpr uint64_t kHdrCheckMs = 1000;

}  // namespace

bool DesktopCapture::State::TryBridge(bool cursor) {
    if (bridgeUnavailable)
        return false;
    BridgeRequestParams p;
    p.adapterLuid = adapterLuid;
    p.deviceName = deviceName;
    p.width = Width();
    p.height = Height();
    p.cursorCapture = cursor;
    p.hdr = hdr;
    bridge.reset();
    BridgeConnectStatus status = BridgeConnectStatus::kNoBridge;
    bridge = sys->ConnectBridge(p, &status);
    if (status == BridgeConnectStatus::kNoWindowCapture)
        bridgeUnavailable = true;
    if (status != BridgeConnectStatus::kConnected)
        bridge.reset();
    return bridge != nullptr;
}

platform::Result<void> DesktopCapture::State::CreateDirectWgc(bool cursor, bool requireControl) {
    WgcSession::Options o;
    o.monitor = monitor;
    o.window = window;
    o.cursorCapture = cursor;
    o.requireBorderAndCursorControl = requireControl;
    o.hdr = hdr;
    bool unavailable = false;
    auto created = WgcSession::Create(sys->CreateWgcRuntime(), o, &unavailable);
    if (!created) {
        wgc.reset();
        return platform::Error{created.error()};
    }
    wgc = std::move(created).value();
    return {};
}

bool DesktopCapture::State::TryWgc(bool cursor) {
    if (TryBridge(cursor))
        return true;
    if (!CreateDirectWgc(cursor, true))
        return false;
    wgcFirstFrameDeadline = Now() + kGraceMs;
    return true;
}

void DesktopCapture::State::ReleaseDuplication() {
    duplication.reset();
    lastDesktopCopy.reset();
    haveFrame = false;
    lastCursorFlag = false;
    cursorEmbedded = false;
}

void DesktopCapture::State::DropBridge() {
    bridge.reset();
    haveFrame = false;
    bridgeRetryTime = Now() + kGraceMs;
    lastDesktopCopy.reset();
}

void DesktopCapture::State::DropWgc() {
    wgc.reset();
    wgcFirstFrameDeadline = 0;
}

bool DesktopCapture::State::SoftwareGraceOver() {
    if (softwareFallbackDeadline == 0)
        softwareFallbackDeadline = Now() + kGraceMs;
    return Now() >= softwareFallbackDeadline;
}

CaptureResult DesktopCapture::State::SoftwareFromNow(int timeoutMs, bool drawCursor,
                                                     std::string* error) {
    if (const platform::Result<void> switched = SwitchToSoftware(); !switched)
        return CaptureFailed(error, switched.error());
    return SoftwareGdiAcquire(timeoutMs, drawCursor, error);
}

platform::Result<void> DesktopCapture::State::SwitchToSecureGdi(bool use, const DesktopSwitch& sw,
                                                                platform::HResult hr,
                                                                const char* step) {
    if (use && device && device->EnsureGdiSurface(Width(), Height())) {
        ReleaseDuplication();
        secureGdi = true;
        nextGdiFrameTime = 0;
        return {};
    }
    if (!sw.onInputDesktop && sw.win32Error != 0) {
        return platform::Error{FormatHresultError("Switch to secure desktop",
                                                  platform::HResultFromWin32(sw.win32Error))};
    }
    return platform::Error{FormatHresultError(step, platform::Failed(hr) ? hr : platform::kEFail)};
}

platform::Result<void> DesktopCapture::State::ConvertToNv12(const Picture& picture) {
    if (!device)
        return platform::Error{FormatHresultError("Convert desktop to NV12", platform::kEFail)};
    return device->ConvertToNv12(picture, hdr, sdrWhiteScale, evenWidth, evenHeight, &nv12);
}

// Fills the outward frame record for the picture just made.
void DesktopCapture::State::FinishFrame(bool drawn) {
    frame.width = evenWidth;
    frame.height = evenHeight;
    const std::vector<uint8_t>& buf = software ? cpuNv12 : nv12;
    frame.y = buf.data();
    frame.yStride = evenWidth;
    frame.uv = buf.data() + static_cast<size_t>(evenWidth) * evenHeight;
    frame.uvStride = evenWidth;
    frame.cursorDrawn = drawn;
    frame.captureUs = sys->NowUs();
    SystemCursor c;
    frame.cursor = CursorInfo{};
    if (sys->GetCursor(&c) && c.showing && c.hasHandle) {
        frame.cursor.x = c.x - rect.left;
        frame.cursor.y = c.y - rect.top;
        frame.cursor.visible = frame.cursor.x >= 0 && frame.cursor.y >= 0 &&
                               frame.cursor.x < Width() && frame.cursor.y < Height();
        frame.cursor.hotspotX = c.hotspotX;
        frame.cursor.hotspotY = c.hotspotY;
    }
    frame.cursor.shape = cursorShape;
}

platform::Result<void> DesktopCapture::State::Open(const DisplayInfo& target) {
    rect = target.rect;
    deviceName = target.deviceName;
    window = target.windowHandle;
    monitorCapture = target.windowHandle == 0;
    monitor = target.monitor ? target.monitor
                             : sys->MonitorFromPoint(rect.left + (rect.right - rect.left) / 2,
                                                     rect.top + (rect.bottom - rect.top) / 2);
    evenWidth = std::max(2, Width() & ~1);
    evenHeight = std::max(2, Height() & ~1);

    adapter = target.adapter;
    bool softwareAdapter = true;
    if (adapter) {
        adapterLuid = adapter->luid;
        softwareAdapter = adapter->software;
    }
    if (monitorCapture && (!adapter || softwareAdapter))
        return SwitchToSoftware();
    if (!adapter)
        return CheckHresult(platform::kEInvalidArg, "Get capture adapter LUID");

    output = target.output;
    if (output && !OutputBelongsToAdapter(output.get(), adapterLuid))
        output.reset();

    DisplaySource& displays = sys->Displays();
    if (monitorCapture && Secure() && !output && !deviceName.empty()) {
        output = FindOutputByName(displays, adapterLuid, deviceName);
        if (!output) {
            std::shared_ptr<const DisplayAdapter> other;
            std::shared_ptr<const DisplayOutput> otherOutput;
            if (FindDisplayOnOtherAdapter(displays, deviceName, adapterLuid, &other,
                                          &otherOutput)) {
                adapter = other;
                output = otherOutput;
                adapterLuid = other->luid;
                movedAdapter = true;
            }
        }
    }

    platform::HResult hr = platform::kSOk;
    device = sys->CreateDevice(*adapter, &hr);
    if (!device) {
        if (monitorCapture)
            return SwitchToSoftware();
        return CheckHresult(platform::Failed(hr) ? hr : platform::kEFail, "Create capture device");
    }
    if (auto r = CheckHresult(device->EnableMultithreadProtection(), "D3D multithread protection");
        !r) {
        return r;
    }
    rotation = target.rotation;
    if (output) {
        rotation = output->rotation;
        if (output->monitor)
            monitor = output->monitor;
    }
    hdr = target.hdr;
    if (monitorCapture && output) {
        hdr = DisplayHdrState(displays, adapterLuid, deviceName, output.get(), output->hdr);
    }
    sdrWhiteScale = hdr ? SdrWhiteScale(displays, deviceName) : 1.0f;
    nextHdrCheck = Now() + kHdrCheckMs;

    hr = device->CreateNv12Surface(evenWidth, evenHeight);
    if (platform::Failed(hr)) {
        if (monitorCapture)
            return SwitchToSoftware();
        return CheckHresult(hr, "Create NV12 surface");
    }
    nv12.assign(static_cast<size_t>(evenWidth) * evenHeight * 3 / 2, 0);
    const char* name = nullptr;
    if (device->BuildShaderConverter(&name)) {
        conversionName = name;
    } else {
        const platform::Result<const char*> processor =
            device->BuildVideoProcessor(Width(), Height());
        if (processor) {
            conversionName = processor.value();
        } else {
            if (monitorCapture)
                return SwitchToSoftware();
            return platform::Error{processor.error()};
        }
    }

    if (!monitorCapture)
        return CreateDirectWgc(false, false);

    if (Secure()) {
        const DesktopSwitch sw = sys->SwitchThreadToInputDesktop();
        const char* step = nullptr;
        hr = OpenDuplication(&step);
        if (!platform::Failed(hr) || ClassifyCaptureError(hr) == CaptureErrorClass::Transient) {
            secureRetryDeadline = Now() + kGraceMs;
            return {};
        }
        const bool use =
            sw.onInputDesktop && sw.secure && ClassifyCaptureError(hr) == CaptureErrorClass::Hard;
        return SwitchToSecureGdi(use, sw, hr, "Duplicate desktop output");
    }

    // A monitor on the normal desktop: window capture, duplication, window
    // capture without border control, then software.
    sys->InputDesktopSwitch();
    if (TryWgc(false))
        return {};
    if (rotation == kRotationIdentity) {
        const char* step = nullptr;
        hr = OpenDuplication(&step);
        if (!platform::Failed(hr))
            return {};
    }
    if (CreateDirectWgc(false, false)) {
        wgcFirstFrameDeadline = Now() + kGraceMs;
        return {};
    }
    return SwitchToSoftware();
}

CaptureResult DesktopCapture::State::WgcFrameWait(int timeoutMs, std::string* error, bool* dropped,
                                                  bool once) {
    *dropped = false;
    WgcSession::PullContext ctx;
    ctx.monitorCapture = monitorCapture;
    ctx.width = Width();
    ctx.height = Height();
    ctx.error = error;
    ctx.convert = [this, error](const Picture& p) {
        const platform::Result<void> converted = ConvertToNv12(p);
        if (!converted && error)
            *error = converted.error();
        return converted.ok();
    };
    bool pullError = false;
    auto clock = [](void* self) { return static_cast<State*>(self)->Now(); };
    if (wgc->WaitFrame(timeoutMs, ctx, &pullError, clock, this)) {
        if (ctx.conversionFailed)
            return CaptureResult::Error;
        wgcFirstFrameDeadline = 0;
        softwareFallbackDeadline = 0;
        if (ctx.sizeChanged)
            return CaptureResult::Reopen;
        FinishFrame(wgc->cursorCapture());
        return CaptureResult::NewFrame;
    }
    if (pullError) {
        if (once || !monitorCapture)
            return CaptureResult::Error;
        if (device && device->DeviceRemoved())
            return CaptureResult::Reopen;
        *dropped = true;
        return CaptureResult::NoFrame;
    }
    if (once || !monitorCapture)
        return CaptureResult::NoFrame;
    if (!Secure()) {
        if (wgcFirstFrameDeadline != 0 && Now() >= wgcFirstFrameDeadline)
            *dropped = true;
        return CaptureResult::NoFrame;
    }
    *dropped = true;
    return CaptureResult::NoFrame;
}

CaptureResult DesktopCapture::State::Acquire(int timeoutMs, bool drawCursor, std::string* error) {
    UpdateCursorShape();
    if (software)
        return SoftwareGdiAcquire(timeoutMs, drawCursor, error);
    bool secure = false;
    if (auto r = FollowHdrAndSecureDesktop(timeoutMs, drawCursor, error, &secure))
        return *r;
    if (auto r = AcquireFromBridge(timeoutMs, drawCursor, error, secure))
        return *r;
    if (auto r = AcquireFromWgc(timeoutMs, drawCursor, error, secure))
        return *r;
    if (!monitorCapture)
        return CaptureResult::NoFrame;
    if (auto r = RetryBridge(drawCursor, secure))
        return *r;
    if (auto r = OpenMissingDuplication(timeoutMs, drawCursor, error, secure))
        return *r;
    return AcquireFromDuplication(timeoutMs, drawCursor, error, secure);
}

void DesktopCapture::State::UpdateCursorShape() {
    SystemCursor c;
    cursorShape = sys->GetCursor(&c) && c.showing && c.hasHandle ? c.shape : "default";
}

std::optional<CaptureResult> DesktopCapture::State::FollowHdrAndSecureDesktop(int timeoutMs,
                                                                              bool drawCursor,
                                                                              std::string* error,
                                                                              bool* secure) {
    if (!monitorCapture)
        return std::nullopt;
    const uint64_t now = Now();
    if (now >= nextHdrCheck) {
        nextHdrCheck = now + kHdrCheckMs;
        const bool live =
            DisplayHdrState(sys->Displays(), adapterLuid, deviceName, output.get(), hdr);
        if (live != hdr)
            return CaptureResult::Reopen;
        if (hdr)
            sdrWhiteScale = SdrWhiteScale(sys->Displays(), deviceName);
    }
    *secure = Secure();
    if (*secure) {
        if (secureGdi)
            return SecureGdiAcquire(timeoutMs, drawCursor, error);
    } else {
        secureRetryDeadline = 0;
        if (movedAdapter)
            return CaptureResult::Reopen;
        if (secureGdi) {
            secureGdi = false;
            nextGdiFrameTime = 0;
            ReleaseDuplication();
            bridgeRetryTime = 0;
            sys->SwitchThreadToInputDesktop();
            if (TryWgc(drawCursor))
                return CaptureResult::NoFrame;
        }
    }
    return std::nullopt;
}

std::optional<CaptureResult> DesktopCapture::State::AcquireFromBridge(int timeoutMs,
                                                                      bool drawCursor,
                                                                      std::string* error,
                                                                      bool secure) {
    if (!bridge)
        return std::nullopt;
    cursorEmbedded = false;
    if (monitorCapture && secure) {
        DropBridge();
        return std::nullopt;
    }
    bool converted = true;
    const int step = bridge->Capture(timeoutMs, drawCursor, [&](const Picture& p) {
        const platform::Result<void> result = ConvertToNv12(p);
        if (!result && error)
            *error = result.error();
        converted = result.ok();
        return converted;
    });
    if (step == BridgeClient::kFrame) {
        softwareFallbackDeadline = 0;
        FinishFrame(drawCursor);
        return CaptureResult::NewFrame;
    }
    if (!converted)
        return CaptureResult::Error;
    if (step == BridgeClient::kTimeout)
        return CaptureResult::NoFrame;
    if (step == BridgeClient::kReopen)
        return CaptureResult::Reopen;
    DropBridge();
    return std::nullopt;
}

std::optional<CaptureResult> DesktopCapture::State::AcquireFromWgc(int timeoutMs, bool drawCursor,
                                                                   std::string* error,
                                                                   bool secure) {
    if (!wgc)
        return std::nullopt;
    cursorEmbedded = false;
    wgc->SetCursorCapture(drawCursor);
    bool dropped = false;
    const CaptureResult r = WgcFrameWait(timeoutMs, error, &dropped);
    if (!dropped)
        return r;
    DropWgc();
    if (!secure && TryBridge(drawCursor))
        return CaptureResult::NoFrame;
    return std::nullopt;
}

// The bridge is retried every two seconds on the normal desktop.
std::optional<CaptureResult> DesktopCapture::State::RetryBridge(bool drawCursor, bool secure) {
    if (bridgeUnavailable || secure || Now() < bridgeRetryTime)
        return std::nullopt;
    bridgeRetryTime = Now() + kGraceMs;
    if (!TryBridge(drawCursor))
        return std::nullopt;
    duplication.reset();
    haveFrame = false;
    lastDesktopCopy.reset();
    cursorEmbedded = false;
    return CaptureResult::NoFrame;
}

std::optional<CaptureResult> DesktopCapture::State::OpenMissingDuplication(int timeoutMs,
                                                                           bool drawCursor,
                                                                           std::string* error,
                                                                           bool secure) {
    if (duplication)
        return std::nullopt;
    if (device && device->DeviceRemoved())
        return CaptureResult::Reopen;
    const DesktopSwitch sw = sys->SwitchThreadToInputDesktop();
    const char* step = nullptr;
    const platform::HResult hr = OpenDuplication(&step);
    if (!platform::Failed(hr)) {
        if (secure && !haveFrame && secureRetryDeadline == 0) {
            secureRetryDeadline = Now() + kGraceMs;
        }
        return std::nullopt;
    }
    const CaptureErrorClass cls = ClassifyCaptureError(hr);
    if (cls == CaptureErrorClass::DeviceLost)
        return CaptureResult::Reopen;
    if (secure) {
        if (!output && !movedAdapter &&
            FindDisplayOnOtherAdapter(sys->Displays(), deviceName, adapterLuid, nullptr, nullptr)) {
            return CaptureResult::Reopen;
        }
        if (secureRetryDeadline == 0)
            secureRetryDeadline = Now() + kGraceMs;
        const bool reached = Now() >= secureRetryDeadline;
        if (cls == CaptureErrorClass::Transient && !reached)
            return CaptureResult::NoFrame;
        const bool use =
            sw.onInputDesktop && sw.secure &&
            (cls == CaptureErrorClass::Hard || (cls == CaptureErrorClass::Transient && reached));
        if (auto r = SwitchToSecureGdi(use, sw, hr, "Duplicate desktop output"); !r)
            return CaptureFailed(error, r.error());
        return SecureGdiAcquire(timeoutMs, drawCursor, error);
    }
    if (SoftwareGraceOver())
        return SoftwareFromNow(timeoutMs, drawCursor, error);
    if (CreateDirectWgc(drawCursor, false)) {
        wgcFirstFrameDeadline = Now() + kGraceMs;
        return CaptureResult::NoFrame;
    }
    if (cls == CaptureErrorClass::Hard)
        return SoftwareFromNow(timeoutMs, drawCursor, error);
    return CaptureResult::NoFrame;
}

CaptureResult DesktopCapture::State::AcquireFromDuplication(int timeoutMs, bool drawCursor,
                                                            std::string* error, bool secure) {
    CaptureResult result = CaptureResult::NoFrame;
    const DupOutcome outcome = DuplicationStep(timeoutMs, drawCursor, error, &result);
    if (outcome == DupOutcome::Result)
        return result;
    if (outcome == DupOutcome::TimeoutBeforeFirstFrame)
        return NoFirstDuplicationFrame(timeoutMs, drawCursor, error, secure);
    return RecoverLostDuplication(drawCursor);
}

// The first duplication frame did not come: the secure desktop falls back to
// GDI after its grace time, the normal one to window capture.
CaptureResult DesktopCapture::State::NoFirstDuplicationFrame(int timeoutMs, bool drawCursor,
                                                             std::string* error, bool secure) {
    if (secure) {
        if (secureRetryDeadline == 0)
            secureRetryDeadline = Now() + kGraceMs;
        if (Now() < secureRetryDeadline)
            return CaptureResult::NoFrame;
        const DesktopSwitch sw = sys->SwitchThreadToInputDesktop();
        if (auto r =
                SwitchToSecureGdi(sw.onInputDesktop && sw.secure, sw, platform::kDxgiWaitTimeout,
                                  "Acquire first secure desktop frame");
            !r) {
            return CaptureFailed(error, r.error());
        }
        return SecureGdiAcquire(timeoutMs, drawCursor, error);
    }
    if (SoftwareGraceOver())
        return SoftwareFromNow(timeoutMs, drawCursor, error);
    if (!CreateDirectWgc(drawCursor, false))
        return CaptureResult::NoFrame;
    ReleaseDuplication();
    wgcFirstFrameDeadline = Now() + kGraceMs;
    bool dropped = false;
    return WgcFrameWait(timeoutMs, error, &dropped, true);
}

// Access to the duplication was lost: release it and open again.
CaptureResult DesktopCapture::State::RecoverLostDuplication(bool drawCursor) {
    ReleaseDuplication();
    sys->SwitchThreadToInputDesktop();
    const bool secure = Secure();
    if (!secure) {
        secureRetryDeadline = 0;
        if (movedAdapter)
            return CaptureResult::Reopen;
        if (TryWgc(drawCursor))
            return CaptureResult::NoFrame;
    }
    const char* step = nullptr;
    platform::HResult hr = OpenDuplication(&step);
    if (secure) {
        if (secureRetryDeadline == 0)
            secureRetryDeadline = Now() + kGraceMs;
        return CaptureResult::NoFrame;
    }
    if (!platform::Failed(hr))
        return CaptureResult::NoFrame;
    if (CreateDirectWgc(drawCursor, false)) {
        wgcFirstFrameDeadline = Now() + kGraceMs;
        return CaptureResult::NoFrame;
    }
    OpenDuplication(&step);
    return CaptureResult::NoFrame;
}

// --- the object ---

DesktopCapture::DesktopCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
DesktopCapture::~DesktopCapture() = default;

CaptureResult DesktopCapture::Acquire(int timeoutMs, bool drawCursor, std::string* error) {
    return state_->Acquire(timeoutMs, drawCursor, error);
}

const char* DesktopCapture::CaptureMode() const {
    if (state_->software)
        return "gdi_software";
    if (state_->bridge)
        return "wgc_bridge";
    if (state_->wgc)
        return "wgc";
    if (state_->duplication)
        return "dxgi";
    if (state_->secureGdi)
        return "gdi_secure";
    return "none";
}

platform::Result<void> DesktopCapture::SwitchToSoftware() {
    return state_->SwitchToSoftware();
}
const Nv12Frame& DesktopCapture::Frame() const {
    return state_->frame;
}
const Nv12Frame* DesktopCapture::Nv12Texture() const {
    return state_->software ? nullptr : &state_->frame;
}
bool DesktopCapture::ExchangeNv12(std::vector<uint8_t>* buffer) {
    State& s = *state_;
    const bool packed = s.frame.y == s.nv12.data() && s.frame.yStride == s.evenWidth &&
                        s.frame.uvStride == s.evenWidth && s.frame.width == s.evenWidth &&
                        s.frame.height == s.evenHeight;
    if (s.software || !packed || buffer->size() != s.nv12.size())
        return false;
    s.nv12.swap(*buffer);
    s.frame.y = s.frame.uv = nullptr;
    return true;
}
const std::vector<uint8_t>& DesktopCapture::CpuNv12Buffer() const {
    return state_->cpuNv12;
}
bool DesktopCapture::Software() const {
    return state_->software;
}
int DesktopCapture::EvenWidth() const {
    return state_->evenWidth;
}
int DesktopCapture::EvenHeight() const {
    return state_->evenHeight;
}
bool DesktopCapture::CursorEmbedded() const {
    return state_->cursorEmbedded;
}
const char* DesktopCapture::CursorShape() const {
    return state_->cursorShape;
}
const char* DesktopCapture::ConversionName() const {
    return state_->conversionName;
}

platform::Result<std::unique_ptr<DesktopCapture>> CreateDesktopCapture(
    const DisplayInfo& target, std::shared_ptr<CaptureSystem> system) {
    if (!system)
        return platform::Error{"No display server to capture"};
    auto state = std::make_unique<DesktopCapture::State>();
    state->sys = std::move(system);
    if (platform::Result<void> opened = state->Open(target); !opened)
        return platform::Error{opened.error()};
    return std::unique_ptr<DesktopCapture>(new DesktopCapture(std::move(state)));
}

platform::Result<std::unique_ptr<DesktopCapture>> CreateDesktopCapture(const DisplayInfo& target) {
    return CreateDesktopCapture(target, PlatformCaptureSystem());
}

const char* CursorShapeName() {
    auto sys = PlatformCaptureSystem();
    SystemCursor c;
    if (!sys || !sys->GetCursor(&c) || !c.showing || !c.hasHandle)
        return "default";
    return c.shape;
}

bool IsSecureDesktopActive() {
    auto sys = PlatformCaptureSystem();
    return sys && sys->IsSecureDesktopActive();
}

}  // namespace marlune
