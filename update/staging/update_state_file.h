#pragma once
// "state.json" of the update folder: the highest manifest sequence seen per
// release line, the versions that failed after installation, and the
// download in progress with its ETag.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "update/manifest/update_target.h"

namespace marlune {

struct UpdateStateFile {
    std::map<std::string, int64_t> seq;  // by UpdateTargetKey
    std::vector<std::string> bad;        // oldest first
    struct Download {
        std::string sha256;
        std::string etag;
    } download;
};

inline constexpr size_t kMaxBadVersions = 32;

// An empty state when the file is missing, unreadable, too large or
// malformed; members that are not well-formed are skipped one by one.
UpdateStateFile LoadUpdateStateFile(const std::string& folder, bool* read = nullptr);
bool SaveUpdateStateFile(const std::string& folder, const UpdateStateFile& state);
// The state's JSON text, as it is saved.
std::string UpdateStateFileText(const UpdateStateFile& state);
UpdateStateFile ParseUpdateStateFile(const std::string& text);

int64_t LastSeqFor(const UpdateStateFile& state, const UpdateTarget& target);
// The stored value becomes the larger of the two.
void RecordSeq(UpdateStateFile& state, const UpdateTarget& target, int64_t seq);

// Adds a valid version to the bad list of the folder's state file, pushing
// out the oldest entry when the list is full.
void MarkVersionBad(const std::string& folder, const std::string& version);

}  // namespace marlune
