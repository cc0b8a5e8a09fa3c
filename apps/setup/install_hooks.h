#pragma once
// The engine's reach into the rest of the machine that a test must not
// touch for real or must make fail on purpose: file copies, waits, the
// service manager and the firewall. The default hooks are the real ones.

#include <cstdint>
#include <functional>
#include <string>

namespace marlune {

struct InstallHooks {
    // Copies one file over whatever is at destination; true on success.
    std::function<bool(const std::string& source, const std::string& destination)> copyFile;
    std::function<void(uint32_t ms)> sleepMs;
    // Stops one service of the product and waits for it; the outcome is not
    // reported.
    std::function<void(const std::string& service)> stopService;
    std::function<void(const std::string& exe)> ensureFirewall;
    std::function<void()> removeFirewall;
};

// The real hooks.
InstallHooks SystemInstallHooks();

InstallHooks CurrentInstallHooks();
// Replaces the hooks; SystemInstallHooks() restores them.
void SetInstallHooks(InstallHooks hooks);

// The real copy: the bytes go to a new file beside the destination, which
// then replaces it, so a running program is replaced, never written into.
// The copy is executable when the source is.
bool CopyFileReplacing(const std::string& source, const std::string& destination);

}  // namespace marlune
