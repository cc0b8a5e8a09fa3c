#include "stream/capture/capture_errors.h"

#include <cstdio>
#include <utility>

namespace marlune {

std::string FormatHresultError(const char* step, platform::HResult hr) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s (HRESULT 0x%08lx)", step ? step : "",
                  static_cast<unsigned long>(hr));
    return buf;
}

platform::Result<void> CheckHresult(platform::HResult hr, const char* step) {
    if (!platform::Failed(hr))
        return {};
    return platform::Error{FormatHresultError(step, hr)};
}

CaptureResult CaptureFailed(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return CaptureResult::Error;
}

CaptureErrorClass ClassifyCaptureError(platform::HResult hr) {
    switch (hr) {
        case platform::kEAccessDenied:
        case platform::kDxgiNotCurrentlyAvailable:
        case platform::kDxgiAccessLost:
        case platform::kDxgiSessionDisconnected:
            return CaptureErrorClass::Transient;
        case platform::kDxgiDeviceRemoved:
        case platform::kDxgiDeviceReset:
            return CaptureErrorClass::DeviceLost;
        default:
            return CaptureErrorClass::Hard;
    }
}

}  // namespace marlune
