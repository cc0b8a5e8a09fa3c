#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/http_body.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

// Writes a streamed body through the sink; returns success.
using StreamWriter = std::function<bool(const BodySink& sink)>;

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    uint64_t streamLength = 0;
    StreamWriter streamWriter;
    // Polled by long body writers; the connection points it at the server's
    // stop flag.
    const std::atomic<bool>* cancelFlag = nullptr;
    // Set by a gate that let the request in on a login: false once that
    // login is gone (revoked or expired). A long body in either direction
    // ends between two chunks then.
    std::function<bool()> loginHolds;

    // Replaces the value of a header of exactly that name in place, or
    // appends it.
    void SetHeader(const std::string& name, std::string value);
    void SetBody(std::string text, const std::string& contentType);

    // Streams min(maxLength, size - offset) bytes of an open regular file
    // from offset. False (and the file closed) when the handle is unusable.
    bool StreamFile(platform::UniqueFd file, uint64_t size, const std::string& contentType,
                    uint64_t offset, uint64_t maxLength);
    // Streams a whole file; false when it cannot be opened.
    bool SendFile(const std::string& path, const std::string& contentType);
};

}  // namespace marlune
