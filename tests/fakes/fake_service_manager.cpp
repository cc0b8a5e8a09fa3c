#include "tests/fakes/fake_service_manager.h"

namespace marlune::platform {

bool FakeServiceManager::Forced(const char* operation, std::string_view name, int& result) {
    calls_.push_back(std::string(operation) + " " + std::string(name));
    auto it = failures_.find(operation);
    if (it == failures_.end()) {
        return false;
    }
    result = it->second;
    failures_.erase(it);
    return true;
}

int FakeServiceManager::Create(std::string_view name, const ServiceConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("Create", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it != services_.end()) {
        return it->second.status.markedForDelete ? kServiceMarkedForDelete : kServiceExists;
    }
    services_[std::string(name)].config = config;
    return kServiceOk;
}

int FakeServiceManager::Change(std::string_view name, const ServiceConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("Change", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end() || it->second.status.markedForDelete) {
        return kServiceDoesNotExist;
    }
    it->second.config = config;
    return kServiceOk;
}

int FakeServiceManager::Delete(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("Delete", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end()) {
        return kServiceDoesNotExist;
    }
    if (it->second.status.markedForDelete) {
        return kServiceMarkedForDelete;
    }
    if (it->second.status.state == ServiceState::kStopped) {
        services_.erase(it);
    } else {
        it->second.status.markedForDelete = true;
        it->second.granted.clear();
    }
    return kServiceOk;
}

int FakeServiceManager::Start(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("Start", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end()) {
        return kServiceDoesNotExist;
    }
    Entry& entry = it->second;
    if (entry.status.markedForDelete) {
        return kServiceMarkedForDelete;
    }
    if (entry.status.state == ServiceState::kRunning ||
        entry.status.state == ServiceState::kStartPending) {
        return kServiceAlreadyRunning;
    }
    if (entry.config.startType == ServiceStartType::kDisabled) {
        return kServiceDisabled;
    }
    entry.status.state = slow_ ? ServiceState::kStartPending : ServiceState::kRunning;
    entry.status.pid = nextPid_++;
    return kServiceOk;
}

int FakeServiceManager::Stop(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("Stop", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end()) {
        return kServiceDoesNotExist;
    }
    if (it->second.status.state == ServiceState::kStopped) {
        return kServiceNotActive;
    }
    if (it->second.status.markedForDelete) {
        services_.erase(it);
        return kServiceOk;
    }
    it->second.status.state = ServiceState::kStopped;
    it->second.status.pid = 0;
    return kServiceOk;
}

int FakeServiceManager::QueryStatus(std::string_view name, ServiceStatus& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("QueryStatus", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end()) {
        return kServiceDoesNotExist;
    }
    out = it->second.status;
    return kServiceOk;
}

int FakeServiceManager::QueryConfig(std::string_view name, ServiceConfig& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("QueryConfig", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end() || it->second.status.markedForDelete) {
        return kServiceDoesNotExist;
    }
    out = it->second.config;
    return kServiceOk;
}

int FakeServiceManager::GrantStartStop(std::string_view name, uid_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    int forced = 0;
    if (Forced("GrantStartStop", name, forced)) {
        return forced;
    }
    auto it = services_.find(name);
    if (it == services_.end() || it->second.status.markedForDelete) {
        return kServiceDoesNotExist;
    }
    it->second.granted.push_back(uid);
    return kServiceOk;
}

void FakeServiceManager::FailNext(const std::string& operation, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[operation] = result;
}

void FakeServiceManager::SetStartsSlowly(bool slow) {
    std::lock_guard<std::mutex> lock(mutex_);
    slow_ = slow;
}

void FakeServiceManager::Put(const std::string& name, Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_[name] = std::move(entry);
}

bool FakeServiceManager::Has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_.count(name) != 0;
}

FakeServiceManager::Entry FakeServiceManager::Get(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    return it == services_.end() ? Entry{} : it->second;
}

std::vector<std::string> FakeServiceManager::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

}  // namespace marlune::platform
