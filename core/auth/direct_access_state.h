#pragma once
// What the Direct gate shares with the Direct controller: the current Direct
// configuration and the recent failed logins of each client, under one
// mutex. The controller changes the configuration; the gate and the login
// route read it and count failures.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/direct/direct_config.h"

namespace marlune {

class DirectAccessState {
  public:
    static constexpr size_t kMaxClientFailures = 5;
    static constexpr int64_t kClientWindowMs = 60000;
    // Far more clients than fail to log in on one LAN within a minute. When
    // that many are tracked, the expired ones go, then the older half, so
    // that a stream of made-up client addresses cannot grow the map.
    static constexpr size_t kMaxTrackedClients = 4096;
    // Longer than any address text; a forwarded client name beyond it is cut.
    static constexpr size_t kMaxClientKeyBytes = 64;

    // The mutex the Direct controller takes before changing the state
    // through the *Locked members.
    std::mutex& mutex() { return mutex_; }

    DirectConfig Config();
    void SetConfig(const DirectConfig& config);

    // Prunes the client's entry; true when 5 or more failures remain.
    bool TooManyFailures(const std::string& client);
    void RecordFailure(const std::string& client);
    // Counts an attempt as failed before its secret is checked, so that
    // parallel attempts cannot all pass the check before any is counted.
    // False, with nothing counted, while 5 or more failures are recent.
    // A right secret takes the attempt back (ReleaseAttempt, or
    // ClearFailures); a wrong one leaves it counted.
    bool ReserveAttempt(const std::string& client, int64_t* reservedAt);
    void ReleaseAttempt(const std::string& client, int64_t reservedAt);
    void ClearFailures(const std::string& client);
    // The monitor's periodic purge of every entry.
    void PurgeFailures();
    size_t TrackedClientCount();
    // The token is non-empty and equals the configured code.
    bool TokenMatches(std::string_view token);

    DirectConfig& ConfigLocked() { return config_; }
    void ResetLocked();

  private:
    using FailureMap = std::map<std::string, std::deque<int64_t>>;

    void PruneLocked(const std::string& key, int64_t now);
    void PurgeLocked(int64_t now);
    // The client's entry, made when missing, with room made for it first.
    std::deque<int64_t>& EntryLocked(const std::string& key, int64_t now);

    std::mutex mutex_;
    DirectConfig config_;
    FailureMap failedLoginsByClient_;
};

// The host's one instance.
DirectAccessState& DirectAccess();

}  // namespace marlune
