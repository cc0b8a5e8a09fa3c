#include "clipboard/bridge/host_clipboard.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clipboard/paths/temp_folder.h"
#include "core/json/json_value.h"
#include "core/sessions/session_info.h"
#include "core/sessionuser/session_user.h"
#include "core/text/utf16.h"
#include "platform/clock/host_clock.h"
#include "platform/errors/win32_error.h"

namespace marlune {

namespace {

constexpr int kOpenAttempts = 25;
constexpr useconds_t kOpenRetryUs = 16 * 1000;
// Text up to this size travels inside the event; up to kMaxTextBytes the
// viewer fetches it; larger text is not announced at all.
constexpr size_t kInlineTextBytes = 65536;
constexpr size_t kMaxTextBytes = 2097152;
constexpr size_t kMaxLogEntries = 48;
constexpr size_t kLogLineBytes = 256;
// How long a poll waits for a scan it started to publish.
constexpr auto kScanWait = std::chrono::milliseconds(30);
// Polls that may see the same unreadable file list before it is reported.
constexpr uint32_t kUnreadableRetries = 4;

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

std::string TextEvent(const std::string& text) {
    JsonValue e = JsonMakeObject();
    JsonSetString(e, "type", "clipboard-text");
    if (text.size() <= kInlineTextBytes) {
        JsonSetString(e, "text", text);
    } else {
        JsonSetBool(e, "fetch", true);
    }
    return JsonToString(e, false);
}

std::string RichEvent() {
    return "{\"type\":\"clipboard-rich\"}";
}

bool IsTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::unique_ptr<platform::OpenedClipboard> open_clipboard_retry(platform::Clipboard& clipboard,
                                                                uint32_t* error) {
    uint32_t last = 0;
    for (int i = 0; i < kOpenAttempts; ++i) {
        if (auto open = clipboard.Open(&last)) {
            return open;
        }
        if (last == platform::kErrorTimeout) {
            break;
        }
        usleep(kOpenRetryUs);
    }
    if (error != nullptr) {
        *error = last;
    }
    return nullptr;
}

ClipboardFileList read_hdrop_paths(platform::OpenedClipboard& open) {
    ClipboardFileList list;
    list.hdropPresent = open.IsAvailable(platform::ClipboardFormat::kFileList);
    if (!list.hdropPresent) {
        return list;
    }
    auto files = open.GetFiles();
    if (!files) {
        list.error = platform::kErrorInvalidData;
        return list;
    }
    list.count = static_cast<uint32_t>(files->size());
    for (std::string& p : *files) {
        if (list.paths.size() == kMaxClipboardPaths) {
            break;
        }
        if (!p.empty() && Utf8ToWide(p).size() <= kMaxClipboardPathUnits) {
            list.paths.push_back(std::move(p));
        }
    }
    return list;
}

bool html_references_media(std::string_view html) {
    std::string lower(html);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower.find("data:image/") != std::string::npos) {
        return true;
    }
    for (const char* tag : {"<img", "<svg", "<picture", "<canvas", "<video", "<object"}) {
        const size_t n = std::strlen(tag);
        for (size_t at = lower.find(tag); at != std::string::npos; at = lower.find(tag, at + 1)) {
            if (at + n == lower.size() || !IsTagChar(lower[at + n])) {
                return true;
            }
        }
    }
    return false;
}

HostClipboard::HostClipboard(std::shared_ptr<platform::Clipboard> clipboard, Clock clock)
    : clipboard_(std::move(clipboard)), clock_(clock ? std::move(clock) : Clock(MonotonicMs)) {
    // Contents from before the host started are never announced.
    lastSeq_ = clipboard_->SequenceNumber();
    cleanup_clipboard_temp();
}

HostClipboard::~HostClipboard() {
    std::thread scan;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++scanToken_;
        scan = std::move(scanThread_);
    }
    if (scan.joinable()) {
        scan.join();
    }
}

void HostClipboard::wait_for_scan() {
    std::thread scan;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        scan = std::move(scanThread_);
    }
    if (scan.joinable()) {
        scan.join();
    }
}

void HostClipboard::clipboard_log(const char* format, ...) {
    char buf[kLogLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(logMutex_);
    if (!log_.empty() && log_.back().text == buf) {
        log_.back().tick = now;
        return;
    }
    if (log_.size() == kMaxLogEntries) {
        log_.pop_front();
    }
    log_.push_back({now, buf});
}

std::string HostClipboard::clipboard_status_json() {
    JsonValue s = JsonMakeObject();
    JsonSetBool(s, "system", process_is_local_system().value_or(false));
    JsonSetUint64(s, "session", CurrentSessionId());
    JsonSetUint64(s, "seq", clipboard_->SequenceNumber());
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        JsonSetUint64(s, "lastSeq", lastSeq_);
        JsonSetUint64(s, "files", entries_.size());
        JsonSetBool(s, "pending", pendingEvent_.has_value());
    }
    JsonRef lines = JsonSetArray(s, "lines");
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const LogEntry& e : log_) {
        JsonRef line = JsonPushObject(lines);
        JsonSetUint64(line, "ago", now > e.tick ? now - e.tick : 0);
        JsonSetString(line, "text", e.text);
    }
    return JsonToString(s, false);
}

void HostClipboard::drop_pending_and_supersede() {
    ++scanToken_;
    pendingEvent_.reset();
}

void HostClipboard::sync_clipboard() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++scanToken_;
    const uint32_t seq = clipboard_->SequenceNumber();
    if (seq != lastSeq_ || pendingEvent_) {
        clipboard_log(
            "sync seq=%lu: appunti cambiati senza evento (sessione appena aperta o appunti "
            "spenti)%s",
            static_cast<unsigned long>(seq), pendingEvent_ ? ", evento in attesa scartato" : "");
    }
    pendingEvent_.reset();
    lastSeq_ = seq;
}

void HostClipboard::set_poll_pause(uint64_t ms) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    pauseUntil_ = ms == 0 ? 0 : clock_() + ms;
}

void HostClipboard::note_agent_write(uint32_t seq) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    drop_pending_and_supersede();
    retrySeq_ = retryCount_ = 0;
    lastSeq_ = seq;
    clipboard_log("appunti differiti: seq=%lu scritta dall'agente, non si annuncia",
                  static_cast<unsigned long>(seq));
}

std::string HostClipboard::read_clipboard_text() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto open = open_clipboard_retry(*clipboard_);
    if (!open || !open->IsAvailable(platform::ClipboardFormat::kText)) {
        return {};
    }
    auto text = open->GetData(platform::ClipboardFormat::kText);
    if (!text || text->size() > kMaxTextBytes) {
        return {};
    }
    return *text;
}

std::optional<std::string> HostClipboard::classify_other_formats(platform::OpenedClipboard& open,
                                                                 uint32_t seq, bool probeMode,
                                                                 bool& startProbeScan) {
    startProbeScan = false;
    const bool image = open.HasImage();
    bool richHtml = false;
    std::string text;
    if (!image && open.IsAvailable(platform::ClipboardFormat::kHtml)) {
        if (auto html = open.GetData(platform::ClipboardFormat::kHtml)) {
            const size_t n = strnlen(html->data(), std::min(html->size(), kMaxTextBytes));
            richHtml =
                n == kMaxTextBytes || html_references_media(std::string_view(html->data(), n));
        }
    }
    if (!image && !richHtml) {
        if (auto t = open.GetData(platform::ClipboardFormat::kText)) {
            text = std::move(*t);
        }
    }
    const bool hasText = !text.empty();
    if (!probeMode || hasText) {
        if (image || richHtml || (open.CountFormats() > 0 && !hasText)) {
            clipboard_log("poll seq=%lu: nessun file, evento clipboard-rich (immagine=%d)",
                          static_cast<unsigned long>(seq), image ? 1 : 0);
            return RichEvent();
        }
        if (!hasText || text.size() > kMaxTextBytes) {
            return std::nullopt;
        }
        clipboard_log("poll seq=%lu: nessun file, evento clipboard-text",
                      static_cast<unsigned long>(seq));
        return TextEvent(text);
    }
    clipboard_log("poll seq=%lu: nessun testo visibile, appunti letti da un processo dell'utente",
                  static_cast<unsigned long>(seq));
    startProbeScan = true;
    return std::nullopt;
}

std::optional<std::string> HostClipboard::poll_clipboard() {
    std::unique_lock<std::mutex> lock(stateMutex_);
    if (pauseUntil_ != 0) {
        if (clock_() < pauseUntil_) {
            return std::nullopt;
        }
        pauseUntil_ = 0;
    }
    const uint32_t seq = clipboard_->SequenceNumber();
    if (seq == lastSeq_) {
        if (pendingEvent_) {
            std::optional<std::string> e = std::move(pendingEvent_);
            pendingEvent_.reset();
            clipboard_log("poll seq=%lu: evento inviato al giro successivo",
                          static_cast<unsigned long>(seq));
            return e;
        }
        return std::nullopt;
    }
    const bool probeMode = process_is_local_system().value_or(false);

    uint32_t openError = 0;
    auto open = open_clipboard_retry(*clipboard_, &openError);
    if (!open) {
        clipboard_log("poll seq=%lu: appunti occupati, OpenClipboard non riuscita (errore %lu)",
                      static_cast<unsigned long>(seq), static_cast<unsigned long>(openError));
        return std::nullopt;
    }
    ClipboardFileList files;
    if (!probeMode) {
        files = read_hdrop_paths(*open);
    }
    clipboard_log(
        "poll seq=%lu: %sformati=%d CF_HDROP=%d (voci %u, errore %lu) FileNameW=%d percorsi=%zu",
        static_cast<unsigned long>(seq), probeMode ? "host SYSTEM, " : "", open->CountFormats(),
        files.hdropPresent ? 1 : 0, files.count, static_cast<unsigned long>(files.error),
        files.fileNameWPresent ? 1 : 0, files.paths.size());

    const bool unreadable = files.hdropPresent && files.paths.empty();
    if (unreadable) {
        if (seq != retrySeq_) {
            retrySeq_ = seq;
            retryCount_ = 1;
            return std::nullopt;
        }
        if (retryCount_ < kUnreadableRetries) {
            ++retryCount_;
            return std::nullopt;
        }
    }
    retrySeq_ = retryCount_ = 0;
    lastSeq_ = seq;
    pendingEvent_.reset();
    const uint64_t token = ++scanToken_;

    if (unreadable) {
        fileRefs_.clear();
        entries_.clear();
        totalBytes_ = 0;
        truncated_ = false;
        clipboard_log("poll seq=%lu: CF_HDROP illeggibile dopo 4 tentativi (errore %lu)",
                      static_cast<unsigned long>(seq), static_cast<unsigned long>(files.error));
        JsonValue e = JsonMakeObject();
        JsonSetString(e, "type", "clipboard-files");
        JsonSetInt(e, "count", 0);
        JsonSetInt(e, "total", 0);
        JsonSetString(e, "error", "hdrop-unreadable");
        JsonSetUint64(e, "code", files.error);
        return JsonToString(e, false);
    }
    if (!files.paths.empty()) {
        open.reset();
        return start_scan_and_wait(lock, seq, std::move(files.paths), token, false);
    }
    bool startProbeScan = false;
    auto event = classify_other_formats(*open, seq, probeMode, startProbeScan);
    open.reset();
    if (startProbeScan) {
        return start_scan_and_wait(lock, seq, {}, token, true);
    }
    return event;
}

std::optional<std::string> HostClipboard::start_scan_and_wait(std::unique_lock<std::mutex>& lock,
                                                              uint32_t seq,
                                                              std::vector<std::string> paths,
                                                              uint64_t token, bool useProbe) {
    std::thread previous = std::move(scanThread_);
    if (previous.joinable()) {
        lock.unlock();
        previous.join();
        lock.lock();
    }
    if (scanToken_.load() != token) {
        clipboard_log("poll seq=%lu: lettura superata prima della scansione",
                      static_cast<unsigned long>(seq));
        return std::nullopt;
    }
    start_clipboard_scan(std::move(paths), token, useProbe, seq);
    eventReady_.wait_for(lock, kScanWait,
                         [&] { return pendingEvent_.has_value() || scanToken_.load() != token; });
    if (pendingEvent_) {
        std::optional<std::string> e = std::move(pendingEvent_);
        pendingEvent_.reset();
        clipboard_log("poll seq=%lu: evento inviato subito", static_cast<unsigned long>(seq));
        return e;
    }
    clipboard_log("poll seq=%lu: lavoro ancora in corso, evento al giro successivo",
                  static_cast<unsigned long>(seq));
    return std::nullopt;
}

}  // namespace marlune
