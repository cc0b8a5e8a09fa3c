#pragma once
// The console's requests to the running host's local API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "platform/errors/result.h"

namespace marlune {

struct CliHttpResult {
    int status = 0;               // 0 when no reply came
    uint32_t transportError = 0;  // the network error number; 0: none
    std::string body;
};

CliHttpResult CliHostRequest(std::string_view verb, std::string_view path, std::string_view body,
                             uint32_t receiveTimeoutMs);

// GET /api/status within 3 s: the object of a 200 reply, else nothing.
std::optional<JsonValue> FetchHostStatus();

// No host answered at all (nothing listens), as opposed to one that failed.
bool HostNotRunning(const CliHttpResult& result);

// A request's outcome: the parsed object of a 200 reply, or the message:
// the transport's ("Could not communicate with Marlune host (WinHTTP error
// N)", or timeoutText for a time-out), the reply's "error", or fallback.
platform::Result<JsonValue> CliReplyObject(const CliHttpResult& result, const std::string& fallback,
                                           const std::string& timeoutText);

}  // namespace marlune
