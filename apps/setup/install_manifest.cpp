#include "apps/setup/install_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "apps/setup/install_folder.h"
#include "core/filesystem/file_helpers.h"
#include "core/text/path.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

namespace {

// Reads and writes go in pieces of this size.
constexpr size_t kManifestChunkBytes = 1u << 20;

std::string FullEntryPath(const std::string& root, const std::string& entry) {
    return PathNormalize(PathJoin(root, PathNormalize(entry)));
}

// The entry's folder, with links resolved, is still below the root: a link
// planted in the tree never leads a deletion outside it.
bool StaysBelow(const std::string& realRoot, const std::string& full) {
    const std::string parent = FinalPath(PathParent(full));
    if (parent.empty() || realRoot.empty()) {
        return true;  // nothing there to delete
    }
    return parent == realRoot ||
           (parent.size() > realRoot.size() && parent.compare(0, realRoot.size(), realRoot) == 0 &&
            (realRoot == "/" || parent[realRoot.size()] == '/'));
}

}  // namespace

std::vector<std::string> ReadInstallManifest(const std::string& path) {
    std::vector<std::string> entries;
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || st.st_size < 1 ||
        static_cast<uint64_t>(st.st_size) > kMaxInstallManifestBytes) {
        return entries;
    }
    std::string text;
    const size_t size = static_cast<size_t>(st.st_size);
    text.resize(size);
    size_t got = 0;
    while (got < size) {
        const size_t want = std::min(kManifestChunkBytes, size - got);
        const ssize_t n = read(fd.Get(), text.data() + got, want);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (!line.empty()) {
            entries.push_back(std::move(line));
        }
        start = end + 1;
    }
    return entries;
}

void WriteInstallManifest(const std::string& path, const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) {
        text += e;
        text += '\n';
    }
    platform::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Get() < 0) {
        return;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            write(fd.Get(), text.data() + done, std::min(kManifestChunkBytes, text.size() - done));
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void PruneEntries(const std::string& root, const std::vector<std::string>& entries,
                  const ManifestKeep& keep) {
    // In the order first seen; removed longest first below.
    std::vector<std::string> folders;
    const std::string base = PathStripTrailingSeparators(PathNormalize(root));
    const std::string realRoot = FinalPath(base);
    for (const std::string& entry : entries) {
        if (!IsSafeRelativePath(entry)) {
            continue;
        }
        const std::string full = FullEntryPath(base, entry);
        if (!StaysBelow(realRoot, full)) {
            continue;
        }
        if (keep && keep(entry, full)) {
            continue;
        }
        DeleteFileOrEmptyFolder(full);
        for (std::string dir = PathParent(full); dir != base && PathParent(dir) != dir;
             dir = PathParent(dir)) {
            if (std::find(folders.begin(), folders.end(), dir) == folders.end()) {
                folders.push_back(dir);
            }
        }
    }
    std::stable_sort(
        folders.begin(), folders.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& dir : folders) {
        if (IsEmptyDirectory(dir)) {
            DeleteFileOrEmptyFolder(dir);
        }
    }
}

ManifestKeep KeepEntriesListedIn(const std::vector<std::string>& entries) {
    auto keys = std::make_shared<std::set<std::string>>();
    for (const std::string& e : entries) {
        keys->insert(PathNormalize(e));
    }
    return [keys](const std::string& entry, const std::string&) {
        return keys->count(PathNormalize(entry)) != 0;
    };
}

}  // namespace marlune
