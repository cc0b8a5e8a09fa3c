#include "apps/panel/service_operation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/errors/win32_error.h"

extern char** environ;

namespace marlune {

namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";
// pkexec's exit codes when the user dismissed its dialog, and when it could
// not authorise at all.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;
constexpr int kErrorAccessDenied = 5;
constexpr int kWaitPollMs = 100;

std::optional<int> WaitForExit(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
    }
}

}  // namespace

ElevatedRun PkexecElevator::Run(const std::string& program, const std::vector<std::string>& args,
                                int timeoutMs) {
    std::vector<std::string> argv;
    const bool direct = path_.empty() && geteuid() == 0;
    const bool viaElevator = !direct;
    if (viaElevator)
        argv.push_back(path_.empty() ? kPkexec : path_);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ElevatedRun run;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ);
    if (rc != 0) {
        run.error = platform::Win32ErrorFromErrno(rc);
        return run;
    }
    run.launched = true;
    run.haveProcess = true;
    run.exitCode = WaitForExit(pid, timeoutMs);
    if (viaElevator && run.exitCode == kPkexecDismissed) {
        run.launched = false;
        run.haveProcess = false;
        run.error = kErrorCancelled;
        run.exitCode.reset();
    } else if (viaElevator && run.exitCode == kPkexecNotAuthorised) {
        run.launched = false;
        run.haveProcess = false;
        run.error = kErrorAccessDenied;
        run.exitCode.reset();
    }
    return run;
}

int RunServiceOperation(Elevator& elevator, const std::string& ownExe, bool install, int panelPid) {
    if (ownExe.empty())
        return kServiceOperationNoPath;
    std::vector<std::string> args;
    if (install)
        args = {"--install-service", "--ui-pid", std::to_string(panelPid)};
    else
        args = {"--uninstall-service"};
    const ElevatedRun run = elevator.Run(ownExe, args, kServiceOperationWaitMs);
    if (!run.launched)
        return static_cast<int>(run.error);
    if (!run.haveProcess || !run.exitCode)
        return kServiceOperationFailed;
    return *run.exitCode;
}

}  // namespace marlune
