#include "service/main/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marlune {

namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env,
                                                  const std::string& workingFolder) {
    if (argv.empty()) {
        return nullptr;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> cargs = Pointers(args);
    std::vector<char*> cvars = Pointers(vars);
    const pid_t pid = fork();
    if (pid < 0) {
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) {
            _exit(127);
        }
        execve(cargs[0], cargs.data(), cvars.data());
        _exit(127);
    }
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

ChildProcess::~ChildProcess() {
    if (!exit_) {
        Kill();
        WaitForExit(-1);
        TakeExit();
    }
    close(pidfd_);
}

bool ChildProcess::WaitForExit(int timeoutMs) {
    if (exit_) {
        return true;
    }
    pollfd p{pidfd_, POLLIN, 0};
    int r = 0;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

std::optional<ChildExit> ChildProcess::TakeExit() {
    if (exit_) {
        return exit_;
    }
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) {
        return std::nullopt;
    }
    ChildExit e;
    if (done < 0) {
        e.lastError = errno;
    } else if (WIFEXITED(status)) {
        e.codeKnown = true;
        e.code = static_cast<uint32_t>(WEXITSTATUS(status));
    } else {
        e.codeKnown = true;
        e.code = 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
    exit_ = e;
    return exit_;
}

void ChildProcess::Kill() {
    if (!exit_) {
        kill(pid_, SIGKILL);
    }
}

}  // namespace marlune
