#include "core/http/http_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/http/file_body_writer.h"

namespace marlune {

void HttpResponse::SetHeader(const std::string& name, std::string value) {
    for (auto& header : headers) {
        if (header.first == name) {
            header.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

void HttpResponse::SetBody(std::string text, const std::string& contentType) {
    streamWriter = nullptr;
    streamLength = 0;
    body = std::move(text);
    SetHeader("Content-Type", contentType);
}

bool HttpResponse::StreamFile(platform::UniqueFd file, uint64_t size,
                              const std::string& contentType, uint64_t offset, uint64_t maxLength) {
    struct stat st {};
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || offset > size) {
        return false;
    }
    if (offset != 0 && lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return false;
    }
    uint64_t length = std::min(maxLength, size - offset);
    SetHeader("Content-Type", contentType);
    body.clear();
    streamLength = length;
    streamWriter = FileBodyWriter(std::move(file), length, cancelFlag);
    return true;
}

bool HttpResponse::SendFile(const std::string& path, const std::string& contentType) {
    // Non-blocking so that a FIFO at the path cannot hang the connection in
    // open; it is refused below as no regular file.
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return StreamFile(std::move(file), static_cast<uint64_t>(st.st_size), contentType, 0,
                      UINT64_MAX);
}

}  // namespace marlune
