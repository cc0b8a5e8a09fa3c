#include "apps/host_role.h"

#include "apps/host_environment.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/sessions/session_info.h"
#include "core/sessions/session_mode.h"
#include "host/main/host_main.h"
#include "platform/folders/known_folders.h"
#include "platform/ipc/ipc_names.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/named_mutex.h"
#include "platform/log/debug_output.h"

namespace marlune {

namespace {

constexpr const char* kTrayMutexName = "Local\\Marlune.Tray";
// The sixth missed check in a row, about 6 s without a tray, ends the host.
constexpr int kTrayMisses = 5;
constexpr auto kTrayCheckInterval = std::chrono::milliseconds(1000);

// The host stop flag: the watchers, the signals and the end of the role set
// it; the host's monitor polls it.
std::atomic<bool> g_hostStop{false};
std::atomic<bool> g_trayGone{false};

void OnStopSignal(int) {
    g_hostStop.store(true);
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Waits for the service's stop event for as long as the process lives; it
// is never joined (the wait has no end of its own).
void StartStopEventWatcher() {
    std::shared_ptr<platform::NamedEvent> event =
        platform::NamedEvent::Open(ServiceStopEventName(CurrentSessionId()));
    if (!event) {
        return;
    }
    std::thread([event] {
        if (event->Wait(-1) == 1) {
            g_hostStop.store(true);
        }
    }).detach();
}

void TrayWatcher() {
    int misses = 0;
    while (!g_hostStop) {
        std::this_thread::sleep_for(kTrayCheckInterval);
        if (platform::NamedMutex::Exists(kTrayMutexName)) {
            misses = 0;
        } else if (++misses > kTrayMisses) {
            g_trayGone.store(true);
            g_hostStop.store(true);
        }
    }
}

}  // namespace

int RunHostRole(bool sessionHost) {
    const HostOptions options = HostOptionsFromEnvironment();
    bool exists = false;
    std::unique_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::Create(HostMutexName(), &exists);
    if (!mutex) {
        return exists ? 0 : kExitHostFailed;
    }
    InstallStopSignals();
    StartStopEventWatcher();
    std::thread trayWatcher;
    if (sessionHost) {
        trayWatcher = std::thread(TrayWatcher);
    }
    const platform::Result<void> ran = RunHost(g_hostStop, options);
    const int result = ran ? 0 : kExitHostFailed;
    if (!ran) {
        platform::WriteDebugOutput(ran.error());
    }
    g_hostStop.store(true);
    if (trayWatcher.joinable()) {
        trayWatcher.join();
    }
    mutex.reset();
    return g_trayGone ? kExitTrayGone : result;
}

}  // namespace marlune
