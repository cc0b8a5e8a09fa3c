/*
 * Converts the update state between its struct and the JSON in the update folder, and offers the
 * small edits made to it. Reading checks each member by itself, so one bad entry costs only that
 * entry and not the rest of the state. Saving replaces the whole file, so a change means loading
 * the state, altering it in memory and writing it back, as the bad-version routine does. The
 * sequence helpers touch only the struct in memory, and their caller has to save it.
 */
#include "update/staging/update_state_file.h"

#include <algorithm>

#include "core/json/json_value.h"
#include "update/manifest/version_text.h"
#include "update/staging/update_files.h"

namespace marlune {

namespace {

constexpr size_t kMaxStateFileBytes = 65536;
constexpr size_t kMaxSeqEntries = 32;
constexpr int64_t kMaxSeq = 9007199254740992;  // 2^53, as in the manifest
constexpr size_t kMaxEtagChars = 200;

std::string StatePath(const std::string& folder) {
    return folder + "/" + kUpdateStateFileName;
}

// The range 33 to 126 is printable ASCII without the space, so control characters and line breaks
// cannot get in through the file.
bool IsEtagText(const std::string& text) {
    return !text.empty() && text.size() <= kMaxEtagChars &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 33 && c <= 126; });
}

void ReadSeq(JsonRef seq, UpdateStateFile& state) {
    // The cap counts accepted entries, so skipped ones do not use up room.
    for (size_t i = 0; i < JsonElementCount(seq) && state.seq.size() < kMaxSeqEntries; ++i) {
        const std::string key(JsonMemberKeyAt(seq, i));
        JsonRef value = JsonMemberValueAt(seq, i);
        if (!IsValidUpdateTargetKey(key) || !value.node() || value.node()->kind != JsonKind::Int64)
            continue;
        const int64_t n = value.node()->scalar.int64;
        // Zero is refused because the lookup returns 0 for a target with no record.
        if (n >= 1 && n <= kMaxSeq)
            state.seq[key] = n;
    }
}

void ReadBad(JsonRef bad, UpdateStateFile& state) {
    for (size_t i = 0; i < JsonElementCount(bad) && state.bad.size() < kMaxBadVersions; ++i) {
        JsonRef item = JsonItemAt(bad, i);
        if (!JsonIsString(item))
            continue;
        const std::string& version = item.node()->string;
        // Duplicates are dropped while the order is kept, since the front of the list is taken to
        // be the oldest entry when room is needed.
        if (IsValidVersionText(version) &&
            std::find(state.bad.begin(), state.bad.end(), version) == state.bad.end())
            state.bad.push_back(version);
    }
}

void ReadDownload(JsonRef download, UpdateStateFile& state) {
    JsonRef sha = JsonGet(download, "sha256");
    // An ETag means nothing without the digest of the download it belongs to, so a bad digest
    // drops both, whereas a bad ETag leaves the digest in place.
    if (!JsonIsString(sha) || !IsSha256Hex(sha.node()->string))
        return;
    state.download.sha256 = sha.node()->string;
    JsonRef etag = JsonGet(download, "etag");
    if (JsonIsString(etag) && IsEtagText(etag.node()->string))
        state.download.etag = etag.node()->string;
}

}  // namespace

UpdateStateFile ParseUpdateStateFile(const std::string& text) {
    UpdateStateFile state;
    JsonValue root = ParseJson(text);
    if (!JsonIsObject(root))
        return state;
    if (JsonIsObject(JsonGet(root, "seq")))
        ReadSeq(JsonGet(root, "seq"), state);
    if (JsonIsArray(JsonGet(root, "bad")))
        ReadBad(JsonGet(root, "bad"), state);
    if (JsonIsObject(JsonGet(root, "download")))
        ReadDownload(JsonGet(root, "download"), state);
    return state;
}

UpdateStateFile LoadUpdateStateFile(const std::string& folder, bool* read) {
    std::string text;
    const bool ok =
        !folder.empty() && ReadFileBounded(StatePath(folder), kMaxStateFileBytes, &text);
    // The flag tells a file that was read from one that was not, as both can give an empty state.
    // Malformed JSON still sets it to true, because only the reading is reported.
    if (read)
        *read = ok;
    return ok ? ParseUpdateStateFile(text) : UpdateStateFile{};
}

std::string UpdateStateFileText(const UpdateStateFile& state) {
    JsonValue root = JsonMakeObject();
    JsonSetInt(root, "v", 1);
    JsonRef seq = JsonSetObject(root, "seq");
    for (const auto& [key, value] : state.seq)
        JsonSetInt64(seq, key.c_str(), value);
    JsonRef bad = JsonSetArray(root, "bad");
    for (const std::string& version : state.bad)
        JsonPushString(bad, version);
    // With no digest the whole member is left out, matching the parser, which would ignore an ETag
    // on its own.
    if (!state.download.sha256.empty()) {
        JsonRef download = JsonSetObject(root, "download");
        JsonSetString(download, "sha256", state.download.sha256);
        if (!state.download.etag.empty())
            JsonSetString(download, "etag", state.download.etag);
    }
    return JsonToString(root, true);
}

bool SaveUpdateStateFile(const std::string& folder, const UpdateStateFile& state) {
    return !folder.empty() && WriteFileAtomic(StatePath(folder), UpdateStateFileText(state));
}

int64_t LastSeqFor(const UpdateStateFile& state, const UpdateTarget& target) {
    const auto it = state.seq.find(UpdateTargetKey(target));
    return it == state.seq.end() ? 0 : it->second;
}

void RecordSeq(UpdateStateFile& state, const UpdateTarget& target, int64_t seq) {
    // A target not seen before starts at 0 through operator[], so its first sequence is stored as
    // given. Later ones can only raise it: with 7 stored, recording 5 leaves 7.
    int64_t& stored = state.seq[UpdateTargetKey(target)];
    stored = std::max(stored, seq);
}

void MarkVersionBad(const std::string& folder, const std::string& version) {
    if (!IsValidVersionText(version))
        return;
    UpdateStateFile state = LoadUpdateStateFile(folder);
    // A version already listed keeps its place and causes no write.
    if (std::find(state.bad.begin(), state.bad.end(), version) != state.bad.end())
        return;
    // Removing the front entry first keeps the list at 32 after the push, the same number the
    // parser will accept.
    if (state.bad.size() >= kMaxBadVersions)
        state.bad.erase(state.bad.begin());
    state.bad.push_back(version);
    SaveUpdateStateFile(folder, state);
}

}  // namespace marlune
