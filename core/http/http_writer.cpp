#include "core/http/http_writer.h"

#include <algorithm>
#include <string>

#include "core/http/http_response.h"
#include "core/text/text.h"
#include "platform/net/tcp_socket.h"

namespace marlune {

namespace {

constexpr size_t kMaxSend = 65536;

bool HasHeaderIgnoringCase(const HttpResponse& response, const char* lowerName) {
    for (const auto& header : response.headers) {
        if (ToLowerAscii(header.first) == lowerName) {
            return true;
        }
    }
    return false;
}

bool IsHtml(const HttpResponse& response) {
    for (const auto& header : response.headers) {
        if (ToLowerAscii(header.first) == "content-type") {
            return ToLowerAscii(header.second).rfind("text/html", 0) == 0;
        }
    }
    return false;
}

// Keeps a body sent apart from its head to full segments while it lasts; the
// last partial one leaves when the guard ends. Uncorked, every chunk that is
// no multiple of the segment size leaves a small tail that goes out alone as
// soon as the peer acknowledges the data before it, which on a fast link
// nearly doubles the packets and the peer's wake-ups. Corked, the head also
// rides in the body's first segment.
class CorkedSocket {
  public:
    explicit CorkedSocket(int fd) : fd_(fd), corked_(platform::SetCork(fd, true)) {}
    ~CorkedSocket() {
        if (corked_) {
            platform::SetCork(fd_, false);
        }
    }
    CorkedSocket(const CorkedSocket&) = delete;
    CorkedSocket& operator=(const CorkedSocket&) = delete;

  private:
    int fd_;
    bool corked_;
};

}  // namespace

bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        long n = platform::TcpSendSome(fd, data, std::min(length, kMaxSend));
        if (n < 1) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteResponse(int fd, HttpResponse& response, bool headOnly, bool close) {
    if (!HasHeaderIgnoringCase(response, "cache-control")) {
        response.SetHeader("Cache-Control", "no-store");
    }
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("X-Frame-Options", "DENY");
    // The same rule for browsers that read only the newer header: no other
    // site may show our pages inside a frame of its own.
    if (IsHtml(response) && !HasHeaderIgnoringCase(response, "content-security-policy")) {
        response.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
    }
    uint64_t length = response.streamWriter ? response.streamLength : response.body.size();
    response.SetHeader("Content-Length", std::to_string(length));
    if (close) {
        response.SetHeader("Connection", "close");
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " \r\n";
    for (const auto& [name, value] : response.headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    bool inlineBody = !headOnly && !response.streamWriter && response.body.size() <= kMaxSend;
    if (inlineBody) {
        // A small body rides with the head so that Nagle's algorithm never
        // holds it back waiting for the peer's delayed acknowledgement.
        head.append(response.body);
    }
    if (headOnly || inlineBody) {
        return SendAll(fd, head.data(), head.size());
    }
    CorkedSocket cork(fd);
    if (!SendAll(fd, head.data(), head.size())) {
        return false;
    }
    if (response.streamWriter) {
        const std::function<bool()>& holds = response.loginHolds;
        return response.streamWriter([fd, &holds](const char* data, size_t size) {
            return (!holds || holds()) && SendAll(fd, data, size);
        });
    }
    return SendAll(fd, response.body.data(), response.body.size());
}

}  // namespace marlune
