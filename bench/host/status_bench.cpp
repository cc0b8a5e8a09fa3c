// Usage: bench_host_status [seconds per wrk run, default 5]
//
// The status route builds its whole answer for every request, with the
// session table read under the host's shared mutex. This measures how many
// it answers per second with eight viewer sessions in the table and the
// monitor ticking, next to the small JSON GET of bench/http on the same
// server (the figure a route that does nothing reaches), and prints the
// worst gap between two monitor ticks during the status run: a status build
// that held the mutex too long would show there.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/wrk_rate.h"
#include "host/api/device_routes.h"
#include "host/api/direct_controller.h"
#include "host/api/host_context.h"
#include "host/api/remote_control.h"
#include "core/auth/request_gates.h"
#include "host/main/host_monitor.h"
#include "core/http/http_responses.h"
#include "core/http/http_server.h"
#include "platform/folders/known_folders.h"
#include "stream/session/rtc_session.h"
#include "tests/stream/session/fake_session_environment.h"

namespace marlune {
namespace {

constexpr int kSessions = 8;

DisplayInfo Display(const std::string& id, DisplayRect rect) {
    DisplayInfo d;
    d.id = id;
    d.deviceName = "\\\\.\\" + id;
    d.rect = rect;
    d.adapterName = "bench adapter";
    return d;
}

// Records when each tick ran, so the worst gap can be read afterwards.
class TickClock {
  public:
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (measuring_ && last_.time_since_epoch().count() != 0) {
            worst_ = std::max(worst_, now - last_);
        }
        last_ = now;
    }
    void Measure(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        measuring_ = on;
        if (on) {
            worst_ = {};
        }
    }
    double WorstMs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::chrono::duration<double, std::milli>(worst_).count();
    }

  private:
    std::mutex mutex_;
    bool measuring_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::chrono::steady_clock::duration worst_{};
};

int Main(int seconds) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "marlune-bench-status-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir + "/programdata");
    platform::SetKnownFolderRoot(platform::KnownFolder::LocalAppData, dir + "/localappdata");

    auto world = std::make_shared<test::FakeSessionEnvironment>();
    HostState state;
    const std::vector<DisplayInfo> displays = {Display("DISPLAY1", {0, 0, 1920, 1080}),
                                               Display("DISPLAY2", {1920, 0, 3200, 1024})};
    state.displayList = [&] { return displays; };
    state.control.inputBlockState = [] { return InputBlockPair{}; };
    state.control.privacyScreenSupported = [] { return false; };
    state.control.setInputBlockState = [](bool, bool, const std::string&) {
        return InputBlockPair{};
    };
    for (int i = 0; i < kSessions; ++i) {
        SessionEntry entry;
        entry.sessionId = "BENCH-" + std::to_string(i);
        entry.owner.address = "192.0.2." + std::to_string(10 + i);
        entry.direct = true;
        entry.session = std::make_shared<RtcSession>(displays[0], state.hevcProbe.flag(), 60,
                                                     8000000, true, world);
        state.sessions.Append(std::move(entry));
    }
    DirectController direct(state, false);
    HostContext host(state, direct);

    HttpServer server;
    server.SetGate(LoopbackGate);
    RegisterDeviceRoutes(server, false, host);
    const std::string small = R"({"running":true,"port":17581,"version":"0.1.0","sessions":2})";
    server.Get("/small.json",
               [&](HttpRequest&, HttpResponse& res) { SendJson(res, ParseJson(small)); });
    const int port = server.ListenLoopback();
    if (port <= 0) {
        std::fprintf(stderr, "could not listen\n");
        return 1;
    }
    // A front-end's token, as the API block gives it.
    const std::string token(64, 'a');
    ConfigureLoopbackGate(port, token);
    std::thread runner([&] { server.Run(); });

    TickClock ticks;
    MonitorHooks hooks;
    hooks.restoreDisplays = [] { return true; };
    hooks.keepAwake = [](bool) {};
    hooks.resyncClipboard = [] {};
    hooks.pollClipboard = []() -> std::optional<std::string> { return std::nullopt; };
    hooks.broadcast = [](const std::string&) {};
    hooks.applySessionControls = [&] {
        ticks.Tick();
        ApplySessionControls(state);
    };
    hooks.directRetryPending = [] { return false; };
    hooks.retryDirect = [] {};
    hooks.hevcAvailable = [] { return true; };
    hooks.reprobeHevc = [] {};
    hooks.healthMarkAllowed = [] { return false; };
    hooks.refreshSeat = [] {};
    hooks.purgeFailedLogins = [] {};
    hooks.nowMs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    hooks.randomUpTo = [](uint64_t) { return 0; };
    HostMonitor monitor(state, nullptr, false, hooks);
    std::atomic<bool> hostStop{false}, monitorStop{false};
    std::thread monitorThread([&] { monitor.Run(hostStop, monitorStop); });

    const double smallRate =
        bench::WrkRate(port, "/small.json", seconds, "X-Marlune-Token: " + token);
    ticks.Measure(true);
    const double statusRate =
        bench::WrkRate(port, "/api/status", seconds, "X-Marlune-Token: " + token);
    const double worst = ticks.WorstMs();
    ticks.Measure(false);

    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf(
        "GET /api/status, %d sessions, monitor ticking, 8 keep-alive connections: %.0f req/s\n",
        kSessions, statusRate);
    std::printf("small JSON GET (bench/http's) on the same server: %.0f req/s, ratio %.3f\n",
                smallRate, smallRate > 0 ? statusRate / smallRate : 0);
    std::printf("monitor: worst gap between ticks during the status run %.1f ms (tick %d ms)\n",
                worst, HostMonitor::kTickMs);

    monitorStop = true;
    monitorThread.join();
    server.Stop();
    runner.join();
    {
        SessionTable doomed;
        std::lock_guard<std::mutex> lock(state.mutex);
        std::swap(doomed, state.sessions);
    }
    platform::ResetKnownFolderRoots();
    fs::remove_all(dir);
    return statusRate > 0 ? 0 : 1;
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc > 1 ? std::atoi(argv[1]) : 5);
}
