#include "core/filesystem/process_helpers.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace marlune {

namespace {

// Where installing the service puts its unit.
constexpr char kServiceUnitPath[] = "/etc/systemd/system/marlune.service";
// How often a running child is looked at while waiting for it.
constexpr long kWaitStepNs = 2 * 1000 * 1000;

// Children that outlived their wait, reaped when they end.
std::mutex g_leftMutex;
std::vector<pid_t> g_left;

void ReapLeftChildren() {
    std::lock_guard<std::mutex> lock(g_leftMutex);
    g_left.erase(std::remove_if(g_left.begin(), g_left.end(),
                                [](pid_t pid) {
                                    int status;
                                    return waitpid(pid, &status, WNOHANG) != 0;
                                }),
                 g_left.end());
}

uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return static_cast<uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    return kExitUnknown;
}

uint64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

bool IsProcessElevated() {
    return geteuid() == 0;
}

bool IsServiceInstalled() {
    return access(kServiceUnitPath, F_OK) == 0;
}

std::string OwnExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
        return {};
    }
    return std::string(buf, static_cast<size_t>(n));
}

bool RunHiddenAndWait(const std::string& application, const std::vector<std::string>& argv,
                      uint32_t timeoutMs, uint32_t* exitCode) {
    ReapLeftChildren();
    if (argv.empty() && application.empty()) {
        return false;
    }
    std::vector<std::string> args = argv;
    if (args.empty()) {
        args.push_back(application);
    }
    std::vector<char*> cargs;
    for (std::string& a : args) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int rc =
        application.empty()
            ? posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ)
            : posix_spawn(&pid, application.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }

    const uint64_t deadline = MonotonicMs() + timeoutMs;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exitCode != nullptr) {
                *exitCode = ExitCodeOf(status);
            }
            return true;
        }
        if (r < 0 && errno != EINTR) {
            if (exitCode != nullptr) {
                *exitCode = kExitUnknown;
            }
            return false;
        }
        if (MonotonicMs() >= deadline) {
            break;
        }
        struct timespec step = {0, kWaitStepNs};
        nanosleep(&step, nullptr);
    }
    if (exitCode != nullptr) {
        *exitCode = kExitStillActive;
    }
    std::lock_guard<std::mutex> lock(g_leftMutex);
    g_left.push_back(pid);
    return false;
}

}  // namespace marlune
