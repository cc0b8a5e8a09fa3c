#pragma once
// Balloons as the desktop shows them: org.freedesktop.Notifications on the
// session bus. A click on a notice of ours is its "default" action.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/trayicon/session_bus.h"

typedef struct sd_bus_slot sd_bus_slot;

namespace marlune::platform {

class DesktopNotifications {
  public:
    DesktopNotifications(SessionBus& bus, std::string appName, std::function<void()> onClick);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows a notice in place of the last one. The call is not waited for;
    // false when it could not even be sent.
    bool Show(const std::string& title, const std::string& text);

    // For the bus's callbacks.
    void Shown(uint32_t id) { lastId_ = id; }
    void ActionInvoked(uint32_t id, const std::string& key);

  private:
    SessionBus& bus_;
    std::string appName_;
    std::function<void()> onClick_;
    uint32_t lastId_ = 0;
    sd_bus_slot* actionSlot_ = nullptr;
};

}  // namespace marlune::platform
