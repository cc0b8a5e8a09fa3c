#pragma once

// Capture of what the default output device plays (its loopback), as
// interleaved 16-bit stereo at 48 kHz. Results are HRESULT-style codes:
// 0 for success, a negative 32-bit value (such as 0x80004005) for failure.

#include <cstdint>
#include <memory>
#include <stop_token>

namespace marlune::platform {

constexpr uint32_t kAudioOk = 0;
constexpr uint32_t kAudioFail = 0x80004005;       // unspecified failure
constexpr uint32_t kAudioNotFound = 0x80070490;   // no such device
constexpr uint32_t kAudioCancelled = 0x800704C7;  // the caller asked to stop

// The steps of opening a loopback stream, in order.
enum class LoopbackStep {
    kEndpoints,       // reach the audio system
    kDefaultSpeaker,  // find the default output
    kActivate,        // make a stream on its loopback
    kInitialize,      // set the format and connect it
    kCaptureService,  // wait until it delivers
    kStart,           // start the flow
};

// An open loopback stream. Used by one thread.
class LoopbackStream {
  public:
    virtual ~LoopbackStream() = default;
    // Frames in the next packet; 0 while nothing is waiting.
    virtual uint32_t NextPacketSize(uint32_t* frames) = 0;
    // The next packet; silent packets carry no data (the samples are zero).
    virtual uint32_t GetBuffer(const int16_t** data, uint32_t* frames, bool* silent) = 0;
    virtual uint32_t ReleaseBuffer(uint32_t frames) = 0;
    virtual void Stop() = 0;
};

class LoopbackDevice {
  public:
    virtual ~LoopbackDevice() = default;
    // Opens the default output's loopback; on failure returns null and tells
    // which step failed with which code. A stop request ends any wait for the
    // audio system at once, with kAudioCancelled.
    virtual std::unique_ptr<LoopbackStream> Open(LoopbackStep* failed, uint32_t* code,
                                                 std::stop_token stop) = 0;
};

// The loopback of PulseAudio's default sink: the sink's monitor source.
std::unique_ptr<LoopbackDevice> CreatePulseLoopbackDevice();

}  // namespace marlune::platform
