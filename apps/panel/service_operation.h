#pragma once
// The panel's service install and uninstall: our own executable run
// elevated with the service tools' switches, and the code it ended with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlune {

struct ElevatedRun {
    bool launched = false;
    uint32_t error = 0;  // why it did not launch, as a Windows error number
    bool haveProcess = false;
    std::optional<int> exitCode;  // none when it outlived the wait or could not be read
};

// Runs a program with administrator rights and waits for it.
class Elevator {
  public:
    virtual ~Elevator() = default;
    virtual ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                            int timeoutMs) = 0;
};

// pkexec (or the program itself when this process is root). The user
// dismissing the password prompt reads as ERROR_CANCELLED.
class PkexecElevator final : public Elevator {
  public:
    // Tests name a stand-in for pkexec; empty is the real one.
    explicit PkexecElevator(std::string elevatorPath = {}) : path_(std::move(elevatorPath)) {}
    ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                    int timeoutMs) override;

  private:
    std::string path_;
};

constexpr uint32_t kErrorCancelled = 1223;  // the user declined the elevation
constexpr int kServiceOperationNoPath = 2;
// A launch that gave no process to wait for did not do the work: it is
// reported as a failure, never as success.
constexpr int kServiceOperationFailed = 1;
constexpr int kServiceOperationWaitMs = 60000;

int RunServiceOperation(Elevator& elevator, const std::string& ownExe, bool install, int panelPid);

}  // namespace marlune
