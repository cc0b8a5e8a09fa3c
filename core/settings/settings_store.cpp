#include "core/settings/settings_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/settings/settings_internal.h"
#include "core/system/system_services.h"
#include "core/text/file.h"
#include "core/text/path.h"

namespace marlune {

using namespace settings_internal;

namespace {

// New settings files get the folder's sharing: group read-write inside a
// folder shared with the host group, owner-only otherwise.
mode_t FileModeFor(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && (st.st_mode & 02070) == 02070) {
        return 0660;
    }
    return 0600;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        size_t want = std::min(kChunkBytes, text.size() - done);
        ssize_t n = write(fd, text.data() + done, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

JsonValue LoadObject(const std::string& text) {
    JsonValue v = ParseJson(text);
    return JsonIsObject(v) ? std::move(v) : ParseJson("{}");
}

}  // namespace

platform::Result<void> WriteJsonFileAtomic(const std::string& target, bool useLegacyFallback,
                                           const SettingsMutator& mutator) {
    if (target.empty()) {
        return platform::Error{"Could not resolve settings directory"};
    }
    const std::string dir = PathParent(target);
    bool created = false;
    CreateDirectoryTree(dir, &created);
    // A settings folder that is a link would send the files, and the
    // folder's permissions, somewhere else: refuse it.
    if (IsReparsePoint(dir)) {
        return platform::Error{"Could not resolve settings directory"};
    }
    if (DirectoryOverride().empty() && (created || TokenIsLocalSystem())) {
        ApplySettingsDirectoryAcl(dir);
    }

    FileText current = ReadFileText(target);
    // Saving over a file that exists but cannot be read or used would
    // replace every setting in it (the relay device key, the PIN, the
    // password record) with just the change. It stays as it is until
    // someone repairs or removes it.
    if (current.status == ReadStatus::Unreadable) {
        return platform::Error{"Could not read settings file"};
    }
    const std::string problem = FileProblem(current, target);
    if (!problem.empty()) {
        return platform::Error{problem};
    }
    std::string text = current.bytes;
    if (text.empty() && useLegacyFallback && DirectoryOverride().empty()) {
        text = LegacyFallbackText();
    }
    JsonValue object = ParseSettingsObject(text);
    mutator(object);

    std::string out = JsonToString(object, true);
    out.push_back('\n');
    const std::string tmp = target + "." + std::to_string(getpid()) + "." +
                            std::to_string(static_cast<long>(syscall(SYS_gettid))) + ".tmp";
    // A leftover of an earlier process with the same ids is removed first,
    // so the file is always new and never a link planted beforehand.
    unlink(tmp.c_str());
    int fd =
        open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileModeFor(dir));
    if (fd < 0) {
        return platform::Error{"Could not write settings file"};
    }
    fchmod(fd, FileModeFor(dir));
    if (!WriteAll(fd, out) || fsync(fd) != 0) {
        close(fd);
        DeletePath(tmp);
        return platform::Error{"Could not flush settings file"};
    }
    close(fd);
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        DeletePath(tmp);
        return platform::Error{"Could not replace settings file"};
    }
    // The rename itself survives a crash only once the folder is flushed.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

JsonValue LoadSettings() {
    std::lock_guard<std::mutex> lock(Lock());
    return LoadObject(ReadSettingsText(SettingsFilePath("settings.json")));
}

platform::Result<void> SaveSettings(const SettingsMutator& mutator) {
    std::lock_guard<std::mutex> lock(Lock());
    return WriteJsonFileAtomic(SettingsFilePath("settings.json"), true, mutator);
}

JsonValue LoadSessionsFile() {
    std::lock_guard<std::mutex> lock(Lock());
    return LoadObject(ReadWholeFile(SettingsFilePath("sessions.json")));
}

bool SaveSessionsFile(const SettingsMutator& mutator) {
    std::lock_guard<std::mutex> lock(Lock());
    return WriteJsonFileAtomic(SettingsFilePath("sessions.json"), false, mutator).ok();
}

std::string SettingsFileProblem() {
    std::lock_guard<std::mutex> lock(Lock());
    const std::string path = SettingsFilePath("settings.json");
    return FileProblem(ReadFileText(path), path);
}

std::string SessionsFileProblem() {
    std::lock_guard<std::mutex> lock(Lock());
    const std::string path = SettingsFilePath("sessions.json");
    return FileProblem(ReadFileText(path), path);
}

JsonValue LoadMachineSettings() {
    std::lock_guard<std::mutex> lock(Lock());
    return LoadObject(ReadWholeFile(ProgramDataPath("settings.json")));
}

void SetSettingsDirectory(std::string_view directory) {
    std::lock_guard<std::mutex> lock(Lock());
    DirectoryOverride() = std::string(directory);
}

}  // namespace marlune
