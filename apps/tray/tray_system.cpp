#include "apps/tray/tray_system.h"

#include "apps/workers/detached_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/filesystem/process_helpers.h"
#include "core/sessions/session_mode.h"
#include "core/system/ui_text.h"
#include "core/text/file.h"
#include "platform/ipc/named_mutex.h"
#include "platform/log/debug_output.h"
#include "platform/servicemanager/elevation.h"
#include "platform/window/window_system.h"
#include "service/control/process_identity.h"
#include "service/control/service_control.h"
#include "service/control/service_names.h"
#include "service/control/session_service.h"
#include "update/staging/update_folder.h"

extern char** environ;

namespace marlune {

namespace {

constexpr int kHostPollMs = 100;
constexpr int kOtherTrayWaitMs = 5000;
constexpr int kOtherTrayPollMs = 50;
constexpr uint32_t kSessionSetupWaitMs = 60000;

class NamedMutexHold final : public HeldMutex {
  public:
    explicit NamedMutexHold(std::unique_ptr<platform::NamedMutex> mutex)
        : mutex_(std::move(mutex)) {}

  private:
    std::unique_ptr<platform::NamedMutex> mutex_;
};

// The command text as the words it was made of.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        const size_t blank = text.find(' ', i);
        const size_t end = blank == std::string::npos ? text.size() : blank;
        if (end > i)
            words.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

}  // namespace

TrayServiceCalls& CurrentTrayServiceCalls() {
    static TrayServiceCalls calls{
        [] { return false; }, [] { return std::string(); }, [](bool) { return false; },
        [] { return false; }, [] { return std::string(); }, [] { return false; },
        [] { return true; },
    };
    return calls;
}

bool IsHostRunning() {
    return platform::NamedMutex::Exists(HostMutexName());
}

void OpenPanel(const std::string& extraArgument) {
    std::vector<std::string> argv = {OwnExecutablePath(), "--panel"};
    for (const std::string& word : Words(extraArgument))
        argv.push_back(word);
    if (!argv[0].empty())
        LaunchDetached(argv);
}

bool RunSessionSetupElevated() {
    const std::string sid = CurrentTrayServiceCalls().currentUserSid();
    if (sid.empty())
        return false;
    uint32_t exitCode = 1;
    return platform::CurrentElevator().RunElevatedAndWait(
               OwnExecutablePath(), {"--session-setup", sid}, kSessionSetupWaitMs, &exitCode) &&
           exitCode == 0;
}

bool MachineTrayStartSystem::IsServiceUsable() {
    return CurrentTrayServiceCalls().isServiceUsable();
}

std::string MachineTrayStartSystem::ServiceBinaryPath() {
    return CurrentTrayServiceCalls().serviceBinaryPath();
}

bool MachineTrayStartSystem::EnsureMainServiceRunning(bool allowElevation) {
    return CurrentTrayServiceCalls().ensureMainServiceRunning(allowElevation);
}

bool MachineTrayStartSystem::StartSessionService() {
    return CurrentTrayServiceCalls().startSessionService();
}

bool MachineTrayStartSystem::RunSessionSetupElevated() {
    return marlune::RunSessionSetupElevated();
}

std::string MachineTrayStartSystem::OwnExePath() {
    return OwnExecutablePath();
}

bool MachineTrayStartSystem::FileExists(const std::string& path) {
    return marlune::FileExists(path);
}

bool MachineTrayStartSystem::IsSameFile(const std::string& a, const std::string& b) {
    return marlune::IsSameFile(a, b);
}

bool MachineTrayStartSystem::Launch(const std::string& exe, const std::string& commandText) {
    std::vector<std::string> argv = {exe};
    for (const std::string& word : Words(commandText))
        argv.push_back(word);
    return LaunchDetached(argv);
}

std::unique_ptr<HeldMutex> MachineTrayStartSystem::CreateMutex(const std::string& name,
                                                               bool* exists) {
    std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(name, exists);
    if (!mutex)
        return nullptr;
    return std::make_unique<NamedMutexHold>(std::move(mutex));
}

bool MachineTrayStartSystem::MutexExists(const std::string& name) {
    return platform::NamedMutex::Exists(name);
}

bool MachineTrayStartSystem::IsHostRunning() {
    return marlune::IsHostRunning();
}

bool MachineTrayStartSystem::IsSecondarySession() {
    return IsSeatSession();
}

void MachineTrayStartSystem::WaitForHost(int limitMs) {
    for (int waited = 0; waited < limitMs && !trayStop_.load() && !IsHostRunning();
         waited += kHostPollMs)
        SleepMs(kHostPollMs);
}

// The other tray's window is told to close; it is given 5 s.
void MachineTrayStartSystem::CloseOtherTray() {
    const platform::WindowId window = platform::FindWindowByClass(kHostWindowClass);
    if (!window)
        return;
    platform::PostMessage(window, platform::kWmClose, 0, 0);
    for (int waited = 0; waited < kOtherTrayWaitMs; waited += kOtherTrayPollMs) {
        if (platform::FindWindowByClass(kHostWindowClass) != window)
            return;
        SleepMs(kOtherTrayPollMs);
    }
}

void MachineTrayStartSystem::OpenPanel(const std::string& extraArgument) {
    marlune::OpenPanel(extraArgument);
}

void MachineTrayStartSystem::ShowServiceWarning() {
    // No message box layer is at hand before the tray's window exists: the
    // warning goes to the diagnostics, and to the desktop as a notice.
    platform::WriteDebugOutput(LocalizedText("", kTextServiceStopped));
}

int64_t MachineTrayStartSystem::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MachineTrayStartSystem::SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace marlune
