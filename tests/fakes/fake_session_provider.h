#pragma once
// A session provider whose sessions the caller sets, for tests and for
// tools that must pretend to run in a given session.

#include <map>
#include <mutex>

#include "platform/sessions/session_provider.h"

namespace marlune::platform {

class FakeSessionProvider : public SessionProvider {
  public:
    uint32_t ownId = kNoSession;
    uint32_t consoleId = kNoSession;
    bool enumerateFails = false;

    void Add(SessionRecord r) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::move(r));
    }

    // The session another process is said to run in.
    void SetProcessSession(pid_t pid, uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        processSessions_[pid] = id;
    }

    uint32_t OwnSessionId() override { return ownId; }
    uint32_t ProcessSessionId(pid_t pid) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = processSessions_.find(pid);
        return it != processSessions_.end() ? it->second : kNoSession;
    }
    uint32_t ActiveConsoleSessionId() override { return consoleId; }
    std::optional<SessionRecord> Query(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& r : records_) {
            if (r.id == id) {
                return r;
            }
        }
        return std::nullopt;
    }
    bool Enumerate(std::vector<SessionRecord>& out) override {
        if (enumerateFails) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        out.insert(out.end(), records_.begin(), records_.end());
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<SessionRecord> records_;
    std::map<pid_t, uint32_t> processSessions_;
};

}  // namespace marlune::platform
