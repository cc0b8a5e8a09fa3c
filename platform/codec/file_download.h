#pragma once
// Fetches one URL into a file with a size cap and time limits. Kept narrow: the
// caller decides what to do with the file, which is removed on any failure.

#include <cstdint>
#include <string>

namespace marlune::platform {

struct FileDownloadOptions {
    std::string userAgent = "Marlune/1.0";
    uint64_t maxBytes = 16777216;
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
};

bool DownloadToFile(const std::string& url, const std::string& target,
                    const FileDownloadOptions& options, std::string* error);

}  // namespace marlune::platform
