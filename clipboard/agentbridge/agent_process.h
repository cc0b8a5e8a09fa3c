#pragma once
// Starting the clipboard agent for the host: our own executable with
// "--clipboard-agent", as the session user when the host runs as root, its
// standard input and output on two pipes whose other ends stay with the
// host. The agent ends when the host's end of its input closes (also when
// the host dies), or when it is killed.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/result.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

struct StartedAgent {
    pid_t pid = -1;
    platform::UniqueFd process;  // a pidfd: readable once the agent has ended
    platform::UniqueFd toAgent;  // the agent's standard input
    platform::UniqueFd fromAgent;
    uint32_t session = 0;  // the session it was started in
};

struct AgentLaunchOptions {
    std::string executable;  // empty: our own
    std::string
        runtimeFolder;  // the agent's XDG_RUNTIME_DIR; empty: /run/user/<uid> when it is there
};

// The started agent, or the failing step's text: "<step> (errore N)", N the
// Windows error number; whatever was made is closed and a started agent
// killed.
platform::Result<StartedAgent> StartAgentProcess(const AgentLaunchOptions& options);

// The agent has ended (its pidfd is readable), or waits up to timeoutMs for
// that.
bool AgentExited(const StartedAgent& agent, int timeoutMs = 0);
// Ends the agent at once (the other platform's TerminateProcess with exit
// code 1: here SIGKILL).
void KillAgent(StartedAgent& agent);
// Reaps an agent that has ended; false while it still runs.
bool ReapAgent(StartedAgent& agent);

using AgentStarter = std::function<platform::Result<StartedAgent>()>;

}  // namespace marlune
