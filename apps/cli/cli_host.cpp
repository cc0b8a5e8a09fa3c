#include "apps/cli/cli_host.h"

#include "apps/hostapi/host_api_client.h"
#include "platform/net/network_error.h"

namespace marlune {

namespace {

// The time-outs of every request besides its receive.
constexpr long kResolveMs = 1500;
constexpr long kConnectMs = 1500;
constexpr long kSendMs = 2000;
constexpr uint32_t kStatusReceiveMs = 3000;

}  // namespace

CliHttpResult CliHostRequest(std::string_view verb, std::string_view path, std::string_view body,
                             uint32_t receiveTimeoutMs) {
    const HostApiConnection connection(
        HostApiEndpoint(),
        HostApiTimeouts{kResolveMs, kConnectMs, kSendMs, static_cast<long>(receiveTimeoutMs)});
    const HostApiReply reply = connection.Exchange(verb, path, body, !body.empty());
    return CliHttpResult{reply.status, reply.transportError, reply.body};
}

std::optional<JsonValue> FetchHostStatus() {
    const CliHttpResult result = CliHostRequest("GET", "/api/status", {}, kStatusReceiveMs);
    if (result.status != 200) {
        return std::nullopt;
    }
    JsonValue value = ParseJson(result.body);
    if (!JsonIsObject(value)) {
        return std::nullopt;
    }
    return value;
}

bool HostNotRunning(const CliHttpResult& result) {
    return result.status == 0 && result.transportError != platform::kNetErrorTimeout;
}

platform::Result<JsonValue> CliReplyObject(const CliHttpResult& result, const std::string& fallback,
                                           const std::string& timeoutText) {
    if (result.status == 0) {
        return platform::Error{result.transportError == platform::kNetErrorTimeout
                                   ? timeoutText
                                   : "Could not communicate with Marlune host (WinHTTP error " +
                                         std::to_string(result.transportError) + ")"};
    }
    JsonValue parsed = ParseJson(result.body);
    if (result.status != 200 || !JsonIsObject(parsed)) {
        const std::string text = JsonGetString(parsed, "error", "");
        return platform::Error{text.empty() ? fallback : text};
    }
    return parsed;
}

}  // namespace marlune
