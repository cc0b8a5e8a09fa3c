// Feeds arbitrary bytes, in reads whose sizes the first byte chooses, to
// both kinds of frame reader. Every frame given must be within the limits
// and encode back to the bytes it came from; the same bytes in one read
// must give the same frames and the same end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "clipboard/pipe/agent_pipe.h"

namespace marlune {

namespace {

struct Run {
    std::vector<std::string> frames;  // re-encoded
    bool failed = false;
};

Run Decode(const uint8_t* data, size_t size, bool acceptData, size_t step) {
    FrameReader reader(acceptData);
    Run run;
    for (size_t at = 0; at < size && !run.failed;) {
        const size_t n = std::min(step, size - at);
        const auto r =
            DrainFrames(reader, reinterpret_cast<const char*>(data + at), n,
                        [&](FrameType type, std::string& body) {
                            std::string frame;
                            if (type == FrameType::kJson) {
                                frame = EncodeJsonFrame(body);
                            } else {
                                uint32_t req = 0;
                                std::string_view payload;
                                if (!acceptData || !DecodeDataFrame(body, req, payload)) {
                                    std::abort();
                                }
                                frame = EncodeDataFrame(req, payload.data(), payload.size());
                            }
                            if (frame.empty() || frame.substr(kFrameHeaderBytes) != body) {
                                std::abort();
                            }
                            run.frames.push_back(std::move(frame));
                            return FrameVerdict::kContinue;
                        });
        run.failed = r == FrameReader::Result::kFailed;
        at += n;
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t step = 1 + data[0] % 97;
    for (bool acceptData : {true, false}) {
        const Run split = Decode(data + 1, size - 1, acceptData, step);
        const Run whole = Decode(data + 1, size - 1, acceptData, size);
        if (split.failed != whole.failed || split.frames != whole.frames) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace marlune
