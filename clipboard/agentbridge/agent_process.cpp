#include "clipboard/agentbridge/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/filesystem/process_helpers.h"
#include "core/sessions/session_info.h"
#include "core/sessionuser/session_user.h"
#include "core/sessionuser/user_process.h"
#include "platform/errors/win32_error.h"
#include "platform/sessions/session_provider.h"

namespace marlune {

namespace {

// The pipe buffers the design gives each direction.
constexpr int kToAgentPipeBytes = 1048576;
constexpr int kFromAgentPipeBytes = 65536;
// ERROR_NO_SUCH_LOGON_SESSION: the host runs in no session.
constexpr uint32_t kErrorNoSession = 1312;

platform::Error Fail(const char* step, uint32_t code) {
    return platform::Error{std::string(step) + " (errore " + std::to_string(code) + ")"};
}

platform::Error FailErrno(const char* step) {
    return Fail(step, platform::Win32ErrorFromErrno(errno));
}

std::string RuntimeFolderOf(const platform::UserAccount* user, const std::string& chosen) {
    if (!chosen.empty()) {
        return chosen;
    }
    const uid_t uid = user != nullptr ? user->uid : getuid();
    const std::string run = "/run/user/" + std::to_string(uid);
    struct stat st;
    if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
        return run;
    }
    return {};
}

}  // namespace

platform::Result<StartedAgent> StartAgentProcess(const AgentLaunchOptions& options) {
    const platform::Result<bool> identity = process_is_local_system();
    if (!identity) {
        return Fail("identita", kIdentityUnknownCode);
    }
    const bool system = identity.value();
    const uint32_t session = CurrentSessionId();
    if (session == platform::kNoSession) {
        return Fail("sessione", kErrorNoSession);
    }
    std::optional<platform::UserAccount> user;
    if (system) {
        uint32_t code = 0;
        user = session_user_token(&code);
        if (!user) {
            return Fail("token", code == 0 ? platform::kErrorNoToken : code);
        }
    }
    // Every end is close-on-exec: the agent gets its two as standard input
    // and output, and no other child of ours keeps one open.
    int toAgent[2];
    int fromAgent[2];
    if (pipe2(toAgent, O_CLOEXEC) != 0) {
        return FailErrno("pipe");
    }
    if (pipe2(fromAgent, O_CLOEXEC) != 0) {
        const platform::Error failed = FailErrno("pipe");
        close(toAgent[0]);
        close(toAgent[1]);
        return failed;
    }
    platform::UniqueFd agentIn(toAgent[0]), hostOut(toAgent[1]);
    platform::UniqueFd hostIn(fromAgent[0]), agentOut(fromAgent[1]);
    fcntl(hostOut.Get(), F_SETPIPE_SZ, kToAgentPipeBytes);
    fcntl(hostIn.Get(), F_SETPIPE_SZ, kFromAgentPipeBytes);

    const std::string exe = options.executable.empty() ? OwnExecutablePath() : options.executable;
    if (exe.empty()) {
        return Fail("exe", platform::kErrorFileNotFound);
    }
    platform::ChildCommand command =
        OwnChildCommand(exe, {"--clipboard-agent"}, user ? &*user : nullptr);
    const std::string runtime = RuntimeFolderOf(user ? &*user : nullptr, options.runtimeFolder);
    if (!runtime.empty()) {
        command.env.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
    // Not killed with the forking thread (a connection's): the agent ends
    // with the host's end of its input.
    const pid_t pid = platform::SpawnChild(command, {agentIn.Get(), agentOut.Get(), -1}, false);
    if (pid < 0) {
        return FailErrno("avvio");
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const platform::Error failed = FailErrno("avvio");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return failed;
    }
    StartedAgent out;
    out.pid = pid;
    out.process = platform::UniqueFd(pidfd);
    out.toAgent = std::move(hostOut);
    out.fromAgent = std::move(hostIn);
    out.session = session;
    return out;  // the agent's ends close here, in the host
}

bool AgentExited(const StartedAgent& agent, int timeoutMs) {
    if (!agent.process.Valid()) {
        return true;
    }
    pollfd p = {agent.process.Get(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void KillAgent(StartedAgent& agent) {
    if (agent.process.Valid()) {
        syscall(SYS_pidfd_send_signal, agent.process.Get(), SIGKILL, nullptr, 0);
    }
}

bool ReapAgent(StartedAgent& agent) {
    if (agent.pid <= 0) {
        return true;
    }
    const pid_t r = waitpid(agent.pid, nullptr, WNOHANG);
    if (r == 0) {
        return false;
    }
    agent.pid = -1;
    agent.process.Reset();
    return true;
}

}  // namespace marlune
