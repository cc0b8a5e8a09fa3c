#include "platform/trayicon/desktop_notifications.h"

#include <systemd/sd-bus.h>

namespace marlune::platform {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kDefaultAction[] = "default";
constexpr int32_t kServerDefaultTimeout = -1;

int OnNotifyReply(sd_bus_message* m, void* ud, sd_bus_error*) {
    uint32_t id = 0;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &id) >= 0)
        static_cast<DesktopNotifications*>(ud)->Shown(id);
    return 0;
}

int OnActionInvoked(sd_bus_message* m, void* ud, sd_bus_error*) {
    uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) >= 0 && key)
        static_cast<DesktopNotifications*>(ud)->ActionInvoked(id, key);
    return 0;
}

}  // namespace

DesktopNotifications::DesktopNotifications(SessionBus& bus, std::string appName,
                                           std::function<void()> onClick)
    : bus_(bus), appName_(std::move(appName)), onClick_(std::move(onClick)) {
    sd_bus_match_signal(bus_.bus(), &actionSlot_, nullptr, kPath, kService, "ActionInvoked",
                        OnActionInvoked, this);
}

DesktopNotifications::~DesktopNotifications() {
    sd_bus_slot_unref(actionSlot_);
}

bool DesktopNotifications::Show(const std::string& title, const std::string& text) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_.bus(), &call, kService, kPath, kService, "Notify");
    if (r >= 0)
        r = sd_bus_message_append(call, "susss", appName_.c_str(), lastId_, "", title.c_str(),
                                  text.c_str());
    if (r >= 0)
        r = sd_bus_message_append(call, "as", 2, kDefaultAction, "");
    if (r >= 0)
        r = sd_bus_message_append(call, "a{sv}i", 0, kServerDefaultTimeout);
    // The reply's slot is floating: it goes with the reply, or with the bus.
    if (r >= 0)
        r = sd_bus_call_async(bus_.bus(), nullptr, call, OnNotifyReply, this, 0);
    sd_bus_message_unref(call);
    return r >= 0;
}

void DesktopNotifications::ActionInvoked(uint32_t id, const std::string& key) {
    if (id != 0 && id == lastId_ && key == kDefaultAction && onClick_)
        onClick_();
}

}  // namespace marlune::platform
