#pragma once
// Helpers about the running process and child processes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace marlune {

// The exit code a child reports while it still runs (the other platform's
// STILL_ACTIVE), and when its status cannot be read.
inline constexpr uint32_t kExitStillActive = 259;
inline constexpr uint32_t kExitUnknown = 1;

// The process runs as root, the machine account.
bool IsProcessElevated();
// The path of the running executable; empty on failure.
std::string OwnExecutablePath();

// Starts application with the arguments (argv[0] included; an empty
// application runs argv[0] looked up on PATH) with standard input from
// /dev/null and no descriptor of ours but standard output and error, and
// waits up to timeoutMs. True only when the process ended in time; exitCode,
// when given, receives its exit status (128 + the signal for one ended by a
// signal, kExitStillActive when it still runs). A child that outlives the
// wait is left running and reaped by a later call.
bool RunHiddenAndWait(const std::string& application, const std::vector<std::string>& argv,
                      uint32_t timeoutMs, uint32_t* exitCode);

// The ids of the running processes.
std::vector<pid_t> ProcessIds();

// The executable of a process, without the " (deleted)" the kernel appends
// to one that was replaced; empty when it cannot be read.
std::string ProcessExecutablePath(pid_t pid);

// Sends sig to each process through a pidfd, so that a recycled pid is never
// signalled, then waits up to timeoutMs for each to end. The number of
// processes signalled.
size_t SignalProcessesAndWait(const std::vector<pid_t>& pids, int sig, int timeoutMs);

// Starts argv[0] (an absolute path) with the arguments in a session of its
// own, standard streams on /dev/null, and does not wait for it.
bool StartDetached(const std::vector<std::string>& argv);

// Runs argv[0] (a path) with the arguments, standard input and error on
// /dev/null and the environment with LC_ALL=C (so that what it prints is not
// translated), and collects its standard output, at most maxOutput bytes.
// True only when it ended within timeoutMs; one still running then is killed.
bool RunAndReadOutput(const std::vector<std::string>& argv, uint32_t timeoutMs, size_t maxOutput,
                      std::string* output, uint32_t* exitCode);

}  // namespace marlune
