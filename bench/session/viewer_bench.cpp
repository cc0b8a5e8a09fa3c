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
//   bench_viewer rate WIDTHxHEIGHT FPS [seconds]   one viewer of a changing
//       monitor of that size at that frame rate: the frames it decodes per
//       second and what a capture call costs.
//   bench_viewer scale [seconds]   eight viewers of the same 1920x1080
//       monitor at 30 frames per second at once: each viewer's decoded
//       frame rate, the host's CPU and memory per viewer and the CPU of the
//       X server, where the grabs are served.
//
// Every figure goes out on a line of its own, "figure NAME VALUE UNIT", with
// the core count and the load average of the moment: the peer to compare with
// is another build of this program, run alternately by
// bench/session/side_by_side.sh, which prints the ratios. Needs DISPLAY (the
// test X server), root, chromium and playwright-core.

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/machine_load.h"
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

// Shared with every seam that writes into it: a session may still be ending
// on its own threads while the figures are printed.
using Timings = std::shared_ptr<HostTimings>;

class TimedCapture : public PipelineCapture {
  public:
    TimedCapture(std::unique_ptr<PipelineCapture> inner, Timings t)
        : inner_(std::move(inner)), t_(std::move(t)) {}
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
    platform::Result<void> SwitchToSoftware() override { return inner_->SwitchToSoftware(); }
    bool CursorEmbedded() const override { return inner_->CursorEmbedded(); }
    std::string CursorShape() const override { return inner_->CursorShape(); }

  private:
    std::unique_ptr<PipelineCapture> inner_;
    Timings t_;
};

class TimedEncoder : public VideoEncoder {
  public:
    TimedEncoder(std::unique_ptr<VideoEncoder> inner, Timings t)
        : inner_(std::move(inner)), t_(std::move(t)) {}
    platform::Result<void> EncodeTexture(const platform::Nv12Texture* texture, uint32_t ts,
                                         bool key, const EncodedFrameSink& sink,
                                         bool repeat) override {
        return Timed(sink, [&](const EncodedFrameSink& s) {
            return inner_->EncodeTexture(texture, ts, key, s, repeat);
        });
    }
    platform::Result<void> EncodeCpuFrame(const uint8_t* nv12, uint32_t ts, bool key,
                                          const EncodedFrameSink& sink, bool repeat) override {
        return Timed(sink, [&](const EncodedFrameSink& s) {
            return inner_->EncodeCpuFrame(nv12, ts, key, s, repeat);
        });
    }
    void SetBitrate(int b) override { inner_->SetBitrate(b); }
    int Bitrate() const override { return inner_->Bitrate(); }
    bool SurfaceWasBlack() const override { return inner_->SurfaceWasBlack(); }
    void Close() override { inner_->Close(); }

  private:
    // The encoder's own time: the call less what its sink spent handing over.
    template <class F>
    platform::Result<void> Timed(const EncodedFrameSink& sink, F encode) {
        int64_t inSink = 0;
        EncodedFrameSink timedSink = [&](const EncodedFrame& f) {
            const int64_t s = MonoUs();
            sink(f);
            inSink += MonoUs() - s;
        };
        const int64_t start = MonoUs();
        platform::Result<void> encoded = encode(timedSink);
        const double ms = (MonoUs() - start - inSink) / 1000.0;
        t_->With([&](HostTimings& h) { h.encodeMs.push_back(ms); });
        return encoded;
    }
    std::unique_ptr<VideoEncoder> inner_;
    Timings t_;
};

class TimedPipelineEnvironment : public PipelineEnvironment {
  public:
    explicit TimedPipelineEnvironment(Timings t) : t_(std::move(t)) {}
    platform::Result<std::unique_ptr<PipelineCapture>> CreateCapture(
        const DisplayInfo& d) override {
        auto c = system_->CreateCapture(d);
        if (!c)
            return c;
        return std::unique_ptr<PipelineCapture>(
            std::make_unique<TimedCapture>(std::move(c).value(), t_));
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForGpu(
        platform::Nv12Texture* tex, EncoderCodec c, int fps, int b, int p, int l, std::string* n,
        const std::vector<std::string>& r) override {
        return Wrap(system_->OpenForGpu(tex, c, fps, b, p, l, n, r));
    }
    platform::Result<std::unique_ptr<VideoEncoder>> OpenForCpu(int w, int h, EncoderCodec c,
                                                               int fps, int b, std::string* n,
                                                               const std::vector<std::string>& r,
                                                               int p, int l) override {
        return Wrap(system_->OpenForCpu(w, h, c, fps, b, n, r, p, l));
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
    platform::Result<std::unique_ptr<VideoEncoder>> Wrap(
        platform::Result<std::unique_ptr<VideoEncoder>> e) {
        if (!e)
            return e;
        return std::unique_ptr<VideoEncoder>(
            std::make_unique<TimedEncoder>(std::move(e).value(), t_));
    }
    std::shared_ptr<PipelineEnvironment> system_ = SystemPipelineEnvironment();
    Timings t_;
};

class TimedPeer : public SessionPeer {
  public:
    TimedPeer(std::unique_ptr<SessionPeer> inner, Timings t)
        : inner_(std::move(inner)), t_(std::move(t)) {}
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
    Timings t_;
};

class TimedPipeline : public SessionPipeline {
  public:
    TimedPipeline(PipelineRequest r, std::shared_ptr<PipelineEnvironment> env)
        : pipeline_(std::move(r.display), std::move(r.status), r.codec, r.profilePreference,
                    r.level, r.startBitrate, std::move(r.callbacks), std::move(env)) {}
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
    explicit TimedSessionEnvironment(Timings t) : t_(std::move(t)) {}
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
    Timings t_;
};

// User plus system time of a process, in seconds.
double CpuSeconds(const std::string& pid = "self") {
    std::ifstream in("/proc/" + pid + "/stat");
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

// The inodes of the sockets the X server of DISPLAY listens on
// (/tmp/.X11-unix/XN, also in the abstract namespace).
std::vector<std::string> XServerSocketInodes() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') {
        return {};
    }
    const std::string number =
        std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    const std::string path = "/tmp/.X11-unix/X" + number;
    std::vector<std::string> inodes;
    std::ifstream unix("/proc/net/unix");
    std::string line;
    while (std::getline(unix, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
        if (f.size() >= 8 && (f[7] == path || f[7] == "@" + path)) {
            inodes.push_back("socket:[" + f[6] + "]");
        }
    }
    return inodes;
}

// The X server of DISPLAY: the Xorg (or Xvfb) that holds its listening
// socket (the display number need not be among its arguments), or empty.
std::string XServerPid() {
    const std::vector<std::string> inodes = XServerSocketInodes();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (dirent* e = proc ? readdir(proc.get()) : nullptr) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Xorg" && name != "Xvfb") {
            continue;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(("/proc/" + pid + "/fd").c_str()),
                                                closedir);
        while (dirent* fd = fds ? readdir(fds.get()) : nullptr) {
            char target[128] = {};
            const std::string link = "/proc/" + pid + "/fd/" + fd->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::find(inodes.begin(), inodes.end(), target) != inodes.end()) {
                return pid;
            }
        }
    }
    return {};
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

// The machine is shared: every figure carries the cores and the load of the
// moment it was taken.
void Figure(const std::string& name, double value, const char* unit) {
    std::printf("figure %-30s %10.2f %-6s (%s)\n", name.c_str(), value, unit,
                bench::MachineLoad().c_str());
    std::fflush(stdout);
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

// Sessions of the host made with the timed seams.
void UseTimedSessions(test::ViewerRig& rig, const Timings& timings) {
    auto env = std::make_shared<TimedSessionEnvironment>(timings);
    HostState& state = rig.state();
    state.makeSession = [&state, env](const DisplayInfo& d, int fps, int bitrate, bool cursor) {
        return std::make_shared<RtcSession>(d, state.hevcProbe.flag(), fps, bitrate, cursor, env);
    };
}

// Ends every session before the figures' owners go: a session writes into
// its seams until its threads are joined.
void EndSessions(test::ViewerRig& rig) {
    SessionTable doomed;
    {
        std::lock_guard<std::mutex> lock(rig.state().mutex);
        std::swap(doomed, rig.state().sessions);
    }
}

void ClearTimings(HostTimings& h) {
    h.captureMs.clear();
    h.encodeMs.clear();
    h.sendMs.clear();
}

int Glass(test::ViewerRig& rig, int seconds) {
    auto timings = std::make_shared<HostTimings>();
    UseTimedSessions(rig, timings);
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
    timings->With(ClearTimings);
    const json seen = viewer.page.Eval("watchCounter(" + std::to_string(seconds * 1000) + ", " +
                                       std::to_string(kCounterSide) + ")");
    EndSessions(rig);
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
        timings->With([&](HostTimings& h) {
            auto it = h.handedOverUs.find(f.value("rtp", 0u));
            handedUs = it == h.handedOverUs.end() ? 0 : it->second;
        });
        if (handedUs != 0) {
            host.push_back((handedUs - paintedUs) / 1000.0);
            browser.push_back((presentedUs - handedUs) / 1000.0);
        }
    }
    std::printf(
        "glass to glass, 1920x1080 painted at %d Hz, offered at 60 fps, %d s: %zu "
        "pictures presented, %zu distinct counters\n",
        kPaintHz, seconds, seen.is_array() ? seen.size() : 0, total.size());
    Figure("glass_p50", Percentile(total, 0.5), "ms");
    Figure("glass_p95", Percentile(total, 0.95), "ms");
    Figure("glass_host_p50", Percentile(host, 0.5), "ms");
    Figure("glass_host_p95", Percentile(host, 0.95), "ms");
    Figure("glass_browser_p50", Percentile(browser, 0.5), "ms");
    timings->With([](HostTimings& h) {
        Figure("glass_capture_call_p50", Percentile(h.captureMs, 0.5), "ms");
        Figure("glass_encode_p50", Percentile(h.encodeMs, 0.5), "ms");
        Figure("glass_handover_p50", Percentile(h.sendMs, 0.5), "ms");
    });
    return 0;
}

// Puts a mode of that size on the first monitor (the only one on then);
// false when the server refuses it.
bool ShowMonitor(int width, int height) {
    if (width == 1920 && height == 1080) {
        return true;  // the test server's own layout
    }
    // Reduced blanking keeps the clock within the dummy driver's range.
    const int hTotal = width + 160, vTotal = height + 31;
    const double clockMHz = hTotal * static_cast<double>(vTotal) * 30 / 1e6;
    char line[256];
    std::snprintf(line, sizeof line,
                  "xrandr --newmode bench_%dx%d %.2f %d %d %d %d %d %d %d %d +hsync -vsync", width,
                  height, clockMHz, width, width + 48, width + 80, hTotal, height, height + 3,
                  height + 8, vTotal);
    xtest::Shell(line);
    const std::string mode = "bench_" + std::to_string(width) + "x" + std::to_string(height);
    xtest::Shell("xrandr --addmode DUMMY0 " + mode);
    xtest::Shell("xrandr --output DUMMY1 --off");
    return xtest::Shell("xrandr --output DUMMY0 --mode " + mode + " --pos 0x0") == 0;
}

int Rate(test::ViewerRig& rig, int width, int height, int fps, int seconds) {
    if (!ShowMonitor(width, height)) {
        std::fprintf(stderr, "the X server has no %dx%d mode\n", width, height);
        return 1;
    }
    auto timings = std::make_shared<HostTimings>();
    UseTimedSessions(rig, timings);
    auto screen = MovingScreen(width, height);
    Viewer viewer;
    const std::string error = Connect(rig, viewer, fps);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    timings->With(ClearTimings);
    const json rate = viewer.page.Eval("frameRate(" + std::to_string(seconds * 1000) + ")");
    EndSessions(rig);
    const std::string name =
        "rate_" + std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps);
    std::printf("%s: one viewer of a changing %dx%d monitor at %d fps, %d s (decoded at %dx%d)\n",
                name.c_str(), width, height, fps, seconds, rate.value("width", 0),
                rate.value("height", 0));
    Figure(name + "_fps", rate.value("fps", 0.0), "fps");
    timings->With([&](HostTimings& h) {
        Figure(name + "_capture_call_p50", Percentile(h.captureMs, 0.5), "ms");
        Figure(name + "_encode_p50", Percentile(h.encodeMs, 0.5), "ms");
    });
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
    const std::string xserver = XServerPid();
    const std::vector<int> encodedBefore = encoded();
    const double cpuBefore = CpuSeconds();
    const double xBefore = xserver.empty() ? 0 : CpuSeconds(xserver);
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
    const double cpu = CpuSeconds() - cpuBefore;
    const double xCpu = xserver.empty() ? 0 : CpuSeconds(xserver) - xBefore;
    const std::vector<int> encodedAfter = encoded();
    EndSessions(rig);
    std::printf("scale: %d viewers of 1920x1080 at 30 fps at once, %d s\n", kViewers, seconds);
    double lowest = 1e9, sum = 0;
    for (size_t i = 0; i < results.size(); i++) {
        const double fps = results[i].value("fps", 0.0);
        lowest = std::min(lowest, fps);
        sum += fps;
        const double sent = i < encodedBefore.size() && i < encodedAfter.size()
                                ? (encodedAfter[i] - encodedBefore[i]) / wall
                                : 0;
        std::printf("  viewer %zu: %.1f frames decoded per second at %dx%d (host encoded %.1f)\n",
                    i + 1, fps, results[i].value("width", 0), results[i].value("height", 0), sent);
    }
    Figure("scale_lowest_fps", lowest, "fps");
    Figure("scale_mean_fps", sum / kViewers, "fps");
    Figure("scale_host_cores_per_viewer", cpu / wall / kViewers, "cores");
    Figure("scale_host_cores", cpu / wall, "cores");
    if (xserver.empty()) {
        std::printf("  the X server's process was not found: its CPU is not shown\n");
    } else {
        Figure("scale_xserver_cores", xCpu / wall, "cores");
    }
    Figure("scale_rss_per_viewer", (rssAfter - rssBefore) / kViewers, "MiB");
    return 0;
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
    using namespace marlune;
    const std::string mode = argc > 1 ? argv[1] : "";
    int width = 0, height = 0, fps = 0, at = 2;
    if (mode == "rate" && (argc < 4 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 ||
                           (fps = std::atoi(argv[3])) <= 0)) {
        std::fprintf(stderr, "usage: bench_viewer rate WIDTHxHEIGHT FPS [seconds]\n");
        return 2;
    }
    if (mode == "rate") {
        at = 4;
    }
    const int seconds = argc > at ? std::max(1, std::atoi(argv[at])) : 10;
    if (mode != "glass" && mode != "scale" && mode != "rate") {
        std::fprintf(stderr,
                     "usage: bench_viewer glass|scale [seconds], or rate WxH FPS [seconds]\n");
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
    if (mode == "glass") {
        return Glass(rig, seconds);
    }
    if (mode == "rate") {
        return Rate(rig, width, height, fps, seconds);
    }
    return Scale(rig, seconds);
}
