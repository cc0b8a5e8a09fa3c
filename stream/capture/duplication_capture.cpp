#include "stream/capture/desktop_capture_state.h"
#include "stream/color/tone_map.h"

namespace marlune {

platform::HResult DesktopCapture::State::OpenDuplication(const char** step) {
    duplication.reset();
    if (output && !OutputBelongsToAdapter(output.get(), adapterLuid))
        output.reset();
    bool foundNow = false;
    auto find = [&]() {
        output = FindOutputByName(sys->Displays(), adapterLuid, deviceName);
        return output != nullptr;
    };
    if (!output) {
        if (!find()) {
            *step = "Find DXGI output on capture adapter";
            return platform::kDxgiNotFound;
        }
        foundNow = true;
    }
    auto duplicate = [&]() {
        platform::HResult hr = platform::kEFail;
        if (hdr && device->SupportsHdrDuplication(*output)) {
            duplication = device->DuplicateOutput(*output, true, &hr);
            if (duplication || ClassifyCaptureError(hr) == CaptureErrorClass::DeviceLost) {
                return duplication ? platform::kSOk : hr;
            }
        }
        duplication = device->DuplicateOutput(*output, false, &hr);
        return duplication ? platform::kSOk : (platform::Failed(hr) ? hr : platform::kEFail);
    };
    platform::HResult hr = duplicate();
    // A stale output (display plugged again) is looked up afresh once.
    if ((hr == platform::kEInvalidArg || hr == platform::kDxgiNotFound) && !foundNow) {
        output.reset();
        if (find())
            hr = duplicate();
    }
    if (platform::Failed(hr))
        *step = "Duplicate desktop output";
    return hr;
}

// The picture as 8-bit BGRA with the cursor drawn on it; the picture itself
// when no BGRA copy can be made.
const Picture& DesktopCapture::State::WithCursor(const Picture& picture, Picture* scratch) {
    if (!device || !device->EnsureGdiSurface(picture.width, picture.height))
        return picture;
    const HdrKind kind = HdrKindOf(picture.format, hdr);
    if (picture.format == PixelFormat::Bgra8) {
        *scratch = picture;
    } else {
        ToneMapToBgra(picture, kind, sdrWhiteScale, scratch);
    }
    DrawCursor(*scratch, scratch->width, scratch->height);
    return *scratch;
}

// Converts the picture, with the cursor drawn on it when asked. An 8-bit
// picture is converted as it is and only the rows under the cursor again
// with the cursor on them, so the desktop is never copied for the cursor's
// sake; the rows start on an even line, where each chroma row starts, and
// come out as a conversion of the whole drawn picture would make them.
platform::Result<void> DesktopCapture::State::ConvertDrawn(const Picture& picture,
                                                           bool drawCursor) {
    if (!drawCursor)
        return ConvertToNv12(picture);
    if (picture.format != PixelFormat::Bgra8 || HdrKindOf(picture.format, hdr) != HdrKind::Sdr) {
        Picture scratch;
        return ConvertToNv12(WithCursor(picture, &scratch));
    }
    if (platform::Result<void> whole = ConvertToNv12(picture); !whole)
        return whole;
    if (!device->EnsureGdiSurface(picture.width, picture.height))
        return {};
    SystemCursor c;
    if (!sys->GetCursor(&c) || !c.showing || !c.hasHandle)
        return {};
    const int top = std::max(0, c.y - rect.top - c.hotspotY) & ~1;
    const int bottom = std::min(evenHeight, (c.y - rect.top - c.hotspotY + c.height + 1) & ~1);
    if (bottom <= top)
        return {};
    Picture band;
    band.Reset(picture.width, bottom - top);
    for (int y = top; y < bottom; ++y)
        std::copy_n(picture.Row(y), static_cast<size_t>(picture.width) * 4, band.Row(y - top));
    DrawCursor(band, picture.width, picture.height, top, c);
    std::vector<uint8_t> drawn;
    if (platform::Result<void> r =
            device->ConvertToNv12(band, hdr, sdrWhiteScale, evenWidth, bottom - top, &drawn);
        !r) {
        return r;
    }
    const size_t luma = static_cast<size_t>(evenWidth) * (bottom - top);
    std::copy_n(drawn.data(), luma, nv12.data() + static_cast<size_t>(evenWidth) * top);
    std::copy_n(drawn.data() + luma, luma / 2,
                nv12.data() + static_cast<size_t>(evenWidth) * evenHeight +
                    static_cast<size_t>(evenWidth) * (top / 2));
    return {};
}

DesktopCapture::State::DupOutcome DesktopCapture::State::DuplicationStep(int timeoutMs,
                                                                         bool drawCursor,
                                                                         std::string* error,
                                                                         CaptureResult* result) {
    DuplicatedFrame f;
    const platform::HResult hr = duplication->AcquireNextFrame(timeoutMs, &f);
    if (hr == platform::kDxgiWaitTimeout) {
        if (!haveFrame)
            return DupOutcome::TimeoutBeforeFirstFrame;
        if (drawCursor == lastCursorFlag || !lastDesktopCopy) {
            *result = CaptureResult::NoFrame;
            return DupOutcome::Result;
        }
        // A change of the cursor option shows at once on a still desktop.
        lastCursorFlag = drawCursor;
        if (platform::Result<void> r = ConvertDrawn(*lastDesktopCopy, drawCursor); !r) {
            *result = CaptureFailed(error, r.error());
        } else {
            FinishFrame(drawCursor);
            *result = CaptureResult::NewFrame;
        }
        return DupOutcome::Result;
    }
    if (hr == platform::kDxgiAccessLost)
        return DupOutcome::AccessLost;
    if (hr == platform::kDxgiDeviceRemoved || hr == platform::kDxgiDeviceReset) {
        *result = CaptureResult::Reopen;
        return DupOutcome::Result;
    }
    if (platform::Failed(hr)) {
        *result = CaptureFailed(error, FormatHresultError("Acquire desktop frame", hr));
        return DupOutcome::Result;
    }
    if (f.lastMouseUpdateTime != 0) {
        if (f.pointerVisible) {
            cursorEmbedded = false;
        } else {
            SystemCursor c;
            cursorEmbedded = !drawCursor && sys->GetCursor(&c) && c.showing;
        }
    }
    if (f.picture.width != Width() || f.picture.height != Height()) {
        *result = CaptureResult::Reopen;
        return DupOutcome::Result;
    }
    // Kept by reference: the grab's image stays as it is while it is held.
    lastDesktopCopy = f.picture;
    lastCursorFlag = drawCursor;
    if (platform::Result<void> r = ConvertDrawn(f.picture, drawCursor); !r) {
        *result = CaptureFailed(error, r.error());
        return DupOutcome::Result;
    }
    haveFrame = true;
    secureRetryDeadline = 0;
    softwareFallbackDeadline = 0;
    FinishFrame(drawCursor);
    *result = CaptureResult::NewFrame;
    return DupOutcome::Result;
}

}  // namespace marlune
