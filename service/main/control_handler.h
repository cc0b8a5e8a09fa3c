#pragma once
// What the service manager and the session manager tell the service, turned
// into its events: systemd stops it (and shuts it down with the machine)
// with SIGTERM; logind announces new and removed sessions and a change of
// seat0's active session. Runs on a thread of its own, joined when the
// object goes.

#include <atomic>
#include <functional>
#include <thread>

#include "service/main/service_loops.h"

namespace marlune {

class ServiceControlHandler {
  public:
    // onStop runs on the handler's thread when the stop arrives, before the
    // stop event is set. SIGTERM and SIGINT must be blocked in every thread
    // before this is made.
    ServiceControlHandler(ServiceEvents& events, std::function<void()> onStop);
    ~ServiceControlHandler();
    ServiceControlHandler(const ServiceControlHandler&) = delete;
    ServiceControlHandler& operator=(const ServiceControlHandler&) = delete;

    bool started() const { return signals_ >= 0; }

  private:
    void Run();

    ServiceEvents& events_;
    std::function<void()> onStop_;
    int signals_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace marlune
