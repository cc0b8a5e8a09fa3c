// Stands in for "marlune --host" under the service in tests: it notes how
// it was started in a log and then behaves as MARLUNE_FAKE_HOST_MODE says:
//   wait      ends (0) once the service sets its stop event
//   ignore    takes no notice of the stop event
//   exit:N    ends at once with N
// It is built without sanitizers and uses libc alone, so that a test can
// run two hundred of them. The stop event is read as the event file's
// state byte (MARLUNE_FAKE_STOP_EVENT is its path; in multi-session mode,
// with MARLUNE_FAKE_MULTI set, the session id is appended).

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const char* Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Note(int argc, char** argv) {
    std::string line = std::to_string(getpid()) + " " + std::to_string(NowMs()) +
                       " display=" + Env("DISPLAY") + " session=" + Env("XDG_SESSION_ID") +
                       " args=";
    for (int i = 1; i < argc; ++i) {
        line += std::string(i > 1 ? "," : "") + argv[i];
    }
    line += "\n";
    const int fd = open(Env("MARLUNE_FAKE_HOST_LOG"), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
        close(fd);
    }
}

bool StopSet(const std::string& path) {
    char state[2] = {};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    const bool set = pread(fd, state, 2, 0) == 2 && state[1] == '1';
    close(fd);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    Note(argc, argv);
    const std::string mode = Env("MARLUNE_FAKE_HOST_MODE");
    if (mode.rfind("exit:", 0) == 0) {
        return atoi(mode.c_str() + 5);
    }
    std::string stop = Env("MARLUNE_FAKE_STOP_EVENT");
    if (*Env("MARLUNE_FAKE_MULTI")) {
        stop += std::string(".") + Env("XDG_SESSION_ID");
    }
    signal(SIGTERM, SIG_IGN);
    for (;;) {
        if (mode == "wait" && StopSet(stop)) {
            return 0;
        }
        usleep(50 * 1000);
    }
}
