#pragma once
// A child process held through a pidfd, so that a wait for it can sit in a
// poll beside other things. A child still running when the object goes is
// killed and reaped: none is ever left behind.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlune {

struct ChildExit {
    bool codeKnown = false;
    // The exit status, or 128 + the signal for one killed by a signal.
    uint32_t code = 0;
    int lastError = 0;  // errno when the status could not be read
};

class ChildProcess {
  public:
    // argv[0] is the program's path; env is the whole environment.
    static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               const std::string& workingFolder);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the child has ended.
    int fd() const { return pidfd_; }
    // Waits up to timeoutMs for the end; true when it has ended.
    bool WaitForExit(int timeoutMs);
    // The exit once it ended (the child is reaped then); null while it runs.
    std::optional<ChildExit> TakeExit();
    void Kill();

  private:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    pid_t pid_;
    int pidfd_;
    std::optional<ChildExit> exit_;
};

}  // namespace marlune
