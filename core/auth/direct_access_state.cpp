#include "core/auth/direct_access_state.h"

#include <algorithm>

#include "core/access/credential_primitives.h"
#include "core/access/host_clock.h"

namespace marlune {

DirectConfig DirectAccessState::Config() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void DirectAccessState::SetConfig(const DirectConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
}

void DirectAccessState::PruneLocked(const std::string& client, int64_t now) {
    auto it = failedLoginsByClient_.find(client);
    if (it == failedLoginsByClient_.end()) {
        return;
    }
    std::deque<int64_t>& times = it->second;
    while (!times.empty() && now - times.front() >= kClientWindowMs) {
        times.pop_front();
    }
    if (times.empty()) {
        failedLoginsByClient_.erase(it);
    }
}

bool DirectAccessState::TooManyFailures(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    PruneLocked(client, host_clock::TickMs());
    auto it = failedLoginsByClient_.find(client);
    return it != failedLoginsByClient_.end() && it->second.size() >= kMaxClientFailures;
}

void DirectAccessState::RecordFailure(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = host_clock::TickMs();
    PruneLocked(client, now);
    std::deque<int64_t>& times = failedLoginsByClient_[client];
    times.push_back(now);
    // Only the count within the window matters; older entries would only
    // let one client grow the map's memory.
    while (times.size() > kMaxClientFailures) {
        times.pop_front();
    }
}

bool DirectAccessState::ReserveAttempt(const std::string& client, int64_t* reservedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = host_clock::TickMs();
    PruneLocked(client, now);
    std::deque<int64_t>& times = failedLoginsByClient_[client];
    if (times.size() >= kMaxClientFailures) {
        return false;
    }
    times.push_back(now);
    *reservedAt = now;
    return true;
}

void DirectAccessState::ReleaseAttempt(const std::string& client, int64_t reservedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failedLoginsByClient_.find(client);
    if (it == failedLoginsByClient_.end()) {
        return;
    }
    std::deque<int64_t>& times = it->second;
    auto found = std::find(times.rbegin(), times.rend(), reservedAt);
    if (found != times.rend()) {
        times.erase(std::next(found).base());
    }
    if (times.empty()) {
        failedLoginsByClient_.erase(it);
    }
}

void DirectAccessState::ClearFailures(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    failedLoginsByClient_.erase(client);
}

void DirectAccessState::PurgeFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = host_clock::TickMs();
    for (auto it = failedLoginsByClient_.begin(); it != failedLoginsByClient_.end();) {
        std::deque<int64_t>& times = it->second;
        while (!times.empty() && now - times.front() >= kClientWindowMs) {
            times.pop_front();
        }
        it = times.empty() ? failedLoginsByClient_.erase(it) : std::next(it);
    }
}

bool DirectAccessState::TokenMatches(std::string_view token) {
    std::string code;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        code = config_.token;
    }
    return !code.empty() && ConstantTimeEquals(token, code);
}

void DirectAccessState::ResetLocked() {
    config_ = DirectConfig{};
    failedLoginsByClient_.clear();
}

DirectAccessState& DirectAccess() {
    static DirectAccessState state;
    return state;
}

}  // namespace marlune
