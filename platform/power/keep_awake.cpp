#include "platform/power/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#ifdef MARLUNE_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace marlune::platform {

namespace {

std::mutex g_mutex;
std::string g_address;

std::string BusAddress() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_address;
}

// The calling thread's request and the lock that serves it; the lock goes
// with the thread, as the request does.
struct ThreadRequest {
    unsigned flags = 0;
    InhibitorLock lock;
};
thread_local ThreadRequest t_request;

#ifdef MARLUNE_HAVE_SD_BUS

// An unanswered call must not hold up the thread that asks: the pipeline
// asks before it captures its first frame.
constexpr uint64_t kCallTimeoutUs = 1000000;

Result<sd_bus*> OpenBus() {
    sd_bus* bus = nullptr;
    const std::string address = BusAddress();
    int r = 0;
    if (address.empty()) {
        r = sd_bus_open_system(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0) {
            r = sd_bus_set_address(bus, address.c_str());
        }
        if (r >= 0) {
            r = sd_bus_set_bus_client(bus, 1);
        }
        if (r >= 0) {
            r = sd_bus_start(bus);
        }
    }
    if (r < 0) {
        sd_bus_unref(bus);
        return Error{std::string("system bus: ") + std::strerror(-r)};
    }
    return bus;
}

#endif

}  // namespace

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void InhibitorLock::Release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void SetInhibitorBusAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_address = address;
}

#ifdef MARLUNE_HAVE_SD_BUS

Result<InhibitorLock> TakeInhibitorLock(const std::string& what, const std::string& why) {
    const Result<sd_bus*> opened = OpenBus();
    if (!opened) {
        return Error{opened.error()};
    }
    sd_bus* bus = opened.value();
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    int fd = -1;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                           "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) {
        r = sd_bus_message_append(call, "ssss", what.c_str(), "marlune", why.c_str(), "block");
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, kCallTimeoutUs, &failure, &reply);
    }
    int received = -1;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "h", &received);
    }
    // The reply owns the descriptor it carries.
    if (r >= 0) {
        fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            r = -errno;
        }
    }
    std::string refused;
    if (r < 0) {
        refused = sd_bus_error_is_set(&failure)
                      ? std::string(failure.message ? failure.message : failure.name)
                      : std::string("logind: ") + std::strerror(-r);
    }
    sd_bus_error_free(&failure);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    if (r < 0) {
        return Error{std::move(refused)};
    }
    return InhibitorLock(fd);
}

#else

Result<InhibitorLock> TakeInhibitorLock(const std::string&, const std::string&) {
    return Error{"logind: built without sd-bus"};
}

#endif

bool SetThreadKeepAwake(unsigned flags) {
    flags &= kKeepSystemAwake | kKeepDisplayAwake;
    if (flags == t_request.flags && (flags == 0 || t_request.lock.Held())) {
        return true;
    }
    t_request.lock.Release();
    t_request.flags = flags;
    if (flags == 0) {
        return true;
    }
    std::string what;
    if (flags & kKeepDisplayAwake) {
        what = "idle";
    }
    if (flags & kKeepSystemAwake) {
        what += what.empty() ? "sleep" : ":sleep";
    }
    Result<InhibitorLock> taken = TakeInhibitorLock(what, "sessione remota in corso");
    if (taken) {
        t_request.lock = std::move(taken).value();
    }
    return t_request.lock.Held();
}

}  // namespace marlune::platform
