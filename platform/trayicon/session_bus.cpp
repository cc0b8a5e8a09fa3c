#include "platform/trayicon/session_bus.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstring>

#include "platform/clock/host_clock.h"

namespace marlune::platform {

Result<std::unique_ptr<SessionBus>> SessionBus::Connect() {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        return Error{std::string("session bus: ") + std::strerror(-r)};
    }
    return std::unique_ptr<SessionBus>(new SessionBus(bus));
}

SessionBus::~SessionBus() {
    sd_bus_flush_close_unref(bus_);
}

std::string SessionBus::UniqueName() const {
    const char* name = nullptr;
    if (!bus_ || sd_bus_get_unique_name(bus_, &name) < 0 || !name)
        return {};
    return name;
}

int SessionBus::Fd() const {
    return bus_ ? sd_bus_get_fd(bus_) : -1;
}

short SessionBus::Events() const {
    const int e = bus_ ? sd_bus_get_events(bus_) : 0;
    return static_cast<short>(e < 0 ? 0 : e);
}

int SessionBus::TimeoutMs() const {
    uint64_t usec = 0;
    if (!bus_ || sd_bus_get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX)
        return -1;
    // sd-bus's time-outs are on CLOCK_MONOTONIC in microseconds.
    const uint64_t now = static_cast<uint64_t>(host_clock::MonotonicUs());
    return usec <= now ? 0 : static_cast<int>((usec - now + 999) / 1000);
}

bool SessionBus::Process() {
    if (!bus_)
        return false;
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
    }
}

void SessionBus::Flush() {
    if (bus_)
        sd_bus_flush(bus_);
}

bool SessionBus::NameHasOwner(const std::string& name) {
    if (!bus_)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                     name.c_str());
    if (r >= 0)
        sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && has;
}

}  // namespace marlune::platform
