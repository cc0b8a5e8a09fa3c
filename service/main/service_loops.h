#pragma once
// The two loops of the service: one host child in the target session
// (single-session mode, and the session service), or one child in each
// interactive session, at most 200 (multi-session mode). Both end when the
// stop event is set; the session service's loop also ends when its child
// reports that the user's tray has gone.

#include <cstdint>

#include "platform/ipc/named_event.h"

namespace marlune {

// A flag another thread sets, that a poll can wait for (an eventfd). A
// manual one stays set until Reset; the loops reset the session-change one
// each time they take it.
class ServiceEvent {
  public:
    ServiceEvent();
    ~ServiceEvent();
    ServiceEvent(const ServiceEvent&) = delete;
    ServiceEvent& operator=(const ServiceEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void Set();
    void Reset();
    bool IsSet() const;

  private:
    int fd_;
};

struct ServiceEvents {
    ServiceEvent stop;
    ServiceEvent sessionChange;
    platform::NamedEvent* sasRequest = nullptr;
};

// The loops' limits.
inline constexpr uint32_t kMaxHostChildren = 200;
inline constexpr uint64_t kRespawnBackoffMs = 5000;
inline constexpr uint64_t kBackoffForgetMs = 60000;

// True when it ended because the session's tray had gone.
bool RunSingleChildLoop(ServiceEvents& events, bool sessionMode);
void RunMultiSessionLoop(ServiceEvents& events);

}  // namespace marlune
