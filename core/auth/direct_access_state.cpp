#include "core/auth/direct_access_state.h"

#include <algorithm>
#include <vector>

#include "core/access/credential_primitives.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

std::string KeyOf(const std::string& client) {
    return client.substr(0, DirectAccessState::kMaxClientKeyBytes);
}

void DropAged(std::deque<int64_t>& times, int64_t now) {
    while (!times.empty() && now - times.front() >= DirectAccessState::kClientWindowMs) {
        times.pop_front();
    }
}

}  // namespace

DirectConfig DirectAccessState::Config() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void DirectAccessState::SetConfig(const DirectConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
}

void DirectAccessState::PruneLocked(const std::string& key, int64_t now) {
    auto it = failedLoginsByClient_.find(key);
    if (it == failedLoginsByClient_.end()) {
        return;
    }
    DropAged(it->second, now);
    if (it->second.empty()) {
        failedLoginsByClient_.erase(it);
    }
}

void DirectAccessState::PurgeLocked(int64_t now) {
    for (auto it = failedLoginsByClient_.begin(); it != failedLoginsByClient_.end();) {
        DropAged(it->second, now);
        it = it->second.empty() ? failedLoginsByClient_.erase(it) : std::next(it);
    }
}

std::deque<int64_t>& DirectAccessState::EntryLocked(const std::string& key, int64_t now) {
    auto it = failedLoginsByClient_.find(key);
    if (it != failedLoginsByClient_.end()) {
        return it->second;
    }
    if (failedLoginsByClient_.size() >= kMaxTrackedClients) {
        PurgeLocked(now);
    }
    if (failedLoginsByClient_.size() >= kMaxTrackedClients) {
        // Still full of recent failures: forget the half whose last failure
        // is oldest. Halving keeps the cost of this sweep per new client
        // constant on average.
        std::vector<int64_t> last;
        last.reserve(failedLoginsByClient_.size());
        for (const auto& entry : failedLoginsByClient_) {
            last.push_back(entry.second.back());
        }
        auto middle = last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2);
        std::nth_element(last.begin(), middle, last.end());
        const int64_t cut = *middle;
        for (auto e = failedLoginsByClient_.begin(); e != failedLoginsByClient_.end();) {
            e = e->second.back() <= cut ? failedLoginsByClient_.erase(e) : std::next(e);
        }
    }
    return failedLoginsByClient_[key];
}

bool DirectAccessState::TooManyFailures(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = KeyOf(client);
    PruneLocked(key, platform::host_clock::TickMs());
    auto it = failedLoginsByClient_.find(key);
    return it != failedLoginsByClient_.end() && it->second.size() >= kMaxClientFailures;
}

void DirectAccessState::RecordFailure(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = platform::host_clock::TickMs();
    const std::string key = KeyOf(client);
    PruneLocked(key, now);
    std::deque<int64_t>& times = EntryLocked(key, now);
    times.push_back(now);
    // Only the count within the window matters; older entries would only
    // let one client grow the map's memory.
    while (times.size() > kMaxClientFailures) {
        times.pop_front();
    }
}

bool DirectAccessState::ReserveAttempt(const std::string& client, int64_t* reservedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = platform::host_clock::TickMs();
    const std::string key = KeyOf(client);
    PruneLocked(key, now);
    auto it = failedLoginsByClient_.find(key);
    if (it != failedLoginsByClient_.end() && it->second.size() >= kMaxClientFailures) {
        return false;
    }
    EntryLocked(key, now).push_back(now);
    *reservedAt = now;
    return true;
}

void DirectAccessState::ReleaseAttempt(const std::string& client, int64_t reservedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = failedLoginsByClient_.find(KeyOf(client));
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
    failedLoginsByClient_.erase(KeyOf(client));
}

void DirectAccessState::PurgeFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    PurgeLocked(platform::host_clock::TickMs());
}

size_t DirectAccessState::TrackedClientCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedLoginsByClient_.size();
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
