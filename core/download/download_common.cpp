#include "core/download/download_common.h"

#include <errno.h>
#include <unistd.h>

namespace marlune {

std::string NetworkFailureText(uint32_t systemError) {
    return "Network request failed (error " + std::to_string(systemError) + ")";
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> SplitHeaderLines(std::string_view block) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = block.size();
        }
        if (end > start) {
            lines.emplace_back(block.substr(start, end - start));
        }
        start = end + 2;
    }
    return lines;
}

bool ParseDecimal(std::string_view text, size_t maxDigits, uint64_t* value) {
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

}  // namespace marlune
