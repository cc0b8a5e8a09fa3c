#include "service/main/control_handler.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace marlune {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
// A round of the handler that hears nothing still looks at the bus this
// often, for the bus's own time-outs.
constexpr int kIdlePollMs = 1000;

int OnSessionSignal(sd_bus_message*, void* events, sd_bus_error*) {
    static_cast<ServiceEvents*>(events)->sessionChange.Set();
    return 0;
}

// Logons, logoffs and a switch of the console's session wake the loops;
// nothing else does. Without logind there is nothing to hear.
sd_bus* WatchSessions(ServiceEvents& events) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;
    }
    const char* manager = "/org/freedesktop/login1";
    const char* managerInterface = "org.freedesktop.login1.Manager";
    sd_bus_match_signal(bus, nullptr, kLogind, manager, managerInterface, "SessionNew",
                        OnSessionSignal, &events);
    sd_bus_match_signal(bus, nullptr, kLogind, manager, managerInterface, "SessionRemoved",
                        OnSessionSignal, &events);
    sd_bus_match_signal(bus, nullptr, kLogind, "/org/freedesktop/login1/seat/seat0",
                        "org.freedesktop.DBus.Properties", "PropertiesChanged", OnSessionSignal,
                        &events);
    return bus;
}

}  // namespace

ServiceControlHandler::ServiceControlHandler(ServiceEvents& events, std::function<void()> onStop)
    : events_(events), onStop_(std::move(onStop)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals_ < 0 || wake_ < 0) {
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

ServiceControlHandler::~ServiceControlHandler() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (signals_ >= 0) {
        close(signals_);
    }
    if (wake_ >= 0) {
        close(wake_);
    }
}

void ServiceControlHandler::Run() {
    sd_bus* bus = WatchSessions(events_);
    for (;;) {
        pollfd fds[3] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}, {-1, 0, 0}};
        if (bus) {
            fds[2].fd = sd_bus_get_fd(bus);
            fds[2].events = static_cast<short>(sd_bus_get_events(bus));
        }
        poll(fds, 3, kIdlePollMs);
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents) {
            signalfd_siginfo info{};
            while (read(signals_, &info, sizeof info) == sizeof info) {
            }
            if (onStop_) {
                onStop_();
            }
            events_.stop.Set();
        }
        while (bus && sd_bus_process(bus, nullptr) > 0) {
        }
    }
    sd_bus_flush_close_unref(bus);
}

}  // namespace marlune
