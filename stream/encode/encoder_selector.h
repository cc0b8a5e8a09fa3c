#pragma once
// Picks the encoder for a capture: every adapter encoder that opens is made to
// encode sixteen frames of the real picture and the one that keeps up at the
// lowest delay wins; the choice is remembered per adapter, size, rate, codec
// and profile. Without a fitting adapter encoder the software H.264 encoder,
// then OpenH264 take over. HEVC is only ever encoded by an adapter encoder.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/encode/video_encoder.h"

namespace marlune {

struct EncoderCandidate {
    std::string name;
    std::string displayName;
    std::shared_ptr<platform::VideoDevice> device;  // null: the capture device
};

struct BenchmarkResult {
    double p95LatencyMs = 0;
    double meanFrameMs = 0;
    double p95Lag = 0;  // frames
    bool sameGpu = false;
};

struct EncoderChoiceKey {
    uint32_t luidHigh = 0;
    uint32_t luidLow = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    int codec = 0;
    int profile = 0;
    bool operator==(const EncoderChoiceKey&) const = default;
};

class EncoderChoiceCache {
  public:
    static EncoderChoiceCache& Process();
    std::string Find(const EncoderChoiceKey& key) const;
    void Store(const EncoderChoiceKey& key, const std::string& displayName);

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<EncoderChoiceKey, std::string>> entries_;
};

// True for a value of at most 7 characters starting with '1'.
bool ParseForceOpenH264(const char* value);
// MARLUNE_FORCE_OPENH264, read once per process.
bool ForceOpenH264();

// Opens MfEncoder objects.
EncoderOpener& DefaultEncoderOpener();

struct EncoderSelectorEnv {
    EncoderOpener* opener = nullptr;                   // default: MfEncoder
    platform::VideoAdapterSource* adapters = nullptr;  // default: the machine's
    EncoderChoiceCache* cache = nullptr;               // default: the process cache
    std::function<bool()> forceOpenH264;               // default: ForceOpenH264
    std::function<bool()> mediaFoundationAvailable;
    std::function<int64_t()> nowUs;                     // default: monotonic clock
    std::function<void(const std::string&)> errorLine;  // default: standard error
};

class EncoderSelector {
  public:
    explicit EncoderSelector(EncoderSelectorEnv env = {});

    // The encoder opened, its name in displayName, or why none could be.
    // level: the level_idc the stream may name at most (codec_level.h), or 0
    // for the encoder's own choice.
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* texture, EncoderCodec codec, int fps, int bitrate,
        int profilePreference, int level, std::string* displayName,
        const std::vector<std::string>& rejected);
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(
        int width, int height, EncoderCodec codec, int fps, int bitrate, std::string* displayName,
        const std::vector<std::string>& rejected, int profilePreference, int level);
    platform::Result<std::unique_ptr<VideoEncoder>> OpenLastResort(
        platform::VideoDevice* device, int width, int height, int fps, int bitrate,
        std::string* displayName, const std::vector<std::string>& rejected, int level);
    platform::Result<BenchmarkResult> Benchmark(VideoEncoder& encoder,
                                                platform::Nv12Texture* texture, int fps,
                                                bool sameGpu);

    // How many benchmarks ran (for diagnostics and tests).
    int BenchmarksRun() const { return benchmarks_; }

  private:
    struct Scored {
        EncoderCandidate candidate;
        BenchmarkResult result;
    };
    struct Request {
        platform::Nv12Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        int fps = 0;
        int bitrate = 0;
        int profile = 0;
        int level = 0;
        const std::vector<std::string>* rejected = nullptr;
        std::string cached;
    };

    std::unique_ptr<VideoEncoder> TryCandidate(const EncoderCandidate& candidate, bool sameGpu,
                                               const Request& request, std::vector<Scored>* scored);
    platform::Result<std::unique_ptr<VideoEncoder>> OpenNamed(
        platform::VideoDevice* captureDevice, const std::string& name, const Request& request,
        std::shared_ptr<platform::VideoDevice> encodeDevice);
    std::unique_ptr<VideoEncoder> OpenSoftware(platform::VideoDevice* device,
                                               const Request& request, std::string* displayName);
    void ErrorLine(const std::string& name, const std::string& error);

    EncoderSelectorEnv env_;
    int benchmarks_ = 0;
};

// Whether an adapter HEVC encoder exists; a success is remembered.
class HardwareHevcProbe {
  public:
    explicit HardwareHevcProbe(EncoderSelectorEnv env = {}) : env_(std::move(env)) {}
    bool Detect();

  private:
    EncoderSelectorEnv env_;
    std::mutex mutex_;
    bool found_ = false;
};

bool DetectHardwareHevc();

}  // namespace marlune
