#include "platform/servicemanager/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace marlune::platform {

namespace {

bool Notify(const std::string& state) {
    return sd_notify(0, state.c_str()) > 0;
}

std::string StatusLine(std::string_view status) {
    std::string line = "STATUS=";
    for (char c : status) {
        line += (c == '\n') ? ' ' : c;
    }
    return line;
}

}  // namespace

bool StartedAsNotifyService() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

bool NotifyServiceReady(std::string_view status) {
    return Notify("READY=1\n" + StatusLine(status));
}

bool NotifyServiceStopping(std::string_view status) {
    return Notify("STOPPING=1\n" + StatusLine(status));
}

bool NotifyServiceNeedsTime(uint32_t ms) {
    return Notify("EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(ms) * 1000));
}

}  // namespace marlune::platform
