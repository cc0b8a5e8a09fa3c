// A host stand-in for the blocking tests: asks the guard for what its
// arguments say ("block", "privacy"), prints the pair applied, and renews
// the lease every second until it is killed.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "stream/input/session_guard.h"

int main(int argc, char** argv) {
    bool block = false, privacy = false;
    for (int i = 1; i < argc; ++i) {
        block = block || std::strcmp(argv[i], "block") == 0;
        privacy = privacy || std::strcmp(argv[i], "privacy") == 0;
    }
    const marlune::InputBlockResult r = marlune::SetInputBlockState(block, privacy, "it");
    std::printf("%d %d\n", r.inputBlocked ? 1 : 0, r.privacyShown ? 1 : 0);
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        marlune::SetInputBlockState(block, privacy, "it");
    }
}
