#include "core/download/curl_transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "core/text/text.h"
#include "platform/clock/host_clock.h"
#include "platform/net/network_error.h"

namespace marlune {

namespace {

std::mutex g_caMutex;
std::string g_caFile;

std::string CaFile() {
    std::lock_guard<std::mutex> lock(g_caMutex);
    return g_caFile;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TrimBlanks(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

uint32_t SystemErrorFor(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return platform::kNetErrorNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return platform::kNetErrorCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return platform::kNetErrorTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return platform::kNetErrorSecureFailure;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_HTTP2:
            return platform::kNetErrorInvalidServerResponse;
        case CURLE_TOO_MANY_REDIRECTS:
            return platform::kNetErrorRedirectFailed;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return platform::kNetErrorInternal;
        default:
            return platform::kNetErrorConnectionError;
    }
}

// What the callbacks of one request share.
struct TransferState {
    const TransferRequest* request = nullptr;
    const HeadCallback* onHead = nullptr;
    const DataCallback* onData = nullptr;
    ResponseHead head;
    bool headDone = false;
    bool headRefused = false;
    bool dataRefused = false;
    bool stopped = false;
    bool timedOut = false;
    int64_t lastActivityMs = 0;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;

    bool StopRequested() const {
        return request->stop && request->stop->load(std::memory_order_relaxed);
    }
};

int ParseStatusLine(std::string_view line) {
    // "HTTP/1.1 206 Partial Content" or "HTTP/2 200"
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    int status = 0;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    state->lastActivityMs = platform::host_clock::MonotonicMs();
    const std::string_view line(data, bytes);
    if (StartsWith(line, "HTTP/")) {
        state->head = ResponseHead{};
        state->head.status = ParseStatusLine(line);
        return bytes;
    }
    if (TrimBlanks(line).empty()) {
        if (state->head.status >= 100 && state->head.status < 200) {
            return bytes;  // an interim answer; the real one follows
        }
        state->headDone = true;
        if (!(*state->onHead)(state->head)) {
            state->headRefused = true;
            return 0;
        }
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        state->head.headers.emplace_back(ToLowerAscii(std::string(line.substr(0, colon))),
                                         TrimBlanks(line.substr(colon + 1)));
    }
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    if (state->StopRequested()) {
        state->stopped = true;
        return 0;
    }
    state->lastActivityMs = platform::host_clock::MonotonicMs();
    if (!(*state->onData)(data, bytes)) {
        state->dataRefused = true;
        return 0;
    }
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* state = static_cast<TransferState*>(user);
    if (state->StopRequested()) {
        state->stopped = true;
        return 1;
    }
    const int64_t now = platform::host_clock::MonotonicMs();
    if (down != state->lastDown || up != state->lastUp) {
        state->lastDown = down;
        state->lastUp = up;
        state->lastActivityMs = now;
    }
    const long limit = state->request->receiveTimeoutMs;
    if (limit > 0 && now - state->lastActivityMs > limit) {
        state->timedOut = true;
        return 1;
    }
    return 0;
}

TransferResult Classify(CURLcode code, const TransferState& state) {
    TransferResult result;
    if (state.stopped) {
        result.end = TransferEnd::kStopped;
    } else if (state.headRefused) {
        result.end = TransferEnd::kHeadRefused;
    } else if (state.dataRefused) {
        result.end = TransferEnd::kDataRefused;
    } else if (code == CURLE_OK) {
        result.end = TransferEnd::kComplete;
    } else if (state.headDone) {
        result.end = TransferEnd::kFailedInBody;
    } else {
        result.end = TransferEnd::kFailedInHead;
        result.systemError = state.timedOut ? platform::kNetErrorTimeout : SystemErrorFor(code);
    }
    return result;
}

}  // namespace

bool ResponseHead::Has(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

std::string ResponseHead::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

CurlTransfer::CurlTransfer() {
    GlobalInit();
    curl_ = curl_easy_init();
}

CurlTransfer::~CurlTransfer() {
    if (curl_) {
        curl_easy_cleanup(curl_);
    }
}

TransferResult CurlTransfer::Get(const TransferRequest& request, const HeadCallback& onHead,
                                 const DataCallback& onData) {
    TransferState state;
    state.request = &request;
    state.onHead = &onHead;
    state.onData = &onData;
    state.lastActivityMs = platform::host_clock::MonotonicMs();

    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) {
        headers = curl_slist_append(headers, line.c_str());
    }
    const std::string caFile = CaFile();
    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(request.bufferSize));
    if (!caFile.empty()) {
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &state);
    const CURLcode code = curl_easy_perform(curl_);
    TransferResult result = Classify(code, state);
    char* location = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        result.redirectUrl = location;
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

void SetDownloadCaFile(std::string path) {
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caFile = std::move(path);
}

}  // namespace marlune
