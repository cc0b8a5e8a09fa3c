// Arbitrary audio and frame budgets: every packet must decode with libopus
// to 960 stereo samples and leave it in our coder's final range state.

#include <opus/opus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/audio/celt_encoder.h"

namespace marlune {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // First byte: the frame budget; the rest: samples, repeated to fill
    // a few frames, with a per-frame gain from the data itself.
    int frame_bytes = 3 + data[0] * 2;
    data++;
    size--;
    constexpr int kFrame = 960;
    marlune::CeltEncoderPtr enc(marlune::CeltEncoderCreate());
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    if (!enc || dec == nullptr) {
        std::abort();
    }
    marlune::CeltEncoderSetFrameBytes(enc.get(), frame_bytes);
    std::vector<int16_t> pcm(kFrame * 2);
    std::vector<int16_t> out(kFrame * 2);
    size_t pos = 0;
    for (int f = 0; f < 4; f++) {
        int shift = data[(f * 7) % size] & 7;
        for (auto& s : pcm) {
            uint16_t v = static_cast<uint16_t>(data[pos % size] | data[(pos + 1) % size] << 8);
            s = static_cast<int16_t>(static_cast<int16_t>(v) >> shift);
            pos += 2;
        }
        uint8_t packet[marlune::kCeltMaxPacket];
        int len = marlune::CeltEncoderEncode(enc.get(), pcm.data(), packet);
        if (len <= 0 || len > marlune::kCeltMaxPacket) {
            std::abort();
        }
        if (opus_decode(dec, packet, len, out.data(), kFrame, 0) != kFrame) {
            std::abort();
        }
        opus_uint32 range = 0;
        opus_decoder_ctl(dec, OPUS_GET_FINAL_RANGE(&range));
        if (range != marlune::CeltEncoderFinalRange(enc.get())) {
            std::abort();
        }
    }
    opus_decoder_destroy(dec);
    return 0;
}

}  // namespace marlune
