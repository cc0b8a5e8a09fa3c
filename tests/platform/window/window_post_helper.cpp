// Another process's side of a window message: finds the window by class and
// posts one message to it. Exit 0 when posted, 1 when no window has the
// class, 2 when the post failed.

#include <cstdio>
#include <cstdlib>

#include "platform/window/window_system.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s class message w l\n", argv[0]);
        return 3;
    }
    using namespace marlune::platform;
    const WindowId window = FindWindowByClass(argv[1]);
    if (!window) {
        return 1;
    }
    const bool posted =
        PostMessage(window, static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                    std::strtoul(argv[3], nullptr, 0), std::strtol(argv[4], nullptr, 0));
    return posted ? 0 : 2;
}
