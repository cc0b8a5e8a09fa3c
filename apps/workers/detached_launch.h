#pragma once
// Starts a program without waiting for it (a panel, a tray, the installed
// copy, the product's web page). It is started from a short-lived
// intermediate process that ends at once, so no child of a long-running
// front-end is left behind unreaped.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace marlune {

inline bool LaunchDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty())
        return false;
    const pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t child = 0;
        _exit(posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(middle, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace marlune
