#pragma once
// The host's one object for the session user's clipboard: it turns each
// change into one event text for the viewers, answers text reads, writes
// what the technician sends, lists copied files for download and keeps a
// short diagnostic log. The monitor loop calls poll_clipboard every 400 ms
// while viewers are connected and hands the returned text to every viewer
// session; the routes call the reads and writes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/bridge/received_files.h"
#include "platform/clipboard/clipboard.h"
#include "platform/errors/result.h"

namespace marlune {

// What one reading of the clipboard's file list gives.
struct ClipboardFileList {
    bool hdropPresent = false;
    bool fileNameWPresent = false;  // no such format on this platform: always false
    uint32_t error = 0;
    uint32_t count = 0;
    std::vector<std::string> paths;  // at most kMaxClipboardPaths
};

inline constexpr size_t kMaxClipboardPaths = 5000;
// The longest path taken from a file list, in UTF-16 units (the other
// platform's longest path).
inline constexpr size_t kMaxClipboardPathUnits = 32767;

// A file of the download list and the token that opens it.
struct ClipboardFileRef {
    std::string token;
    std::string path;
    std::string name;
};

struct ClipboardFileEntry {
    std::string path;  // relative, "/"-separated, from the copied item's name
    uint64_t size = 0;
    std::string token;  // empty for a directory
    bool isDirectory = false;
};

// A file opened for a download.
struct ClipboardDownload {
    int fd = -1;  // owned by the caller
    uint64_t size = 0;
    std::string name;
};

// Up to 25 opens, 16 ms apart; an owner that did not answer in time is not
// asked again (it would hold the caller for every try).
std::unique_ptr<platform::OpenedClipboard> open_clipboard_retry(platform::Clipboard& clipboard,
                                                                uint32_t* error = nullptr);
// The file list of an open clipboard.
ClipboardFileList read_hdrop_paths(platform::OpenedClipboard& open);
// True when lower-cased HTML holds an inline image or a media element.
bool html_references_media(std::string_view html);

class HostClipboard {
  public:
    using Clock = std::function<uint64_t()>;  // milliseconds, monotonic

    explicit HostClipboard(std::shared_ptr<platform::Clipboard> clipboard, Clock clock = {});
    ~HostClipboard();
    HostClipboard(const HostClipboard&) = delete;
    HostClipboard& operator=(const HostClipboard&) = delete;

    std::optional<std::string> poll_clipboard();
    void sync_clipboard();
    void set_poll_pause(uint64_t ms);
    void note_agent_write(uint32_t seq);
    std::string read_clipboard_text();

    platform::Result<void> write_clipboard_text(const std::string& text);
    platform::Result<void> write_clipboard_html(const std::string& html, const std::string& text);
    platform::Result<void> write_clipboard_files(const std::vector<std::string>& relativePaths);

    std::string clipboard_files_json();
    std::optional<ClipboardDownload> open_clipboard_file(const std::string& token);
    void forget_clipboard_files();

    // Uploads: status is the HTTP status to answer on failure.
    bool receive_uploaded_file(const UploadItem& item, ReceivedFile& result, std::string& error,
                               int& status);
    bool receive_uploaded_directory(const UploadItem& item, ReceivedFile& result,
                                    std::string& error, int& status);
    bool grant_destination_folder(const std::string& folder);
    // The granted folder's resolved path; with acquire, the grant is held
    // (key out) until release_destination_folder.
    bool check_destination_folder(const std::string& folder, bool acquire, std::string& resolved,
                                  std::string& key, std::string& error, int& status);
    void release_destination_folder(const std::string& key);

    void clipboard_log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string clipboard_status_json();

    // The thread of the current or last scan has ended (tests).
    void wait_for_scan();

  private:
    struct LogEntry {
        uint64_t tick;
        std::string text;
    };
    struct Scan;

    bool superseded(uint64_t token) const { return scanToken_.load() != token; }
    void start_clipboard_scan(std::vector<std::string> paths, uint64_t token, bool useProbe,
                              uint32_t expectedSeq);
    void scan_clipboard_files(Scan& scan);
    void publish(uint64_t token, std::string event);
    std::optional<std::string> start_scan_and_wait(std::unique_lock<std::mutex>& lock, uint32_t seq,
                                                   std::vector<std::string> paths, uint64_t token,
                                                   bool useProbe);
    std::optional<std::string> classify_other_formats(platform::OpenedClipboard& open, uint32_t seq,
                                                      bool probeMode, bool& startProbeScan);
    void drop_pending_and_supersede();
    // The start of every write, with stateMutex_ held: pending reads give
    // way and the clipboard opens with the usual retries; the busy text when
    // it stays taken.
    platform::Result<std::unique_ptr<platform::OpenedClipboard>> open_for_write();
    bool receive_files(bool directoryOnly, const UploadItem& item, ReceivedFile& result,
                       std::string& error, int& status);
    bool place_item(bool directoryOnly, bool reserve, const UploadItem& item,
                    const std::string& base, std::vector<std::string> components,
                    const std::string& fileName, ReceivedFile& result, std::string& error,
                    int& status);
    std::optional<std::string> reserve_directory_name(const std::string& destination,
                                                      const std::string& transferId,
                                                      const std::string& first,
                                                      const std::string& base);
    void cleanup_uploads_throttled(const std::string& base);

    std::shared_ptr<platform::Clipboard> clipboard_;
    Clock clock_;

    // Never held together with the state lock.
    std::mutex reservationMutex_;
    std::vector<DirectoryReservation> reservations_;
    uint64_t reservationCounter_ = 0;
    std::mutex grantMutex_;
    std::vector<DestinationGrant> grants_;
    std::atomic<uint64_t> lastCleanupTick_{0};

    std::mutex stateMutex_;
    uint32_t lastSeq_ = 0;
    uint64_t pauseUntil_ = 0;
    uint32_t retrySeq_ = 0;
    uint32_t retryCount_ = 0;
    std::vector<ClipboardFileRef> fileRefs_;
    std::vector<ClipboardFileEntry> entries_;
    uint64_t totalBytes_ = 0;
    bool truncated_ = false;
    std::atomic<uint64_t> scanToken_{0};
    std::optional<std::string> pendingEvent_;
    std::condition_variable eventReady_;
    std::thread scanThread_;

    std::mutex logMutex_;
    std::deque<LogEntry> log_;
};

}  // namespace marlune
