#include "core/filesystem/process_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/clock/host_clock.h"
#include "platform/fd/unique_fd.h"

extern char** environ;

namespace marlune {

namespace {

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
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

}  // namespace

bool IsProcessElevated() {
    return geteuid() == 0;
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

namespace {

// The process's environment with the locale forced to C.
std::vector<std::string> CLocaleEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG=", 5) != 0 &&
            std::strncmp(*e, "LANGUAGE=", 9) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool RunAndReadOutput(const std::vector<std::string>& argv, uint32_t timeoutMs, size_t maxOutput,
                      std::string* output, uint32_t* exitCode) {
    ReapLeftChildren();
    output->clear();
    if (argv.empty())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> args = argv, env = CLocaleEnvironment();
    std::vector<char*> cargs = Pointers(args), cenv = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const uint64_t now = MonotonicMs();
        if (now >= deadline)
            break;
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t room = maxOutput - std::min(maxOutput, output->size());
        output->append(buf, std::min(static_cast<size_t>(n), room));
    }
    close(fds[0]);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exitCode != nullptr)
                *exitCode = ExitCodeOf(status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
        if (MonotonicMs() >= deadline)
            break;
        struct timespec step = {0, kWaitStepNs};
        nanosleep(&step, nullptr);
    }
    // Still running at the deadline: ended here.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitCode != nullptr)
        *exitCode = kExitStillActive;
    return false;
}

bool StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (r == 0) {
        // Reaped by a later wait of ours, or by init once we are gone.
        std::lock_guard<std::mutex> lock(g_leftMutex);
        g_left.push_back(pid);
    }
    return r == 0;
}

std::vector<pid_t> ProcessIds() {
    std::vector<pid_t> ids;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return ids;
    }
    while (struct dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end && *end == '\0' && pid > 0) {
            ids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return ids;
}

std::string ProcessExecutablePath(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf, static_cast<size_t>(n));
    constexpr char kDeleted[] = " (deleted)";
    const size_t suffix = sizeof kDeleted - 1;
    if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kDeleted) == 0) {
        path.resize(path.size() - suffix);
    }
    return path;
}

size_t SignalProcessesAndWait(const std::vector<pid_t>& pids, int sig, int timeoutMs) {
    std::vector<platform::UniqueFd> signalled;
    for (pid_t pid : pids) {
        platform::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (fd.Get() >= 0 && syscall(SYS_pidfd_send_signal, fd.Get(), sig, nullptr, 0) == 0) {
            signalled.push_back(std::move(fd));
        }
    }
    for (const platform::UniqueFd& fd : signalled) {
        struct pollfd p {
            fd.Get(), POLLIN, 0
        };
        poll(&p, 1, timeoutMs);
    }
    return signalled.size();
}

}  // namespace marlune
