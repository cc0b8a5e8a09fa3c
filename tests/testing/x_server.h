#pragma once

// Helpers for tests that run on the test X server (DISPLAY set by
// scripts/services/xorg.sh). Layout changes are undone by XLayoutGuard.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// The server's monitors as `xrandr --listmonitors` reports them, each as
// "NAME WxH+X+Y", in its order.
inline std::vector<std::string> ListMonitors() {
    std::vector<std::string> out;
    FILE* f = popen("xrandr --listmonitors 2>/dev/null", "r");
    if (!f)
        return out;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        // " 0: +*DUMMY0 1920/508x1080/286+0+0  DUMMY0"
        std::istringstream in(line);
        std::string index, flagged, geometry;
        if (!(in >> index >> flagged >> geometry) || index.back() != ':')
            continue;
        const size_t name = flagged.find_first_not_of("+*");
        const size_t slash1 = geometry.find('/'), x = geometry.find('x');
        const size_t slash2 = geometry.find('/', x), plus = geometry.find('+');
        if (name == std::string::npos || slash1 == std::string::npos || x == std::string::npos ||
            slash2 == std::string::npos || plus == std::string::npos)
            continue;
        out.push_back(flagged.substr(name) + " " + geometry.substr(0, slash1) + "x" +
                      geometry.substr(x + 1, slash2 - x - 1) + geometry.substr(plus));
    }
    pclose(f);
    return out;
}

struct XLayoutGuard {
    XLayoutGuard() { RestoreLayout(); }
    ~XLayoutGuard() { RestoreLayout(); }
};

}  // namespace marlune::xtest
