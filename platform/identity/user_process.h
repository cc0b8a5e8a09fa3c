#pragma once
// A child program run as another account (the session user of a root
// host) or as the process's own, with its standard output and error read
// through one pipe, or started on descriptors of the caller's. The child
// becomes the account for good (root cannot be taken back), starts in "/"
// and gets only the environment it is given.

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

// A child's standard input, output and error; -1 is /dev/null.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts the command with those standard streams and no other descriptor
// of ours, and returns at once: its pid, or -1 with errno set. With
// dieWithParent the child is killed when the calling thread ends (the
// signal follows the thread that forked), so only a child that thread
// waits for asks for it.
pid_t SpawnChild(const ChildCommand& command, const ChildStreams& streams, bool dieWithParent);

// Runs the command and waits at most timeoutMs for it to end; a child that
// outstays the wait is killed.
ChildOutcome RunChild(const ChildCommand& command, uint32_t timeoutMs, size_t maxOutput);

// HOME, USER, LOGNAME and a PATH for an account's own programs.
std::vector<std::string> AccountEnvironment(const UserAccount& user);

// The first executable of that name in /usr/bin and /bin, or empty.
std::string FindSystemProgram(const std::string& name);

}  // namespace marlune::platform
