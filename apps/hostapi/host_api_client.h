#pragma once
// The front-ends' way to the host's local API: where the host listens (the
// API block, or the MARLUNE_PANEL_PORT override) and one JSON request at a
// time to 127.0.0.1 with the Origin and token headers the loopback gate
// wants. Every call builds its own handles, so any thread may call; window
// threads leave these calls to workers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "core/sessions/api_block.h"

namespace marlune {

// How a request ended. A time-out is a failed receive like any other
// ("host unavailable"), kept apart because the console words it itself.
enum class HostApiError {
    kNone,
    kHostUnavailable,
    kTimedOut,
    kHostRequestFailed,
    kInvalidResponse,
};

// "host unavailable", "host request failed", "invalid response"; empty for kNone.
const char* HostApiErrorText(HostApiError error);

// WinHTTP's four time-outs of a session, in milliseconds.
struct HostApiTimeouts {
    long resolveMs = 0;
    long connectMs = 0;
    long sendMs = 0;
    long receiveMs = 0;
};

inline constexpr HostApiTimeouts kHostStatusTimeouts{1500, 1500, 1500, 3000};
inline constexpr HostApiTimeouts kConnectionCountTimeouts{1000, 1000, 1000, 1500};

// The port in MARLUNE_PANEL_PORT (whole text decimal, 1024..65535), else 0;
// read once per process.
uint16_t PanelPortOverride();
// The published endpoint; with an override for another port, that port
// without a token.
ApiEndpoint HostApiEndpoint();
uint16_t HostApiPort();

// The header lines, each ended by CR LF: Origin, the token (when there is
// one), and the JSON content type when asked for.
std::string HostApiHeaders(const ApiEndpoint& endpoint, bool jsonContentType);

// What came back from one exchange, whatever its status.
struct HostApiReply {
    HostApiError error = HostApiError::kNone;  // transport and size failures only
    int status = 0;                            // 0 when no reply came
    uint32_t transportError = 0;               // the network error number; 0: none
    std::string body;
};

// A session with the host at one endpoint ("127.0.0.1" and its port), with
// the agent "Marlune", no proxy and the given time-outs.
class HostApiConnection {
  public:
    HostApiConnection(ApiEndpoint endpoint, HostApiTimeouts timeouts);

    const ApiEndpoint& endpoint() const { return endpoint_; }

    // One request: no redirect followed, the body capped at 2 MiB. The JSON
    // content type goes with it when asked for.
    HostApiReply Exchange(std::string_view verb, std::string_view path, std::string_view body,
                          bool jsonContentType) const;

  private:
    ApiEndpoint endpoint_;
    HostApiTimeouts timeouts_;
};

// GET for an empty body, else POST of it; the parsed 200 reply, or an empty
// value with the error's text in *error and its kind in *kind.
JsonValue HostApiRequest(const HostApiConnection& connection, std::string_view path,
                         std::string_view body, std::string* error = nullptr,
                         HostApiError* kind = nullptr);

// GET /api/status; nothing on any failure.
std::optional<JsonValue> GetHostStatus();
// The "connected" member of GET /api/connections; nothing when it is
// missing, negative or the request failed.
std::optional<int64_t> GetConnectionCount();

}  // namespace marlune
