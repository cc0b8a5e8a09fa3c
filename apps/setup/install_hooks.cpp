#include "apps/setup/install_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "apps/setup/running_instances.h"
#include "core/firewall/firewall_rules.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

namespace {

std::mutex g_mutex;
InstallHooks g_hooks = SystemInstallHooks();

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CopyBytes(int from, int to) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(from, buf, sizeof buf);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

bool CopyFileReplacing(const std::string& source, const std::string& destination) {
    platform::UniqueFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (from.Get() < 0 || fstat(from.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const mode_t mode = (st.st_mode & S_IXUSR) ? 0755 : 0644;
    const std::string temp = destination + ".marlune-new";
    unlink(temp.c_str());
    bool ok = false;
    {
        platform::UniqueFd to(
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        ok = to.Get() >= 0 && CopyBytes(from.Get(), to.Get()) && fchmod(to.Get(), mode) == 0 &&
             fsync(to.Get()) == 0;
    }
    if (!ok || rename(temp.c_str(), destination.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

InstallHooks SystemInstallHooks() {
    InstallHooks hooks;
    hooks.copyFile = CopyFileReplacing;
    hooks.sleepMs = SleepMs;
    hooks.stopService = StopServiceAndWait;
    hooks.ensureFirewall = [](const std::string&) { EnsureFirewallRules(); };
    hooks.removeFirewall = [] { RemoveFirewallRules(); };
    return hooks;
}

InstallHooks CurrentInstallHooks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_hooks;
}

void SetInstallHooks(InstallHooks hooks) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks = std::move(hooks);
}

}  // namespace marlune
