#pragma once
// A child program run as another account (the session user of a root
// host) or as the process's own, with its standard output and error read
// through one pipe. The child becomes the account for good (root cannot be
// taken back), starts in "/", gets only the environment it is given and
// dies with its parent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/identity/accounts.h"

namespace marlune::platform {

struct ChildCommand {
    std::string program;                // absolute path of the executable
    std::vector<std::string> args;      // after argv[0]
    std::vector<std::string> env;       // the child's whole environment, "NAME=value"
    const UserAccount* user = nullptr;  // null: as this process
};

struct ChildOutcome {
    bool started = false;
    int startError = 0;     // errno of a failed start
    bool finished = false;  // it ended by itself before the deadline
    int exitCode = -1;      // its exit status, 128 + the signal that ended it
    std::string output;     // standard output and error, cut at the limit
};

// Exit code of a child that could not become the account or run the program.
inline constexpr int kChildSetupFailed = 127;

// Runs the command and waits at most timeoutMs for it to end; a child that
// outstays the wait is killed.
ChildOutcome RunChild(const ChildCommand& command, uint32_t timeoutMs, size_t maxOutput);

// HOME, USER, LOGNAME and a PATH for an account's own programs.
std::vector<std::string> AccountEnvironment(const UserAccount& user);

// The first executable of that name in /usr/bin and /bin, or empty.
std::string FindSystemProgram(const std::string& name);

}  // namespace marlune::platform
