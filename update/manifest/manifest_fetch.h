#pragma once
// Fetching and judging the manifest of a release line.

#include "update/manifest/update_manifest.h"

namespace marlune {

// Downloads the target's manifest and evaluates it against the running
// version, the build's keys and now. A line with no manifest published
// (HTTP 404) is ok without an update.
UpdateCheckResult fetch_update_manifest(const UpdateTarget& target,
                                        const UpdateCheckRequest& request);

// Removes leading and trailing blanks, tabs, CR and LF.
std::string TrimJwsText(const std::string& text);

}  // namespace marlune
