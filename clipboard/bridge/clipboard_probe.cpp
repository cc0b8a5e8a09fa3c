#include "clipboard/bridge/clipboard_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/filesystem/process_helpers.h"
#include "core/sessionuser/session_user.h"
#include "core/sessionuser/user_process.h"
#include "core/text/utf16.h"
#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

constexpr char kMagic[] = "marlune-clip 1\n";
constexpr int kProbeAttempts = 4;
constexpr useconds_t kProbeRetryUs = 150 * 1000;
constexpr size_t kWriteChunk = 65536;
constexpr size_t kMaxReplyBytes = 16777217;
constexpr uint64_t kProbeTimeoutMs = 6000;
constexpr int kReplyPollMs = 10;
constexpr size_t kMaxPathUnits = 32768;

std::mutex g_exeMutex;
std::string g_exeOverride;

uint64_t NowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

ProbeReport Failed(const char* stage, uint32_t code) {
    ProbeReport r;
    r.stage = stage;
    r.code = code == 0 ? platform::kErrorGenFailure : code;
    return r;
}

// Reaps the child, killing it when it outstays the deadline.
void Reap(pid_t pid, uint64_t deadlineMs) {
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (NowMs() >= deadlineMs) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        usleep(kReplyPollMs * 1000);
    }
}

}  // namespace

void SetProbeExecutableForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_exeMutex);
    g_exeOverride = path;
}

std::string format_probe_reply(uint32_t seq, uint32_t open, int32_t formats,
                               const ClipboardFileList& files) {
    std::string out = kMagic;
    char buf[160];
    std::snprintf(buf, sizeof buf, "seq %lu\nopen %lu\nformats %d\nhdrop %d %lu %u\n",
                  static_cast<unsigned long>(seq), static_cast<unsigned long>(open), formats,
                  files.hdropPresent ? 1 : 0, static_cast<unsigned long>(files.error), files.count);
    out += buf;
    for (const std::string& p : files.paths) {
        if (p.empty() || p.find('\n') != std::string::npos) {
            continue;
        }
        out += "path " + p + "\n";
    }
    out += "end\n";
    return out;
}

int run_clipboard_probe(platform::Clipboard& clipboard, int outFd) {
    if (outFd < 0 || fcntl(outFd, F_GETFD) < 0) {
        return kProbeExitNoOutput;
    }
    const uint32_t seq = clipboard.SequenceNumber();
    uint32_t openError = 0;
    int32_t formats = 0;
    ClipboardFileList files;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (attempt > 0) {
            usleep(kProbeRetryUs);
        }
        uint32_t error = 0;
        auto open = open_clipboard_retry(clipboard, &error);
        if (!open) {
            openError = error == 0 ? platform::kErrorBusy : error;
            break;
        }
        formats = open->CountFormats();
        files = read_hdrop_paths(*open);
        openError = 0;
        if (!(files.hdropPresent && files.paths.empty())) {
            break;
        }
    }
    const std::string reply = format_probe_reply(seq, openError, formats, files);
    for (size_t at = 0; at < reply.size();) {
        const size_t n = std::min(kWriteChunk, reply.size() - at);
        const ssize_t w = write(outFd, reply.data() + at, n);
        if (w <= 0) {
            return kProbeExitWriteFailed;
        }
        at += static_cast<size_t>(w);
    }
    return 0;
}

int RunClipboardProbeRole() {
    auto clipboard = platform::MakeX11Clipboard({});
    if (!clipboard) {
        // No display: report an unopenable clipboard rather than nothing.
        const std::string reply = format_probe_reply(0, platform::kErrorBusy, 0, {});
        return write(STDOUT_FILENO, reply.data(), reply.size()) > 0 ? 0 : kProbeExitWriteFailed;
    }
    return run_clipboard_probe(*clipboard, STDOUT_FILENO);
}

bool parse_probe_reply(const std::string& text, ProbeReport& report) {
    constexpr size_t kMagicBytes = sizeof kMagic - 1;
    if (text.size() <= 18 || text.compare(0, kMagicBytes, kMagic) != 0 ||
        text.compare(text.size() - 4, 4, "end\n") != 0) {
        return false;
    }
    ProbeReport r;
    const std::string body = text.substr(kMagicBytes, text.size() - kMagicBytes - 4);
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t end = body.find('\n', pos);
        if (end == std::string::npos) {
            return false;
        }
        const std::string line = body.substr(pos, end - pos);
        pos = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            return false;
        }
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "seq") {
            r.seq = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "open") {
            r.open = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "formats") {
            r.formats = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (key == "hdrop") {
            unsigned present = 0;
            unsigned long error = 0;
            unsigned count = 0;
            if (std::sscanf(value.c_str(), "%u %lu %u", &present, &error, &count) != 3) {
                return false;
            }
            r.files.hdropPresent = present != 0;
            r.files.error = static_cast<uint32_t>(error);
            r.files.count = count;
        } else if (key == "path") {
            if (!value.empty() && Utf8ToWide(value).size() < kMaxPathUnits &&
                r.files.paths.size() < kMaxClipboardPaths) {
                r.files.paths.push_back(value);
            }
        }
    }
    r.ok = true;
    report = std::move(r);
    return true;
}

ProbeReport launch_clipboard_probe(const std::function<bool()>& cancelled) {
    const platform::Result<bool> identity = process_is_local_system();
    if (!identity) {
        return Failed("identity", platform::kErrorAccessDenied);
    }
    const bool system = identity.value();
    std::optional<platform::UserAccount> user;
    if (system) {
        uint32_t error = 0;
        user = session_user_token(&error);
        if (!user) {
            return Failed("token", error);
        }
    }
    std::string exe;
    {
        std::lock_guard<std::mutex> lock(g_exeMutex);
        exe = g_exeOverride;
    }
    if (exe.empty()) {
        exe = OwnExecutablePath();
    }
    if (exe.empty()) {
        return Failed("exe", platform::kErrorFileNotFound);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return Failed("pipe", platform::Win32ErrorFromErrno(errno));
    }
    const platform::ChildCommand command =
        OwnChildCommand(exe, {"--clipboard-probe"}, user ? &*user : nullptr);
    const pid_t pid = platform::SpawnChild(command, {-1, fds[1], -1}, true);  // this thread waits
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return Failed("start", platform::Win32ErrorFromErrno(errno));
    }
    close(fds[1]);

    std::string reply;
    ProbeReport result;
    const uint64_t t0 = NowMs();
    bool failed = false;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        const int n = poll(&p, 1, kReplyPollMs);
        if (n > 0) {
            char buf[8192];
            const ssize_t r = read(fds[0], buf, sizeof buf);
            if (r <= 0) {
                break;  // the child closed its end
            }
            reply.append(buf, static_cast<size_t>(r));
            if (reply.size() >= kMaxReplyBytes) {
                result = Failed("reply", 111);  // ERROR_BUFFER_OVERFLOW
                failed = true;
                break;
            }
            continue;
        }
        if (cancelled && cancelled()) {
            result = Failed("cancelled", platform::kErrorCancelled);
            failed = true;
            break;
        }
        if (NowMs() - t0 >= kProbeTimeoutMs) {
            result = Failed("timeout", platform::kErrorTimeout);
            failed = true;
            break;
        }
    }
    close(fds[0]);
    Reap(pid, failed ? 0 : t0 + kProbeTimeoutMs);
    if (failed) {
        return result;
    }
    if (!parse_probe_reply(reply, result)) {
        return Failed("reply", platform::kErrorInvalidData);
    }
    return result;
}

}  // namespace marlune
