#include "displays/vdd_install.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/download/http_download.h"
#include "core/filesystem/directory_walker.h"
#include "core/filesystem/file_helpers.h"
#include "core/filesystem/process_helpers.h"
#include "core/json/json_value.h"
#include "core/system/system_services.h"
#include "core/text/text.h"
#include "core/trust/file_trust.h"
#include "displays/vdd_clock.h"
#include "displays/vdd_settings.h"
#include "displays/virtual_display.h"
#include "platform/errors/win32_error.h"

extern char** environ;

namespace marlune {

namespace {

constexpr char kBuiltInVersion[] = "26.12.3";
constexpr char kArchiveName[] = "VirtualDisplayDriver-x64.Driver.Only.zip";
constexpr char kManifestEntry[] = "windows-x64-vdd";
constexpr size_t kDigestLength = 64;

constexpr uint64_t kMaxArchiveBytes = 0x4000000;
constexpr int kArchiveReceiveTimeoutMs = 15000;
constexpr uint32_t kExtractTimeoutMs = 30000;
constexpr char kBsdtar[] = "/usr/bin/bsdtar";
constexpr char kPkexec[] = "/usr/bin/pkexec";

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr uint32_t kFirstApplyTimeoutMs = 10000;
constexpr uint32_t kSecondApplyTimeoutMs = 8000;
constexpr uint32_t kElevatedWaitMs = 60000;
constexpr uint32_t kElevatedPollMs = 100;
// pkexec's exit codes when the user dismissed its dialog, and when it could
// not authorise at all.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;
constexpr uint32_t kErrorAccessDenied = 5;

std::mutex g_mutex;
VddSignedManifestReader g_manifestReader;
std::string g_installerForTesting;

bool IsHexDigest(const std::string& text) {
    return text.size() == kDigestLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A folder of this account's own: made when missing, refused when it is a
// link or belongs to someone else (the temporary folder is shared).
bool EnsurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

struct PackageFiles {
    std::string inf, dll, cat;
};

// The first file of each name anywhere below the folder (links not entered).
PackageFiles FindPackageFiles(const std::string& folder) {
    PackageFiles found;
    WalkDirectory(folder, [&](const DirectoryEntry& e) {
        if (!EntryIsPlainFile(e))
            return true;
        const std::string name = ToLowerAscii(e.name);
        std::string* slot = name == "mttvdd.inf"   ? &found.inf
                            : name == "mttvdd.dll" ? &found.dll
                            : name == "mttvdd.cat" ? &found.cat
                                                   : nullptr;
        if (slot && slot->empty())
            *slot = e.fullPath;
        return true;
    });
    return found;
}

bool SignaturesTrusted(const PackageFiles& files) {
    return !files.dll.empty() && !files.cat.empty() && IsAuthenticodeTrusted(files.dll) &&
           IsAuthenticodeTrusted(files.cat);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::optional<int> ParseDecimal(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi(text.c_str());
}

void Report(const VddProgress& progress, const char* stage) {
    if (progress)
        progress(stage);
}

std::string InstallFailedText(uint32_t code) {
    return "Virtual Display Driver installation failed (code " + std::to_string(code) + ").";
}

// The outcome of an installation that ended with code 0.
vdd_install_result AfterInstall() {
    vdd_install_result r;
    r.ok = vdd_driver_present();
    if (!r.ok)
        r.error = "Driver installed, but virtual display adapter was not detected.";
    return r;
}

// Steps 8 of the installer: the first virtual display at the requested mode.
bool ApplyFirstMode(platform::DisplayConfig& config, const PhysicalModeSnapshot& snapshot,
                    bool present, int width, int height) {
    bool wasActive = !vdd_find_display(true).empty();
    bool reloaded = present && send_vdd_pipe_command(kVddReloadCommand);
    bool seen = false;
    bool ok = vdd_wait_and_apply(config, snapshot, width, height, kFirstApplyTimeoutMs, reloaded,
                                 wasActive && reloaded, &seen);
    if (!ok && !present) {
        wasActive = !vdd_find_display(true).empty();
        if (send_vdd_pipe_command(kVddReloadCommand))
            ok = vdd_wait_and_apply(config, snapshot, width, height, kSecondApplyTimeoutMs, true,
                                    wasActive, &seen);
    }
    return ok;
}

// Starts the installer elevated: directly when this process is root, else
// through pkexec. The child's pid, or an error number.
bool StartElevated(const std::string& exe, const std::vector<std::string>& args, pid_t* pid,
                   uint32_t* error) {
    std::vector<std::string> argv;
    if (geteuid() != 0)
        argv.push_back(kPkexec);
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const int rc = posix_spawn(pid, cargs[0], nullptr, nullptr, cargs.data(), environ);
    if (rc != 0)
        *error = platform::Win32ErrorFromErrno(rc);
    return rc == 0;
}

// Waits for the child on the display code's clock; nothing when it still
// runs at the end of the wait.
std::optional<int> WaitForChild(pid_t pid, uint32_t timeoutMs) {
    VddClock& clock = CurrentVddClock();
    const uint64_t start = clock.NowMs();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (r < 0 && errno != EINTR)
            return 1;
        if (clock.NowMs() - start >= timeoutMs)
            return std::nullopt;
        clock.SleepMs(kElevatedPollMs);
    }
}

// Reaps the elevated installers that outlive the panel's wait, so that none
// stays a zombie. It owns their waiting threads and joins them when the
// process ends: each polls its child at kElevatedPollMs and gives up when
// asked to stop, leaving a child that still runs to init.
class InstallerReaper {
  public:
    static InstallerReaper& Instance() {
        static InstallerReaper reaper;
        return reaper;
    }

    void Reap(pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiters_.emplace_back([pid](std::stop_token stop) {
            while (!stop.stop_requested()) {
                int status = 0;
                const pid_t r = waitpid(pid, &status, WNOHANG);
                if (r == pid || (r < 0 && errno != EINTR))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(kElevatedPollMs));
            }
        });
    }

  private:
    std::mutex mutex_;
    std::vector<std::jthread> waiters_;
};

}  // namespace

void SetVddSignedManifestReader(VddSignedManifestReader reader) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_manifestReader = std::move(reader);
}

void SetVddInstallerExecutableForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_installerForTesting = path;
}

vdd_source BuiltInVddSource() {
    vdd_source s;
    s.version = kBuiltInVersion;
    s.urls = {std::string(MARLUNE_VDD_PROJECT_ENDPOINT) +
                  "/Virtual-Display-Driver/releases/download/" + kBuiltInVersion + "/" +
                  kArchiveName,
              std::string(MARLUNE_VDD_MIRROR_ENDPOINT) + "/drivers/vdd/" + kBuiltInVersion + "/" +
                  kArchiveName};
    s.sha256 = ToLowerAscii(MARLUNE_VDD_ARCHIVE_SHA256);
    return s;
}

vdd_source VddSourceFromManifest(std::string_view payload, const vdd_source& builtIn) {
    JsonValue manifest = ParseJson(payload);
    JsonRef entry = JsonGet(JsonGet(manifest, "drivers"), kManifestEntry);
    if (!JsonIsObject(entry))
        return builtIn;
    vdd_source s;
    JsonRef urls = JsonGet(entry, "urls");
    for (size_t i = 0; i < JsonElementCount(urls); ++i) {
        const std::string url = JsonAsString(JsonItemAt(urls, i), "");
        if (!url.empty())
            s.urls.push_back(url);
    }
    s.sha256 = JsonGetString(entry, "sha256", "");
    s.version = JsonGetString(entry, "version", builtIn.version);
    if (s.urls.empty() || !IsHexDigest(s.sha256))
        return builtIn;
    s.sha256 = ToLowerAscii(s.sha256);
    return s;
}

vdd_source vdd_fetch_source() {
    const vdd_source builtIn = BuiltInVddSource();
    VddSignedManifestReader reader;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        reader = g_manifestReader;
    }
    std::string payload;
    if (!reader || !reader(&payload))
        return builtIn;
    return VddSourceFromManifest(payload, builtIn);
}

std::string VddWorkFolder() {
    const std::string temp = TempFolderPath();
    return temp.empty() ? temp : temp + "/MarluneVDD";
}

vdd_download_result vdd_download_and_verify(const std::string& stagePrefix,
                                            const VddProgress& progress) {
    vdd_download_result result;
    Report(progress, "downloading");
    const vdd_source source = vdd_fetch_source();
    const std::string work = VddWorkFolder();
    if (work.empty() || !EnsurePrivateFolder(work)) {
        result.error = "Could not download Virtual Display Driver.";
        return result;
    }
    const std::string archive = work + "/VirtualDisplayDriver-" + source.version + ".zip";
    result.stageFolder = work + "/" + stagePrefix + std::to_string(getpid());
    std::string lastError;
    for (const auto& url : source.urls) {
        if (const platform::Result<void> fetched = HttpDownloadToFile(
                url, archive, kVddUserAgent, kMaxArchiveBytes, kArchiveReceiveTimeoutMs);
            !fetched) {
            lastError = fetched.error();
            continue;
        }
        Report(progress, "verifying");
        const std::string digest = FileSha256Hex(archive);
        if (digest.empty() || ToLowerAscii(digest) != ToLowerAscii(source.sha256)) {
            DeletePath(archive);
            result.error = "Driver SHA-256 verification failed.";
            return result;
        }
        DeleteTree(result.stageFolder);
        uint32_t code = 0;
        if (mkdir(result.stageFolder.c_str(), 0700) != 0 ||
            !RunHiddenAndWait(kBsdtar, {"bsdtar", "-xf", archive, "-C", result.stageFolder},
                              kExtractTimeoutMs, &code) ||
            code != 0) {
            DeleteTree(result.stageFolder);
            result.error = "Failed to extract Virtual Display Driver archive.";
            return result;
        }
        const PackageFiles files = FindPackageFiles(result.stageFolder);
        if (files.inf.empty() || files.dll.empty() || files.cat.empty()) {
            DeleteTree(result.stageFolder);
            result.error = "Driver package is missing required MttVDD files.";
            return result;
        }
        if (!SignaturesTrusted(files)) {
            DeleteTree(result.stageFolder);
            result.error = "Virtual Display Driver Authenticode signature check failed.";
            return result;
        }
        result.infFolder = FolderOf(files.inf);
        result.ok = true;
        return result;
    }
    result.error = lastError.empty() ? "Could not download Virtual Display Driver." : lastError;
    return result;
}

int vdd_install_elevated(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return kVddExitUsage;
    const bool apply = args.size() > 2 && args[2] == "1";
    int width = kDefaultWidth, height = kDefaultHeight;
    if (args.size() == 5) {
        const auto w = ParseDecimal(args[3]), h = ParseDecimal(args[4]);
        if (w && h) {
            width = std::clamp(*w, kVddMinWidth, kVddMaxWidth);
            height = std::clamp(*h, kVddMinHeight, kVddMaxHeight);
        }
    }
    const std::string& folder = args[1];
    if (!IsRegularFile(folder + "/MttVDD.inf"))
        return kVddExitNoInf;
    // The folder was checked by an unprivileged process that can still
    // change it: what is installed here is checked again.
    if (!SignaturesTrusted(FindPackageFiles(folder)))
        return kVddExitUntrusted;
    if (!EnsureVddSettingsFolder())
        return kVddExitNoSettings;
    GrantUsersModifyOnVddSettingsFolder();
    if (!write_vdd_settings(apply ? 1 : 0, width, height))
        return kVddExitNoSettings;
    auto config = platform::OpenDisplayConfig();
    if (!config)
        return kVddExitNoDevice;
    const PhysicalModeSnapshot snapshot(*config);
    const bool present = vdd_driver_present();
    // No device can be created for the driver: its monitors are the
    // server's spare outputs, there or not.
    if (!present)
        return kVddExitNoDevice;
    if (!apply)
        return kVddExitOk;
    const bool ok = ApplyFirstMode(*config, snapshot, present, width, height);
    snapshot.Restore(*config);
    return ok ? kVddExitOk : kVddExitNoMode;
}

vdd_install_result vdd_install_from_panel(const VddProgress& progress) {
    vdd_install_result result;
    const vdd_download_result download = vdd_download_and_verify("stage-", progress);
    if (!download.ok) {
        result.error = download.error;
        return result;
    }
    Report(progress, "installing");
    std::string exe;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        exe = g_installerForTesting;
    }
    if (exe.empty())
        exe = OwnExecutablePath();
    if (exe.empty() || !IsRegularFile(exe)) {
        result.error = "Tovermalca.exe not found next to panel.";
        return result;
    }
    pid_t pid = -1;
    uint32_t startError = 0;
    const std::vector<std::string> args{"--install-vdd", download.infFolder, "1",
                                        std::to_string(kDefaultWidth),
                                        std::to_string(kDefaultHeight)};
    if (!StartElevated(exe, args, &pid, &startError)) {
        result.error = "Failed to launch elevated driver installer (error " +
                       std::to_string(startError) + ").";
        return result;
    }
    const std::optional<int> code = WaitForChild(pid, kElevatedWaitMs);
    if (!code) {
        // The installer goes on: it is neither a success nor a failure yet,
        // and its stage folder stays for it.
        InstallerReaper::Instance().Reap(pid);
        result.running = true;
        result.error = "Virtual Display Driver installation is still running.";
        return result;
    }
    DeleteTree(download.stageFolder);
    if (geteuid() != 0 && *code == kPkexecDismissed) {
        result.cancelled = true;
        result.error = "Administrator approval was cancelled.";
        return result;
    }
    if (geteuid() != 0 && *code == kPkexecNotAuthorised) {
        result.error = "Failed to launch elevated driver installer (error " +
                       std::to_string(kErrorAccessDenied) + ").";
        return result;
    }
    if (*code != 0) {
        result.error = InstallFailedText(static_cast<uint32_t>(*code));
        return result;
    }
    return AfterInstall();
}

vdd_install_result vdd_install_silent(int width, int height) {
    vdd_install_result result;
    if (!IsProcessElevated()) {
        result.error = "Administrator privileges required.";
        return result;
    }
    const vdd_download_result download = vdd_download_and_verify("stage-silent-", {});
    if (!download.ok) {
        result.error = download.error;
        return result;
    }
    const int code =
        vdd_install_elevated({"--install-vdd", download.infFolder, "1",
                              std::to_string(std::clamp(width, kVddMinWidth, kVddMaxWidth)),
                              std::to_string(std::clamp(height, kVddMinHeight, kVddMaxHeight))});
    DeleteTree(download.stageFolder);
    if (code == kVddExitNoMode) {
        result.error =
            "Virtual Display Driver installed, but failed to apply the requested display mode.";
        return result;
    }
    if (code != kVddExitOk) {
        result.error = InstallFailedText(static_cast<uint32_t>(code));
        return result;
    }
    return AfterInstall();
}

}  // namespace marlune
