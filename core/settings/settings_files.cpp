#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"
#include "core/system/system_services.h"
#include "platform/identity/impersonation.h"

namespace marlune {

namespace settings_internal {

namespace {

FileText ReadAsProcess(const std::string& path) {
    FileText out;
    if (path.empty()) {
        return out;
    }
    // Settings files are never links: a link in a folder other hosts share
    // could point a root host at a file that is none of its business. Nor
    // are they pipes or devices, which could hold the open (and the
    // settings lock) forever: O_NONBLOCK keeps the open from waiting.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        out.status =
            errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
        return out;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        out.status = ReadStatus::Unreadable;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        out.status = ReadStatus::Unreadable;
        return out;
    }
    if (st.st_size < 1 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        close(fd);
        out.status = st.st_size < 1 ? ReadStatus::Empty : ReadStatus::TooLarge;
        return out;
    }
    out.bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    out.status = ReadStatus::Ok;
    while (done < out.bytes.size()) {
        size_t want = std::min(kChunkBytes, out.bytes.size() - done);
        ssize_t n = read(fd, out.bytes.data() + done, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Part of an existing file is not its content: report it unreadable.
            out.status = ReadStatus::Unreadable;
            break;
        }
        if (n == 0) {
            break;  // the file shrank meanwhile: keep what there was
        }
        done += static_cast<size_t>(n);
    }
    out.bytes.resize(done);
    close(fd);
    if (out.status == ReadStatus::Unreadable) {
        out.bytes.clear();
    } else if (out.bytes.empty()) {
        out.status = ReadStatus::Empty;
    }
    return out;
}

}  // namespace

FileText ReadFileText(const std::string& path, const std::optional<platform::UserAccount>& asUser) {
    if (!asUser) {
        return ReadAsProcess(path);
    }
    // A user's own file is read with that user's rights, so a link planted
    // there cannot make a root process read what the user may not.
    platform::ScopedImpersonation imp(*asUser);
    if (!imp.ok()) {
        return FileText{ReadStatus::Unreadable, {}};
    }
    return ReadAsProcess(path);
}

bool ApplySettingsDirectoryAcl(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ok = false;
    } else if (geteuid() == 0) {
        auto group = platform::LookupGroup("marlune");
        if (group) {
            ok = fchown(fd, 0, *group) == 0 && fchmod(fd, 02770) == 0;
        } else {
            ok = fchown(fd, 0, 0) == 0 && fchmod(fd, 0700) == 0;
        }
    } else if (st.st_uid == geteuid()) {
        // Already shared with the host group by root: leave that in place,
        // only take away whatever other accounts could do.
        mode_t keep = (st.st_mode & 02070) == 02070 ? 02770 : 0700;
        ok = fchmod(fd, keep) == 0;
    }
    close(fd);
    return ok;
}

std::string FileProblem(const FileText& file, const std::string& path) {
    switch (file.status) {
        case ReadStatus::Missing:
        case ReadStatus::Empty:
            return {};
        case ReadStatus::Unreadable:
            return "Could not read settings file: " + path;
        case ReadStatus::TooLarge:
            return "Settings file is larger than 16 MiB: " + path;
        case ReadStatus::Ok:
            break;
    }
    JsonValue value = ParseJson(file.bytes);
    if (JsonIsObject(value)) {
        return {};
    }
    return (JsonHasValue(value) ? "Settings file does not hold a JSON object: "
                                : "Settings file is not valid JSON: ") +
           path;
}

std::string LegacyFallbackText() {
    std::string text = ReadFileText(LegacyUserSettingsPath(), LegacyOwner()).bytes;
    if (text.empty() || !TokenIsLocalSystem()) {
        return text;
    }
    // The Direct, Bridge, password and ticket sections, and whatever else
    // the login code reads, never come from here.
    static const char* const kUserPreferences[] = {"updateChannel", "skippedUpdateVersion"};
    JsonValue legacy = ParseJson(text);
    JsonValue kept = JsonMakeObject();
    for (const char* name : kUserPreferences) {
        JsonRef value = JsonGet(legacy, name);
        if (JsonIsString(value)) {
            JsonSetString(kept, name, JsonAsString(value, ""));
        }
    }
    return JsonElementCount(kept) > 0 ? JsonToString(kept, false) : std::string();
}

}  // namespace settings_internal

std::string ReadWholeFile(const std::string& path) {
    return settings_internal::ReadFileText(path).bytes;
}

std::string ReadSettingsText(const std::string& path) {
    std::string text = ReadWholeFile(path);
    if (text.empty() && settings_internal::DirectoryOverride().empty()) {
        text = settings_internal::LegacyFallbackText();
    }
    return text;
}

JsonValue ParseSettingsObject(std::string_view text) {
    JsonValue v = ParseJson(text);
    if (JsonIsObject(v)) {
        return v;
    }
    return ParseJson("{}");
}

}  // namespace marlune
