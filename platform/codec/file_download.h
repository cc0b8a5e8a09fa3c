#pragma once
// Fetches one URL into a file with a size cap and time limits. Kept narrow: the
// caller decides what to do with the file, which is removed on any failure.

#include <cstdint>
#include <string>

#include "platform/errors/result.h"

namespace marlune::platform {

struct FileDownloadOptions {
    std::string userAgent = "Marlune/1.0";
    uint64_t maxBytes = 16777216;
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
};

Result<void> DownloadToFile(const std::string& url, const std::string& target,
                            const FileDownloadOptions& options);

}  // namespace marlune::platform
