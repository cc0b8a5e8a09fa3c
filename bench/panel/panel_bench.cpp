// Usage: bench_panel [starts, default 20] [idle seconds, default 60]
//
// The panel's start as its user sees it: from exec to its window on the
// screen, and to the first paint that shows the host's status (the pill's
// dot turns green once a status with a connected bridge is in), against
// the fake host of the panel's tests; beside it, xmessage's exec to its
// window, a plain X program's start on the same server. Then the idle CPU
// of the tray (with its in-process host) and of a panel on that host over
// the given time, from /proc/PID/stat, beside an idle xmessage. Needs
// DISPLAY (the test X server, at 96 dpi).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/machine_load.h"

extern char** environ;

namespace marlune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;
// The pill's dot at 96 dpi: the pill at (16, 12), 25 high, its dot S(13.5)
// from its left edge.
constexpr int kDotX = 29, kDotY = 24;
// A dot in the success colour is clearly green; "Starting…" draws it grey.
constexpr int kGreenMargin = 40;
// The tray's host and the panel settle before the idle time is measured.
constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kBetweenStarts = std::chrono::milliseconds(200);

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// A child with the environment plus the extra entries, its output
// discarded; stdin from the given descriptor (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
            int stdinFd = -1, int stdoutFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, args;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (std::string& a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool ClassIs(Display* d, Window w, const char* cls) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint))
        return false;
    const bool match = (hint.res_name && std::strcmp(hint.res_name, cls) == 0) ||
                       (hint.res_class && std::strcmp(hint.res_class, cls) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

// The next top-level window of the class to be mapped; 0 on time-out.
Window WaitMapped(Display* d, const char* cls, Clock::time_point deadline) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && ClassIs(d, e.xmap.window, cls))
                return e.xmap.window;
        }
        poll(&p, 1, 5);
    }
    return 0;
}

bool DotIsGreen(Display* d, Window w) {
    XImage* image = XGetImage(d, w, kDotX, kDotY, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = static_cast<int>(pixel >> 16 & 0xFF), g = static_cast<int>(pixel >> 8 & 0xFF),
              b = static_cast<int>(pixel & 0xFF);
    return g > r + kGreenMargin && g > b + kGreenMargin / 2;
}

struct StartTimes {
    std::vector<double> mapped, painted;
};

// One start of a program whose window has the class; with watchDot, also
// the time to the green dot.
bool TimeStart(Display* d, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, const char* cls, bool watchDot,
               StartTimes& times) {
    XSync(d, True);  // forget earlier events
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn(argv, env);
    if (pid <= 0)
        return false;
    const Clock::time_point deadline = start + std::chrono::milliseconds(kWaitMs);
    const Window w = WaitMapped(d, cls, deadline);
    bool ok = w != 0;
    if (ok)
        times.mapped.push_back(Ms(Clock::now() - start));
    if (ok && watchDot) {
        while (!(ok = DotIsGreen(d, w)) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ok)
            times.painted.push_back(Ms(Clock::now() - start));
    }
    Stop(pid);
    std::this_thread::sleep_for(kBetweenStarts);
    return ok;
}

// utime + stime of the whole process, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14, 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The fake host, fed by a pipe that stays open while it should run.
struct FakeHost {
    pid_t pid = -1;
    int input = -1;
    std::string port;
    bool Start() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        pid = Spawn({"/usr/bin/python3", MARLUNE_FAKE_HOST}, {}, in[0], out[1]);
        close(in[0]);
        close(out[1]);
        input = in[1];
        std::string text;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            text += c;
        close(out[0]);
        if (text.rfind("port=", 0) == 0)
            port = text.substr(5);
        return pid > 0 && !port.empty();
    }
    ~FakeHost() {
        if (input >= 0)
            close(input);
        Stop(pid);
    }
};

int MeasureStarts(Display* d, int starts, const std::string& dir) {
    FakeHost host;
    if (!host.Start()) {
        std::fprintf(stderr, "the fake host did not start\n");
        return 1;
    }
    const std::vector<std::string> env = {"MARLUNE_STATE_DIR=" + dir + "/start-state",
                                          "MARLUNE_RUNTIME_DIR=" + dir + "/start-run",
                                          "MARLUNE_PANEL_PORT=" + host.port};
    StartTimes panel, peer;
    for (int i = 0; i < starts; ++i) {
        if (!TimeStart(d, {MARLUNE_EXE, "--panel"}, env, "Marlune.NativePanel", true, panel))
            std::fprintf(stderr, "panel start %d: no status paint within %d ms\n", i, kWaitMs);
        if (!TimeStart(d, {"/usr/bin/xmessage", "bench"}, {}, "xmessage", false, peer))
            std::fprintf(stderr, "xmessage start %d: no window within %d ms\n", i, kWaitMs);
    }
    std::printf("panel start, %d starts against the fake host (%s)\n", starts,
                bench::MachineLoad().c_str());
    std::printf(
        "  exec to window on screen:     panel p50 %.1f ms  xmessage p50 %.1f ms  "
        "ratio %.2f\n",
        Percentile(panel.mapped, 0.5), Percentile(peer.mapped, 0.5),
        Percentile(peer.mapped, 0.5) > 0
            ? Percentile(panel.mapped, 0.5) / Percentile(peer.mapped, 0.5)
            : 0.0);
    std::printf("  exec to first status paint:   panel p50 %.1f ms  p90 %.1f ms  (%zu of %d)\n",
                Percentile(panel.painted, 0.5), Percentile(panel.painted, 0.9),
                panel.painted.size(), starts);
    return 0;
}

int MeasureIdle(int seconds, const std::string& dir) {
    const std::vector<std::string> env = {"MARLUNE_STATE_DIR=" + dir + "/idle-state",
                                          "MARLUNE_RUNTIME_DIR=" + dir + "/idle-run",
                                          "MARLUNE_API_PORT=0"};
    const pid_t tray = Spawn({MARLUNE_EXE, "--tray"}, env);
    std::this_thread::sleep_for(kSettle);
    // The panel finds the tray's host through the block it publishes.
    const pid_t panel = Spawn({MARLUNE_EXE, "--panel"}, env);
    const pid_t peer = Spawn({"/usr/bin/xmessage", "bench"}, {});
    std::this_thread::sleep_for(kSettle);
    const pid_t pids[] = {tray, panel, peer};
    long long before[3], after[3];
    for (int i = 0; i < 3; ++i)
        before[i] = CpuTicks(pids[i]);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (int i = 0; i < 3; ++i)
        after[i] = CpuTicks(pids[i]);
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    auto percent = [&](int i) {
        return before[i] < 0 || after[i] < 0 ? -1.0
                                             : (after[i] - before[i]) / tick / seconds * 100.0;
    };
    std::printf("idle CPU over %d s (%s)\n", seconds, bench::MachineLoad().c_str());
    std::printf("  tray, with its in-process host: %.2f %%\n", percent(0));
    std::printf("  panel, refreshing every 2 s:    %.2f %%\n", percent(1));
    std::printf("  xmessage:                       %.2f %%\n", percent(2));
    Stop(panel);
    Stop(peer);
    Stop(tray);
    return 0;
}

int Main(int starts, int seconds) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no X server (DISPLAY unset): skipped\n");
        return 0;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("cannot open the X display: skipped\n");
        return 0;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    char tmpl[] = "/tmp/marlune-bench-panel-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    chmod(tmpl, 0755);
    const std::string dir = tmpl;
    int result = MeasureStarts(d, starts, dir);
    XCloseDisplay(d);
    if (result == 0 && seconds > 0)
        result = MeasureIdle(seconds, dir);
    std::system(("rm -rf '" + dir + "'").c_str());
    return result;
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    return marlune::Main(starts, seconds);
}
