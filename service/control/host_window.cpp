#include "service/control/host_window.h"

#include <chrono>
#include <thread>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"
#include "service/control/service_names.h"

namespace marlune {

namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(100);
constexpr int kChecks = 30;

}  // namespace

void CloseHostWindow() {
    std::unique_ptr<x11::Connection> connection = x11::Connection::Open();
    if (!connection) {
        return;
    }
    const std::vector<unsigned long> windows =
        x11::FindWindowsOfClass(*connection, kHostWindowClass);
    if (windows.empty()) {
        return;
    }
    x11::RequestWindowClose(*connection, windows.front());
    for (int i = 0; i < kChecks; ++i) {
        std::this_thread::sleep_for(kCheckInterval);
        if (x11::FindWindowsOfClass(*connection, kHostWindowClass).empty()) {
            return;
        }
    }
}

}  // namespace marlune
