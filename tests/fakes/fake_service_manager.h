#pragma once
// A service manager in memory, for tests of the logic above the layer: it
// keeps what it was told, answers as systemd would, and fails where a test
// asks it to.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/servicemanager/service_manager.h"

namespace marlune::platform {

class FakeServiceManager final : public ServiceManager {
  public:
    struct Entry {
        ServiceConfig config;
        ServiceStatus status;
        std::vector<uid_t> granted;
    };

    int Create(std::string_view name, const ServiceConfig& config) override;
    int Change(std::string_view name, const ServiceConfig& config) override;
    int Delete(std::string_view name) override;
    int Start(std::string_view name) override;
    int Stop(std::string_view name) override;
    int QueryStatus(std::string_view name, ServiceStatus& out) override;
    int QueryConfig(std::string_view name, ServiceConfig& out) override;
    int GrantStartStop(std::string_view name, uid_t uid) override;

    // The result the next call of an operation ("Create", "Start", ...) gives
    // instead of doing anything.
    void FailNext(const std::string& operation, int result);
    // Start leaves the service start pending instead of running at once.
    void SetStartsSlowly(bool slow);
    // Puts a service in place as if it had been installed.
    void Put(const std::string& name, Entry entry);
    bool Has(const std::string& name) const;
    Entry Get(const std::string& name) const;
    // "Start Marlune", "Delete MarluneSession", ... in the order called.
    std::vector<std::string> Calls() const;

  private:
    bool Forced(const char* operation, std::string_view name, int& result);

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> services_;
    std::map<std::string, int> failures_;
    std::vector<std::string> calls_;
    bool slow_ = false;
    pid_t nextPid_ = 1000;
};

}  // namespace marlune::platform
