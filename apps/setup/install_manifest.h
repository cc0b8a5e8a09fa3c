#pragma once
// The install manifest: "install-manifest.txt" in the install folder lists,
// one per line, every file an install put there, relative to the folder and
// in the order the payload walk found them, itself last. The next install
// deletes what it no longer ships by it, and uninstall deletes exactly what
// was installed. Nothing outside the install folder is ever deleted on its
// account.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace marlune {

inline constexpr char kInstallManifestName[] = "install-manifest.txt";
// Larger files are no manifest an install wrote; they read as empty.
inline constexpr size_t kMaxInstallManifestBytes = 4u << 20;

// The entries in file order; empty for a missing, empty, unreadable or
// oversized file. LF and CR LF endings are accepted; blank lines skipped.
std::vector<std::string> ReadInstallManifest(const std::string& path);

// Every entry followed by a line feed. Failures are not reported: a missing
// manifest only means the next install prunes nothing.
void WriteInstallManifest(const std::string& path, const std::vector<std::string>& entries);

// Says whether a listed file stays: the entry as listed and its full path.
using ManifestKeep = std::function<bool(const std::string& entry, const std::string& full)>;

// Deletes each listed file that is a safe relative path and not kept, then
// the folders below root that this left empty, deepest first. Failures are
// ignored; root itself is never removed.
void PruneEntries(const std::string& root, const std::vector<std::string>& entries,
                  const ManifestKeep& keep);

// The install's rule: an old entry stays when the new manifest lists it too.
ManifestKeep KeepEntriesListedIn(const std::vector<std::string>& entries);

}  // namespace marlune
