#pragma once

// The receive side of a connection: a fixed buffer parsed in place, with an
// optional absolute deadline, and the readers of request heads and bodies.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/http_body.h"

namespace marlune {

struct HttpRequest;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Waits at most timeoutMs. Returns the bytes read, 0 when the peer
    // closed, or -1 on an error or time-out.
    virtual long Receive(char* buffer, size_t length, int timeoutMs) = 0;
};

class HttpInput {
  public:
    static constexpr size_t kBufferSize = 16384;
    static constexpr int kDefaultTimeoutMs = 30000;

    enum class LineResult { kLine, kTooLong, kMalformed, kFailed };

    // timeoutMs bounds each receive, and the whole head once it has begun.
    explicit HttpInput(ByteSource& source, int timeoutMs = kDefaultTimeoutMs)
        : source_(source), timeoutMs_(timeoutMs) {}
    HttpInput(const HttpInput&) = delete;
    HttpInput& operator=(const HttpInput&) = delete;

    // Reads through the next LF. The bytes consumed, line end included, are
    // taken from budget; more than it holds gives kTooLong. The line must end
    // in CR LF; both are removed.
    LineResult ReadLine(std::string& line, size_t& budget);

    // Makes sure some unread bytes are buffered, receiving if none are.
    bool Fill();

    const char* Data() const { return buffer_ + begin_; }
    size_t Available() const { return end_ - begin_; }
    void Consume(size_t n) { begin_ += n; }

    // Every receive while a deadline is set waits at most until then.
    void SetDeadlineIn(int milliseconds);
    void ClearDeadline() { deadlineMs_ = 0; }
    int TimeoutMs() const { return timeoutMs_; }

  private:
    ByteSource& source_;
    int timeoutMs_;
    char buffer_[kBufferSize];
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t deadlineMs_ = 0;
};

// Head results: 200, 400, 431, or 0 when no request arrived. With
// headTimeoutMs above 0 the whole head must arrive within it; else the
// first bytes are awaited for the input's time-out, and the rest of the
// head must follow within that time-out again.
int ReadRequestHead(HttpInput& input, HttpRequest& request, int headTimeoutMs = 0);

bool ReadFixedBody(HttpInput& input, uint64_t length, const BodySink& sink);
bool ReadChunkedBody(HttpInput& input, const BodySink& sink);

}  // namespace marlune
