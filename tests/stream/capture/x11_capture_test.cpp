// Capture on the test X server, checked against xwd and libyuv.

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shm_grabber.h"
#include "stream/capture/desktop_capture.h"
#include "stream/displays/display_info.h"
#include "tests/testing/private_x_server.h"
#include "tests/testing/x_quadrant_screen.h"
#include "tests/testing/x_server.h"
// Xlib's macros (None, CursorShape, ...) come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace marlune {
namespace {

using xtest::Shell;

// The root window as xwd sees it: 32-bit B, G, R, x pixels.
struct Xwd {
    // stride is in bytes and spans a whole root row, so pixel (x, y) starts at y * stride + x * 4.
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;
};

// The header fields of an xwd dump are big-endian whatever the host is: bytes 00 00 07 80 give
// 1920.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Returns false when xwd cannot run, exits with an error, or writes a short dump or another pixel
// layout. The size fields of out may already be set by then, so use it only after true.
bool ReadXwd(Xwd* out) {
    FILE* f = popen("xwd -root -silent", "r");
    if (!f)
        return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // pclose comes first in the condition so that the child is reaped even when the data is too
    // short. 100 bytes is the fixed part of the header, which covers the field offsets read below.
    if (pclose(f) != 0 || data.size() < 100)
        return false;
    const uint32_t headerSize = Be32(&data[0]);
    const uint32_t bpp = Be32(&data[44]);
    const uint32_t byteOrder = Be32(&data[28]);
    out->width = static_cast<int>(Be32(&data[16]));
    out->height = static_cast<int>(Be32(&data[20]));
    out->stride = static_cast<int>(Be32(&data[48]));
    const uint32_t ncolors = Be32(&data[76]);
    // The pixels follow the header, whose size includes the window name, and a colour table of 12
    // bytes an entry. A header of 100 bytes with 256 entries puts them at 3172.
    const size_t offset = headerSize + ncolors * 12;
    // Byte order 0 is least significant byte first, which gives the B, G, R, x order the
    // comparison relies on.
    if (bpp != 32 || byteOrder != 0 || data.size() < offset + size_t(out->stride) * out->height) {
        return false;
    }
    out->pixels.assign(data.begin() + offset,
                       data.begin() + offset + size_t(out->stride) * out->height);
    return true;
}

// Colours whose blue difference stays small, so that libyuv's BT.709 table
// (blue gain capped at 2.0) decodes them within a level or two.
const uint32_t kBars[] = {0x808080, 0x6a7a5a, 0x9a8aa0, 0x404848,
                          0xc8c0b8, 0x8c5a60, 0x50785a, 0xe0e0e0};

// Shows eight vertical bars for as long as the object lives. The lower half has the colours in
// reverse, so a picture flipped or shifted by a bar does not match.
class PatternWindow {
  public:
    PatternWindow(int x, int y, int w, int h) {
        d_ = XOpenDisplay(nullptr);
        if (!d_)
            return;
        win_ = xtest::MapCoveringWindow(d_, x, y, w, h);
        GC gc = XCreateGC(d_, win_, 0, nullptr);
        // A width of 1920 gives bars of 240 pixels. A width that is not a multiple of 8 leaves a
        // strip at the right undrawn.
        const int bar = w / 8;
        for (int i = 0; i < 8; ++i) {
            XSetForeground(d_, gc, kBars[i]);
            XFillRectangle(d_, win_, gc, i * bar, 0, bar, h / 2);
            XSetForeground(d_, gc, kBars[7 - i]);
            XFillRectangle(d_, win_, gc, i * bar, h / 2, bar, h - h / 2);
        }
        XFreeGC(d_, gc);
        // Waits until the server has handled the drawing, so a capture or xwd run after the
        // constructor finds the full pattern.
        XSync(d_, False);
    }
    ~PatternWindow() {
        if (!d_)
            return;
        XDestroyWindow(d_, win_);
        XSync(d_, False);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

  private:
    Display* d_ = nullptr;
    Window win_ = 0;
};

class X11Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        Shell("xsetroot -solid '#505050'");
        for (const auto& d : EnumerateDisplays()) {
            if (d.id == "DISPLAY1")
                target_ = d;
        }
        ASSERT_EQ(target_.id, "DISPLAY1");
        auto created = CreateDesktopCapture(target_);
        ASSERT_TRUE(created) << created.error();
        cap_ = std::move(created).value();
    }

    // Steps until a new picture (bounded: at most 40 steps of 50 ms).
    bool NextFrame(bool cursor = false) {
        for (int i = 0; i < 40; ++i) {
            const CaptureResult r = cap_->Acquire(50, cursor, &error_);
            if (r == CaptureResult::NewFrame)
                return true;
            // Any result other than a new or a missing frame, Reopen included, fails the test at
            // once with its name instead of using up the steps.
            if (r != CaptureResult::NoFrame) {
                ADD_FAILURE() << CaptureResultName(r) << " " << error_;
                return false;
            }
        }
        return false;
    }

    // libyuv's ARGB is B, G, R, A in memory, so the first three bytes of a pixel line up with
    // those of Xwd. The H709 constants decode limited-range BT.709.
    std::vector<uint8_t> DecodedArgb() {
        const Nv12Frame& f = cap_->Frame();
        std::vector<uint8_t> argb(size_t(f.width) * f.height * 4);
        libyuv::NV12ToARGBMatrix(f.y, f.yStride, f.uv, f.uvStride, argb.data(), f.width * 4,
                                 &libyuv::kYuvH709Constants, f.width, f.height);
        return argb;
    }

    xtest::XLayoutGuard layout_;
    DisplayInfo target_;
    std::unique_ptr<DesktopCapture> cap_;
    std::string error_;
};

// A grab that is still held (a picture kept for a redraw, or one being
// converted) is never written by the next grab, and stays readable past its
// grabber and the grabber's connection.
TEST(ShmGrabberImages, AHeldGrabStaysAsItWasPastLaterGrabsAndItsGrabber) {
    MARLUNE_REQUIRE_X();
    auto c = x11::Connection::Open();
    ASSERT_TRUE(c);
    auto grabber = std::make_unique<x11::ShmGrabber>(*c);
    // Turns the bytes B, G, R into the form xsetroot takes: 30 20 10 becomes 0x102030.
    auto pixel = [](const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; };
    ASSERT_EQ(Shell("xsetroot -solid '#102030'"), 0);
    ASSERT_TRUE(grabber->Grab(0, 0, 64, 32));
    std::shared_ptr<const uint8_t> held = grabber->SharedPixels();
    EXPECT_EQ(pixel(held.get()), 0x102030u);
    ASSERT_EQ(Shell("xsetroot -solid '#405060'"), 0);
    ASSERT_TRUE(grabber->Grab(0, 0, 64, 32));
    EXPECT_EQ(pixel(grabber->pixels()), 0x405060u);
    EXPECT_EQ(pixel(held.get()), 0x102030u);
    // The last pixel, at byte 8188 of 8192, shows that the whole picture was kept and not only its
    // start.
    EXPECT_EQ(pixel(held.get() + 64 * 32 * 4 - 4), 0x102030u);
    // An empty area is refused, and the failed grab also clears pixels(), so no earlier picture
    // can be taken for its result.
    EXPECT_FALSE(grabber->Grab(0, 0, 0, 32));
    EXPECT_EQ(grabber->pixels(), nullptr);
    // The grabber goes before the connection it was built on, leaving held as the only owner of
    // the picture.
    grabber.reset();
    c.reset();
    EXPECT_EQ(pixel(held.get()), 0x102030u);
    Shell("xsetroot -solid '#505050'");
}

// A user's own X server (one a display manager starts as the user, or the
// one scripts/run makes) maps the grab's segment with that user's rights;
// the root host's grabs reach it all the same.
TEST(ShmGrabberImages, AServerOfAnotherAccountIsGrabbedToo) {
    if (const char* why = testing_support::PrivateXServer::WhyUnavailable())
        GTEST_SKIP() << why;
    if (Shell("id -u marlune-test >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "scripts/setup makes the test accounts";
    // Declared before the connection and the grabber, so the server outlives both when the test
    // ends.
    testing_support::PrivateXServer server("marlune-test");
    const std::string display = server.Start();
    ASSERT_FALSE(display.empty());
    // The prefix sets DISPLAY for this one command. The connection below is given the name
    // directly, so the test's own environment stays as it is.
    ASSERT_EQ(Shell("DISPLAY=" + display + " xsetroot -solid '#203040'"), 0);
    auto c = x11::Connection::Open(display.c_str());
    ASSERT_TRUE(c);
    x11::ShmGrabber grabber(*c);
    ASSERT_TRUE(grabber.Grab(0, 0, 64, 32));
    const uint8_t* p = grabber.pixels();
    EXPECT_EQ(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], 0x203040u);
}

TEST_F(X11Capture, StillScreenGivesNoFrameAndARootChangeANewFrame) {
    EXPECT_STREQ(cap_->CaptureMode(), "dxgi");
    EXPECT_STREQ(cap_->ConversionName(), "cpu_bt709");
    ASSERT_TRUE(NextFrame());
    EXPECT_EQ(cap_->Frame().width, 1920);
    EXPECT_EQ(cap_->Frame().height, 1080);
    // The first frame has been taken above, so with nothing changing each of these steps has to
    // time out.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cap_->Acquire(50, false, &error_), CaptureResult::NoFrame);
    ASSERT_EQ(Shell("xsetroot -solid '#ffffff'"), 0);
    ASSERT_TRUE(NextFrame());
    // The pixel at the centre of the screen. White is 235, the top of limited-range luma, not 255.
    EXPECT_EQ(cap_->Frame().y[540 * 1920 + 960], 235);
}

TEST_F(X11Capture, PictureMatchesXwdWithinThreeLevelsAwayFromChromaEdges) {
    PatternWindow pattern(0, 0, 1920, 1080);
    ASSERT_TRUE(pattern.ok());
    // Park the pointer on the other monitor so that it is not in the picture.
    ASSERT_EQ(Shell("xdotool mousemove 2500 500"), 0);
    ASSERT_TRUE(NextFrame());
    // Takes frames until 100 ms pass without a new one, so that the last frame and the xwd dump
    // below show the same settled screen.
    while (cap_->Acquire(100, false, &error_) == CaptureResult::NewFrame) {
    }
    Xwd xwd;
    ASSERT_TRUE(ReadXwd(&xwd));
    const auto argb = DecodedArgb();
    const int bar = 1920 / 8;
    int worst = 0, checked = 0;
    for (int y = 0; y < 1080; y += 3) {
        // Chroma is shared by blocks of 2x2 pixels, so colours mix near the seam between the
        // halves at row 540. The vertical seams are skipped below for the same reason.
        if (std::abs(y - 540) <= 2)
            continue;
        for (int x = 0; x < 1920; x += 3) {
            if (x % bar <= 2 || x % bar >= bar - 2)
                continue;
            const uint8_t* ours = &argb[(size_t(y) * 1920 + x) * 4];
            // Uses the dump's own stride because a root row spans both monitors and is longer than
            // the captured 1920 pixels.
            const uint8_t* ref = &xwd.pixels[size_t(y) * xwd.stride + size_t(x) * 4];
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(ours[k] - ref[k]));
            ++checked;
        }
    }
    // Guards against a pass with nothing compared: 359 rows of 632 samples give 226888.
    EXPECT_GT(checked, 100000);
    EXPECT_LE(worst, 3);
}

TEST_F(X11Capture, CursorSitsWherePointerWasPutMinusTheHotspot) {
    // Takes the initial picture first, so that the next new frame comes from the pointer move.
    ASSERT_TRUE(NextFrame());
    ASSERT_EQ(Shell("xdotool mousemove 500 400"), 0);
    ASSERT_TRUE(NextFrame(true));
    const Nv12Frame& f = cap_->Frame();
    EXPECT_TRUE(f.cursor.visible);
    EXPECT_EQ(f.cursor.x, 500);
    EXPECT_EQ(f.cursor.y, 400);
    EXPECT_TRUE(f.cursorDrawn);

    // The drawn cursor's opaque pixels are in the picture at the pointer
    // position minus the hotspot.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XFixesCursorImage* img = XFixesGetCursorImage(d);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(f.cursor.hotspotX, img->xhot);
    EXPECT_EQ(f.cursor.hotspotY, img->yhot);
    int checked = 0, matched = 0;
    for (int cy = 0; cy < img->height; ++cy) {
        for (int cx = 0; cx < img->width; ++cx) {
            // XFixes stores each 32-bit ARGB pixel in an unsigned long, which is 64 bits wide on
            // many platforms, so the array cannot be read as uint32_t.
            const uint32_t p = static_cast<uint32_t>(img->pixels[cy * img->width + cx]);
            // Partly transparent pixels blend with the background, so only those with full alpha
            // have a luma that follows from the cursor image alone.
            if ((p >> 24) != 0xFF)
                continue;
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Limited-range BT.709 luma in 8-bit fixed point, where 128 rounds: white gives (56100
            // + 128) >> 8 = 219, plus 16 is 235, and black gives 16.
            const int luma = ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
            // With a hotspot of 4, image column 0 lands on screen column 496.
            const int x = 500 - img->xhot + cx, y = 400 - img->yhot + cy;
            ++checked;
            matched += std::abs(f.y[y * f.yStride + x] - luma) <= 1;
        }
    }
    XFree(img);
    XCloseDisplay(d);
    EXPECT_GT(checked, 0);
    EXPECT_EQ(matched, checked);
}

TEST_F(X11Capture, ResizedDisplayAsksForReopen) {
    ASSERT_TRUE(NextFrame());
    ASSERT_EQ(Shell("xrandr --output DUMMY0 --mode 1280x720"), 0);
    CaptureResult r = CaptureResult::NoFrame;
    // Steps by hand because NextFrame reports Reopen as a failure. The loop ends at the first
    // result that is not NoFrame, so a new frame ahead of Reopen fails the test.
    for (int i = 0; i < 40 && r == CaptureResult::NoFrame; ++i) {
        r = cap_->Acquire(50, false, &error_);
    }
    EXPECT_EQ(r, CaptureResult::Reopen) << error_;
}

TEST_F(X11Capture, SoftwareModeMatchesTheScreenToo) {
    const platform::Result<void> switched = cap_->SwitchToSoftware();
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_STREQ(cap_->CaptureMode(), "gdi_software");
    ASSERT_EQ(Shell("xsetroot -solid '#ff0000'"), 0);
    ASSERT_TRUE(NextFrame());
    const Nv12Frame& f = cap_->Frame();
    // The frame points into the CPU buffer itself and is not a copy of it.
    EXPECT_EQ(f.y, cap_->CpuNv12Buffer().data());
    // Red by the luma sum of the cursor test: (47 * 255 + 128) >> 8 = 47, plus 16 is 63.
    EXPECT_EQ(f.y[100 * 1920 + 100], 63);
    // Chroma row 50 serves picture rows 100 and 101. U and V alternate, so bytes 100 and 101 are
    // the pair for columns 100 and 101; V is at 240, its limited-range maximum, for pure red.
    EXPECT_EQ(f.uv[50 * 1920 + 100], 102);
    EXPECT_EQ(f.uv[50 * 1920 + 101], 240);
}

}  // namespace
}  // namespace marlune
