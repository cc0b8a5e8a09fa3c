#pragma once
// Children of our own executable (the clipboard helpers) started as the
// session user, or as ourselves when no user is given: the launch is made
// before the fork, so that the child of a threaded process only calls what
// is safe there; it becomes the user for good, gets the user's own small
// environment and the descriptors it is given, and no other of ours.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/identity/accounts.h"

namespace marlune {

struct UserProcessLaunch {
    std::string exe;
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> env;   // NAME=value
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    pid_t parent = 0;
    // SIGKILL when the forking thread ends (only for a child that thread
    // waits for: the signal follows the thread, not the process).
    bool dieWithParent = false;
};

// DISPLAY (and XAUTHORITY when the host has one) and PATH; with a user also
// HOME, USER and LOGNAME.
UserProcessLaunch PrepareUserProcess(const std::string& exe, std::vector<std::string> args,
                                     const platform::UserAccount* user);

// Starts the child with standard input and output on the given descriptors
// (-1: /dev/null) and standard error on /dev/null, in "/". The child's pid,
// or -1 with errno set.
pid_t SpawnUserProcess(UserProcessLaunch& launch, int inFd, int outFd);

}  // namespace marlune
