// Viewer sessions end to end, with headless chromium on loopback (in a
// network namespace of its own) behind a Direct listener with the real
// gates:
//
//   bench_viewer glass [seconds]   a painter on the test X server draws a
//       frame counter 60 times a second on a 1920x1080 monitor; the page
//       reads the counter back from every picture it presents. Prints the
//       latency from paint to presentation and the host's share of it
//       (capture, conversion, encoding, hand-over to the engine), measured
//       at the session's own seams.
//   bench_viewer scale [seconds]   eight viewers of the same 1920x1080
//       monitor at 30 frames per second at once: each viewer's decoded
//       frame rate, and the host's CPU and memory per viewer.
//
// No independent host of this path can be set up here, so the figures are
// absolute, printed with the machine's core count. Needs DISPLAY (the test
// X server), root, chromium and playwright-core.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/session/screen_painters.h"
#include "stream/pipeline/video_pipeline.h"
#include "stream/session/rtc_session.h"
#include "tests/host/api/viewer_rig.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using nlohmann::json;

int64_t MonoUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// What the session's seams saw: per new picture the time capture took
// (the wait for the change, the grab and the conversion), the encoder's
// time and the hand-over to the engine, and when each RTP timestamp left.
struct HostTimings {
    std::mutex mutex;
    std::vector<double> captureMs;
    std::vector<double> encodeMs;
    std::vector<double> sendMs;
    std::map<uint32_t, int64_t> handedOverUs;  // wall clock

    template <class F>
    void With(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        f(*this);
    }
};

class TimedCapture : public PipelineCapture {
  public:
    TimedCapture(std::unique_ptr<PipelineCapture> inner, HostTimings* t)
        : inner_(std::move(inner)), t_(t) {}
    CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error) override {
        const int64_t start = MonoUs();
        const CaptureResult r = inner_->Acquire(timeoutMs, drawCursor, error);
        if (r == CaptureResult::NewFrame) {
            const double ms = (MonoUs() - start) / 1000.0;
            t_->With([&](HostTimings& h) { h.captureMs.push_back(ms); });
        }
        return r;
    }
    std::string Mode() const override { return inner_->Mode(); }
    std::string ConversionName() const override { return inner_->ConversionName(); }
    bool HasGpuTexture() const override { return inner_->HasGpuTexture(); }
    platform::Nv12Texture* GpuTexture() override { return inner_->GpuTexture(); }
    const uint8_t* CpuFrame() const override { return inner_->CpuFrame(); }
    int EvenWidth() const override { return inner_->EvenWidth(); }
    int EvenHeight() const override { return inner_->EvenHeight(); }
    bool SwitchToSoftware(std::string* error) override { return inner_->SwitchToSoftware(error); }
    bool CursorEmbedded() const override { return inner_->CursorEmbedded(); }
    std::string CursorShape() const override { return inner_->CursorShape(); }

  private:
    std::unique_ptr<PipelineCapture> inner_;
    HostTimings* t_;
};

class TimedEncoder : public VideoEncoder {
  public:
    TimedEncoder(std::unique_ptr<VideoEncoder> inner, HostTimings* t)
        : inner_(std::move(inner)), t_(t) {}
    bool EncodeTexture(const platform::Nv12Texture* texture, uint32_t ts, bool key,
                       const EncodedFrameSink& sink, std::string* error, bool repeat) override {
        return Timed(sink, [&](const EncodedFrameSink& s) {
            return inner_->EncodeTexture(texture, ts, key, s, error, repeat);
        });
    }
    bool EncodeCpuFrame(const uint8_t* nv12, uint32_t ts, bool key, const EncodedFrameSink& sink,
                        std::string* error, bool repeat) override {
        return Timed(sink, [&](const EncodedFrameSink& s) {
            return inner_->EncodeCpuFrame(nv12, ts, key, s, error, repeat);
        });
    }
    void SetBitrate(int b) override { inner_->SetBitrate(b); }
    int Bitrate() const override { return inner_->Bitrate(); }
    bool SurfaceWasBlack() const override { return inner_->SurfaceWasBlack(); }
    void Close() override { inner_->Close(); }

  private:
    // The encoder's own time: the call less what its sink spent handing over.
    template <class F>
    bool Timed(const EncodedFrameSink& sink, F encode) {
        int64_t inSink = 0;
        EncodedFrameSink timedSink = [&](const EncodedFrame& f) {
            const int64_t s = MonoUs();
            sink(f);
            inSink += MonoUs() - s;
        };
        const int64_t start = MonoUs();
        const bool ok = encode(timedSink);
        const double ms = (MonoUs() - start - inSink) / 1000.0;
        t_->With([&](HostTimings& h) { h.encodeMs.push_back(ms); });
        return ok;
    }
    std::unique_ptr<VideoEncoder> inner_;
    HostTimings* t_;
};

class TimedPipelineEnvironment : public PipelineEnvironment {
  public:
    explicit TimedPipelineEnvironment(HostTimings* t) : t_(t) {}
    std::unique_ptr<PipelineCapture> CreateCapture(const DisplayInfo& d, std::string* e) override {
        auto c = system_->CreateCapture(d, e);
        return c ? std::make_unique<TimedCapture>(std::move(c), t_) : nullptr;
    }
    std::unique_ptr<VideoEncoder> OpenForGpu(platform::Nv12Texture* tex, EncoderCodec c, int fps,
                                             int b, int p, std::string* n,
                                             const std::vector<std::string>& r,
                                             std::string* e) override {
        return Wrap(system_->OpenForGpu(tex, c, fps, b, p, n, r, e));
    }
    std::unique_ptr<VideoEncoder> OpenForCpu(int w, int h, EncoderCodec c, int fps, int b,
                                             std::string* n, const std::vector<std::string>& r,
                                             std::string* e, int p) override {
        return Wrap(system_->OpenForCpu(w, h, c, fps, b, n, r, e, p));
    }
    std::vector<DisplayInfo> EnumerateDisplays() override { return system_->EnumerateDisplays(); }
    std::string ActiveDisplayId() override { return system_->ActiveDisplayId(); }
    void Log(const std::string& line) override { system_->Log(line); }
    int64_t NowUs() override { return system_->NowUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t d,
                   const std::function<bool()>& wake) override {
        system_->WaitUntil(lock, cv, d, wake);
    }
    void KeepAwake(bool on) override { system_->KeepAwake(on); }

  private:
    std::unique_ptr<VideoEncoder> Wrap(std::unique_ptr<VideoEncoder> e) {
        return e ? std::make_unique<TimedEncoder>(std::move(e), t_) : nullptr;
    }
    std::shared_ptr<PipelineEnvironment> system_ = SystemPipelineEnvironment();
    HostTimings* t_;
};

class TimedPeer : public SessionPeer {
  public:
    TimedPeer(std::unique_ptr<SessionPeer> inner, HostTimings* t)
        : inner_(std::move(inner)), t_(t) {}
    void SetPreferredCodec(const char* name) override { inner_->SetPreferredCodec(name); }
    void SetMaxBitrate(uint32_t bps) override { inner_->SetMaxBitrate(bps); }
    int AcceptOffer(const std::string& o, const std::vector<std::string>& a, char* ans,
                    size_t cap) override {
        return inner_->AcceptOffer(o, a, ans, cap);
    }
    int Renegotiate(const std::string& o, const std::vector<std::string>& a, char* ans,
                    size_t cap) override {
        return inner_->Renegotiate(o, a, ans, cap);
    }
    RtcPeerStats Stats() override { return inner_->Stats(); }
    int SendVideo(const RtcVideoFrame& frame) override {
        const int64_t start = MonoUs();
        const int r = inner_->SendVideo(frame);
        const double ms = (MonoUs() - start) / 1000.0;
        const int64_t wall = WallUs();
        t_->With([&](HostTimings& h) {
            h.sendMs.push_back(ms);
            h.handedOverUs.emplace(frame.rtp_timestamp, wall);
        });
        return r;
    }
    int SendAudio(const uint8_t* p, size_t n, uint32_t ts) override {
        return inner_->SendAudio(p, n, ts);
    }
    int SendData(const void* d, size_t n) override { return inner_->SendData(d, n); }

  private:
    std::unique_ptr<SessionPeer> inner_;
    HostTimings* t_;
};

class TimedPipeline : public SessionPipeline {
  public:
    TimedPipeline(PipelineRequest r, std::shared_ptr<PipelineEnvironment> env)
        : pipeline_(std::move(r.display), std::move(r.status), r.codecKind, r.profilePreference,
                    r.startBitrate, std::move(r.callbacks), std::move(env)) {}
    void SetTargetBitrate(int bps) override { pipeline_.SetTargetBitrate(bps); }
    bool RequestDisplaySwitch(const DisplayInfo& d) override {
        return pipeline_.RequestDisplaySwitch(d);
    }

  private:
    VideoPipeline pipeline_;
};

// The system's session world with the seams timed.
class TimedSessionEnvironment : public SessionEnvironment {
  public:
    explicit TimedSessionEnvironment(HostTimings* t) : t_(t) {}
    std::unique_ptr<SessionPeer> CreatePeer(const RtcPeerConfig& config) override {
        auto p = system_->CreatePeer(config);
        return p ? std::make_unique<TimedPeer>(std::move(p), t_) : nullptr;
    }
    std::unique_ptr<SessionPipeline> CreatePipeline(PipelineRequest request) override {
        return std::make_unique<TimedPipeline>(std::move(request),
                                               std::make_shared<TimedPipelineEnvironment>(t_));
    }
    std::unique_ptr<AudioLoopback> CreateAudio() override { return system_->CreateAudio(); }
    std::unique_ptr<SessionInput> CreateInput(const DisplayRect& r, std::chrono::milliseconds a,
                                              std::chrono::milliseconds b) override {
        return system_->CreateInput(r, a, b);
    }
    bool DetectHardwareHevc() override { return false; }
    TransferPacer& Pacer() override { return system_->Pacer(); }

  private:
    std::shared_ptr<SessionEnvironment> system_ = SystemSessionEnvironment();
    HostTimings* t_;
};

// User plus system time of this process, in seconds.
double ProcessCpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) {
            space = text.size();
        }
        fields.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    // Fields 14 and 15 of stat (utime, stime) are 12 and 13 after the name.
    if (fields.size() < 13) {
        return 0;
    }
    return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

double RssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

struct Viewer {
    PageSession page;
};

// One logged-in page connected to DISPLAY1 at the frame rate; empty text or
// the error.
std::string Connect(test::ViewerRig& rig, Viewer& v, int fps) {
    std::string error = rig.OpenAndLogIn(v.page);
    if (!error.empty()) {
        return error;
    }
    json r = v.page.Eval("connect({fps: " + std::to_string(fps) + ", displayID: 'DISPLAY1'})");
    if (r.value("status", 0) != 200 || !r.value("up", false)) {
        return "connect: " + r.dump();
    }
    return {};
}

int Glass(test::ViewerRig& rig, int seconds) {
    HostTimings timings;
    auto env = std::make_shared<TimedSessionEnvironment>(&timings);
    HostState& state = rig.state();
    state.makeSession = [&state, env](const DisplayInfo& d, int fps, int bitrate, bool cursor) {
        return std::make_shared<RtcSession>(d, state.hevcProbe.flag(), fps, bitrate, cursor, env);
    };
    auto painterPtr = CounterPainter::Open(1920, 1080);
    if (!painterPtr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Viewer viewer;
    const std::string error = Connect(rig, viewer, 60);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the first key frames
    timings.With([](HostTimings& h) {
        h.captureMs.clear();
        h.encodeMs.clear();
        h.sendMs.clear();
    });
    const json seen = viewer.page.Eval("watchCounter(" + std::to_string(seconds * 1000) + ", " +
                                       std::to_string(kCounterSide) + ")");
    std::vector<double> total, host, browser;
    std::map<int, bool> counted;
    for (const json& f : seen) {
        const int n = f.value("n", 0);
        if (counted[n]) {
            continue;  // a repeat of a picture already presented
        }
        counted[n] = true;
        const int64_t paintedUs = painterPtr->PaintedAt(n);
        if (paintedUs == 0) {
            continue;
        }
        const double presentedUs = f.value("presented", 0.0) * 1000.0;
        total.push_back((presentedUs - paintedUs) / 1000.0);
        int64_t handedUs = 0;
        timings.With([&](HostTimings& h) {
            auto it = h.handedOverUs.find(f.value("rtp", 0u));
            handedUs = it == h.handedOverUs.end() ? 0 : it->second;
        });
        if (handedUs != 0) {
            host.push_back((handedUs - paintedUs) / 1000.0);
            browser.push_back((presentedUs - handedUs) / 1000.0);
        }
    }
    std::printf("cores %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "glass to glass, 1920x1080 painted at %d Hz, offered at 60 fps, %d s: %zu "
        "pictures presented, %zu distinct counters\n",
        kPaintHz, seconds, seen.size(), total.size());
    std::printf("  paint to presentation        p50 %6.1f ms  p95 %6.1f ms\n",
                Percentile(total, 0.5), Percentile(total, 0.95));
    std::printf("  host: paint to engine        p50 %6.1f ms  p95 %6.1f ms\n",
                Percentile(host, 0.5), Percentile(host, 0.95));
    std::printf("  browser: engine to presented p50 %6.1f ms  p95 %6.1f ms\n",
                Percentile(browser, 0.5), Percentile(browser, 0.95));
    timings.With([](HostTimings& h) {
        std::printf(
            "  host stages: capture+convert p50 %.1f ms p95 %.1f ms (with the wait for "
            "the change), encode p50 %.1f ms p95 %.1f ms, hand-over p50 %.2f ms p95 "
            "%.2f ms\n",
            Percentile(h.captureMs, 0.5), Percentile(h.captureMs, 0.95),
            Percentile(h.encodeMs, 0.5), Percentile(h.encodeMs, 0.95), Percentile(h.sendMs, 0.5),
            Percentile(h.sendMs, 0.95));
    });
    std::printf("goal: p95 paint to presentation <= 50 ms: %s\n",
                Percentile(total, 0.95) <= 50 ? "met" : "not met");
    return 0;
}

int Scale(test::ViewerRig& rig, int seconds) {
    constexpr int kViewers = 8;
    auto screen = MovingScreen(1920, 1080);
    const double rssBefore = RssMiB();
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < kViewers; i++) {
        viewers.push_back(std::make_unique<Viewer>());
        const std::string error = Connect(rig, *viewers.back(), 30);
        if (!error.empty()) {
            std::fprintf(stderr, "viewer %d: %s\n", i + 1, error.c_str());
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double rssAfter = RssMiB();
    auto encoded = [&rig] {
        std::vector<int> counts;
        std::lock_guard<std::mutex> lock(rig.state().mutex);
        for (const SessionEntry& e : rig.state().sessions.entries()) {
            counts.push_back(e.session->GetStatus().framesEncoded);
        }
        return counts;
    };
    const std::vector<int> encodedBefore = encoded();
    const double cpuBefore = ProcessCpuSeconds();
    const int64_t start = MonoUs();
    std::vector<std::future<json>> rates;
    for (auto& v : viewers) {
        rates.push_back(std::async(std::launch::async, [&v, seconds] {
            return v->page.Eval("frameRate(" + std::to_string(seconds * 1000) + ")");
        }));
    }
    std::vector<json> results;
    for (auto& r : rates) {
        results.push_back(r.get());
    }
    const double wall = (MonoUs() - start) / 1e6;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const std::vector<int> encodedAfter = encoded();
    std::printf("cores %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("scale: %d viewers of 1920x1080 at 30 fps at once, %d s\n", kViewers, seconds);
    double lowest = 1e9;
    for (size_t i = 0; i < results.size(); i++) {
        const double fps = results[i].value("fps", 0.0);
        lowest = std::min(lowest, fps);
        const double sent = i < encodedBefore.size() && i < encodedAfter.size()
                                ? (encodedAfter[i] - encodedBefore[i]) / wall
                                : 0;
        std::printf("  viewer %zu: %.1f frames decoded per second at %dx%d (host encoded %.1f)\n",
                    i + 1, fps, results[i].value("width", 0), results[i].value("height", 0), sent);
    }
    std::printf("  host CPU per viewer: %.2f cores (%.2f in all)\n", cpu / wall / kViewers,
                cpu / wall);
    std::printf("  host RSS per viewer: %.1f MiB (%.1f MiB before the viewers, %.1f after)\n",
                (rssAfter - rssBefore) / kViewers, rssBefore, rssAfter);
    std::printf("goal: every viewer >= 25 fps: %s\n", lowest >= 25 ? "met" : "not met");
    return 0;
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
    using namespace marlune;
    const std::string mode = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    if (mode != "glass" && mode != "scale") {
        std::fprintf(stderr, "usage: bench_viewer glass|scale [seconds]\n");
        return 2;
    }
    if (!xtest::HaveXServer()) {
        std::fprintf(stderr, "DISPLAY is not set: start the test X server\n");
        return 1;
    }
    const std::string why = PageSession::Prepare();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    xtest::XLayoutGuard layout;
    test::ViewerRig rig;
    const std::string error = rig.Start();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return mode == "glass" ? Glass(rig, seconds) : Scale(rig, seconds);
}
