#pragma once
// The result codes of the virtual-file objects: the 32-bit HRESULT values
// that the agent's pipe messages carry ("hr" of SetFailed and Done) and
// that the data object, the stream and the pulls answer with.

#include <cstdint>

namespace marlune {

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
// A pull the host ended with "timeout" or "feed-aborted": the stream may
// open a new one at the same position.
inline constexpr HResult kPullRetryable = 0x80040201;

inline bool Failed(HResult hr) {
    return (hr & 0x80000000u) != 0;
}

}  // namespace marlune
