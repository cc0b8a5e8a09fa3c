// Virtual clipboard files: a 1 GiB file pasted with cp out of the agent's
// mount while curl feeds its bytes to the host (loopback HTTP, the pipe to
// the agent, FUSE), side by side with curl posting the same file to a
// route of the same server that only reads it. Prints both rates, their
// ratio, and the peak memory of the agent and of the host (this process).
// Needs root, the test user and DISPLAY (the test X server), as the
// end-to-end tests do. Usage: bench_virtual_feed [rounds, default 3]

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/agentbridge/clipboard_agent_bridge.h"
#include "host/api/clipboard_virtual_routes.h"
#include "host/api/host_state.h"
#include "core/http/http_server.h"
#include "core/identity/identity.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_machine.h"

namespace marlune {

namespace {

// Builds a host inside this process (state, HTTP server, agent bridge) and times one large copy
// through the agent against one plain upload, round after round. Each round publishes a list by
// HTTP and runs cp on the mounted path; the agent's pull messages reach the callback given to the
// bridge, which starts a thread running Feed to post the bytes back to this server. Those threads
// are joined before the plain upload is timed, so the two transfers do not overlap. A sampler
// thread follows the memory of both processes during cp only.
constexpr uint64_t kFileBytes = 1ull << 30;
constexpr char kUser[] = "marlune-test";
// The registered session entry, the publish URL and the feed URL all use this id, so they have to
// change together.
const std::string kSession = "0123456789ABCDEF0123456789ABCDEF0123";

// The monotonic clock is unaffected by changes to the system's time, so differences between two
// readings are usable durations.
double NowSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sorts its own copy. An even count takes the upper of the two middle values, so 1, 2, 3, 4 gives
// 3; an empty list gives 0, which the final report relies on when no round succeeded.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A field of /proc/<pid>/status (VmHWM, RssAnon, ...) in MiB.
double StatusMiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // The colon makes the whole field name match, not just the start of a longer one.
        if (line.rfind(field + ":", 0) == 0) {
            // The kernel writes these values in kB, and atof skips the blanks before the number
            // and stops at the unit: "VmHWM: 2048 kB" gives 2.0.
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
        }
    }
    // A process that has gone or a field that is absent counts as 0, which leaves a running
    // maximum unchanged.
    return 0;
}

// The most anonymous memory (heap, stacks: what the process itself holds,
// its shared libraries left out) seen while the sampler ran.
class AnonSampler {
  public:
    AnonSampler(pid_t agent, pid_t host)
        : thread_([this, agent, host] {
              while (!stop_) {
                  // Loading, comparing and storing separately is enough here because this thread
                  // is the only writer; the atomics serve the readers in other threads.
                  agent_ = std::max(agent_.load(), StatusMiB(agent, "RssAnon"));
                  host_ = std::max(host_.load(), StatusMiB(host, "RssAnon"));
                  // Samples are about 20 ms apart, so a shorter spike can fall between two of
                  // them.
                  usleep(20000);
              }
          }) {}
    ~AnonSampler() { Stop(); }
    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    double agent() const { return agent_; }
    double host() const { return host_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<double> agent_{0};
    std::atomic<double> host_{0};
    // Declared last because members are initialised in order of declaration: the thread starts in
    // the constructor and uses the flag and both maxima at once.
    std::thread thread_;
};

// Posts the file's bytes from offset on.
std::string Feed(int port, const std::string& tail, const std::string& file, uint64_t offset = 0) {
    // The single quotes keep the shell from interpreting the question mark in the feed's query.
    const std::string url = "'http://127.0.0.1:" + std::to_string(port) + tail + "'";
    if (offset == 0) {
        // The output is just the HTTP status, which the caller compares with "200". The empty
        // Expect header stops curl from asking for a 100 Continue before it sends the body.
        return testing_support::RunCommand(
            "curl -sS -o /dev/null -w '%{http_code}' -X POST "
            "-H 'Expect:' -T '" +
            file + "' " + url);
    }
    // tail counts bytes from 1, so offset 4096 becomes +4097 and the first byte sent is the one at
    // offset 4096.
    return testing_support::RunCommand(
        "tail -c +" + std::to_string(offset + 1) + " '" + file +
        "' | curl -sS -o /dev/null -w '%{http_code}' -X POST -H 'Expect:' --data-binary @- " + url);
}

}  // namespace

int Main(int rounds) {
    auto user = platform::LookupUserByName(kUser);
    // A machine without the prerequisites skips the benchmark with exit status 0 rather than
    // reporting a failure.
    if (geteuid() != 0 || !user || getenv("DISPLAY") == nullptr) {
        std::printf("bench_virtual_feed: needs root, the user %s and DISPLAY\n", kUser);
        return 0;
    }
    testing_support::TempDir root;
    // The test user has to be able to pass through this folder to reach the runtime folder below
    // it.
    chmod(root.path().c_str(), 0755);
    testing_support::UseTestMachine(root.path(), 1, 1, kUser);
    const std::string runtime = root / "runtime";
    mkdir(runtime.c_str(), 0700);
    // Root has just made this folder with mode 0700, so the test user can use it only after
    // becoming its owner.
    if (chown(runtime.c_str(), user->uid, user->gid) != 0) {
        return 1;
    }
    const std::string file = root / "source";
    {
        // The enclosing block closes the stream, and so flushes it, before anything reads the
        // file.
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            // Keeps the low byte of the product: 0, 131, then 262 - 256 = 6. As 131 is odd, the
            // pattern repeats only after 256 bytes.
            block[i] = static_cast<char>(i * 131);
        }
        for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
            out << block;
        }
    }
    chmod(file.c_str(), 0644);

    HostState state;
    HttpServer server;
    // The bridge's callback captures this by reference before the server has a port; the value is
    // filled in by ListenLoopback below.
    std::atomic<int> port{0};
    AgentBridgeSettings settings;
    settings.launch.executable = std::string(MARLUNE_BINARY_DIR) + "/apps/marlune";
    settings.launch.runtimeFolder = runtime;
    std::vector<std::thread> feeds;
    // Guards feeds, which the bridge's callback fills and the main thread joins and clears.
    std::mutex feedsMutex;
    int pulls = 0;  // the pulls of the round: 1 unless the reader jumped
    state.agentBridge = ClipboardAgentBridge::Create(
        {},
        [&](const std::string&, const std::string& text) {
            JsonValue m = ParseJson(text);
            if (JsonGetString(m, "type", "") == "clipboard-pull") {
                const std::string pull = JsonGetString(m, "pull", "");
                const auto offset = static_cast<uint64_t>(JsonGetInt(m, "offset", 0));
                std::lock_guard<std::mutex> lock(feedsMutex);
                ++pulls;
                // Feed blocks until curl ends, so it gets a thread of its own and the callback can
                // return at once. The pull id and offset are captured by copy because they are
                // locals of the callback, which the thread outlives.
                feeds.emplace_back([&, pull, offset] {
                    Feed(port, "/api/sessions/" + kSession + "/clipboard/feed?pull=" + pull, file,
                         offset);
                });
            }
            return true;
        },
        settings);
    SessionEntry entry;
    entry.sessionId = kSession;
    entry.owner = {"127.0.0.1", Sha256Hex("")};
    state.sessions.Append(std::move(entry));
    RegisterClipboardVirtualRoutes(server, true, state);
    server.PostStream("/bench/sink",
                      [](HttpRequest&, HttpResponse& response, const BodyReader& body) {
                          // Reads the body to its end and drops it, so the plain rate includes
                          // HTTP reception but no further handling.
                          body([](const char*, size_t) { return true; });
                          response.SetBody("{}", "application/json");
                      });
    port = server.ListenLoopback();
    // Run needs its own thread because the main thread goes on to wait for curl and cp, whose
    // requests this server must answer meanwhile.
    std::thread serverThread([&] { server.Run(); });

    std::vector<double> virtualRates, plainRates;
    double agentPeak = 0;
    double agentIdle = 0;
    double agentAnon = 0;
    double hostAnon = 0;
    const double hostBefore = StatusMiB(getpid(), "RssAnon");
    for (int round = 0; round < rounds; ++round) {
        // A list of its own each round, so every round pulls from the start.
        char list[33];
        // 32 hex digits and the terminating zero fill the 33 bytes; round 0 gives 31 zeros
        // followed by 1.
        std::snprintf(list, sizeof list, "%032x", round + 1);
        const std::string body =
            std::string(R"({"list":")") + list + R"(","total":)" + std::to_string(kFileBytes) +
            R"(,"items":[{"rel":"big.bin","size":)" + std::to_string(kFileBytes) + "}]}";
        const std::string posted =
            testing_support::RunCommand("curl -sS -X POST --data-binary '" + body +
                                        "' 'http://127.0.0.1:" + std::to_string(port) +
                                        "/api/sessions/" + kSession + "/clipboard/virtual'");
        if (posted.find("\"ok\":true") == std::string::npos) {
            std::printf("publish failed: %s\n", posted.c_str());
            break;
        }
        const std::string mounted = runtime + "/marlune-clipboard/" + list + "/big.bin";
        // Read once, after the first list is published but before cp opens the file, as the
        // baseline for the agent's peak.
        if (round == 0) {
            agentIdle = StatusMiB(state.agentBridge->AgentPid(), "RssAnon");
        }
        AnonSampler sampler(state.agentBridge->AgentPid(), getpid());
        double t0 = NowSeconds();
        // cp runs as the owner of the runtime folder and writes to /dev/null, so no disk write
        // enters the time. Starting runuser and cp does.
        const int status = std::system(
            ("runuser -u " + std::string(kUser) + " -- cp '" + mounted + "' /dev/null").c_str());
        const double virtualSeconds = NowSeconds() - t0;
        sampler.Stop();
        // The kernel keeps VmHWM as a peak over the life of the process, so one reading after the
        // copy suffices; RssAnon is a current value and needs the sampler.
        agentPeak = std::max(agentPeak, StatusMiB(state.agentBridge->AgentPid(), "VmHWM"));
        agentAnon = std::max(agentAnon, sampler.agent());
        hostAnon = std::max(hostAnon, sampler.host());
        {
            std::lock_guard<std::mutex> lock(feedsMutex);
            // Joining under the lock cannot deadlock, since the feed threads never take this
            // mutex.
            for (std::thread& t : feeds) {
                t.join();
            }
            feeds.clear();
        }
        t0 = NowSeconds();
        const std::string code = Feed(port, "/bench/sink", file);
        const double plainSeconds = NowSeconds() - t0;
        // A failed copy or upload ends the run before its rates are stored; the medians then cover
        // the earlier rounds only.
        if (status != 0 || code != "200") {
            std::printf("round %d failed (cp %d, sink %s)\n", round, status, code.c_str());
            break;
        }
        // The file is 1024 MiB, so a copy of 2 s counts as 512 MiB/s.
        const double mib = static_cast<double>(kFileBytes) / (1 << 20);
        virtualRates.push_back(mib / virtualSeconds);
        plainRates.push_back(mib / plainSeconds);
        std::printf("round %d: virtual file %.0f MiB/s (%d pulls), plain upload %.0f MiB/s\n",
                    round, virtualRates.back(), pulls, plainRates.back());
        pulls = 0;
    }
    const double hostPeak = StatusMiB(getpid(), "VmHWM");
    state.agentBridge->ShutdownBridge();
    // Stop has to come before the join, which waits for Run to return.
    server.Stop();
    serverThread.join();
    testing_support::LeaveTestMachine();
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf(
        "bench_virtual_feed (%u cores): 1 GiB feed -> cp %.0f MiB/s, plain upload %.0f MiB/s, "
        "ratio %.2f; held (anonymous) memory at most: agent %.1f MiB (%.1f idle), host %.1f MiB "
        "(%.1f idle); "
        "peak resident with libraries: agent %.1f MiB, host %.1f MiB\n",
        cores, Median(virtualRates), Median(plainRates),
        Median(plainRates) > 0 ? Median(virtualRates) / Median(plainRates) : 0, agentAnon,
        agentIdle, hostAnon, hostBefore, agentPeak, hostPeak);
    return 0;
}

}  // namespace marlune

int main(int argc, char** argv) {
    // An argument that is not a number becomes 0: no round runs and the report shows zero rates.
    return marlune::Main(argc > 1 ? std::atoi(argv[1]) : 3);
}
