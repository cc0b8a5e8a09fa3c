// What the technician puts on the clipboard. Each write holds the state
// lock from before the clipboard is opened until its own sequence number is
// recorded, so that a poll never announces it back. The data to write is
// owned by value, so every way out (a busy clipboard included) frees it.

#include <sys/stat.h>

#include "clipboard/bridge/clipboard_image.h"
#include "clipboard/bridge/host_clipboard.h"
#include "clipboard/paths/clipboard_paths.h"
#include "clipboard/paths/temp_folder.h"
#include "core/sessionuser/session_user.h"
#include "core/text/path.h"
#include "core/text/text.h"
#include "platform/clipboard/cf_html.h"

namespace marlune {

namespace {

constexpr size_t kMaxWriteBytes = 2097152;
constexpr char kBusy[] = "Windows clipboard is busy.";
constexpr char kEmptyFailed[] = "Failed to empty clipboard.";

bool IsImageExtension(const std::string& path) {
    const std::string ext = ToLowerAscii(file_extension(path));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif" ||
           ext == ".bmp";
}

}  // namespace

platform::Result<std::unique_ptr<platform::OpenedClipboard>> HostClipboard::open_for_write() {
    drop_pending_and_supersede();
    auto open = open_clipboard_retry(*clipboard_);
    if (!open) {
        return platform::Error{kBusy};
    }
    return open;
}

platform::Result<void> HostClipboard::write_clipboard_text(const std::string& text) {
    if (text.size() > kMaxWriteBytes) {
        return platform::Error{"Clipboard text exceeds 2 MB limit."};
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto opened = open_for_write();
    if (!opened) {
        return platform::Error{opened.error()};
    }
    std::unique_ptr<platform::OpenedClipboard> open = std::move(opened).value();
    if (!open->Empty() || !open->SetData(platform::ClipboardFormat::kText, text)) {
        open.reset();
        return platform::Error{"Failed to write clipboard text."};
    }
    open.reset();
    lastSeq_ = clipboard_->SequenceNumber();
    clipboard_log("scrittura dal tecnico: testo, seq=%lu", static_cast<unsigned long>(lastSeq_));
    return {};
}

platform::Result<void> HostClipboard::write_clipboard_html(const std::string& html,
                                                           const std::string& text) {
    if (html.size() > kMaxWriteBytes || text.size() > kMaxWriteBytes ||
        html.size() + text.size() > kMaxWriteBytes) {
        return platform::Error{"Clipboard content exceeds 2 MB limit."};
    }
    if (html.empty()) {
        return write_clipboard_text(text);
    }
    std::string cfHtml = platform::BuildCfHtml(html);
    if (cfHtml.empty()) {
        return platform::Error{"Clipboard memory allocation failed."};
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto opened = open_for_write();
    if (!opened) {
        return platform::Error{opened.error()};
    }
    std::unique_ptr<platform::OpenedClipboard> open = std::move(opened).value();
    if (!open->Empty()) {
        return platform::Error{kEmptyFailed};
    }
    const bool ok = open->SetData(platform::ClipboardFormat::kHtml, std::move(cfHtml));
    if (ok && !text.empty()) {
        open->SetData(platform::ClipboardFormat::kText, text);  // the alternative is optional
    }
    open.reset();
    lastSeq_ = clipboard_->SequenceNumber();
    if (!ok) {
        return platform::Error{"Failed to write clipboard HTML."};
    }
    clipboard_log("scrittura dal tecnico: html, seq=%lu", static_cast<unsigned long>(lastSeq_));
    return {};
}

platform::Result<void> HostClipboard::write_clipboard_files(
    const std::vector<std::string>& relativePaths) {
    const platform::Result<std::string> temp = clipboard_temp_folder();
    if (!temp) {
        return platform::Error{temp.error()};
    }
    const std::string& base = temp.value();
    std::vector<std::string> accepted;
    ClipboardImage image;
    {
        SessionUserImpersonation as(true);
        if (!as.ok()) {
            return platform::Error{as.message().empty() ? kSessionUnavailableMessage
                                                        : as.message()};
        }
        if (folder_missing_or_link(base)) {
            return platform::Error{"Invalid clipboard directory."};
        }
        for (const std::string& rel : relativePaths) {
            auto components = parse_relative_path(rel, false);
            if (!components) {
                continue;
            }
            std::string path = base;
            bool ok = true;
            for (size_t i = 0; i < components->size() && ok; ++i) {
                path = PathJoin(path, (*components)[i]);
                struct stat st;
                const bool last = i + 1 == components->size();
                ok = lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
                     (S_ISDIR(st.st_mode) || (last && S_ISREG(st.st_mode)));
            }
            if (ok) {
                accepted.push_back(path);
            }
        }
        if (accepted.empty()) {
            return platform::Error{"No valid clipboard files."};
        }
        struct stat st;
        if (accepted.size() == 1 && IsImageExtension(accepted[0]) &&
            lstat(accepted[0].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            image = load_clipboard_image(accepted[0]);
        }
    }

    std::lock_guard<std::mutex> lock(stateMutex_);
    auto opened = open_for_write();
    if (!opened) {
        return platform::Error{opened.error()};
    }
    std::unique_ptr<platform::OpenedClipboard> open = std::move(opened).value();
    if (!open->Empty()) {
        return platform::Error{kEmptyFailed};
    }
    if (!image.png.empty()) {
        open->SetData(platform::ClipboardFormat::kPng, std::move(image.png));
    }
    if (!image.bitmap.empty()) {
        open->SetData(platform::ClipboardFormat::kBitmap, std::move(image.bitmap));
    }
    const bool ok = open->SetFiles(accepted);
    open.reset();
    lastSeq_ = clipboard_->SequenceNumber();
    if (!ok) {
        return platform::Error{"Failed to write clipboard files."};
    }
    clipboard_log("scrittura dal tecnico: %zu file, seq=%lu", accepted.size(),
                  static_cast<unsigned long>(lastSeq_));
    return {};
}

}  // namespace marlune
