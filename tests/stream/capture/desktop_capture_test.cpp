#include "stream/capture/desktop_capture.h"
#include "stream/capture/cursor_shapes.h"

#include <gtest/gtest.h>

#include "stream/color/tone_map.h"
#include "tests/stream/capture/fake_capture_system.h"

namespace marlune {
namespace {

using fake::FrameScript;
using fake::Solid;

class CaptureModes : public ::testing::Test {
  protected:
    std::unique_ptr<DesktopCapture> Open(const DisplayInfo& target) {
        auto created = CreateDesktopCapture(target, std::make_shared<fake::System>(w_));
        error_ = created.error();
        return created ? std::move(created).value() : nullptr;
    }
    std::unique_ptr<DesktopCapture> Open() { return Open(fake::MakeTarget(w_)); }
    CaptureResult Step(DesktopCapture& c, int timeout = 16, bool cursor = false) {
        return c.Acquire(timeout, cursor, &error_);
    }
    static FrameScript Frame(int w = 64, int h = 48) {
        FrameScript f;
        f.hr = platform::kSOk;
        f.picture = Solid(w, h, 200, 100, 50);
        return f;
    }

    fake::World w_;
    std::string error_;
};

struct OpenCase {
    const char* name;
    void (*setup)(fake::World&, DisplayInfo&);
    const char* mode;
    const char* conversion;
};

class OpenChoice : public CaptureModes, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenChoice, PicksTheMethod) {
    const OpenCase& c = GetParam();
    DisplayInfo target = fake::MakeTarget(w_);
    c.setup(w_, target);
    auto cap = Open(target);
    ASSERT_TRUE(cap) << error_;
    EXPECT_STREQ(cap->CaptureMode(), c.mode);
    EXPECT_STREQ(cap->ConversionName(), c.conversion);
}

INSTANTIATE_TEST_SUITE_P(
    Open, OpenChoice,
    ::testing::Values(
        OpenCase{
            "bridge_first",
            [](fake::World& w, DisplayInfo&) { w.bridgeStatus = BridgeConnectStatus::kConnected; },
            "wgc_bridge", "hlsl_bt709"},
        OpenCase{"direct_wgc_without_bridge",
                 [](fake::World& w, DisplayInfo&) { w.wgcRuntime = true; }, "wgc", "hlsl_bt709"},
        OpenCase{"duplication_without_wgc", [](fake::World&, DisplayInfo&) {}, "dxgi",
                 "hlsl_bt709"},
        OpenCase{"video_processor_when_shaders_fail",
                 [](fake::World& w, DisplayInfo&) { w.shaderOk = false; }, "dxgi",
                 "video_processor_cs1"},
        OpenCase{"software_adapter",
                 [](fake::World& w, DisplayInfo& t) { t = fake::MakeTarget(w, true); },
                 "gdi_software", "cpu_bt709"},
        OpenCase{"no_adapter", [](fake::World&, DisplayInfo& t) { t.adapter.reset(); },
                 "gdi_software", "cpu_bt709"},
        OpenCase{"device_fails",
                 [](fake::World& w, DisplayInfo&) { w.deviceHr = platform::kEFail; },
                 "gdi_software", "cpu_bt709"},
        OpenCase{"nv12_surface_fails",
                 [](fake::World& w, DisplayInfo&) { w.nv12Hr = platform::kEFail; }, "gdi_software",
                 "cpu_bt709"},
        OpenCase{"both_converters_fail",
                 [](fake::World& w, DisplayInfo&) {
                     w.shaderOk = false;
                     w.videoProcessorOk = false;
                 },
                 "gdi_software", "cpu_bt709"},
        OpenCase{"rotated_display_is_not_duplicated",
                 [](fake::World& w, DisplayInfo& t) { t = fake::MakeTarget(w, false, 2); },
                 "gdi_software", "cpu_bt709"},
        OpenCase{"rotated_display_gets_wgc_without_controls",
                 [](fake::World& w, DisplayInfo& t) {
                     t = fake::MakeTarget(w, false, 2);
                     w.wgcRuntime = true;
                     w.wgcControls = false;
                 },
                 "wgc", "hlsl_bt709"},
        OpenCase{"secure_desktop_duplicated", [](fake::World& w, DisplayInfo&) { w.secure = true; },
                 "dxgi", "hlsl_bt709"},
        OpenCase{"secure_desktop_hard_failure_uses_gdi",
                 [](fake::World& w, DisplayInfo&) {
                     w.secure = true;
                     w.duplicateResults = {platform::kEFail, platform::kEFail};
                 },
                 "gdi_secure", "hlsl_bt709"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureModes, OpenFailuresGiveTheirStepTexts) {
    DisplayInfo empty = fake::MakeTarget(w_, true);
    empty.rect = {10, 10, 10, 11};
    EXPECT_FALSE(Open(empty));
    EXPECT_EQ(error_, "Create software GDI capture surface (HRESULT 0x80004005)");

    DisplayInfo window = fake::MakeTarget(w_);
    window.windowHandle = 0x1234;
    window.adapter.reset();
    EXPECT_FALSE(Open(window));
    EXPECT_EQ(error_, "Get capture adapter LUID (HRESULT 0x80070057)");

    window = fake::MakeTarget(w_);
    window.windowHandle = 0x1234;
    EXPECT_FALSE(Open(window));  // windows need the window-capture runtime
    EXPECT_EQ(error_, "WGC activation factory (HRESULT 0x80040154)");

    w_.secure = true;
    w_.sw = {false, false, 5};
    w_.duplicateResults = {platform::kEFail, platform::kEFail};
    EXPECT_FALSE(Open());
    EXPECT_EQ(error_, "Switch to secure desktop (HRESULT 0x80070005)");
}

TEST_F(CaptureModes, EmptyRectGivesEvenSizeTwoOnTheGpuPath) {
    DisplayInfo t = fake::MakeTarget(w_);
    t.rect = {5, 5, 5, 5};
    auto cap = Open(t);
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->EvenWidth(), 2);
    EXPECT_EQ(cap->EvenHeight(), 2);
}

TEST_F(CaptureModes, StillScreenGivesNoFrameAndAChangeANewFrame) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.frames.push_back(Frame());
    EXPECT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);
    w_.frames.push_back(Frame());
    EXPECT_EQ(Step(*cap), CaptureResult::NewFrame);
    const Nv12Frame& f = cap->Frame();
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 48);
    ASSERT_NE(f.y, nullptr);
    EXPECT_EQ(f.y[0], 99);  // BGR 200, 100, 50
}

TEST_F(CaptureModes, CursorToggleOnStillDesktopGivesOneFrameFromTheLastCopy) {
    w_.cursor = {true, true, 10, 10, 0, 0, 2, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.frames.push_back(Frame());
    ASSERT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_EQ(Step(*cap, 16, true), CaptureResult::NewFrame);
    EXPECT_TRUE(cap->Frame().cursorDrawn);
    EXPECT_EQ(cap->Frame().y[10 * 64 + 10], 235);  // the white cursor is in the picture
    EXPECT_EQ(Step(*cap, 16, true), CaptureResult::NoFrame);
    EXPECT_EQ(Step(*cap, 16, false), CaptureResult::NewFrame);
    EXPECT_EQ(cap->Frame().y[10 * 64 + 10], 99);
}

// Only the rows under the cursor are converted again with the cursor drawn:
// the picture must come out as converting the whole drawn desktop would,
// also where a chroma row holds one desktop row and one cursor row.
TEST_F(CaptureModes, CursorRowsComeOutAsTheWholeDrawnPicture) {
    const int w = 64, h = 48;
    Picture desktop;
    desktop.Reset(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = desktop.Row(y) + 4 * x;
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x * y);
            p[3] = 255;
        }
    struct Case {
        const char* name;
        int x, y, width, height;
    };
    for (const Case c :
         {Case{"odd top, odd height", 13, 11, 5, 7}, Case{"even top", 20, 4, 3, 2},
          Case{"over the bottom edge", 30, 45, 4, 9}, Case{"over the top edge", 2, -3, 6, 6}}) {
        SCOPED_TRACE(c.name);
        w_ = fake::World{};
        w_.cursor = {true, true, c.x, c.y, 0, 0, c.width, c.height, {}};
        w_.cursor.argb.assign(static_cast<size_t>(c.width) * c.height, 0xFF1080F0);
        Picture drawn = desktop;
        for (int y = std::max(0, c.y); y < std::min(h, c.y + c.height); ++y)
            for (int x = c.x; x < c.x + c.width; ++x) {
                uint8_t* p = drawn.Row(y) + 4 * x;
                p[0] = 0xF0;
                p[1] = 0x80;
                p[2] = 0x10;
            }
        std::vector<uint8_t> expected;
        ASSERT_TRUE(ConvertPictureToNv12(drawn, false, 1.0f, w, h, &expected));
        auto cap = Open();
        ASSERT_TRUE(cap);
        FrameScript f = Frame(w, h);
        f.picture = desktop;
        w_.frames.push_back(f);
        ASSERT_EQ(Step(*cap, 16, true), CaptureResult::NewFrame);
        const Nv12Frame& frame = cap->Frame();
        ASSERT_EQ(frame.uv, frame.y + w * h);
        EXPECT_EQ(std::vector<uint8_t>(frame.y, frame.y + expected.size()), expected);
    }
}

TEST_F(CaptureModes, ResolutionChangeAndRemovedDeviceReopen) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.frames.push_back(Frame(80, 48));
    EXPECT_EQ(Step(*cap), CaptureResult::Reopen);
    auto cap2 = Open();
    FrameScript removed;
    removed.hr = platform::kDxgiDeviceRemoved;
    w_.frames.push_back(removed);
    EXPECT_EQ(Step(*cap2), CaptureResult::Reopen);
    auto cap3 = Open();
    FrameScript broken;
    broken.hr = platform::kEFail;
    w_.frames.push_back(broken);
    EXPECT_EQ(Step(*cap3), CaptureResult::Error);
    EXPECT_EQ(error_, "Acquire desktop frame (HRESULT 0x80004005)");
}

TEST_F(CaptureModes, CursorEmbeddedFollowsMouseUpdates) {
    w_.cursor.showing = true;
    w_.cursor.hasHandle = true;
    auto cap = Open();
    ASSERT_TRUE(cap);
    FrameScript hidden = Frame();
    hidden.mouseUpdate = 5;
    hidden.pointerVisible = false;
    w_.frames.push_back(hidden);
    ASSERT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_TRUE(cap->CursorEmbedded());
    w_.frames.push_back(Frame());  // no mouse update: the flag stays
    ASSERT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_TRUE(cap->CursorEmbedded());
    FrameScript visible = Frame();
    visible.mouseUpdate = 6;
    w_.frames.push_back(visible);
    ASSERT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_FALSE(cap->CursorEmbedded());
}

TEST_F(CaptureModes, StaleOutputIsFoundAgainAndHdrFallsBackToPlainDuplication) {
    w_.duplicateResults = {platform::kEInvalidArg};
    auto cap = Open();
    ASSERT_TRUE(cap);
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
    EXPECT_EQ(w_.duplicateCalls, 2);

    fake::World hdrWorld;
    DisplayInfo t = fake::MakeTarget(hdrWorld);
    hdrWorld.output->hdr = true;
    hdrWorld.hdrDuplication = true;
    hdrWorld.duplicateHdrResults = {platform::kEFail};
    auto hdrCap = CreateDesktopCapture(t, std::make_shared<fake::System>(hdrWorld));
    ASSERT_TRUE(hdrCap) << hdrCap.error();
    EXPECT_STREQ(hdrCap.value()->CaptureMode(), "dxgi");
    EXPECT_EQ(hdrWorld.duplicateCalls, 2);
}

TEST_F(CaptureModes, HdrChangeReopensWithinASecond) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.output->hdr = true;
    int steps = 0;
    CaptureResult r = CaptureResult::NoFrame;
    const uint64_t start = w_.now;
    while (r != CaptureResult::Reopen && steps++ < 100)
        r = Step(*cap);
    EXPECT_EQ(r, CaptureResult::Reopen);
    EXPECT_LE(w_.now - start, 1016u);
}

TEST_F(CaptureModes, NormalDesktopFallsBackToSoftwareAfterTwoSecondsWithoutAFrame) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    const uint64_t start = w_.now;
    CaptureResult r = CaptureResult::NoFrame;
    while (std::string(cap->CaptureMode()) == "dxgi" && w_.now - start < 5000)
        r = Step(*cap);
    EXPECT_STREQ(cap->CaptureMode(), "gdi_software");
    EXPECT_EQ(r, CaptureResult::NewFrame);  // the software step runs at once
    EXPECT_GE(w_.now - start, 2000u);
    EXPECT_LT(w_.now - start, 2100u);
    EXPECT_TRUE(cap->Software());
    EXPECT_EQ(cap->Nv12Texture(), nullptr);
    EXPECT_EQ(cap->CpuNv12Buffer().size(), 64u * 48 * 3 / 2);
}

TEST_F(CaptureModes, BridgeIsRetriedEveryTwoSecondsUntilTheTraySaysItHasNone) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    EXPECT_EQ(w_.bridgeAttempts, 1);  // at open
    w_.frames.push_back(Frame());
    for (int i = 0; i < 10; ++i) {
        w_.frames.push_back(Frame());
    }
    // Frames keep coming; the clock moves 500 ms per step.
    int attemptsAt6s = 0;
    for (int i = 0; i < 12; ++i) {
        w_.now += 500;
        Step(*cap);
        if (i == 11)
            attemptsAt6s = w_.bridgeAttempts;
    }
    EXPECT_EQ(attemptsAt6s, 4);  // open, then about every 2000 ms
    w_.bridgeStatus = BridgeConnectStatus::kNoWindowCapture;
    w_.now += 2000;
    Step(*cap);
    const int afterNone = w_.bridgeAttempts;
    for (int i = 0; i < 10; ++i) {
        w_.now += 2000;
        Step(*cap);
    }
    EXPECT_EQ(w_.bridgeAttempts, afterNone);
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
}

TEST_F(CaptureModes, BridgeErrorDropsItAndReopenPassesThrough) {
    w_.bridgeStatus = BridgeConnectStatus::kConnected;
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.bridgeSteps = {BridgeClient::kFrame, BridgeClient::kTimeout, BridgeClient::kError};
    EXPECT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);
    w_.bridgeStatus = BridgeConnectStatus::kNoBridge;
    Step(*cap);  // the error drops the client; duplication takes over
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
    w_.bridgeStatus = BridgeConnectStatus::kConnected;
    w_.now += 2000;
    EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);  // retried after 2 s and connected
    EXPECT_STREQ(cap->CaptureMode(), "wgc_bridge");
    w_.bridgeSteps = {BridgeClient::kReopen};
    EXPECT_EQ(Step(*cap), CaptureResult::Reopen);
}

TEST_F(CaptureModes, DirectWgcWithoutFirstFrameIsDroppedAfterTwoSeconds) {
    w_.wgcRuntime = true;
    auto cap = Open();
    ASSERT_TRUE(cap);
    ASSERT_STREQ(cap->CaptureMode(), "wgc");
    const uint64_t start = w_.now;
    while (w_.now - start < 1980) {
        EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);
        ASSERT_STREQ(cap->CaptureMode(), "wgc");
    }
    // From here on a new session could not be made: duplication takes over.
    w_.wgcRuntime = false;
    while (std::string(cap->CaptureMode()) == "wgc" && w_.now - start < 5000)
        Step(*cap);
    EXPECT_GE(w_.now - start, 2000u);
    EXPECT_LT(w_.now - start, 2100u);
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
}

TEST_F(CaptureModes, WgcFramesOnlyTheNewestIsConvertedAndSizeChangeReopens) {
    w_.wgcRuntime = true;
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.wgcFrames = {Solid(64, 48, 0, 0, 0), Solid(64, 48, 255, 255, 255)};
    EXPECT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_EQ(w_.conversions, 1);
    EXPECT_EQ(cap->Frame().y[0], 235);
    w_.wgcFrames = {Solid(32, 48, 0, 0, 0)};
    EXPECT_EQ(Step(*cap), CaptureResult::Reopen);
    EXPECT_EQ(w_.conversions, 1);
    w_.wgcPullHr = platform::kEFail;
    w_.deviceRemoved = true;
    EXPECT_EQ(Step(*cap), CaptureResult::Reopen);
}

// Duplication without a first frame hands over to a direct session at once,
// whose first wait decides the step.
TEST_F(CaptureModes, FirstFrameTimeoutTriesADirectSessionOnce) {
    struct Case {
        const char* name;
        bool frame;
        platform::HResult pull;
        CaptureResult result;
    } cases[] = {{"frame", true, platform::kSOk, CaptureResult::NewFrame},
                 {"nothing", false, platform::kSOk, CaptureResult::NoFrame},
                 {"pull_error", false, platform::kEFail, CaptureResult::Error}};
    for (const auto& c : cases) {
        w_ = fake::World{};
        w_.wgcRuntime = true;
        w_.wgcControls = false;  // no session at open: duplication
        auto cap = Open();
        ASSERT_TRUE(cap) << c.name;
        ASSERT_STREQ(cap->CaptureMode(), "dxgi") << c.name;
        if (c.frame)
            w_.wgcFrames = {Solid(64, 48, 0, 0, 0)};
        w_.wgcPullHr = c.pull;
        EXPECT_EQ(Step(*cap), c.result) << c.name;
        EXPECT_STREQ(cap->CaptureMode(), "wgc") << c.name;
        if (c.result == CaptureResult::Error)
            EXPECT_EQ(error_, "WGC TryGetNextFrame (HRESULT 0x80004005)");
    }
}

TEST_F(CaptureModes, LockingWhileDuplicatingEndsInSecureGdiAndUnlockingLeavesIt) {
    auto cap = Open();
    ASSERT_TRUE(cap);
    w_.frames.push_back(Frame());
    ASSERT_EQ(Step(*cap), CaptureResult::NewFrame);
    // Lock: access is lost, the secure desktop is duplicated but gives no frame.
    w_.secure = true;
    FrameScript lost;
    lost.hr = platform::kDxgiAccessLost;
    w_.frames.push_back(lost);
    EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
    const uint64_t start = w_.now;
    CaptureResult r = CaptureResult::NoFrame;
    while (std::string(cap->CaptureMode()) == "dxgi" && w_.now - start < 5000)
        r = Step(*cap);
    EXPECT_STREQ(cap->CaptureMode(), "gdi_secure");
    EXPECT_EQ(r, CaptureResult::NewFrame);
    EXPECT_GE(w_.now - start, 1900u);
    EXPECT_LT(w_.now - start, 2100u);
    // Unlock: the next step leaves secure GDI for another method.
    w_.secure = false;
    EXPECT_EQ(Step(*cap), CaptureResult::NoFrame);
    EXPECT_STRNE(cap->CaptureMode(), "gdi_secure");
    w_.frames.push_back(Frame());
    EXPECT_EQ(Step(*cap), CaptureResult::NewFrame);
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
}

TEST_F(CaptureModes, SecureGdiStepTextsAndUnlockNoFrame) {
    w_.secure = true;
    w_.duplicateResults = {platform::kEFail, platform::kEFail};
    auto cap = Open();
    ASSERT_TRUE(cap);
    ASSERT_STREQ(cap->CaptureMode(), "gdi_secure");
    w_.grabHr = platform::HResultFromWin32(6);
    EXPECT_EQ(Step(*cap), CaptureResult::Error);
    EXPECT_EQ(error_, "BitBlt secure desktop (HRESULT 0x80070006)");
    w_.grabHr = platform::kSOk;
    w_.sw = {false, false, 0};
    EXPECT_EQ(Step(*cap), CaptureResult::Error);
    EXPECT_EQ(error_, "Switch to secure desktop (HRESULT 0x80070005)");
}

class SoftwareMode : public CaptureModes {
  protected:
    void SetUp() override {
        cap_ = Open(fake::MakeTarget(w_, true));
        ASSERT_TRUE(cap_);
    }
    std::unique_ptr<DesktopCapture> cap_;
};

TEST_F(SoftwareMode, PacedToOnePictureEvery33MsUnlessTheCursorFlagChanges) {
    EXPECT_EQ(Step(*cap_, 0), CaptureResult::NewFrame);
    EXPECT_EQ(Step(*cap_, 0), CaptureResult::NoFrame);
    EXPECT_EQ(Step(*cap_, 0, true), CaptureResult::NewFrame);
    const uint64_t before = w_.now;
    EXPECT_EQ(Step(*cap_, 100, true), CaptureResult::NewFrame);  // sleeps out the 33 ms
    EXPECT_EQ(w_.now - before, 33u);
    EXPECT_EQ(w_.grabs, 3);
}

TEST_F(SoftwareMode, MovedMonitorReopensAndGrabFailuresReport) {
    w_.grabHr = platform::HResultFromWin32(31);
    EXPECT_EQ(Step(*cap_, 0), CaptureResult::Error);
    EXPECT_EQ(error_, "BitBlt desktop (HRESULT 0x8007001f)");
    w_.monitorRect = {0, 0, 80, 48};
    EXPECT_EQ(Step(*cap_, 0), CaptureResult::Reopen);
}

struct CursorCase {
    const char* name;
    int cursorX;  // screen x of the hotspot
    int hotspotX;
    bool drawn;
};

class CursorDrawing : public CaptureModes, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorDrawing, DrawnOnlyWithin256PixelsOfTheEdge) {
    const CursorCase& c = GetParam();
    // A 300-pixel-wide white cursor whose rightmost column lands at x 0..
    w_.cursor.showing = true;
    w_.cursor.hasHandle = true;
    w_.cursor.width = 320;
    w_.cursor.height = 4;
    w_.cursor.argb.assign(320 * 4, 0xFFFFFFFF);
    w_.cursor.x = c.cursorX;
    w_.cursor.y = 10;
    w_.cursor.hotspotX = c.hotspotX;
    auto cap = Open(fake::MakeTarget(w_, true));
    ASSERT_TRUE(cap);
    ASSERT_EQ(Step(*cap, 0, true), CaptureResult::NewFrame);
    EXPECT_EQ(cap->Frame().y[10 * 64 + 0] == 235, c.drawn) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Edges, CursorDrawing,
                         ::testing::Values(CursorCase{"ten_left_clipped", 0, 10, true},
                                           CursorCase{"255_left_drawn", 0, 255, true},
                                           CursorCase{"300_left_not_drawn", 0, 300, false},
                                           CursorCase{"inside", 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CursorShapes, NamesMapToCssAndUnknownIsDefault) {
    struct Case {
        const char* in;
        const char* css;
    } cases[] = {{"xterm", "text"},
                 {"hand2", "pointer"},
                 {"sb_h_double_arrow", "ew-resize"},
                 {"sb_v_double_arrow", "ns-resize"},
                 {"bd_double_arrow", "nwse-resize"},
                 {"fd_double_arrow", "nesw-resize"},
                 {"fleur", "move"},
                 {"watch", "wait"},
                 {"left_ptr_watch", "progress"},
                 {"crosshair", "crosshair"},
                 {"not-allowed", "not-allowed"},
                 {"left_ptr", "default"},
                 {"my-app-cursor", "default"},
                 {"", "default"}};
    for (const auto& c : cases)
        EXPECT_STREQ(CssCursorName(c.in), c.css) << c.in;
}

}  // namespace
}  // namespace marlune
