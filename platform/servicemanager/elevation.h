#pragma once
// Running a program of ours with the machine account's rights, after the
// user has agreed (the design's "runas" verb): pkexec, which asks polkit and
// shows the desktop's authentication dialog. Tests put an elevator of their
// own in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlune::platform {

class Elevator {
  public:
    virtual ~Elevator() = default;
    // Runs program with args as root and waits up to timeoutMs. True only
    // when it ended within that time; exitCode then holds its exit status. A
    // run that takes longer is ended.
    virtual bool RunElevatedAndWait(const std::string& program,
                                    const std::vector<std::string>& args, uint32_t timeoutMs,
                                    uint32_t* exitCode) = 0;
};

Elevator& CurrentElevator();
// Null restores pkexec.
void SetElevator(std::shared_ptr<Elevator> elevator);

}  // namespace marlune::platform
