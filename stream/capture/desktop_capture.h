#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/result.h"
#include "stream/capture/capture_result.h"
#include "stream/capture/nv12_frame.h"
#include "stream/displays/display_info.h"

namespace marlune {

class CaptureSystem;

// Captures one display (or window) for one viewer. It owns every resource of
// every capture method and picks, at open time and at every step, which
// method runs: "dxgi", "wgc", "wgc_bridge", "gdi_software" or "gdi_secure".
// All operations run on the thread that created it.
class DesktopCapture {
  public:
    ~DesktopCapture();
    DesktopCapture(const DesktopCapture&) = delete;
    DesktopCapture& operator=(const DesktopCapture&) = delete;

    // One capture step; the timeout bounds the wait for a new picture and
    // draw_cursor asks for the cursor to be drawn into it.
    CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error);

    // "gdi_software", "wgc_bridge", "wgc", "dxgi", "gdi_secure" or "none".
    const char* CaptureMode() const;

    // Enters the software method for good (also called by the pipeline when
    // the encoder finds the GPU picture empty).
    platform::Result<void> SwitchToSoftware();

    // The last picture, whichever method made it (valid after NewFrame).
    const Nv12Frame& Frame() const;
    // The GPU-side picture; absent in software mode.
    const Nv12Frame* Nv12Texture() const;
    // Hands the last GPU-side picture over without a copy: its storage is
    // exchanged for buffer, which must be of the same size and is where the
    // next picture is made. False in software mode, before a picture or when
    // the sizes differ; Frame() holds no picture afterwards.
    bool ExchangeNv12(std::vector<uint8_t>* buffer);
    // The software-mode picture: even width x even height x 3 / 2 bytes.
    const std::vector<uint8_t>& CpuNv12Buffer() const;

    bool Software() const;
    int EvenWidth() const;
    int EvenHeight() const;
    bool CursorEmbedded() const;
    const char* CursorShape() const;
    const char* ConversionName() const;

    struct State;

  private:
    friend platform::Result<std::unique_ptr<DesktopCapture>> CreateDesktopCapture(
        const DisplayInfo&, std::shared_ptr<CaptureSystem>);
    explicit DesktopCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Creates the capture object for a target and opens it, or says why the open
// failed (the text may be empty).
platform::Result<std::unique_ptr<DesktopCapture>> CreateDesktopCapture(const DisplayInfo& target);
// The same on a given capture system (tests pass fakes here).
platform::Result<std::unique_ptr<DesktopCapture>> CreateDesktopCapture(
    const DisplayInfo& target, std::shared_ptr<CaptureSystem> system);

// CSS cursor name of the current system cursor; "default" when unknown.
const char* CursorShapeName();

// True when the input desktop is a secure one (logon, lock screen).
bool IsSecureDesktopActive();

}  // namespace marlune
