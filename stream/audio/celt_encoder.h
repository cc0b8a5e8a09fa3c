#pragma once

// CELT-only Opus encoder with one fixed configuration: 48 kHz stereo, 20 ms
// frames, full band, constant 320-byte frames behind the TOC byte 0xFC, and a
// 3-byte packet for silence.

#include <cstdint>
#include <memory>

namespace marlune {

struct CeltEncoder;

constexpr int kCeltFrameSamples = 960;  // per channel
constexpr int kCeltMaxPacket = 480;

// One zero-filled allocation holding the state and its tables; null when
// memory runs out.
CeltEncoder* CeltEncoderCreate();

// pcm: 960 interleaved stereo frames of 16-bit samples; out: room for 480
// bytes. Returns the packet length, or -1 for a null argument, a frame
// budget below 3 bytes or a coder overflow.
int CeltEncoderEncode(CeltEncoder* st, const int16_t* pcm, uint8_t* out);

void CeltEncoderDestroy(CeltEncoder* st);

// Payload bytes per frame (default 320, at most 479 are used).
void CeltEncoderSetFrameBytes(CeltEncoder* st, int bytes);

// Range-coder state after the last packet, which a conforming decoder
// reproduces when it decodes that packet.
uint32_t CeltEncoderFinalRange(const CeltEncoder* st);

// The choices behind the last packet, as they were coded (a choice the
// budget had no room to signal reads as the value the decoder assumes).
struct CeltFrameDecisions {
    int32_t silence;      // 1: the 3-byte silence packet
    int32_t dual_stereo;  // 1: the channels coded apart below the intensity band
    int32_t intensity;    // first band coded as intensity stereo
    int32_t coded_bands;
};

// All zero for a null state or before the first packet.
CeltFrameDecisions CeltEncoderLastDecisions(const CeltEncoder* st);

struct CeltEncoderDeleter {
    void operator()(CeltEncoder* st) const { CeltEncoderDestroy(st); }
};
using CeltEncoderPtr = std::unique_ptr<CeltEncoder, CeltEncoderDeleter>;

}  // namespace marlune
