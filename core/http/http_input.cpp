#include "core/http/http_input.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/http/http_head_parser.h"
#include "core/http/http_request.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

constexpr size_t kHeadBudget = 65536;

uint64_t NowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

int LineStatus(HttpInput::LineResult result) {
    switch (result) {
        case HttpInput::LineResult::kTooLong:
            return 431;
        case HttpInput::LineResult::kMalformed:
            return 400;
        default:
            return 0;
    }
}

class DeadlineScope {
  public:
    explicit DeadlineScope(HttpInput& input) : input_(input) {}
    ~DeadlineScope() { input_.ClearDeadline(); }

  private:
    HttpInput& input_;
};

}  // namespace

void HttpInput::SetDeadlineIn(int milliseconds) {
    deadlineMs_ = NowMs() + static_cast<uint64_t>(milliseconds);
}

bool HttpInput::Fill() {
    if (begin_ < end_) {
        return true;
    }
    begin_ = end_ = 0;
    int timeout = timeoutMs_;
    if (deadlineMs_ != 0) {
        uint64_t now = NowMs();
        if (now >= deadlineMs_) {
            return false;
        }
        timeout = static_cast<int>(std::min<uint64_t>(timeoutMs_, deadlineMs_ - now));
        timeout = std::max(timeout, 1);
    }
    long n = source_.Receive(buffer_, kBufferSize, timeout);
    if (n <= 0) {
        return false;
    }
    end_ = static_cast<size_t>(n);
    return true;
}

HttpInput::LineResult HttpInput::ReadLine(std::string& line, size_t& budget) {
    line.clear();
    for (;;) {
        if (budget == 0) {
            return LineResult::kTooLong;
        }
        if (!Fill()) {
            return LineResult::kFailed;
        }
        const char* data = Data();
        size_t available = Available();
        const void* lf = std::memchr(data, '\n', available);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : available;
        if (take > budget) {
            return LineResult::kTooLong;
        }
        budget -= take;
        line.append(data, take);
        Consume(take);
        if (lf) {
            break;
        }
    }
    line.pop_back();
    if (line.empty() || line.back() != '\r') {
        return LineResult::kMalformed;
    }
    line.pop_back();
    return LineResult::kLine;
}

int ReadRequestHead(HttpInput& input, HttpRequest& request, int headTimeoutMs) {
    DeadlineScope scope(input);
    input.ClearDeadline();
    // An idle persistent connection ends after one receive time-out, and
    // once the first bytes are in, the whole head has the receive time-out
    // to arrive. With a shorter head time-out given, the whole head, first
    // bytes included, must arrive within it: a head trickled in a byte at a
    // time holds the connection no longer than a silent one.
    if (headTimeoutMs > 0) {
        input.SetDeadlineIn(headTimeoutMs);
    }
    if (!input.Fill()) {
        return 0;
    }
    if (headTimeoutMs <= 0) {
        input.SetDeadlineIn(input.TimeoutMs());
    }
    size_t budget = kHeadBudget;
    std::string line;
    HttpInput::LineResult result = input.ReadLine(line, budget);
    if (result != HttpInput::LineResult::kLine) {
        return LineStatus(result);
    }
    if (!ParseRequestLine(line, request)) {
        return 400;
    }
    for (;;) {
        result = input.ReadLine(line, budget);
        if (result != HttpInput::LineResult::kLine) {
            return LineStatus(result);
        }
        if (line.empty()) {
            break;
        }
        if (!AddRequestHeader(line, request)) {
            return 400;
        }
    }
    return FinishRequestHead(request) ? 200 : 400;
}

bool ReadFixedBody(HttpInput& input, uint64_t length, const BodySink& sink) {
    while (length > 0) {
        if (!input.Fill()) {
            return false;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(input.Available(), length));
        if (!sink(input.Data(), n)) {
            return false;
        }
        input.Consume(n);
        length -= n;
    }
    return true;
}

bool ReadChunkedBody(HttpInput& input, const BodySink& sink) {
    std::string line;
    for (;;) {
        size_t budget = kHeadBudget;
        uint64_t size = 0;
        if (input.ReadLine(line, budget) != HttpInput::LineResult::kLine ||
            !ParseChunkSizeLine(line, size)) {
            return false;
        }
        if (size == 0) {
            // Trailers share what is left of the size line's budget.
            std::string name;
            std::string value;
            for (;;) {
                if (input.ReadLine(line, budget) != HttpInput::LineResult::kLine) {
                    return false;
                }
                if (line.empty()) {
                    return true;
                }
                if (!ParseHeaderLine(line, name, value)) {
                    return false;
                }
            }
        }
        if (!ReadFixedBody(input, size, sink)) {
            return false;
        }
        size_t crlfBudget = 2;
        if (input.ReadLine(line, crlfBudget) != HttpInput::LineResult::kLine || !line.empty()) {
            return false;
        }
    }
}

}  // namespace marlune
