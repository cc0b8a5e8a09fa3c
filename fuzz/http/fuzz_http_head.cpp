// Feeds arbitrary bytes to the request-head reader and, when a head parses,
// to the body readers. The first byte picks how the input is split into
// receives, so that lines straddling receive boundaries are covered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/http/http_head_parser.h"
#include "core/http/http_input.h"
#include "core/http/http_request.h"
#include "core/http/http_route.h"

namespace marlune {

namespace {

class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size, size_t step)
        : data_(data), size_(size), step_(step) {}
    long Receive(char* buffer, size_t length, int) override {
        size_t n = std::min({length, size_ - pos_, step_});
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t step_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t step = data[0] == 0 ? HttpInput::kBufferSize : data[0];
    MemorySource source(data + 1, size - 1, step);
    HttpInput input(source);
    for (int i = 0; i < 4; ++i) {
        HttpRequest request;
        if (ReadRequestHead(input, request) != 200) {
            break;
        }
        std::string param;
        RouteMatches("/api/sessions/{session}/stats", request.path, param);
        WantsClose(request.Header("connection"));
        size_t total = 0;
        BodySink sink = [&total](const char*, size_t n) {
            total += n;
            return true;
        };
        bool ok = request.HasHeader("transfer-encoding")
                      ? ReadChunkedBody(input, sink)
                      : ReadFixedBody(input, request.contentLength, sink);
        if (!ok) {
            break;
        }
    }
    return 0;
}

}  // namespace marlune
