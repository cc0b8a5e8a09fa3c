// Resumable download: one range request per chunk into a partial file that
// survives between calls, resumed with If-Range on a strong entity tag.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/download/curl_transfer.h"
#include "core/download/download_common.h"
#include "core/download/http_download.h"
#include "core/download/parsed_url.h"
#include "platform/fd/unique_fd.h"

namespace marlune {

namespace {

constexpr size_t kPieceBytes = 32768;
constexpr auto kPauseStep = std::chrono::milliseconds(1000);
// The third restart (after a 200 or a 416) within one call gives up.
constexpr int kMaxRestarts = 3;
constexpr size_t kMaxRangeDigits = 18;
constexpr size_t kMaxEntityTagLength = 255;

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t total = 0;
};

// "bytes first-last/total", each number 1 to 18 digits, first <= last < total.
bool ParseContentRange(std::string_view text, ContentRange* range) {
    constexpr std::string_view kPrefix = "bytes ";
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    text.remove_prefix(kPrefix.size());
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    if (!ParseDecimal(text.substr(0, dash), kMaxRangeDigits, &range->first) ||
        !ParseDecimal(text.substr(dash + 1, slash - dash - 1), kMaxRangeDigits, &range->last) ||
        !ParseDecimal(text.substr(slash + 1), kMaxRangeDigits, &range->total)) {
        return false;
    }
    return range->first <= range->last && range->last < range->total;
}

bool IsStorableEntityTag(const std::string& tag) {
    if (tag.empty() || tag.size() > kMaxEntityTagLength) {
        return false;
    }
    for (unsigned char c : tag) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

bool Truncate(int fd, uint64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           lseek(fd, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size);
}

// One chunk's request and what its answer tells the loop.
enum class ChunkOutcome { kDone, kRestart, kStopped, kFailed };

class ResumableDownload {
  public:
    ResumableDownload(const ResumableDownloadOptions& options, std::string* entityTag,
                      std::string* error)
        : options_(options), entityTag_(*entityTag), error_(*error) {}

    int Run(const std::string& url, const std::string& path);

  private:
    bool OpenPartialFile(const std::string& path);
    ChunkOutcome FetchChunk(const std::string& url);
    bool AcceptHead(const ResponseHead& head, uint64_t requestedLast);
    bool AcceptData(const char* data, size_t length);
    void Report() {
        if (options_.progress) {
            options_.progress(position_, options_.expectedSize);
        }
    }
    bool Stopped() const { return options_.stopFlag && options_.stopFlag->load(); }

    const ResumableDownloadOptions& options_;
    std::string& entityTag_;
    std::string& error_;
    CurlTransfer transfer_;
    platform::UniqueFd file_;
    uint64_t position_ = 0;
    int restarts_ = 0;
    // The answer being read.
    bool restartRequested_ = false;
    bool fullBody_ = false;
    uint64_t expectedBytes_ = 0;
    uint64_t receivedBytes_ = 0;
};

bool ResumableDownload::OpenPartialFile(const std::string& path) {
    file_.Reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!file_.Valid()) {
        error_ = "Could not create temporary file";
        return false;
    }
    struct stat st {};
    if (fstat(file_.Get(), &st) != 0) {
        error_ = "Could not read temporary file";
        return false;
    }
    position_ = static_cast<uint64_t>(st.st_size);
    if (position_ > options_.expectedSize) {
        entityTag_.clear();
        position_ = 0;
    }
    if (!Truncate(file_.Get(), position_)) {
        error_ = "Disk write failed";
        return false;
    }
    return true;
}

bool ResumableDownload::AcceptHead(const ResponseHead& head, uint64_t requestedLast) {
    fullBody_ = false;
    receivedBytes_ = 0;
    if (head.status == 206) {
        ContentRange range;
        if (!ParseContentRange(head.Header("content-range"), &range) || range.first != position_ ||
            range.last > requestedLast || range.total != options_.expectedSize) {
            error_ = "Risposta parziale non coerente con il manifest";
            return false;
        }
        expectedBytes_ = range.last - range.first + 1;
    } else if (head.status == 200) {
        if (++restarts_ >= kMaxRestarts) {
            error_ = "Il server non accetta il download a pezzi";
            return false;
        }
        if (!Truncate(file_.Get(), 0)) {
            error_ = "Disk write failed";
            return false;
        }
        position_ = 0;
        fullBody_ = true;
        expectedBytes_ = options_.expectedSize;
    } else if (head.status == 416 && position_ != 0 && restarts_ + 1 < kMaxRestarts) {
        ++restarts_;
        Truncate(file_.Get(), 0);
        entityTag_.clear();
        position_ = 0;
        restartRequested_ = true;
        return false;
    } else {
        error_ = "HTTP " + std::to_string(head.status);
        return false;
    }
    const std::string tag = head.Header("etag");
    if (IsStorableEntityTag(tag)) {
        entityTag_ = tag;
    }
    return true;
}

bool ResumableDownload::AcceptData(const char* data, size_t length) {
    if (receivedBytes_ + length > expectedBytes_) {
        error_ = "Il server ha mandato più byte del previsto";
        return false;
    }
    if (!WriteAll(file_.Get(), data, length)) {
        error_ = "Disk write failed";
        return false;
    }
    receivedBytes_ += length;
    position_ += length;
    if (fullBody_) {
        Report();
    }
    return true;
}

ChunkOutcome ResumableDownload::FetchChunk(const std::string& url) {
    const uint64_t last = std::min(position_ + options_.chunkSize, options_.expectedSize) - 1;
    TransferRequest request;
    request.url = url;
    request.userAgent = options_.userAgent;
    request.connectTimeoutMs = options_.timeoutMs;
    request.receiveTimeoutMs = options_.receiveTimeoutMs;
    request.bufferSize = kPieceBytes;
    request.stop = options_.stopFlag;
    request.headers.push_back("Range: bytes=" + std::to_string(position_) + "-" +
                              std::to_string(last));
    if (position_ != 0 && !entityTag_.empty() && entityTag_.compare(0, 2, "W/") != 0) {
        request.headers.push_back("If-Range: " + entityTag_);
    }
    restartRequested_ = false;
    const TransferResult result = transfer_.Get(
        request, [&](const ResponseHead& head) { return AcceptHead(head, last); },
        [&](const char* data, size_t length) { return AcceptData(data, length); });
    switch (result.end) {
        case TransferEnd::kComplete:
            if (receivedBytes_ < expectedBytes_) {
                error_ = "Download interrupted";
                return ChunkOutcome::kFailed;
            }
            return ChunkOutcome::kDone;
        case TransferEnd::kStopped:
            return ChunkOutcome::kStopped;
        case TransferEnd::kHeadRefused:
            return restartRequested_ ? ChunkOutcome::kRestart : ChunkOutcome::kFailed;
        case TransferEnd::kDataRefused:
            return ChunkOutcome::kFailed;
        case TransferEnd::kFailedInBody:
            error_ = "Download interrupted";
            return ChunkOutcome::kFailed;
        case TransferEnd::kFailedInHead:
            break;
    }
    error_ = NetworkFailureText(result.systemError);
    return ChunkOutcome::kFailed;
}

int ResumableDownload::Run(const std::string& url, const std::string& path) {
    if (options_.expectedSize == 0 || options_.chunkSize == 0) {
        error_ = "Dimensione attesa non valida";
        return kResumableFailed;
    }
    const ParsedUrl parsed = ParseUrl(url);
    if (!parsed.valid) {
        error_ = "Invalid URL";
        return kResumableFailed;
    }
    if (!OpenPartialFile(path)) {
        return kResumableFailed;
    }
    if (!transfer_.ok()) {
        error_ = "WinHTTP init failed";
        return kResumableFailed;
    }
    const std::string target = UrlText(parsed);
    while (position_ < options_.expectedSize) {
        Report();
        while (options_.pause && options_.pause() && !Stopped()) {
            std::this_thread::sleep_for(kPauseStep);
        }
        if (Stopped()) {
            return kResumableStopped;
        }
        switch (FetchChunk(target)) {
            case ChunkOutcome::kDone:
            case ChunkOutcome::kRestart:
                break;
            case ChunkOutcome::kStopped:
                return kResumableStopped;
            case ChunkOutcome::kFailed:
                return kResumableFailed;
        }
    }
    Report();
    if (fsync(file_.Get()) != 0) {
        error_ = "Disk write failed";
        return kResumableFailed;
    }
    return kResumableComplete;
}

}  // namespace

int HttpDownloadResumable(const std::string& url, const std::string& path, std::string* entityTag,
                          const ResumableDownloadOptions& options, std::string* error) {
    std::string ignoredTag, ignoredError;
    ResumableDownload download(options, entityTag ? entityTag : &ignoredTag,
                               error ? error : &ignoredError);
    return download.Run(url, path);
}

}  // namespace marlune
