#include "tests/fakes/fake_clipboard.h"

#include "platform/errors/win32_error.h"

namespace marlune::platform {

class FakeOpened : public OpenedClipboard {
  public:
    explicit FakeOpened(FakeClipboard& c) : c_(c) {}

    int CountFormats() override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        const auto& k = c_.contents_;
        return static_cast<int>(k.data.size()) + (k.files || k.unreadableFiles ? 1 : 0) +
               k.otherFormats + (k.otherImage ? 1 : 0);
    }
    bool IsAvailable(ClipboardFormat f) override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        const auto& k = c_.contents_;
        if (f == ClipboardFormat::kFileList) {
            return k.files.has_value() || k.unreadableFiles;
        }
        return k.data.count(f) != 0;
    }
    bool HasImage() override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        const auto& k = c_.contents_;
        for (ClipboardFormat f : {ClipboardFormat::kPng, ClipboardFormat::kJpeg,
                                  ClipboardFormat::kGif, ClipboardFormat::kBitmap}) {
            if (k.data.count(f) != 0) {
                return true;
            }
        }
        return k.otherImage;
    }
    std::optional<std::string> GetData(ClipboardFormat f) override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        auto it = c_.contents_.data.find(f);
        if (it == c_.contents_.data.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::optional<std::vector<std::string>> GetFiles() override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        if (c_.contents_.unreadableFiles) {
            return std::nullopt;
        }
        return c_.contents_.files;
    }
    bool Empty() override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        if (c_.emptyFails) {
            return false;
        }
        c_.contents_ = {};
        ++c_.sequence_;
        owner_ = true;
        return true;
    }
    bool SetData(ClipboardFormat f, std::string data) override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        if (!owner_ || c_.setFails.count(f) != 0) {
            return false;
        }
        c_.contents_.data[f] = std::move(data);
        return true;
    }
    bool SetFiles(const std::vector<std::string>& paths) override {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        if (!owner_ || c_.setFails.count(ClipboardFormat::kFileList) != 0) {
            return false;
        }
        c_.contents_.files = paths;
        return true;
    }

  private:
    FakeClipboard& c_;
    bool owner_ = false;
};

void FakeClipboard::Copy(Contents c) {
    std::lock_guard<std::mutex> lock(mutex_);
    contents_ = std::move(c);
    ++sequence_;
}

FakeClipboard::Contents FakeClipboard::contents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return contents_;
}

int FakeClipboard::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

uint32_t FakeClipboard::SequenceNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
}

std::unique_ptr<OpenedClipboard> FakeClipboard::Open(uint32_t* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_;
    if (openFailures > 0) {
        --openFailures;
        if (error != nullptr) {
            *error = kErrorBusy;
        }
        return nullptr;
    }
    return std::make_unique<FakeOpened>(*this);
}

}  // namespace marlune::platform
