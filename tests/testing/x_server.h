#pragma once

// Helpers for tests that run on the test X server (DISPLAY set by
// scripts/services/xorg.sh). Layout changes are undone by XLayoutGuard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace marlune::xtest {

inline bool HaveXServer() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

#define MARLUNE_REQUIRE_X()                                                 \
    do {                                                                    \
        if (!::marlune::xtest::HaveXServer())                               \
            GTEST_SKIP() << "DISPLAY is not set: no test X server running"; \
    } while (0)

// Runs a shell command; its exit status.
inline int Shell(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// The layout the test X server starts with: DUMMY0 1920x1080 at the origin
// and DUMMY1 1280x1024 to its right, every other output off.
inline void RestoreLayout() {
    std::string cmd = "xrandr";
    for (int i = 2; i < 16; ++i)
        cmd += " --output DUMMY" + std::to_string(i) + " --off";
    Shell(cmd);
    Shell("xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --rotate normal --primary");
    Shell("xrandr --addmode DUMMY1 1280x1024");
    Shell("xrandr --output DUMMY1 --mode 1280x1024 --pos 1920x0 --rotate normal");
}

struct XLayoutGuard {
    XLayoutGuard() { RestoreLayout(); }
    ~XLayoutGuard() { RestoreLayout(); }
};

}  // namespace marlune::xtest
