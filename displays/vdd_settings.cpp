#include "displays/vdd_settings.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/text/utf16.h"
#include "displays/vdd_clock.h"
#include "platform/fd/unique_fd.h"
#include "platform/ipc/ipc_names.h"

namespace marlune {

namespace {

constexpr char kDefaultSettingsFolder[] = "/VirtualDisplayDriver";
constexpr char kUsersGroup[] = "users";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kSharedFolderMode = 0775;
constexpr mode_t kSettingsFileMode = 0644;
constexpr size_t kWritePiece = 1u << 20;

// The resolution that heads the list must be at least this large.
constexpr int kListedMinWidth = 640;
constexpr int kListedMinHeight = 480;
constexpr struct {
    int width, height;
} kFixedResolutions[] = {{1280, 720},  {1600, 900},  {1920, 1080}, {1920, 1200}, {2560, 1440},
                         {2560, 1600}, {3000, 2000}, {3440, 1440}, {3840, 2160}};
constexpr int kResolutionRefresh = 60;

// Pipe: tries, how long each waits for the pipe, the pause between tries.
constexpr int kPipeTries = 3;
constexpr uint32_t kPipeWaitMs = 1500;
constexpr uint32_t kPipePollMs = 50;
constexpr uint32_t kPipeRetryPauseMs = 200;

std::mutex g_folderMutex;
std::string g_folder;

// The folder, opened without following a link, when it is one we may use.
platform::UniqueFd OpenTrustedFolder(const std::string& dir) {
    platform::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != geteuid()))
        return platform::UniqueFd();
    return fd;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const size_t piece = std::min(kWritePiece, text.size() - done);
        const ssize_t n = write(fd, text.data() + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return !text.empty();
}

void Line(std::string& out, int depth, const std::string& text) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
}

std::string Element(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

std::string ResolutionLine(int width, int height) {
    return "<resolution>" + Element("width", std::to_string(width)) +
           Element("height", std::to_string(height)) +
           Element("refresh_rate", std::to_string(kResolutionRefresh)) + "</resolution>";
}

void Group(std::string& out, const char* name,
           std::initializer_list<std::pair<const char*, const char*>> children) {
    Line(out, 1, std::string("<") + name + ">");
    for (const auto& [child, value] : children)
        Line(out, 2, Element(child, value));
    Line(out, 1, std::string("</") + name + ">");
}

// Connects to the driver's pipe, waiting for it up to kPipeWaitMs.
platform::UniqueFd ConnectPipe(const std::string& path) {
    VddClock& clock = CurrentVddClock();
    const uint64_t start = clock.NowMs();
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return platform::UniqueFd();
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (fd.Get() < 0)
            return fd;
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (clock.NowMs() - start >= kPipeWaitMs)
            return platform::UniqueFd();
        clock.SleepMs(kPipePollMs);
    }
}

}  // namespace

std::string VddSettingsFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_folder.empty() ? kDefaultSettingsFolder : g_folder;
}

std::string VddSettingsFilePath() {
    return VddSettingsFolder() + "/" + kVddSettingsFileName;
}

void SetVddSettingsFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folder = folder;
}

bool EnsureVddSettingsFolder() {
    const std::string dir = VddSettingsFolder();
    if (mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return false;
    return OpenTrustedFolder(dir).Get() >= 0;
}

void GrantUsersModifyOnVddSettingsFolder() {
    platform::UniqueFd fd = OpenTrustedFolder(VddSettingsFolder());
    if (fd.Get() < 0)
        return;
    if (const group* users = getgrnam(kUsersGroup)) {
        if (fchown(fd.Get(), static_cast<uid_t>(-1), users->gr_gid) == 0)
            fchmod(fd.Get(), kSharedFolderMode);
    }
}

std::string ComposeVddSettings(int count, int width, int height) {
    count = std::clamp(count, 0, kVddMaxMonitors);
    std::string out;
    Line(out, 0, "<?xml version='1.0' encoding='utf-8'?>");
    Line(out, 0, "<vdd_settings>");
    Group(out, "monitors", {{"count", std::to_string(count).c_str()}});
    Group(out, "gpu", {{"friendlyname", "default"}});
    Group(out, "global",
          {{"g_refresh_rate", "60"}, {"g_refresh_rate", "90"}, {"g_refresh_rate", "120"}});
    Line(out, 1, "<resolutions>");
    if (width >= kListedMinWidth && height >= kListedMinHeight)
        Line(out, 2, ResolutionLine(width, height));
    for (const auto& r : kFixedResolutions)
        Line(out, 2, ResolutionLine(r.width, r.height));
    Line(out, 1, "</resolutions>");
    Group(out, "logging",
          {{"SendLogsThroughPipe", "true"}, {"logging", "false"}, {"debuglogging", "false"}});
    Group(out, "colour", {{"SDR10bit", "false"}, {"HDRPlus", "false"}, {"ColourFormat", "RGB"}});
    Group(out, "cursor",
          {{"HardwareCursor", "true"},
           {"CursorMaxX", "128"},
           {"CursorMaxY", "128"},
           {"AlphaCursorSupport", "true"}});
    Group(out, "iddcx",
          {{"D3D12SwapChain", "true"},
           {"VirtualI2c", "false"},
           {"StaticDesktopReencodeFrameCount", "0"}});
    Line(out, 0, "</vdd_settings>");
    return out;
}

platform::Result<void> write_vdd_settings(int count, int width, int height) {
    const std::string path = VddSettingsFilePath();
    const std::string denied = "Cannot write " + path + " (permission denied)";
    if (!EnsureVddSettingsFolder()) {
        return platform::Error{denied};
    }
    platform::UniqueFd dir = OpenTrustedFolder(VddSettingsFolder());
    if (dir.Get() < 0) {
        return platform::Error{denied};
    }
    const std::string text = ComposeVddSettings(count, width, height);
    const std::string tmp = std::string(kVddSettingsFileName) + ".tmp";
    // Always a new file: whatever stands under the temporary name goes first.
    unlinkat(dir.Get(), tmp.c_str(), 0);
    platform::UniqueFd file(openat(dir.Get(), tmp.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   kSettingsFileMode));
    if (file.Get() < 0) {
        return platform::Error{denied};
    }
    if (!WriteAll(file.Get(), text) || fsync(file.Get()) != 0) {
        file.Reset();
        unlinkat(dir.Get(), tmp.c_str(), 0);
        return platform::Error{"Failed to flush vdd_settings.xml"};
    }
    file.Reset();
    if (renameat(dir.Get(), tmp.c_str(), dir.Get(), kVddSettingsFileName) != 0) {
        unlinkat(dir.Get(), tmp.c_str(), 0);
        return platform::Error{"Could not replace vdd_settings.xml"};
    }
    fsync(dir.Get());
    return {};
}

std::string VddPipeMessage(std::string_view text) {
    const std::u16string wide = Utf8ToWide(text);
    std::string out;
    for (char16_t unit : wide) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
    out.append(2, '\0');
    return out;
}

bool send_vdd_pipe_command(std::string_view text) {
    const std::string path = platform::IpcObjectPath(kVddPipeName);
    const std::string message = VddPipeMessage(text);
    for (int attempt = 0; attempt < kPipeTries; ++attempt) {
        platform::UniqueFd fd = ConnectPipe(path);
        if (fd.Get() < 0) {
            CurrentVddClock().SleepMs(kPipeRetryPauseMs);
            continue;
        }
        const ssize_t n = send(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(message.size()))
            return true;
    }
    return false;
}

}  // namespace marlune
