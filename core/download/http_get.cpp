// GET into memory and GET to a file: one request, redirects followed (never
// from HTTPS to HTTP), only status 200 accepted.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/download/curl_transfer.h"
#include "core/download/download_common.h"
#include "core/download/http_download.h"
#include "core/download/parsed_url.h"
#include "core/system/system_services.h"
#include "platform/fd/unique_fd.h"
#include "platform/net/network_error.h"

namespace marlune {

namespace {

// The automatic redirect limit of the platform client the design names.
constexpr int kMaxRedirects = 10;
constexpr size_t kMemoryPieceBytes = 8192;
constexpr size_t kFilePieceBytes = 32768;
constexpr int kFileConnectTimeoutMs = 10000;
constexpr uint64_t kMaxContentLengthDigits = 19;

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct GetSetup {
    std::string userAgent;
    std::vector<std::string> headers;
    int connectTimeoutMs = 0;
    int receiveTimeoutMs = 0;
    size_t pieceBytes = 0;
};

// Runs the GET and its redirects. onOk sees the head of the final 200
// answer and onData its body; either may refuse with the error text set.
// False with the error text on any failure.
bool FollowGet(const std::string& url, const GetSetup& setup, const HeadCallback& onOk,
               const DataCallback& onData, std::string* error) {
    ParsedUrl target = ParseUrl(url);
    if (!target.valid) {
        *error = "Invalid URL";
        return false;
    }
    CurlTransfer transfer;
    if (!transfer.ok()) {
        *error = "WinHTTP init failed";
        return false;
    }
    for (int redirects = 0;; ++redirects) {
        TransferRequest request;
        request.url = UrlText(target);
        request.userAgent = setup.userAgent;
        request.headers = setup.headers;
        request.connectTimeoutMs = setup.connectTimeoutMs;
        request.receiveTimeoutMs = setup.receiveTimeoutMs;
        request.bufferSize = setup.pieceBytes;
        int status = 0;
        bool redirect = false;
        bool wrongStatus = false;
        const HeadCallback head = [&](const ResponseHead& h) {
            status = h.status;
            if (IsRedirectStatus(status) && h.Has("location")) {
                redirect = true;  // its body is read and dropped
                return true;
            }
            if (status != 200) {
                wrongStatus = true;
                return false;
            }
            return onOk(h);
        };
        const DataCallback data = [&](const char* bytes, size_t length) {
            return redirect || onData(bytes, length);
        };
        const TransferResult result = transfer.Get(request, head, data);
        switch (result.end) {
            case TransferEnd::kFailedInHead:
                *error = NetworkFailureText(result.systemError);
                return false;
            case TransferEnd::kHeadRefused:
                if (wrongStatus) {
                    *error = "HTTP " + std::to_string(status);
                }
                return false;
            case TransferEnd::kDataRefused:
                return false;
            case TransferEnd::kStopped:
            case TransferEnd::kFailedInBody:
                *error = redirect ? NetworkFailureText(platform::kNetErrorConnectionError)
                                  : "Download interrupted";
                return false;
            case TransferEnd::kComplete:
                break;
        }
        if (!redirect) {
            return true;
        }
        const ParsedUrl next = ParseUrl(result.redirectUrl);
        if (!next.valid || (target.https && !next.https)) {
            // Not followed: the redirect itself is the answer.
            *error = "HTTP " + std::to_string(status);
            return false;
        }
        if (redirects + 1 > kMaxRedirects) {
            *error = NetworkFailureText(platform::kNetErrorRedirectFailed);
            return false;
        }
        target = next;
    }
}

}  // namespace

platform::Result<std::string> HttpGetToMemory(const std::string& url, const std::string& userAgent,
                                              const std::string& extraHeaders, uint64_t maxBytes,
                                              int timeoutMs, int receiveTimeoutMs) {
    std::string text;
    GetSetup setup{userAgent, SplitHeaderLines(extraHeaders), timeoutMs, receiveTimeoutMs,
                   kMemoryPieceBytes};
    std::string received;
    const HeadCallback onOk = [&](const ResponseHead&) {
        received.clear();
        return true;
    };
    const DataCallback onData = [&](const char* data, size_t length) {
        if (received.size() + length > maxBytes) {
            text = "Response exceeds size limit";
            return false;
        }
        received.append(data, length);
        return true;
    };
    if (!FollowGet(url, setup, onOk, onData, &text)) {
        return platform::Error{std::move(text)};
    }
    return received;
}

platform::Result<void> HttpDownloadToFile(const std::string& url, const std::string& destination,
                                          const std::string& userAgent, uint64_t maxBytes,
                                          int receiveTimeoutMs, const DownloadProgress& progress) {
    std::string text;
    const std::string temporary = destination + ".part";
    GetSetup setup{userAgent, {}, kFileConnectTimeoutMs, receiveTimeoutMs, kFilePieceBytes};
    platform::UniqueFd file;
    uint64_t contentLength = 0;
    uint64_t total = 0;
    const HeadCallback onOk = [&](const ResponseHead& head) {
        if (!ParseDecimal(head.Header("content-length"), kMaxContentLengthDigits, &contentLength)) {
            contentLength = 0;
        }
        DeletePath(temporary);
        DeletePath(destination);
        file.Reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file.Valid()) {
            text = "Could not create temporary file";
            return false;
        }
        return true;
    };
    const DataCallback onData = [&](const char* data, size_t length) {
        total += length;
        if (total > maxBytes) {
            text = "Downloaded file exceeds size limit";
            return false;
        }
        if (!WriteAll(file.Get(), data, length)) {
            text = "Disk write failed";
            return false;
        }
        if (progress) {
            progress(total, contentLength);
        }
        return true;
    };
    const bool received = FollowGet(url, setup, onOk, onData, &text);
    const bool created = file.Valid();
    const bool closed = !created || close(file.Release()) == 0;
    if (received && total == 0) {
        text = "Downloaded file is empty";
    } else if (received && !closed) {
        text = "Disk write failed";
    } else if (received) {
        if (std::rename(temporary.c_str(), destination.c_str()) == 0) {
            return {};
        }
        text = "Could not finalize downloaded file";
    }
    if (created) {
        DeletePath(temporary);
    }
    return platform::Error{std::move(text)};
}

}  // namespace marlune
