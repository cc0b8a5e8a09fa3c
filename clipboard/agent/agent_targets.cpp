/*
 * Presents a list of virtual files as named selection targets and produces the data behind each
 * name. Targets lists the names, Bytes answers those whose data is one string, and Pieces streams
 * the contents of a single file. A contents target carries the item's index in its name, written
 * by FileContentsTarget and read back by ParseFileContentsTarget. The stream is read a few pieces
 * ahead of the consumer, and the wake callback tells it when to ask again.
 */
#include "clipboard/agent/agent_targets.h"

#include <deque>
#include <mutex>

#include "platform/clipboard/file_uris.h"

namespace marlune {

namespace {

constexpr char kUriList[] = "text/uri-list";
constexpr char kGnomeFiles[] = "x-special/gnome-copied-files";
constexpr char kContentsPrefix[] = "FileContents;lindex=";
// One piece of a file's contents, and how many are read ahead.
constexpr uint32_t kPieceBytes = 256 * 1024;
// Bounds the memory for one transfer: a read starts while fewer than two pieces are ready, so at
// most 512 KiB are held or on the way.
constexpr size_t kPiecesAhead = 2;

const char* const kWholeFormats[] = {kFormatFileGroupDescriptor, kFormatPreferredDropEffect,
                                     kFormatCanIncludeInClipboardHistory,
                                     kFormatCanUploadToCloudClipboard};

// A file's contents read through its stream, a few pieces ahead.
class StreamPieces : public platform::SelectionPieces {
  public:
    StreamPieces(std::shared_ptr<StreamHandle> stream, uint64_t size, std::function<void()> wake)
        : stream_(std::move(stream)), size_(size), state_(std::make_shared<State>()) {
        state_->wake = std::move(wake);
    }

    uint64_t size() override { return size_; }

    // Does not wait for a running read: kPending means nothing is ready yet. Each call may also
    // start the next read.
    Result Next(std::string& piece) override {
        Result r = Result::kPending;
        bool request = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Ready pieces go out before a failure or the end is reported, so nothing read earlier
            // is lost.
            if (!state_->ready.empty()) {
                piece = std::move(state_->ready.front());
                state_->ready.pop_front();
                r = Result::kPiece;
            } else if (state_->failed) {
                return Result::kFailed;
            } else if (state_->ended) {
                return Result::kEnd;
            }
            // One read at a time keeps the pieces in file order.
            if (!state_->inFlight && !state_->ended && !state_->failed &&
                state_->ready.size() < kPiecesAhead) {
                state_->inFlight = true;
                request = true;
            }
        }
        // Called without the lock, because a read that runs at once locks the same mutex and would
        // deadlock. In that case r keeps the value found above, and the piece is handed out by a
        // later call.
        if (request) {
            Request();  // a stream of its own may run it here and now
        }
        return r;
    }

  private:
    struct State {
        std::mutex mutex;
        std::deque<std::string> ready;
        bool inFlight = false;
        bool ended = false;
        bool failed = false;
        std::function<void()> wake;
    };

    void Request() {
        // The read holds the state itself, not this object, so it can still finish after the
        // StreamPieces is destroyed.
        std::shared_ptr<State> state = state_;
        const bool taken = stream_->Run([state](VirtualFileStream& s) {
            std::string buffer(kPieceBytes, '\0');
            uint32_t got = 0;
            const platform::HResult hr = s.Read(buffer.data(), kPieceBytes, &got);
            buffer.resize(got);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->inFlight = false;
                // Bytes that come with the end are kept. For a 300 KiB file, if the second read
                // gives 45,056 bytes and kSFalse, Next hands out that piece and then reports kEnd.
                if (got > 0) {
                    state->ready.push_back(std::move(buffer));
                }
                state->failed = platform::Failed(hr);
                state->ended = hr == platform::kSFalse;
            }
            // Called after the lock is released, so the callback may call Next directly.
            state->wake();
        });
        if (!taken) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->inFlight = false;
            state_->failed = true;
        }
    }

    std::shared_ptr<StreamHandle> stream_;
    const uint64_t size_;
    std::shared_ptr<State> state_;
};

}  // namespace

std::string FileContentsTarget(uint32_t index) {
    return kContentsPrefix + std::to_string(index);
}

// Accepts one to nine digits without a leading zero, so each index has one spelling and the
// largest, 999,999,999, fits an int32_t. An ending of 12 gives 12, while 012 and an empty ending
// are refused. lindex is left alone on failure.
bool ParseFileContentsTarget(const std::string& target, int32_t& lindex) {
    // sizeof counts the terminating zero, hence the 1 taken off.
    const size_t prefix = sizeof kContentsPrefix - 1;
    if (target.compare(0, prefix, kContentsPrefix) != 0 || target.size() == prefix ||
        target.size() > prefix + 9 || (target[prefix] == '0' && target.size() > prefix + 1)) {
        return false;
    }
    int32_t v = 0;
    for (size_t i = prefix; i < target.size(); ++i) {
        if (target[i] < '0' || target[i] > '9') {
            return false;
        }
        v = v * 10 + (target[i] - '0');
    }
    lindex = v;
    return true;
}

VirtualListContents::VirtualListContents(std::shared_ptr<VirtualFileDataObject> object,
                                         std::vector<std::string> paths, std::function<void()> wake)
    : object_(std::move(object)), paths_(std::move(paths)), wake_(std::move(wake)) {}

// The two file-path targets are offered just when there are paths to give; Bytes applies the same
// test.
std::vector<std::string> VirtualListContents::Targets() {
    std::vector<std::string> out;
    if (!paths_.empty()) {
        out.push_back(kGnomeFiles);
        out.push_back(kUriList);
    }
    for (const char* f : kWholeFormats) {
        out.push_back(f);
    }
    const std::vector<VirtualFileItem>& items = object_->items();
    for (size_t i = 0; i < items.size(); ++i) {
        // Directories have no contents but still use up an index: a directory followed by two
        // files gives targets 1 and 2.
        if (!items[i].dir) {
            out.push_back(FileContentsTarget(static_cast<uint32_t>(i)));
        }
    }
    return out;
}

// Returns no value for an unknown target, for a format the object fails to give, and for file
// contents, which go through Pieces.
std::optional<std::string> VirtualListContents::Bytes(const std::string& target) {
    if (!paths_.empty() && target == kUriList) {
        return platform::UriListText(paths_);
    }
    if (!paths_.empty() && target == kGnomeFiles) {
        return platform::GnomeCopiedFilesText(paths_);
    }
    for (const char* f : kWholeFormats) {
        if (target == f) {
            // lindex -1 asks for the format as a whole, not for one item.
            FormatEtc format{f, kAspectContent, -1, kTymedHGlobal};
            StorageMedium medium;
            if (platform::Failed(object_->GetData(&format, &medium))) {
                return std::nullopt;
            }
            return std::move(medium.global);
        }
    }
    return std::nullopt;
}

std::unique_ptr<platform::SelectionPieces> VirtualListContents::Pieces(const std::string& target) {
    int32_t lindex = -1;
    if (!ParseFileContentsTarget(target, lindex)) {
        return nullptr;
    }
    FormatEtc format{kFormatFileContents, kAspectContent, lindex, kTymedIStream};
    StorageMedium medium;
    if (platform::Failed(object_->GetData(&format, &medium)) || !medium.stream) {
        return nullptr;
    }
    // This is the size stated in the list, not one measured on the stream.
    const uint64_t size = object_->items()[static_cast<size_t>(lindex)].size;
    return std::make_unique<StreamPieces>(std::move(medium.stream), size, wake_);
}

}  // namespace marlune
