#include "service/sas/sas.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/identity/accounts.h"
#include "platform/input/xtest_input_backend.h"
#include "platform/ipc/named_event.h"
#include "service/sas/sas_policy.h"

namespace marlune {

namespace {

// Key bytes (set-1 scan codes, bit 7 for E0): left Ctrl, left Alt, Delete.
constexpr uint8_t kCtrlKey = 0x1D;
constexpr uint8_t kAltKey = 0x38;
constexpr uint8_t kDeleteKey = 0xD3;

std::mutex g_mutex;
std::function<std::optional<SasDisplay>()> g_source;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::optional<SasDisplay> TargetDisplay() {
    std::function<std::optional<SasDisplay>()> source;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        source = g_source;
    }
    if (source) {
        return source();
    }
    const std::string display = Environment("DISPLAY");
    if (display.empty()) {
        return std::nullopt;
    }
    return SasDisplay{display, Environment("XAUTHORITY")};
}

// Presses Ctrl, Alt and Delete in that order and lets them go in reverse,
// so that no key is left down.
bool TypeCtrlAltDelete(const SasDisplay& target) {
    // Xlib finds the authority file through the environment only.
    if (!target.xauthority.empty()) {
        setenv("XAUTHORITY", target.xauthority.c_str(), 1);
    }
    platform::XTestInputBackend keys(target.display.c_str());
    const platform::InputAction chord[] = {
        platform::KeyAction(kCtrlKey, true),   platform::KeyAction(kAltKey, true),
        platform::KeyAction(kDeleteKey, true), platform::KeyAction(kDeleteKey, false),
        platform::KeyAction(kAltKey, false),   platform::KeyAction(kCtrlKey, false),
    };
    return keys.Send(chord) == std::size(chord);
}

}  // namespace

void SetSasDisplaySource(std::function<std::optional<SasDisplay>()> source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(source);
}

platform::Result<void> SendSasNow() {
    if (!EnsureSasPolicy()) {
        return platform::Error{kSasPolicyRefused};
    }
    const std::optional<SasDisplay> target = TargetDisplay();
    if (!target || !TypeCtrlAltDelete(*target)) {
        return platform::Error{kSasUnavailable};
    }
    return {};
}

platform::Result<void> RequestSas() {
    if (!platform::ProcessIsMachineAccount()) {
        return platform::Error{kSasNeedsAdministrator};
    }
    std::unique_ptr<platform::NamedEvent> event = platform::NamedEvent::Open(kSasRequestEvent);
    if (event && event->Set()) {
        return {};
    }
    return SendSasNow();
}

}  // namespace marlune
