#pragma once
// How the capture layer reports and sorts its HRESULT failures.

#include <string>

#include "platform/errors/hresult.h"

namespace marlune {

// "%s (HRESULT 0x%08lx)", at most 199 characters.
std::string FormatHresultError(const char* step, platform::HResult hr);

// True when hr is not a failure; otherwise stores the formatted text (when an
// error text is given) and returns false.
bool CheckHresult(platform::HResult hr, const char* step, std::string* error);

// How a failed duplication open or frame acquisition is treated.
enum class CaptureErrorClass { Transient, DeviceLost, Hard };
CaptureErrorClass ClassifyCaptureError(platform::HResult hr);

}  // namespace marlune
