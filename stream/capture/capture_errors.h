#pragma once
// How the capture layer reports and sorts its HRESULT failures.

#include <string>

#include "platform/errors/hresult.h"
#include "platform/errors/result.h"
#include "stream/capture/capture_result.h"

namespace marlune {

// "%s (HRESULT 0x%08lx)", at most 199 characters.
std::string FormatHresultError(const char* step, platform::HResult hr);

// Success when hr is not a failure; otherwise the formatted text.
platform::Result<void> CheckHresult(platform::HResult hr, const char* step);

// A capture step's failure: stores the text (when an error text is given)
// and returns CaptureResult::Error.
CaptureResult CaptureFailed(std::string* error, std::string text);

// How a failed duplication open or frame acquisition is treated.
enum class CaptureErrorClass { Transient, DeviceLost, Hard };
CaptureErrorClass ClassifyCaptureError(platform::HResult hr);

}  // namespace marlune
