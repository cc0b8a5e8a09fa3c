#include "service/main/service_loops.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/log/debug_output.h"
#include "platform/sessions/session_provider.h"
#include "service/main/child_exit_report.h"
#include "service/main/host_child.h"
#include "service/main/host_exit.h"
#include "service/main/service_hooks.h"

namespace marlune {

namespace {

using platform::kNoSession;

// How long a round waits without news: with a child, for it; without one,
// for the next try; in multi-session mode, between sweeps.
constexpr int kWaitWithChildMs = 5000;
constexpr int kWaitWithoutChildMs = 1000;
constexpr int kMultiSessionWaitMs = 3000;

enum class Woken { kStop, kSasRequest, kChildEnded, kSessionChange, kTimeout };

// Waits for the stop event, a session change, a request for Ctrl+Alt+Del
// and the child (when one is given), in that order of precedence.
class ServiceWaiter {
  public:
    explicit ServiceWaiter(ServiceEvents& events)
        : events_(events), sasWatch_(events.sasRequest ? events.sasRequest->OpenWatch() : -1) {}
    ~ServiceWaiter() {
        if (sasWatch_ >= 0) {
            close(sasWatch_);
        }
    }
    ServiceWaiter(const ServiceWaiter&) = delete;
    ServiceWaiter& operator=(const ServiceWaiter&) = delete;

    Woken Wait(int timeoutMs, const ChildProcess* child) {
        if (events_.stop.IsSet()) {
            return Woken::kStop;
        }
        if (TakeSasRequest()) {
            return Woken::kSasRequest;
        }
        pollfd fds[4] = {{events_.stop.fd(), POLLIN, 0},
                         {events_.sessionChange.fd(), POLLIN, 0},
                         {sasWatch_, POLLIN, 0},
                         {child ? child->fd() : -1, POLLIN, 0}};
        if (poll(fds, 4, timeoutMs) <= 0) {
            return Woken::kTimeout;
        }
        if (fds[0].revents) {
            return Woken::kStop;
        }
        if (fds[2].revents) {
            platform::NamedEvent::DrainWatch(sasWatch_);
            if (TakeSasRequest()) {
                return Woken::kSasRequest;
            }
        }
        if (fds[3].revents) {
            return Woken::kChildEnded;
        }
        if (fds[1].revents) {
            events_.sessionChange.Reset();
            return Woken::kSessionChange;
        }
        return Woken::kTimeout;
    }

  private:
    bool TakeSasRequest() { return events_.sasRequest && events_.sasRequest->Wait(0) == 1; }

    ServiceEvents& events_;
    int sasWatch_;
};

void PerformSas() {
    if (const platform::Result<void> sent = CurrentServiceHooks().sendSasNow(); !sent) {
        platform::WriteDebugOutput("Marlune: Ctrl+Alt+Canc non riuscito: " + sent.error());
    }
}

void ReportExit(const ChildProcess& process, uint32_t session, const ChildExit& exit) {
    ReportChildExit(process.pid(), session, exit.codeKnown, exit.code, exit.lastError);
}

}  // namespace

ServiceEvent::ServiceEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServiceEvent::~ServiceEvent() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void ServiceEvent::Set() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void ServiceEvent::Reset() {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

bool ServiceEvent::IsSet() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool RunSingleChildLoop(ServiceEvents& events, bool sessionMode) {
    ServiceHooks& hooks = CurrentServiceHooks();
    ServiceWaiter waiter(events);
    HostChild child;
    uint32_t childSession = kNoSession;
    // A child that ended is not replaced in its session before this tick,
    // so that a host that fails at once is not respawned every second.
    uint32_t backoffSession = kNoSession;
    uint64_t backoffUntil = 0;
    bool trayGone = false;
    while (!events.stop.IsSet()) {
        const uint32_t target = hooks.targetSession();
        const bool held = target == backoffSession && hooks.nowMs() < backoffUntil;
        if (target != kNoSession && !held && (!child.process || childSession != target)) {
            StopHostChild(child);
            // The old event goes first: it takes its name with it.
            child.stopEvent.reset();
            child.stopEvent = CreateChildStopEvent(target);
            child.process = SpawnHostChild(target, sessionMode);
            childSession = child.process ? target : kNoSession;
        }
        const Woken woken = waiter.Wait(child.process ? kWaitWithChildMs : kWaitWithoutChildMs,
                                        child.process.get());
        if (woken == Woken::kStop) {
            break;
        }
        if (woken == Woken::kSasRequest) {
            PerformSas();
            continue;
        }
        if (woken != Woken::kChildEnded) {
            continue;
        }
        const std::optional<ChildExit> exit = child.process->TakeExit();
        if (!exit) {
            continue;
        }
        if (sessionMode && exit->codeKnown && exit->code == kExitTrayGoneStatus) {
            child.process.reset();
            trayGone = true;
            break;
        }
        ReportExit(*child.process, childSession, *exit);
        child.process.reset();
        backoffSession = childSession;
        backoffUntil = hooks.nowMs() + kRespawnBackoffMs;
        childSession = kNoSession;
    }
    StopHostChild(child);
    return trayGone;
}

namespace {

class MultiSessionChildren {
  public:
    MultiSessionChildren() = default;
    ~MultiSessionChildren() { StopAll(); }

    // Children whose session went are stopped; children that ended are
    // reported and their session held back for a while.
    void Sweep(const std::vector<uint32_t>& ids, uint64_t now) {
        for (auto it = children_.begin(); it != children_.end();) {
            const std::optional<ChildExit> exit = it->second.process->TakeExit();
            if (!exit) {
                if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
                    StopHostChild(it->second);
                    it = children_.erase(it);
                } else {
                    ++it;
                }
                continue;
            }
            ReportExit(*it->second.process, it->first, *exit);
            backoff_[it->first] = now + kRespawnBackoffMs;
            it = children_.erase(it);
        }
    }

    void SpawnMissing(const std::vector<uint32_t>& ids, uint64_t now) {
        for (uint32_t id : ids) {
            if (children_.size() >= kMaxHostChildren) {
                break;
            }
            auto held = backoff_.find(id);
            if (children_.count(id) || (held != backoff_.end() && now < held->second)) {
                continue;
            }
            HostChild child;
            child.stopEvent = CreateChildStopEvent(id);
            if (!child.stopEvent) {
                continue;
            }
            child.process = SpawnHostChild(id, false);
            if (child.process) {
                children_.emplace(id, std::move(child));
            } else {
                backoff_[id] = now + kRespawnBackoffMs;
            }
        }
    }

    void ForgetOldBackoffs(uint64_t now) {
        for (auto it = backoff_.begin(); it != backoff_.end();) {
            it = now >= it->second + kBackoffForgetMs ? backoff_.erase(it) : std::next(it);
        }
    }

    void StopAll() {
        for (auto& [id, child] : children_) {
            StopHostChild(child);
        }
        children_.clear();
        backoff_.clear();
    }

  private:
    std::map<uint32_t, HostChild> children_;
    std::map<uint32_t, uint64_t> backoff_;
};

}  // namespace

void RunMultiSessionLoop(ServiceEvents& events) {
    ServiceHooks& hooks = CurrentServiceHooks();
    ServiceWaiter waiter(events);
    MultiSessionChildren children;
    while (!events.stop.IsSet()) {
        const std::vector<uint32_t> ids = hooks.interactiveSessions();
        const uint64_t now = hooks.nowMs();
        children.Sweep(ids, now);
        children.SpawnMissing(ids, now);
        children.ForgetOldBackoffs(now);
        const Woken woken = waiter.Wait(kMultiSessionWaitMs, nullptr);
        if (woken == Woken::kStop) {
            break;
        }
        if (woken == Woken::kSasRequest) {
            PerformSas();
        }
    }
    children.StopAll();
}

}  // namespace marlune
