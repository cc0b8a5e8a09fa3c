#pragma once
// The host's outbound HTTP(S) client: small documents into memory, files to
// disk under a size cap, and large files in resumable ranged chunks. Every
// call is synchronous and self-contained, reports failure as a text and
// never leaves a half-written file under the final name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/result.h"

namespace marlune {

// Progress of a download: bytes done and the total (0 when unknown).
using DownloadProgress = std::function<void(uint64_t done, uint64_t total)>;

// GET into memory. True when the status was 200 and the whole body, at most
// maxBytes, arrived. extraHeaders holds lines ending in CR LF (or nothing).
// Redirects are followed, never from HTTPS to HTTP.
platform::Result<std::string> HttpGetToMemory(const std::string& url, const std::string& userAgent,
                                              const std::string& extraHeaders, uint64_t maxBytes,
                                              int timeoutMs, int receiveTimeoutMs);

// GET into destination + ".part", moved over the destination when complete.
// Any failure after the response head leaves neither file behind.
platform::Result<void> HttpDownloadToFile(const std::string& url, const std::string& destination,
                                          const std::string& userAgent, uint64_t maxBytes,
                                          int receiveTimeoutMs,
                                          const DownloadProgress& progress = {});

struct ResumableDownloadOptions {
    uint64_t expectedSize = 0;
    uint64_t chunkSize = 0;
    std::string userAgent;
    int timeoutMs = 0;
    int receiveTimeoutMs = 0;
    std::function<bool()> pause;
    const std::atomic<bool>* stopFlag = nullptr;
    DownloadProgress progress;
};

enum ResumableResult { kResumableComplete = 0, kResumableStopped = 1, kResumableFailed = 2 };

// Downloads into path (the partial file, kept between calls) from its
// current size on, one range request per chunk; entityTag is the caller's
// remembered ETag of the partial file, updated from the responses.
int HttpDownloadResumable(const std::string& url, const std::string& path, std::string* entityTag,
                          const ResumableDownloadOptions& options, std::string* error);

}  // namespace marlune
