#include "platform/identity/user_process.h"

#include "platform/clock/host_clock.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/identity/impersonation.h"

namespace marlune::platform {

namespace {

constexpr int kPollMs = 10;

uint64_t NowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

// Everything the child needs, made before the fork: after it, only calls
// that are safe in the child of a threaded process are made.
struct Launch {
    std::vector<std::string> strings;  // program, args, then env
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    pid_t parent = 0;
};

void Prepare(const ChildCommand& command, Launch& l) {
    l.strings.push_back(command.program);
    l.strings.insert(l.strings.end(), command.args.begin(), command.args.end());
    l.strings.insert(l.strings.end(), command.env.begin(), command.env.end());
    const size_t argc = 1 + command.args.size();
    for (size_t i = 0; i < l.strings.size(); ++i) {
        (i < argc ? l.argv : l.envp).push_back(l.strings[i].data());
    }
    l.argv.push_back(nullptr);
    l.envp.push_back(nullptr);
    l.parent = getpid();
    if (command.user != nullptr && geteuid() == 0 && command.user->uid != 0) {
        l.asUser = true;
        l.uid = command.user->uid;
        l.gid = command.user->gid;
        l.groups = AccountGroups(*command.user);
    }
}

[[noreturn]] void ExecChild(Launch& l, const ChildStreams& streams, bool dieWithParent) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(streams.in >= 0 ? streams.in : devnull, STDIN_FILENO);
    dup2(streams.out >= 0 ? streams.out : devnull, STDOUT_FILENO);
    dup2(streams.err >= 0 ? streams.err : devnull, STDERR_FILENO);
    close_range(3, ~0U, 0);
    // A child of a thread acting as the user starts without root's
    // effective capabilities; changing the user needs them back first.
    if (l.asUser &&
        (!RaiseThreadCapabilities() || setgroups(l.groups.size(), l.groups.data()) != 0 ||
         setgid(l.gid) != 0 || setuid(l.uid) != 0 || setuid(0) == 0)) {
        _exit(kChildSetupFailed);
    }
    // Only now: a change of user clears the parent-death signal. A parent
    // that ended before it was set is no longer ours.
    if (dieWithParent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != l.parent)) {
        _exit(kChildSetupFailed);
    }
    if (chdir("/") != 0) {
        _exit(kChildSetupFailed);
    }
    execve(l.argv[0], l.argv.data(), l.envp.data());
    _exit(kChildSetupFailed);
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

pid_t SpawnChild(const ChildCommand& command, const ChildStreams& streams, bool dieWithParent) {
    Launch launch;
    Prepare(command, launch);
    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild(launch, streams, dieWithParent);
    }
    return pid;
}

ChildOutcome RunChild(const ChildCommand& command, uint32_t timeoutMs, size_t maxOutput) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.startError = errno;
        return outcome;
    }
    const pid_t pid = SpawnChild(command, {-1, fds[1], fds[1]}, true);
    if (pid < 0) {
        outcome.startError = errno;
        close(fds[0]);
        close(fds[1]);
        return outcome;
    }
    close(fds[1]);
    outcome.started = true;
    const uint64_t deadline = NowMs() + timeoutMs;
    bool open = true;
    bool reaped = false;
    int status = 0;
    while (open || !reaped) {
        if (open) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, kPollMs) > 0) {
                char buf[4096];
                const ssize_t n = read(fds[0], buf, sizeof buf);
                if (n <= 0) {
                    open = false;  // every holder of the pipe's other end is gone
                } else if (outcome.output.size() < maxOutput) {
                    outcome.output.append(
                        buf, std::min(static_cast<size_t>(n), maxOutput - outcome.output.size()));
                }
            }
        } else {
            usleep(kPollMs * 1000);
        }
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        }
        if (NowMs() >= deadline) {
            break;
        }
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        outcome.finished = true;
        outcome.exitCode = ExitCodeOf(status);
    }
    close(fds[0]);
    return outcome;
}

std::vector<std::string> AccountEnvironment(const UserAccount& user) {
    return {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name, "PATH=/usr/bin:/bin"};
}

std::string FindSystemProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

}  // namespace marlune::platform
