/*
 * Turns Win32 error numbers into HRESULTs, formats a failed step as an error text and sorts
 * capture failures by how they are handled.
 */
#include "stream/capture/hresult.h"

#include <cstdio>

namespace marlune {

HResult HResultFromWin32(uint32_t error) {
    // Zero and values with the top bit set are already HRESULTs and pass through; a plain code
    // such as 5 becomes 0x80070005.
    if (static_cast<HResult>(error) <= 0)
        return static_cast<HResult>(error);
    return HResultOf((error & 0xFFFFu) | 0x80070000u);
}

std::string FormatHresultError(const char* step, HResult hr) {
    char buf[200];
    // Without the 32-bit step, a negative hr would sign-extend to sixteen digits where long has 64
    // bits.
    std::snprintf(buf, sizeof buf, "%s (HRESULT 0x%08lx)", step ? step : "",
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return buf;
}

bool CheckHresult(HResult hr, const char* step, std::string* error) {
    if (!Failed(hr))
        return true;
    if (error)
        *error = FormatHresultError(step, hr);
    return false;
}

CaptureErrorClass ClassifyCaptureError(HResult hr) {
    switch (static_cast<uint32_t>(hr)) {
        case 0x80070005u:  // access denied
        case 0x887A0022u:  // not currently available
        case 0x887A0026u:  // access lost
        case 0x887A0028u:  // session disconnected
            return CaptureErrorClass::Transient;
        case 0x887A0005u:  // device removed
        case 0x887A0007u:  // device reset
            return CaptureErrorClass::DeviceLost;
        default:
            return CaptureErrorClass::Hard;
    }
}

}  // namespace marlune
