#pragma once
// The user's session bus, for the tray's icon and its notifications: one
// connection that the tray's event loop drives (its descriptor, the events
// and the time-out to wait for, then Process).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors/result.h"

typedef struct sd_bus sd_bus;

namespace marlune::platform {

class SessionBus {
  public:
    // The session bus of $DBUS_SESSION_BUS_ADDRESS, or why there is none.
    static Result<std::unique_ptr<SessionBus>> Connect();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* bus() const { return bus_; }
    std::string UniqueName() const;

    // For the event loop: poll the descriptor for Events() at most
    // TimeoutMs() (-1 for no limit), then call Process.
    int Fd() const;
    short Events() const;
    int TimeoutMs() const;
    // Handles everything that is pending; false when the connection broke.
    bool Process();
    // Sends what is queued (calls made outside Process).
    void Flush();

    // Whether a name has an owner on the bus.
    bool NameHasOwner(const std::string& name);

  private:
    explicit SessionBus(sd_bus* bus) : bus_(bus) {}

    sd_bus* bus_ = nullptr;
};

}  // namespace marlune::platform
