#include "stream/encode/encoder_selector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/clock/host_clock.h"
#include "stream/encode/codec_level.h"
#include "stream/encode/mf_encoder.h"

namespace marlune {

namespace {

bool Rejected(const std::vector<std::string>* rejected, const std::string& name) {
    return rejected && std::find(rejected->begin(), rejected->end(), name) != rejected->end();
}

bool KeepsUp(const BenchmarkResult& r, int fps) {
    return r.meanFrameMs < 1000.0 / std::max(1, fps) && r.p95Lag <= 1.05;
}

double P95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const size_t index = static_cast<size_t>(std::ceil(static_cast<double>(n) * 0.95)) - 1;
    return values[std::min(index, n - 1)];
}

class MfEncoderOpener : public EncoderOpener {
  public:
    platform::Result<std::unique_ptr<VideoEncoder>> Open(
        const EncoderOpenRequest& request) override {
        auto encoder = std::make_unique<MfEncoder>();
        if (auto opened = encoder->Open(
                request.captureDevice, request.name, request.width, request.height, request.fps,
                request.bitrate, request.encodeDevice, request.profilePreference, request.level);
            !opened) {
            return platform::Error{opened.error()};
        }
        return std::unique_ptr<VideoEncoder>(std::move(encoder));
    }
};

}  // namespace

EncoderChoiceCache& EncoderChoiceCache::Process() {
    static EncoderChoiceCache cache;
    return cache;
}

std::string EncoderChoiceCache::Find(const EncoderChoiceKey& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.first == key)
            return entry.second;
    return {};
}

void EncoderChoiceCache::Store(const EncoderChoiceKey& key, const std::string& displayName) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = displayName;
            return;
        }
    }
    entries_.emplace_back(key, displayName);
}

bool ParseForceOpenH264(const char* value) {
    // The value is read into 8 wide characters with room for the terminator;
    // a longer value does not fit and counts as not set. The length is
    // counted in UTF-16 units of the UTF-8 value, not in bytes.
    if (!value || value[0] != '1')
        return false;
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        if ((*p & 0xC0) == 0x80)
            continue;
        units += *p >= 0xF0 ? 2 : 1;
    }
    return units <= 7;
}

bool ForceOpenH264() {
    static const bool force = ParseForceOpenH264(std::getenv("MARLUNE_FORCE_OPENH264"));
    return force;
}

EncoderOpener& DefaultEncoderOpener() {
    static MfEncoderOpener opener;
    return opener;
}

EncoderSelector::EncoderSelector(EncoderSelectorEnv env) : env_(std::move(env)) {
    if (!env_.opener)
        env_.opener = &DefaultEncoderOpener();
    if (!env_.adapters)
        env_.adapters = &platform::SystemVideoAdapters();
    if (!env_.cache)
        env_.cache = &EncoderChoiceCache::Process();
    if (!env_.forceOpenH264)
        env_.forceOpenH264 = ForceOpenH264;
    if (!env_.mediaFoundationAvailable)
        env_.mediaFoundationAvailable = MediaFoundationAvailable;
    if (!env_.nowUs)
        env_.nowUs = platform::host_clock::MonotonicUs;
    if (!env_.errorLine)
        env_.errorLine = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
        };
}

void EncoderSelector::ErrorLine(const std::string& name, const std::string& error) {
    env_.errorLine(name + ": " + error);
}

platform::Result<std::unique_ptr<VideoEncoder>> EncoderSelector::OpenNamed(
    platform::VideoDevice* captureDevice, const std::string& name, const Request& request,
    std::shared_ptr<platform::VideoDevice> encodeDevice) {
    EncoderOpenRequest open;
    open.captureDevice = captureDevice;
    open.name = name;
    open.width = request.width;
    open.height = request.height;
    open.fps = request.fps;
    open.bitrate = request.bitrate;
    open.encodeDevice = std::move(encodeDevice);
    open.profilePreference = request.profile;
    open.level = request.level;
    return env_.opener->Open(open);
}

std::unique_ptr<VideoEncoder> EncoderSelector::OpenSoftware(platform::VideoDevice* device,
                                                            const Request& request,
                                                            std::string* displayName) {
    auto encoder = OpenNamed(device, "h264_mf_software", request, nullptr);
    if (encoder) {
        if (displayName)
            *displayName = "h264_mf_software";
        return std::move(encoder).value();
    }
    ErrorLine("h264_mf_software", encoder.error());
    return nullptr;
}

platform::Result<std::unique_ptr<VideoEncoder>> EncoderSelector::OpenForGpu(
    platform::Nv12Texture* texture, EncoderCodec codec, int fps, int bitrate, int profilePreference,
    int level, std::string* displayName, const std::vector<std::string>& rejected) {
    if (!texture || !texture->Device())
        return platform::Error{"Identify capture device (HRESULT 0x80004002)"};
    platform::VideoDevice* device = texture->Device();
    const platform::VideoAdapterInfo captureAdapter = device->Adapter();
    Request request;
    request.texture = texture;
    request.width = texture->Width();
    request.height = texture->Height();
    request.fps = fps;
    request.bitrate = bitrate;
    request.profile = profilePreference;
    request.level = level;
    request.rejected = &rejected;

    if (codec == EncoderCodec::kH264 && (env_.forceOpenH264() || !env_.mediaFoundationAvailable()))
        return OpenLastResort(device, request.width, request.height, fps, bitrate, displayName,
                              rejected, level);

    const EncoderChoiceKey key{
        captureAdapter.luid.high, captureAdapter.luid.low, request.width, request.height, fps,
        static_cast<int>(codec),  profilePreference};
    request.cached = env_.cache->Find(key);

    std::vector<Scored> scored;
    const std::string sameName = codec == EncoderCodec::kHevc ? "hevc_mf" : "h264_mf";
    EncoderCandidate same{sameName, sameName, nullptr};
    if (auto chosen = TryCandidate(same, true, request, &scored)) {
        if (displayName)
            *displayName = same.displayName;
        return chosen;
    }

    const bool sameKeepsUp = std::any_of(scored.begin(), scored.end(), [&](const Scored& s) {
        return s.result.sameGpu && KeepsUp(s.result, fps);
    });
    if (!sameKeepsUp) {
        platform::VideoAdapterInfo adapter;
        for (uint32_t index = 0; env_.adapters->EnumAdapter(index, &adapter); ++index) {
            if (adapter.software || adapter.luid == captureAdapter.luid)
                continue;
            int32_t status = platform::kTransformOk;
            auto other = env_.adapters->CreateDevice(adapter, &status);
            if (!other)
                continue;
            other->EnableMultithreadProtection();
            const std::string names[] = {sameName};
            for (const std::string& name : names) {
                EncoderCandidate candidate{name, name + " (GPU " + std::to_string(index) + ")",
                                           other};
                if (auto chosen = TryCandidate(candidate, false, request, &scored)) {
                    if (displayName)
                        *displayName = candidate.displayName;
                    return chosen;
                }
            }
        }
    }

    auto tier = [fps](const BenchmarkResult& r) {
        const bool up = KeepsUp(r, fps);
        return up ? (r.sameGpu ? 0 : 1) : (r.sameGpu ? 2 : 3);
    };
    std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
        const int ta = tier(a.result);
        const int tb = tier(b.result);
        if (ta != tb)
            return ta < tb;
        if (a.result.p95LatencyMs != b.result.p95LatencyMs)
            return a.result.p95LatencyMs < b.result.p95LatencyMs;
        return a.result.meanFrameMs < b.result.meanFrameMs;
    });
    for (const Scored& s : scored) {
        auto encoder = OpenNamed(device, s.candidate.name, request, s.candidate.device);
        if (encoder) {
            if (displayName)
                *displayName = s.candidate.displayName;
            env_.cache->Store(key, s.candidate.displayName);
            return encoder;
        }
    }

    if (codec == EncoderCodec::kHevc)
        return platform::Error{"No hardware HEVC encoder available"};
    if (!Rejected(&rejected, "h264_mf_software"))
        if (auto encoder = OpenSoftware(device, request, displayName))
            return encoder;
    return OpenLastResort(device, request.width, request.height, fps, bitrate, displayName,
                          rejected, level);
}

std::unique_ptr<VideoEncoder> EncoderSelector::TryCandidate(const EncoderCandidate& candidate,
                                                            bool sameGpu, const Request& request,
                                                            std::vector<Scored>* scored) {
    if (Rejected(request.rejected, candidate.displayName))
        return nullptr;
    auto opened = OpenNamed(request.texture->Device(), candidate.name, request, candidate.device);
    if (!opened) {
        ErrorLine(candidate.displayName, opened.error());
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> encoder = std::move(opened).value();
    if (!request.cached.empty() && candidate.displayName == request.cached)
        return encoder;
    const platform::Result<BenchmarkResult> result =
        Benchmark(*encoder, request.texture, request.fps, sameGpu);
    if (result)
        scored->push_back({candidate, result.value()});
    else
        ErrorLine(candidate.displayName, result.error());
    encoder->Close();
    return nullptr;
}

platform::Result<BenchmarkResult> EncoderSelector::Benchmark(VideoEncoder& encoder,
                                                             platform::Nv12Texture* texture,
                                                             int fps, bool sameGpu) {
    ++benchmarks_;
    fps = std::max(1, fps);
    std::map<uint32_t, int64_t> submitted;
    std::vector<double> latencies;
    std::vector<double> lags;
    bool keyframeSeen = false;
    uint32_t submitting = 0;
    const int64_t start = env_.nowUs();
    auto sink = [&](const EncodedFrame& frame) {
        keyframeSeen |= frame.keyframe;
        auto it = submitted.find(frame.rtpTimestamp);
        if (frame.rtpTimestamp == 0 || it == submitted.end())
            return;
        const double lagMs = static_cast<double>(submitting - frame.rtpTimestamp) / 90.0;
        const double latencyMs = static_cast<double>(env_.nowUs() - it->second) / 1000.0;
        latencies.push_back(std::max(latencyMs, lagMs));
        lags.push_back(fps * lagMs / 1000.0);
    };
    for (int i = 0; i < 16; ++i) {
        const uint32_t timestamp = static_cast<uint32_t>(i * 90000 / fps);
        submitting = timestamp;
        submitted[timestamp] = env_.nowUs();
        if (auto encoded = encoder.EncodeTexture(texture, timestamp, i == 0 || i == 8, sink, false);
            !encoded) {
            return platform::Error{encoded.error()};
        }
    }
    const double elapsedMs = static_cast<double>(env_.nowUs() - start) / 1000.0;
    if (!keyframeSeen || latencies.size() < 6)
        return platform::Error{"No usable low-delay stream"};
    BenchmarkResult result;
    result.p95LatencyMs = P95(latencies);
    result.meanFrameMs = elapsedMs / 16.0;
    result.p95Lag = P95(lags);
    result.sameGpu = sameGpu;
    return result;
}

platform::Result<std::unique_ptr<VideoEncoder>> EncoderSelector::OpenForCpu(
    int width, int height, EncoderCodec codec, int fps, int bitrate, std::string* displayName,
    const std::vector<std::string>& rejected, int profilePreference, int level) {
    if (codec == EncoderCodec::kHevc)
        return platform::Error{"No hardware HEVC encoder available"};
    if (!env_.forceOpenH264() && env_.mediaFoundationAvailable() &&
        !Rejected(&rejected, "h264_mf_software")) {
        Request request;
        request.width = width;
        request.height = height;
        request.fps = fps;
        request.bitrate = bitrate;
        request.profile = profilePreference;
        request.level = level;
        if (auto encoder = OpenSoftware(nullptr, request, displayName))
            return encoder;
    }
    return OpenLastResort(nullptr, width, height, fps, bitrate, displayName, rejected, level);
}

platform::Result<std::unique_ptr<VideoEncoder>> EncoderSelector::OpenLastResort(
    platform::VideoDevice* device, int width, int height, int fps, int bitrate,
    std::string* displayName, const std::vector<std::string>& rejected, int level) {
    if (Rejected(&rejected, "h264_openh264"))
        return platform::Error{"All encoders failed on this output"};
    Request request;
    request.width = width;
    request.height = height;
    request.fps = fps;
    request.bitrate = bitrate;
    request.level = level;
    auto encoder = OpenNamed(device, "h264_openh264", request, nullptr);
    if (encoder && displayName)
        *displayName = "h264_openh264";
    return encoder;
}

bool HardwareHevcProbe::Detect() {
    EncoderSelector selector(env_);
    // The selector filled in the defaults of the environment.
    const bool force = env_.forceOpenH264 ? env_.forceOpenH264() : ForceOpenH264();
    const bool available = env_.mediaFoundationAvailable ? env_.mediaFoundationAvailable()
                                                         : MediaFoundationAvailable();
    if (force || !available)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (found_)
        return true;
    platform::VideoAdapterSource& adapters =
        env_.adapters ? *env_.adapters : platform::SystemVideoAdapters();
    platform::VideoAdapterInfo adapter;
    for (uint32_t index = 0; adapters.EnumAdapter(index, &adapter); ++index) {
        if (adapter.software)
            continue;
        int32_t status = platform::kTransformOk;
        auto device = adapters.CreateDevice(adapter, &status);
        if (!device)
            continue;
        device->EnableMultithreadProtection();
        auto texture = device->CreateTexture(1280, 720, false, &status);
        if (!texture)
            continue;
        std::string name;
        if (selector.OpenForGpu(texture.get(), EncoderCodec::kHevc, 60, 4000000, 0, kNoLevel, &name,
                                {})) {
            found_ = true;
            return true;
        }
    }
    return false;
}

bool DetectHardwareHevc() {
    static HardwareHevcProbe probe;
    return probe.Detect();
}

}  // namespace marlune
