#pragma once

// Captures what the PC plays (the default output's loopback), encodes it in
// 20 ms CELT packets and hands each one, with its 48 kHz timestamp, to a
// callback on its own capture thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/loopback_device.h"
#include "stream/audio/celt_encoder.h"

namespace marlune {

class AudioLoopback {
  public:
    using PacketCallback = std::function<void(const uint8_t* packet, size_t len, uint32_t ts)>;

    struct Options {
        // The capture device; the PulseAudio default sink's monitor if unset.
        std::unique_ptr<platform::LoopbackDevice> device;
        // The performance counter and its frequency; CLOCK_MONOTONIC in µs if unset.
        std::function<int64_t()> counter;
        std::function<int64_t()> frequency;
        // Where failure lines go; standard error if unset.
        std::function<void(const std::string&)> log;
        // Makes the encoder; CeltEncoderCreate if unset.
        std::function<CeltEncoder*()> make_encoder;
        // Waits up to a duration, returning early once a stop is requested.
        std::function<void(std::chrono::milliseconds, std::stop_token)> wait;
    };

    AudioLoopback();
    explicit AudioLoopback(Options options);
    ~AudioLoopback();
    AudioLoopback(const AudioLoopback&) = delete;
    AudioLoopback& operator=(const AudioLoopback&) = delete;

    // Starts capture; true once the thread has reached its first capture
    // attempt (whether or not the device opened), false when the encoder
    // could not be made. Does nothing while capture runs.
    bool Start(PacketCallback callback);
    void Stop();
    bool Running() const { return running_.load(); }

  private:
    struct StartSignal;

    void Run(std::stop_token stop, PacketCallback callback, std::shared_ptr<StartSignal> signal);
    void ReadLoop(std::stop_token stop, platform::LoopbackStream* stream, CeltEncoder* encoder,
                  const PacketCallback& callback, class AudioTimestamps* timestamps);
    void LogFailure(const char* step, uint32_t code);

    Options options_;
    std::jthread thread_;
    std::atomic<bool> running_{false};
    // Capture-thread state: samples waiting for a whole frame.
    std::vector<int16_t> samples_;
    int64_t frequency_ = 0;
};

}  // namespace marlune
