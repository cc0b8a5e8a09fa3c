#include "apps/hostapi/host_api_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/network_error.h"

namespace marlune {

namespace {

constexpr const char kPortVariable[] = "MARLUNE_PANEL_PORT";
// The override is read into a buffer of 16 characters with its terminator.
constexpr size_t kPortVariableLimit = 16;
constexpr uint16_t kLowestPort = 1024;
constexpr size_t kReadPiece = 8192;
constexpr size_t kBodyLimit = 2 * 1024 * 1024;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

uint16_t ParsePort(std::string_view text) {
    if (text.empty() || text.size() >= kPortVariableLimit) {
        return 0;
    }
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) {
            return 0;
        }
    }
    return value < kLowestPort ? 0 : static_cast<uint16_t>(value);
}

struct BodySink {
    std::string body;
    bool overflow = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > kBodyLimit) {
        sink->overflow = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

// The header text as libcurl's list, with the defaults libcurl would add
// on its own (Accept, Expect, a form content type) taken out, so the host
// sees exactly our lines after Host and User-Agent.
HeaderList HeaderListFor(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = std::min(text.find("\r\n", begin), text.size());
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
    std::vector<std::string> removed = {"Accept:", "Expect:"};
    if (std::none_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.rfind("Content-Type:", 0) == 0; })) {
        removed.push_back("Content-Type:");
    }
    curl_slist* list = nullptr;
    for (const std::vector<std::string>* group : {&removed, &lines}) {
        for (const std::string& line : *group) {
            list = curl_slist_append(list, line.c_str());
        }
    }
    return HeaderList(list);
}

// A failure before any reply is the host's absence; one after the head
// arrived is a broken reply.
HostApiError ErrorForCurl(CURLcode code, bool overflow, long status) {
    if (overflow) {
        return HostApiError::kInvalidResponse;
    }
    if (code == CURLE_OK) {
        return HostApiError::kNone;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return HostApiError::kTimedOut;
    }
    return status == 0 ? HostApiError::kHostUnavailable : HostApiError::kInvalidResponse;
}

uint32_t TransportErrorFor(CURLcode code) {
    switch (code) {
        case CURLE_OK:
        case CURLE_WRITE_ERROR:
            return 0;
        case CURLE_OPERATION_TIMEDOUT:
            return platform::kNetErrorTimeout;
        case CURLE_COULDNT_CONNECT:
            return platform::kNetErrorCannotConnect;
        case CURLE_WEIRD_SERVER_REPLY:
            return platform::kNetErrorInvalidServerResponse;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return platform::kNetErrorInternal;
        default:
            return platform::kNetErrorConnectionError;
    }
}

}  // namespace

const char* HostApiErrorText(HostApiError error) {
    switch (error) {
        case HostApiError::kNone:
            return "";
        case HostApiError::kHostUnavailable:
        case HostApiError::kTimedOut:
            return "host unavailable";
        case HostApiError::kHostRequestFailed:
            return "host request failed";
        case HostApiError::kInvalidResponse:
            return "invalid response";
    }
    return "";
}

uint16_t PanelPortOverride() {
    static const uint16_t port = [] {
        const char* value = std::getenv(kPortVariable);
        return value ? ParsePort(value) : uint16_t{0};
    }();
    return port;
}

ApiEndpoint HostApiEndpoint() {
    ApiEndpoint published = ReadApiInfo();
    const uint16_t port = PanelPortOverride();
    // The host wants its token from every caller: an override that names
    // the published host's own port sends that host's token, any other
    // override none.
    if (port != 0 && port != published.port) {
        return ApiEndpoint{port, {}};
    }
    return published;
}

uint16_t HostApiPort() {
    return HostApiEndpoint().port;
}

std::string HostApiHeaders(const ApiEndpoint& endpoint, bool jsonContentType) {
    std::string headers = "Origin: http://127.0.0.1:" + std::to_string(endpoint.port) + "\r\n";
    if (!endpoint.token.empty()) {
        headers += "X-Marlune-Token: " + endpoint.token + "\r\n";
    }
    if (jsonContentType) {
        headers += "Content-Type: application/json\r\n";
    }
    return headers;
}

HostApiConnection::HostApiConnection(ApiEndpoint endpoint, HostApiTimeouts timeouts)
    : endpoint_(std::move(endpoint)), timeouts_(timeouts) {}

HostApiReply HostApiConnection::Exchange(std::string_view verb, std::string_view path,
                                         std::string_view body, bool jsonContentType) const {
    GlobalInit();
    HostApiReply reply;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        reply.error = HostApiError::kHostUnavailable;
        reply.transportError = platform::kNetErrorInternal;
        return reply;
    }
    CURL* h = curl.get();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(endpoint_.port) + std::string(path);
    const std::string method(verb);
    HeaderList headers = HeaderListFor(HostApiHeaders(endpoint_, jsonContentType));
    BodySink sink;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Marlune");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // The exchanges are small: one bound of WinHTTP's phases together stands
    // for its per-phase time-outs.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.resolveMs + timeouts_.connectMs);
    curl_easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        timeouts_.resolveMs + timeouts_.connectMs + timeouts_.sendMs + timeouts_.receiveMs);
    if (method == "POST" || !body.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (method != "GET" && method != "POST") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    reply.error = ErrorForCurl(code, sink.overflow, status);
    reply.transportError = TransportErrorFor(code);
    reply.body = std::move(sink.body);
    return reply;
}

JsonValue HostApiRequest(const HostApiConnection& connection, std::string_view path,
                         std::string_view body, std::string* error, HostApiError* kind) {
    const HostApiReply reply = connection.Exchange(body.empty() ? "GET" : "POST", path, body, true);
    HostApiError failure = reply.error;
    // The status decides before the body does: a refused request with a
    // long or broken body is still a refused request.
    if (reply.status != 0 && reply.status != 200 && failure != HostApiError::kTimedOut) {
        failure = HostApiError::kHostRequestFailed;
    }
    JsonValue value;
    if (failure == HostApiError::kNone) {
        value = ParseJson(reply.body);
        if (!JsonHasValue(value)) {
            failure = HostApiError::kInvalidResponse;
        }
    }
    if (error) {
        *error = HostApiErrorText(failure);
    }
    if (kind) {
        *kind = failure;
    }
    return failure == HostApiError::kNone ? std::move(value) : JsonValue{};
}

namespace {

std::optional<JsonValue> CannedGet(const char* path, HostApiTimeouts timeouts) {
    const HostApiConnection connection(HostApiEndpoint(), timeouts);
    JsonValue value = HostApiRequest(connection, path, {});
    if (!JsonHasValue(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<JsonValue> GetHostStatus() {
    return CannedGet("/api/status", kHostStatusTimeouts);
}

std::optional<int64_t> GetConnectionCount() {
    std::optional<JsonValue> reply = CannedGet("/api/connections", kConnectionCountTimeouts);
    if (!reply) {
        return std::nullopt;
    }
    JsonRef connected = JsonGet(*reply, "connected");
    if (!JsonIsInteger(connected) || JsonAsInt(connected, -1) < 0) {
        return std::nullopt;
    }
    return JsonAsInt(connected, 0);
}

}  // namespace marlune
