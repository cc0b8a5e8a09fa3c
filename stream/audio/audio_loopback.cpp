#include "stream/audio/audio_loopback.h"

#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>

#include "platform/clock/host_clock.h"
#include "stream/audio/audio_timestamps.h"

namespace marlune {
namespace {

constexpr size_t kFrameValues = 2 * kCeltFrameSamples;  // 1,920 interleaved samples
constexpr int kRetryWaits = 10;
constexpr auto kRetryWait = std::chrono::milliseconds(50);
constexpr auto kIdleWait = std::chrono::milliseconds(3);

const char* StepName(platform::LoopbackStep step) {
    switch (step) {
        case platform::LoopbackStep::kEndpoints:
            return "Audio endpoints";
        case platform::LoopbackStep::kDefaultSpeaker:
            return "Default speaker";
        case platform::LoopbackStep::kActivate:
            return "Activate loopback";
        case platform::LoopbackStep::kInitialize:
            return "Initialize system audio";
        case platform::LoopbackStep::kCaptureService:
            return "Loopback capture service";
        case platform::LoopbackStep::kStart:
            return "Start system audio";
    }
    return "Audio endpoints";
}

void WaitUnlessStopped(std::chrono::milliseconds d, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace

// The start result, written once by the capture thread.
struct AudioLoopback::StartSignal {
    std::promise<bool> promise;
    bool reported = false;
    void Report(bool started) {
        if (!reported) {
            reported = true;
            promise.set_value(started);
        }
    }
};

AudioLoopback::AudioLoopback() : AudioLoopback(Options{}) {}

AudioLoopback::AudioLoopback(Options options) : options_(std::move(options)) {
    if (!options_.device) {
        options_.device = platform::CreatePulseLoopbackDevice();
    }
    if (!options_.counter) {
        options_.counter = platform::host_clock::MonotonicUs;
        options_.frequency = [] { return int64_t{1000000}; };
    }
    if (!options_.frequency) {
        options_.frequency = [] { return int64_t{1000000}; };
    }
    if (!options_.log) {
        options_.log = [](const std::string& line) {
            std::fputs(line.c_str(), stderr);
            std::fputc('\n', stderr);
        };
    }
    if (!options_.make_encoder) {
        options_.make_encoder = CeltEncoderCreate;
    }
    if (!options_.wait) {
        options_.wait = WaitUnlessStopped;
    }
}

AudioLoopback::~AudioLoopback() {
    Stop();
}

bool AudioLoopback::Start(PacketCallback callback) {
    if (running_.load()) {
        return true;
    }
    // A thread that ended on its own (no encoder) is still joinable;
    // assigning over it would end the process.
    if (thread_.joinable()) {
        thread_.join();
    }
    auto signal = std::make_shared<StartSignal>();
    std::future<bool> result = signal->promise.get_future();
    try {
        thread_ =
            std::jthread([this, cb = std::move(callback), signal](std::stop_token stop) mutable {
                Run(stop, std::move(cb), std::move(signal));
            });
    } catch (const std::system_error&) {
        // Out of threads: capture did not start, and the caller must not be
        // taken down by it.
        return false;
    }
    return result.get();
}

void AudioLoopback::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    running_.store(false);
}

void AudioLoopback::LogFailure(const char* step, uint32_t code) {
    char text[200];
    std::snprintf(text, sizeof(text), "%s (HRESULT 0x%08lx)", step,
                  static_cast<unsigned long>(code));
    options_.log(std::string("WASAPI: ") + text);
}

void AudioLoopback::Run(std::stop_token stop, PacketCallback callback,
                        std::shared_ptr<StartSignal> signal) {
    CeltEncoderPtr encoder(options_.make_encoder());
    if (!encoder) {
        options_.log("WASAPI: Opus CELT encoder initialization failed");
        signal->Report(false);
        running_.store(false);
        return;
    }
    frequency_ = options_.frequency();
    if (frequency_ < 1) {
        frequency_ = 10000000;
    }
    running_.store(true);
    // Continuity lives for the whole thread, across device retries.
    AudioTimestamps timestamps;
    samples_.reserve(kFrameValues * 4);
    while (!stop.stop_requested()) {
        // Started means the thread reached a capture attempt, not that it
        // opened; so Start does not wait on an audio system that is slow to
        // answer (Stop can still end that wait).
        signal->Report(true);
        platform::LoopbackStep failed = platform::LoopbackStep::kEndpoints;
        uint32_t code = platform::kAudioFail;
        std::unique_ptr<platform::LoopbackStream> stream =
            options_.device->Open(&failed, &code, stop);
        if (stream) {
            samples_.clear();
            ReadLoop(stop, stream.get(), encoder.get(), callback, &timestamps);
            stream->Stop();
        } else if (!stop.stop_requested()) {
            // An open cut short by Stop is not a device failure.
            LogFailure(StepName(failed), code);
        }
        stream.reset();
        for (int i = 0; i < kRetryWaits && !stop.stop_requested(); i++) {
            options_.wait(kRetryWait, stop);
        }
    }
    samples_.clear();
    samples_.shrink_to_fit();
    signal->Report(false);
    running_.store(false);
}

void AudioLoopback::ReadLoop(std::stop_token stop, platform::LoopbackStream* stream,
                             CeltEncoder* encoder, const PacketCallback& callback,
                             AudioTimestamps* timestamps) {
    uint8_t packet[kCeltMaxPacket];
    while (!stop.stop_requested()) {
        uint32_t frames = 0;
        uint32_t code = stream->NextPacketSize(&frames);
        if (code != platform::kAudioOk) {
            LogFailure("Read audio endpoint", code);
            return;
        }
        if (frames == 0) {
            options_.wait(kIdleWait, stop);
            continue;
        }
        const int16_t* data = nullptr;
        bool silent = false;
        code = stream->GetBuffer(&data, &frames, &silent);
        if (code != platform::kAudioOk) {
            LogFailure("Read system audio", code);
            return;
        }
        // A silent buffer still stands for time: it becomes encoded silence.
        if (silent || data == nullptr) {
            samples_.insert(samples_.end(), static_cast<size_t>(frames) * 2, 0);
        } else {
            samples_.insert(samples_.end(), data, data + static_cast<size_t>(frames) * 2);
        }
        stream->ReleaseBuffer(frames);

        size_t pos = 0;
        while (samples_.size() - pos >= kFrameValues) {
            uint32_t ts = timestamps->Next(options_.counter(), frequency_);
            int len = CeltEncoderEncode(encoder, samples_.data() + pos, packet);
            if (len > 0 && callback) {
                callback(packet, static_cast<size_t>(len), ts);
            }
            pos += kFrameValues;
        }
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
}

}  // namespace marlune
