// CPU of a peer's I/O thread while it sends a 25 Mb/s H.264 stream to
// headless chromium on loopback (in a network namespace of its own). No
// independent sender of this path can be set up here, so the figure is
// absolute, printed with the machine's core count.
//
//   bench_peer [seconds]   (default 10; needs root, chromium, playwright-core)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/rtc/peer/h264_clip.h"
#include "tests/rtc/peer/peer_harness.h"
#include "tests/rtc/sdp/browser_peer.h"

namespace marlune {

namespace {

using Clock = std::chrono::steady_clock;

// Collects the ids of this process's threads from the entries of /proc/self/task, skipping "." and
// "..". Main calls it on both sides of the connection and takes the difference. A directory that
// cannot be opened gives an empty set.
std::set<int> Threads() {
    std::set<int> out;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.') {
            out.insert(atoi(e->d_name));
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return out;
}

// User plus system time of one thread, in seconds.
double ThreadCpu(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one; close + 2 lands on the state, which is field 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) {
            utime = std::stoull(f);
        } else if (i == 15) {
            stime = std::stoull(f);
        }
    }
    // Ticks become seconds here: at 100 ticks per second, a utime of 250 and a stime of 50 give
    // 3.0 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int Main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    // A value out of range is replaced, not clamped: 121 runs for 10 s, and so does text that atoi
    // reads as 0.
    if (seconds < 1 || seconds > 120) {
        seconds = 10;
    }
    std::string why = BrowserPeer::Unavailable();
    // The namespace is entered before the harness and the browser start, so that what they open
    // lies inside it. A reason from either call ends the run as skipped, with status 0.
    if (why.empty()) {
        why = BrowserPeer::EnterNamespace();
    }
    if (!why.empty()) {
        printf("bench_peer: skipped: %s\n", why.c_str());
        return 0;
    }
    ClipFormat format;
    format.width = 1280;
    format.height = 720;
    // 30 frames for each second, 300 for the default run; the send loop's 30.0 and 3000 must
    // change together with this rate.
    format.frames = 30 * seconds;
    format.bitrate_kbps = 25000;
    std::string error;
    std::vector<AccessUnit> clip = MakeH264Clip(format, &error);
    if (!error.empty()) {
        fprintf(stderr, "bench_peer: %s\n", error.c_str());
        return 1;
    }

    PeerHarness harness;
    harness.destroy_on_closed = false;
    BrowserPeer browser;
    if (harness.Start({"127.0.0.1"}) != "" ||
        browser.Start(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtc/peer/page_driver.js",
                      {harness.Url()}) != "") {
        fprintf(stderr, "bench_peer: the harness or the browser did not start\n");
        return 1;
    }
    // Taken once the harness and the browser are running, so that their threads are not mistaken
    // for the one connect() brings.
    std::set<int> before = Threads();
    auto connected = browser.Call({{"eval", "connect()"}});
    RtcPeer* peer = harness.peer();
    if (peer == nullptr ||
        !harness.WaitFor([](const PeerHarness::Events& e) { return e.connected > 0; }, 10000)) {
        fprintf(stderr, "bench_peer: no connection: %s\n", connected.dump().c_str());
        return 1;
    }
    std::set<int> after = Threads();
    // This relies on one new thread: the set runs in ascending order, so of several new ids the
    // highest would be kept.
    int io_thread = 0;
    for (int t : after) {
        if (!before.count(t)) {
            io_thread = t;  // the only thread accepting the offer starts
        }
    }
    // The cap lies above the clip's 25 Mb/s, so that it leaves the stream some headroom.
    rtc_peer_set_max_bitrate(peer, 30000000);

    // CPU time and counters are read just before the clock starts, which keeps the cost of
    // connecting out of the figures.
    double cpu_start = ThreadCpu(io_thread);
    RtcPeerStats start_stats;
    rtc_peer_get_stats(peer, &start_stats);
    auto start = Clock::now();
    // Frame i is due i / 30 s after the start, so frame 45 goes at 1.5 s. The index moves only
    // when a frame is sent: a late loop catches up one frame per pass and skips none.
    for (size_t i = 0; i < clip.size();) {
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (i / 30.0 <= elapsed) {
            RtcVideoFrame f = {};
            f.data = clip[i].data.data();
            f.size = clip[i].data.size();
            // H.264 video runs on a 90 kHz RTP clock, so a frame at 30 per second lasts 3000
            // ticks.
            f.rtp_timestamp = static_cast<uint32_t>(i * 3000);
            f.key_frame = clip[i].key;
            rtc_peer_send_video(peer, &f);
            i++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives the last packets time to leave and be decoded before the counters are read. The wait
    // is part of wall, so the rate and the CPU share are averages that include it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = ThreadCpu(io_thread) - cpu_start;
    RtcPeerStats stats;
    rtc_peer_get_stats(peer, &stats);
    auto browser_stats = browser.Call({{"eval", "stats()"}});
    long decoded = 0;
    if (browser_stats["value"]["video"].is_object()) {
        decoded = browser_stats["value"]["video"].value("framesDecoded", 0L);
    }
    // For example, 31,250,000 bytes over 10 s are 25 Mb/s.
    double mbps = static_cast<double>(stats.video_bytes - start_stats.video_bytes) * 8 / wall / 1e6;
    printf(
        "bench_peer: %zu frames in %.1f s, %.1f Mb/s sent, %llu packets, %llu dropped, "
        "%ld frames decoded by chromium\n",
        clip.size(), wall, mbps,
        static_cast<unsigned long long>(stats.video_packets - start_stats.video_packets),
        static_cast<unsigned long long>(stats.dropped), decoded);
    printf("bench_peer: I/O thread CPU %.3f s = %.1f%% of one core (%ld cores, absolute figure)\n",
           cpu, 100 * cpu / wall, sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
