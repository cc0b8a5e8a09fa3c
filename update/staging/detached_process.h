#pragma once
// Starting a program that must outlive the process that starts it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace marlune {

// Starts argv[0] (an absolute path) with the arguments in a session of its
// own, working folder as given; the pid, or -1.
pid_t SpawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder);

}  // namespace marlune
