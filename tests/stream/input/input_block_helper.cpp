// A host stand-in for the blocking tests: asks the guard for what its
// arguments say ("block", "privacy"), prints the pair applied, and renews
// the lease every second until it is killed. SIGTERM ends both the way a
// host does when its viewers withdraw them, then exits.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "stream/input/session_guard.h"

namespace {
std::atomic<bool> g_stop{false};
void Stop(int) {
    g_stop = true;
}
}  // namespace

int main(int argc, char** argv) {
    signal(SIGTERM, Stop);
    bool block = false, privacy = false;
    for (int i = 1; i < argc; ++i) {
        block = block || std::strcmp(argv[i], "block") == 0;
        privacy = privacy || std::strcmp(argv[i], "privacy") == 0;
    }
    const marlune::InputBlockResult r = marlune::SetInputBlockState(block, privacy, "it");
    std::printf("%d %d\n", r.inputBlocked ? 1 : 0, r.privacyShown ? 1 : 0);
    std::fflush(stdout);
    while (!g_stop) {
        for (int i = 0; i < 20 && !g_stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        marlune::SetInputBlockState(block, privacy, "it");
    }
    const marlune::InputBlockResult after = marlune::SetInputBlockState(false, false, "it");
    std::printf("%d %d\n", after.inputBlocked ? 1 : 0, after.privacyShown ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
