#pragma once

// A capture system whose every answer is scripted by the test, on a clock
// the test moves.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/capture/capture_system.h"
#include "stream/color/tone_map.h"

namespace marlune::fake {

inline Picture Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    Picture p;
    p.Reset(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p.Row(y) + 4 * x;
            q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
        }
    }
    return p;
}

struct World;

class Displays : public DisplaySource {
  public:
    std::vector<Adapter> adapters;
    uint32_t whiteLevel = 0;
    bool Adapters(std::vector<Adapter>* out) override {
        *out = adapters;
        return true;
    }
    std::vector<std::pair<std::string, uint64_t>> ActiveSourceAdapters() override { return {}; }
    std::vector<Monitor> Monitors() override { return {}; }
    MonitorDetails Details(uint64_t, const std::string&) override { return {}; }
    uint32_t SdrWhiteLevel(const std::string&) override { return whiteLevel; }
    std::string ActiveDisplayDeviceName() override { return {}; }
};

// What one duplication frame step returns.
struct FrameScript {
    platform::HResult hr = platform::kDxgiWaitTimeout;
    Picture picture;
    uint64_t mouseUpdate = 0;
    bool pointerVisible = true;
};

struct World {
    uint64_t now = 1000;
    bool secure = false;
    DesktopSwitch sw{true, false, 0};
    Displays displays;
    std::shared_ptr<DisplayOutput> output;  // the target's output, live
    DisplayRect monitorRect{0, 0, 64, 48};
    bool monitorKnown = true;
    SystemCursor cursor;
    bool cursorOk = true;

    // Device.
    platform::HResult deviceHr = platform::kSOk;
    platform::HResult nv12Hr = platform::kSOk;
    bool shaderOk = true;
    bool videoProcessorOk = true;
    bool deviceRemoved = false;
    bool hdrDuplication = false;
    std::deque<platform::HResult> duplicateResults;  // one per DuplicateOutput call; empty: success
    std::deque<platform::HResult> duplicateHdrResults;
    int duplicateCalls = 0;
    std::deque<FrameScript> frames;  // empty: wait timeout
    bool convertOk = true;
    int conversions = 0;
    Picture lastConverted;

    // Screen copy.
    platform::HResult grabHr = platform::kSOk;
    int grabs = 0;
    Picture screen = Solid(64, 48, 10, 20, 30);

    // Window capture.
    bool wgcRuntime = false;
    bool wgcControls = true;
    platform::HResult wgcCreateHr = platform::kSOk;
    std::deque<std::optional<Picture>> wgcFrames;  // pulled one per TryGetNextFrame
    platform::HResult wgcPullHr = platform::kSOk;
    int wgcSessions = 0;

    // Bridge.
    BridgeConnectStatus bridgeStatus = BridgeConnectStatus::kNoBridge;
    int bridgeAttempts = 0;
    std::deque<int> bridgeSteps;  // empty: timeout
    Picture bridgePicture = Solid(64, 48, 1, 2, 3);
};

class FakeDuplication : public Duplication {
  public:
    explicit FakeDuplication(World& w) : w_(w) {}
    platform::HResult AcquireNextFrame(int timeoutMs, DuplicatedFrame* f) override {
        if (w_.frames.empty()) {
            w_.now += static_cast<uint64_t>(timeoutMs);
            return platform::kDxgiWaitTimeout;
        }
        FrameScript s = std::move(w_.frames.front());
        w_.frames.pop_front();
        if (s.hr == platform::kDxgiWaitTimeout)
            w_.now += static_cast<uint64_t>(timeoutMs);
        f->picture = std::move(s.picture);
        f->lastMouseUpdateTime = s.mouseUpdate;
        f->pointerVisible = s.pointerVisible;
        return s.hr;
    }

  private:
    World& w_;
};

class FakeDevice : public CaptureDevice {
  public:
    explicit FakeDevice(World& w) : w_(w) {}
    platform::HResult EnableMultithreadProtection() override { return platform::kSOk; }
    platform::HResult CreateNv12Surface(int, int) override { return w_.nv12Hr; }
    bool BuildShaderConverter(const char** name) override {
        *name = "hlsl_bt709";
        return w_.shaderOk;
    }
    platform::Result<const char*> BuildVideoProcessor(int, int) override {
        if (!w_.videoProcessorOk)
            return platform::Error{"Video processor (HRESULT 0x80004005)"};
        return "video_processor_cs1";
    }
    bool DeviceRemoved() override { return w_.deviceRemoved; }
    bool SupportsHdrDuplication(const DisplayOutput&) override { return w_.hdrDuplication; }
    std::unique_ptr<Duplication> DuplicateOutput(const DisplayOutput&, bool hdrFormats,
                                                 platform::HResult* hr) override {
        ++w_.duplicateCalls;
        auto& q = hdrFormats ? w_.duplicateHdrResults : w_.duplicateResults;
        *hr = platform::kSOk;
        if (!q.empty()) {
            *hr = q.front();
            q.pop_front();
        }
        if (platform::Failed(*hr))
            return nullptr;
        return std::make_unique<FakeDuplication>(w_);
    }
    platform::Result<void> ConvertToNv12(const Picture& p, bool hdr, float white, int ew, int eh,
                                         std::vector<uint8_t>* nv12) override {
        ++w_.conversions;
        w_.lastConverted = p;
        if (!w_.convertOk)
            return platform::Error{"Convert desktop to NV12 (HRESULT 0x80004005)"};
        if (!ConvertPictureToNv12(p, hdr, white, ew, eh, nv12))
            return platform::Error{};
        return {};
    }
    bool EnsureGdiSurface(int w, int h) override { return w > 0 && h > 0; }

  private:
    World& w_;
};

class FakeRuntime : public WgcRuntime {
  public:
    explicit FakeRuntime(World& w) : w_(w) {}
    platform::HResult Create(uint64_t, uint64_t, bool, const char** step) override {
        *step = "WGC create capture item";
        return w_.wgcCreateHr;
    }
    bool HasCursorControl() override { return w_.wgcControls; }
    bool HasBorderControl() override { return w_.wgcControls; }
    platform::HResult SetCursorCaptureEnabled(bool) override { return platform::kSOk; }
    platform::HResult SetBorderRequired(bool) override { return platform::kSOk; }
    platform::HResult Start() override {
        ++w_.wgcSessions;
        return platform::kSOk;
    }
    platform::HResult TryGetNextFrame(std::optional<Frame>* frame) override {
        if (platform::Failed(w_.wgcPullHr))
            return w_.wgcPullHr;
        if (w_.wgcFrames.empty())
            return platform::kSOk;
        auto p = std::move(w_.wgcFrames.front());
        w_.wgcFrames.pop_front();
        if (p)
            *frame = Frame{*p, p->width, p->height};
        return platform::kSOk;
    }
    bool WaitFrameEvent(int ms) override {
        w_.now += static_cast<uint64_t>(ms);
        return false;
    }
    void Close() override {}

  private:
    World& w_;
};

class FakeBridge : public BridgeClient {
  public:
    explicit FakeBridge(World& w) : w_(w) {}
    int Capture(int timeoutMs, bool, const FrameHandler& handler) override {
        int step = kTimeout;
        if (!w_.bridgeSteps.empty()) {
            step = w_.bridgeSteps.front();
            w_.bridgeSteps.pop_front();
        }
        if (step == kFrame)
            return handler(w_.bridgePicture) ? kFrame : kError;
        if (step == kTimeout)
            w_.now += static_cast<uint64_t>(timeoutMs);
        return step;
    }

  private:
    World& w_;
};

class System : public CaptureSystem {
  public:
    explicit System(World& w) : w_(w) {}
    uint64_t NowMs() override { return w_.now; }
    uint64_t NowUs() override { return w_.now * 1000; }
    void SleepMs(uint64_t ms) override { w_.now += ms; }
    DisplaySource& Displays() override { return w_.displays; }
    bool IsSecureDesktopActive() override { return w_.secure; }
    DesktopSwitch SwitchThreadToInputDesktop() override {
        DesktopSwitch s = w_.sw;
        s.secure = w_.secure && s.onInputDesktop;
        return s;
    }
    void InputDesktopSwitch() override {}
    bool MonitorRect(uint64_t, DisplayRect* r) override {
        *r = w_.monitorRect;
        return w_.monitorKnown;
    }
    uint64_t MonitorFromPoint(int, int) override { return 7; }
    bool GetCursor(SystemCursor* c) override {
        *c = w_.cursor;
        return w_.cursorOk;
    }
    std::unique_ptr<CaptureDevice> CreateDevice(const DisplayAdapter&,
                                                platform::HResult* hr) override {
        *hr = w_.deviceHr;
        if (platform::Failed(w_.deviceHr))
            return nullptr;
        return std::make_unique<FakeDevice>(w_);
    }
    platform::HResult GrabScreen(const DisplayRect& rect, Picture* p, const char** step) override {
        ++w_.grabs;
        if (platform::Failed(w_.grabHr)) {
            *step = "BitBlt desktop";
            return w_.grabHr;
        }
        *p = w_.screen;
        if (p->width != rect.right - rect.left || p->height != rect.bottom - rect.top) {
            *p = Solid(rect.right - rect.left, rect.bottom - rect.top, 10, 20, 30);
        }
        return platform::kSOk;
    }
    std::unique_ptr<WgcRuntime> CreateWgcRuntime() override {
        if (!w_.wgcRuntime)
            return nullptr;
        return std::make_unique<FakeRuntime>(w_);
    }
    std::unique_ptr<BridgeClient> ConnectBridge(const BridgeRequestParams&,
                                                BridgeConnectStatus* status) override {
        ++w_.bridgeAttempts;
        *status = w_.bridgeStatus;
        if (w_.bridgeStatus != BridgeConnectStatus::kConnected)
            return nullptr;
        return std::make_unique<FakeBridge>(w_);
    }

  private:
    World& w_;
};

// A 64 x 48 display on one hardware adapter.
inline DisplayInfo MakeTarget(World& w, bool softwareAdapter = false, int rotation = 1) {
    auto adapter = std::make_shared<DisplayAdapter>();
    adapter->luid = 42;
    adapter->software = softwareAdapter;
    auto output = std::make_shared<DisplayOutput>();
    output->deviceName = "\\\\.\\DISPLAY1";
    output->adapterLuid = 42;
    output->desktopRect = {0, 0, 64, 48};
    output->rotation = rotation;
    output->monitor = 7;
    w.displays.adapters = {{adapter, {output}}};
    w.output = output;
    DisplayInfo d;
    d.id = "DISPLAY1";
    d.deviceName = output->deviceName;
    d.rect = output->desktopRect;
    d.monitor = 7;
    d.rotation = rotation;
    d.adapter = adapter;
    d.output = output;
    return d;
}

}  // namespace marlune::fake
