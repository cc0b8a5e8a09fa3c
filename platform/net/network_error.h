#pragma once
// The system error numbers by which outbound HTTP and WebSocket failures are
// reported in messages ("Network request failed (error 12029)"): the
// numbers the design's clients show, whatever library did the work here.

#include <cstdint>

namespace marlune::platform {

constexpr uint32_t kNetErrorTimeout = 12002;
constexpr uint32_t kNetErrorInternal = 12004;
constexpr uint32_t kNetErrorNameNotResolved = 12007;
constexpr uint32_t kNetErrorCannotConnect = 12029;
constexpr uint32_t kNetErrorConnectionError = 12030;
constexpr uint32_t kNetErrorInvalidServerResponse = 12152;
constexpr uint32_t kNetErrorRedirectFailed = 12156;
constexpr uint32_t kNetErrorSecureFailure = 12175;

// The number for a socket-level errno value.
uint32_t NetErrorForErrno(int error);

}  // namespace marlune::platform
