/*
 * Launches a program through posix_spawn as the leader of a new session, with the caller's
 * environment and a chosen working folder.
 */
#include "update/staging/detached_process.h"

#include <spawn.h>

extern char** environ;

namespace marlune {

pid_t SpawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
    if (argv.empty())
        return -1;
    std::vector<char*> raw;
    for (const std::string& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null; the other pointers borrow from
    // argv, which outlives the call.
    raw.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, raw[0], &actions, &attr, raw.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

}  // namespace marlune
