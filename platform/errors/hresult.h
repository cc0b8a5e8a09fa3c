#pragma once
// HRESULT status codes, in the 32-bit form that the capture layer's step
// texts quote, that the virtual-file objects answer with and that the
// clipboard agent's pipe messages carry ("hr" of SetFailed and Done). The top
// bit marks a failure.

#include <cstdint>

namespace marlune::platform {

using HResult = uint32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kDataSSameFormatEtc = 0x00040130;
inline constexpr HResult kENotImpl = 0x80004001;
inline constexpr HResult kENoInterface = 0x80004002;
inline constexpr HResult kEPointer = 0x80004003;
inline constexpr HResult kEAbort = 0x80004004;
inline constexpr HResult kEFail = 0x80004005;
inline constexpr HResult kEUnexpected = 0x8000FFFF;
inline constexpr HResult kEAccessDenied = 0x80070005;
inline constexpr HResult kEOutOfMemory = 0x8007000E;
inline constexpr HResult kEInvalidArg = 0x80070057;
inline constexpr HResult kStgEInvalidFunction = 0x80030001;
inline constexpr HResult kStgEAccessDenied = 0x80030005;
inline constexpr HResult kStgEInsufficientMemory = 0x80030008;
inline constexpr HResult kStgEInvalidPointer = 0x80030009;
inline constexpr HResult kStgEReadFault = 0x8003001E;
inline constexpr HResult kStgEMediumFull = 0x80030070;
inline constexpr HResult kOleEAdviseNotSupported = 0x80040003;
inline constexpr HResult kDvEFormatEtc = 0x80040064;
inline constexpr HResult kDvELindex = 0x80040068;
inline constexpr HResult kDvETymed = 0x80040069;
inline constexpr HResult kDvEDvAspect = 0x8004006B;
inline constexpr HResult kClassNotRegistered = 0x80040154;
inline constexpr HResult kDxgiNotFound = 0x887A0002;
inline constexpr HResult kDxgiDeviceRemoved = 0x887A0005;
inline constexpr HResult kDxgiDeviceReset = 0x887A0007;
inline constexpr HResult kDxgiNotCurrentlyAvailable = 0x887A0022;
inline constexpr HResult kDxgiAccessLost = 0x887A0026;
inline constexpr HResult kDxgiWaitTimeout = 0x887A0027;
inline constexpr HResult kDxgiSessionDisconnected = 0x887A0028;

constexpr bool Failed(HResult hr) {
    return (hr & 0x80000000u) != 0;
}

// A Windows error number as an HRESULT of the Win32 facility; 0 stays 0 and
// a value that already has the failure bit passes through.
constexpr HResult HResultFromWin32(uint32_t error) {
    if (error == 0 || Failed(error))
        return error;
    return (error & 0xFFFFu) | 0x80070000u;
}

}  // namespace marlune::platform
