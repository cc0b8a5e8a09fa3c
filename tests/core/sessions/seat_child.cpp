// Runs the seat decision (and optionally publishes the API block) in a
// process of its own, reports on stdout, and keeps what it holds until its
// stdin is closed.
//   seat_child <root> <shm prefix> <session id> <user> [publish <port>]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sessions/api_block.h"
#include "core/sessions/seat.h"
#include "platform/ipc/ipc_names.h"
#include "tests/core/sessions/seat_env.h"

namespace marlune {

int Main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: seat_child root prefix session user [publish port]\n");
        return 64;
    }
    auto sessions = UseSeatEnvironment(
        argv[1], argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
    std::printf("state=%d\ndir=%s\n", SeatMode(), SeatDirectory().c_str());
    if (argc >= 7 && std::string(argv[5]) == "publish") {
        ApiPublication p =
            PublishApiInfo(static_cast<uint16_t>(std::strtoul(argv[6], nullptr, 10)));
        std::printf("publish=%d\ntoken=%s\nshm=%s\n", p.ok ? 1 : 0, p.token.c_str(),
                    platform::IpcShmName(kApiBlockName).c_str());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
