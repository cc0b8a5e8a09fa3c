#pragma once
// The Windows error numbers that the host's messages and JSON carry (in
// clipboard events, diagnostics and file-system replies), made from errno
// values. One table, so that every caller reports the same number for the
// same failure.

#include <cstdint>

namespace marlune::platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorNoToken = 1008;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kErrorOperationAborted = 995;

// The Windows error that stands for an errno value; ERROR_GEN_FAILURE (31)
// for anything the table does not name, 0 for 0.
uint32_t Win32ErrorFromErrno(int error);

}  // namespace marlune::platform
