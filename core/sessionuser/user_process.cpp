#include "core/sessionuser/user_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

namespace marlune {

namespace {

[[noreturn]] void ExecChild(UserProcessLaunch& l, int inFd, int outFd) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(inFd >= 0 ? inFd : devnull, STDIN_FILENO);
    dup2(outFd >= 0 ? outFd : devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    close_range(3, ~0U, 0);
    if (l.asUser && (setgroups(l.groups.size(), l.groups.data()) != 0 || setgid(l.gid) != 0 ||
                     setuid(l.uid) != 0 || setuid(0) == 0)) {
        _exit(127);
    }
    // Only now: a change of user clears the parent-death signal. A parent
    // that ended before it was set is no longer ours.
    if (l.dieWithParent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != l.parent)) {
        _exit(127);
    }
    if (chdir("/") != 0) {
        _exit(127);
    }
    std::vector<char*> envp;
    for (std::string& e : l.env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv = {l.exe.data()};
    for (std::string& a : l.args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execve(l.exe.c_str(), argv.data(), envp.data());
    _exit(127);
}

}  // namespace

UserProcessLaunch PrepareUserProcess(const std::string& exe, std::vector<std::string> args,
                                     const platform::UserAccount* user) {
    UserProcessLaunch l;
    l.exe = exe;
    l.args = std::move(args);
    const char* display = std::getenv("DISPLAY");
    l.env = {std::string("DISPLAY=") + (display ? display : ""), "PATH=/usr/bin:/bin"};
    // The display's cookie, when the host reaches the display with one (the
    // session's own file, which its user can read).
    if (const char* cookie = std::getenv("XAUTHORITY")) {
        l.env.push_back(std::string("XAUTHORITY=") + cookie);
    }
    l.parent = getpid();
    if (user != nullptr) {
        l.asUser = true;
        l.uid = user->uid;
        l.gid = user->gid;
        int n = 64;
        l.groups.resize(static_cast<size_t>(n));
        if (getgrouplist(user->name.c_str(), user->gid, l.groups.data(), &n) < 0) {
            l.groups.resize(static_cast<size_t>(n));
            getgrouplist(user->name.c_str(), user->gid, l.groups.data(), &n);
        }
        l.groups.resize(static_cast<size_t>(n > 0 ? n : 0));
        l.env.push_back("HOME=" + user->home);
        l.env.push_back("USER=" + user->name);
        l.env.push_back("LOGNAME=" + user->name);
    }
    return l;
}

pid_t SpawnUserProcess(UserProcessLaunch& launch, int inFd, int outFd) {
    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild(launch, inFd, outFd);
    }
    return pid;
}

}  // namespace marlune
