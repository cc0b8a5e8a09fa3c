#pragma once

#include <cstdint>
#include <string>

namespace marlune {

// Status codes of the capture layer, in the 32-bit form the step texts quote.
using HResult = int32_t;

constexpr HResult HResultOf(uint32_t v) {
    return static_cast<HResult>(v);
}

constexpr HResult kSOk = 0;
constexpr HResult kEFail = HResultOf(0x80004005u);
constexpr HResult kEInvalidArg = HResultOf(0x80070057u);
constexpr HResult kEAccessDenied = HResultOf(0x80070005u);
constexpr HResult kClassNotRegistered = HResultOf(0x80040154u);
constexpr HResult kDxgiNotFound = HResultOf(0x887A0002u);
constexpr HResult kDxgiDeviceRemoved = HResultOf(0x887A0005u);
constexpr HResult kDxgiDeviceReset = HResultOf(0x887A0007u);
constexpr HResult kDxgiNotCurrentlyAvailable = HResultOf(0x887A0022u);
constexpr HResult kDxgiAccessLost = HResultOf(0x887A0026u);
constexpr HResult kDxgiWaitTimeout = HResultOf(0x887A0027u);
constexpr HResult kDxgiSessionDisconnected = HResultOf(0x887A0028u);

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorGenFailure = 31;

constexpr bool Failed(HResult hr) {
    return hr < 0;
}

HResult HResultFromWin32(uint32_t error);

// "%s (HRESULT 0x%08lx)", at most 199 characters.
std::string FormatHresultError(const char* step, HResult hr);

// True when hr is not negative; otherwise stores the formatted text (when an
// error text is given) and returns false.
bool CheckHresult(HResult hr, const char* step, std::string* error);

// How a failed duplication open or frame acquisition is treated.
enum class CaptureErrorClass { Transient, DeviceLost, Hard };
CaptureErrorClass ClassifyCaptureError(HResult hr);

}  // namespace marlune
