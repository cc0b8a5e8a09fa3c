#include "stream/pipeline/capture_source.h"

#include <algorithm>
#include <chrono>

#include "stream/capture/capture_errors.h"
#include "stream/capture/desktop_capture.h"

namespace marlune {

namespace {

// The longest a source waits for a change in one step: the pipelines wait at
// most this long too before their first picture.
constexpr int kLongestCaptureWaitMs = 100;

int64_t MonotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point AtUs(int64_t us) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

// One pipeline's view of a source. It follows the cursor option and the
// software rule of its pipeline by moving to the source that captures that
// way.
class SourceView : public PipelineCapture {
  public:
    SourceView(CaptureSources* sources, std::shared_ptr<CaptureSource> source)
        : sources_(sources), source_(std::move(source)), frame_(source_->Current()) {}

    CaptureResult Acquire(int timeoutMs, bool drawCursor, std::string* error) override {
        if (drawCursor != source_->Key().drawCursor) {
            CaptureSourceKey key = source_->Key();
            key.drawCursor = drawCursor;
            if (const platform::Result<void> moved = MoveTo(key); !moved)
                return CaptureFailed(error, moved.error());
        }
        SourceFrame next;
        const CaptureResult result = source_->Next(seen_, timeoutMs, &next, error);
        frame_ = std::move(next);
        if (result == CaptureResult::NewFrame) {
            seen_ = frame_.sequence;
            picture_ = frame_.picture;
        }
        return result;
    }
    std::string Mode() const override { return frame_.mode; }
    std::string ConversionName() const override { return frame_.conversion; }
    bool HasGpuTexture() const override { return frame_.gpu; }
    platform::Nv12Texture* GpuTexture() override {
        if (!frame_.gpu)
            return nullptr;
        if (picture_)
            return picture_.get();
        // Before the first picture an encoder can still be opened for the
        // size, as a display switch does.
        if (!blank_ && frame_.evenWidth >= 2 && frame_.evenHeight >= 2)
            blank_ = std::make_shared<platform::Nv12Texture>(
                platform::SystemVideoDevice().get(), frame_.evenWidth, frame_.evenHeight, false);
        return blank_.get();
    }
    const uint8_t* CpuFrame() const override {
        return !frame_.gpu && picture_ ? picture_->Data() : nullptr;
    }
    int EvenWidth() const override { return frame_.evenWidth; }
    int EvenHeight() const override { return frame_.evenHeight; }
    platform::Result<void> SwitchToSoftware() override {
        CaptureSourceKey key = source_->Key();
        key.software = true;
        return MoveTo(key);
    }
    bool CursorEmbedded() const override { return frame_.cursorEmbedded; }
    std::string CursorShape() const override { return frame_.cursorShape; }

  private:
    platform::Result<void> MoveTo(const CaptureSourceKey& key) {
        platform::Result<std::shared_ptr<CaptureSource>> moved = sources_->SourceFor(key);
        if (!moved)
            return platform::Error{moved.error()};
        source_ = std::move(moved).value();
        frame_ = source_->Current();
        seen_ = 0;
        picture_.reset();
        blank_.reset();
        return {};
    }

    CaptureSources* sources_;
    std::shared_ptr<CaptureSource> source_;
    SourceFrame frame_;
    uint64_t seen_ = 0;
    // The picture handed to the encoder last, held until the next one.
    std::shared_ptr<platform::Nv12Texture> picture_;
    std::shared_ptr<platform::Nv12Texture> blank_;
};

}  // namespace

platform::Result<std::unique_ptr<PipelineCapture>> CaptureSources::Watch(
    const DisplayInfo& display) {
    CaptureSourceKey key;
    key.display = display;
    platform::Result<std::shared_ptr<CaptureSource>> source = SourceFor(key);
    if (!source)
        return platform::Error{source.error()};
    return std::unique_ptr<PipelineCapture>(
        std::make_unique<SourceView>(this, std::move(source).value()));
}

platform::Result<std::shared_ptr<CaptureSource>> CaptureSources::SourceFor(
    const CaptureSourceKey& key) {
    std::shared_ptr<CaptureSource> source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = sources_[key];
        source = entry.source.lock();
        if (!source) {
            source = std::make_shared<CaptureSource>(key, this);
            entry = {source, source.get()};
        }
    }
    // The open runs on the source's thread; a source that failed to open is
    // already forgotten, and is dropped here outside the table's lock.
    if (platform::Result<void> opened = source->WaitOpened(); !opened)
        return platform::Error{opened.error()};
    return source;
}

void CaptureSources::Forget(const CaptureSourceKey& key, const CaptureSource* source) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(key);
    if (it != sources_.end() && (it->second.address == source || it->second.source.expired()))
        sources_.erase(it);
}

CaptureSource::CaptureSource(CaptureSourceKey key, CaptureSources* owner)
    : key_(std::move(key)), owner_(owner) {
    thread_ = std::thread([this] { Run(); });
}

CaptureSource::~CaptureSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

platform::Result<void> CaptureSource::WaitOpened() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return opened_; });
    if (openFailed_)
        return platform::Error{error_};
    return {};
}

SourceFrame CaptureSource::Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

CaptureResult CaptureSource::Next(uint64_t seen, int timeoutMs, SourceFrame* frame,
                                  std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t deadline = MonotonicUs() + int64_t{std::max(0, timeoutMs)} * 1000;
    auto answered = [&] {
        return stop_ || end_ != CaptureResult::NoFrame || frame_.sequence > seen;
    };
    if (!answered()) {
        const auto waiting = waiting_.insert(deadline);
        changed_.notify_all();
        changed_.wait_until(lock, AtUs(deadline), answered);
        waiting_.erase(waiting);
    }
    *frame = frame_;
    if (end_ != CaptureResult::NoFrame) {
        if (error)
            *error = error_;
        return end_;
    }
    return frame_.sequence > seen ? CaptureResult::NewFrame : CaptureResult::NoFrame;
}

// The capture waits as long as the view that waits longest still does, so
// that no view's deadline passes while the capture waits for a change it
// would not see.
int CaptureSource::CaptureTimeoutMs() {
    const int64_t left = *waiting_.rbegin() - MonotonicUs();
    return static_cast<int>(std::clamp<int64_t>(left / 1000, 0, kLongestCaptureWaitMs));
}

void CaptureSource::Run() {
    platform::Result<std::unique_ptr<PipelineCapture>> opened = owner_->open_(key_);
    std::unique_ptr<PipelineCapture> capture = opened ? std::move(opened).value() : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
        openFailed_ = !capture;
        error_ = opened.error();
    }
    if (!capture) {
        owner_->Forget(key_, this);
        changed_.notify_all();
        return;
    }
    Publish(*capture, CaptureResult::NoFrame, {});
    for (;;) {
        int timeoutMs = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (stop_)
                break;
            timeoutMs = CaptureTimeoutMs();
        }
        std::string stepError;
        const CaptureResult result = capture->Acquire(timeoutMs, key_.drawCursor, &stepError);
        const bool ended = result == CaptureResult::Reopen || result == CaptureResult::Error;
        // Every view sees the end; the next pipeline to ask opens afresh.
        if (ended)
            owner_->Forget(key_, this);
        Publish(*capture, result, stepError);
        if (ended)
            break;
    }
    capture.reset();  // on the thread that made it
}

std::shared_ptr<platform::Nv12Texture> CaptureSource::FreePicture(int width, int height) {
    std::erase_if(pictures_, [&](const std::shared_ptr<platform::Nv12Texture>& p) {
        return p.use_count() == 1 && (p->Width() != width || p->Height() != height);
    });
    for (const auto& p : pictures_) {
        if (p.use_count() == 1)
            return p;
    }
    pictures_.push_back(std::make_shared<platform::Nv12Texture>(platform::SystemVideoDevice().get(),
                                                                width, height, false));
    return pictures_.back();
}

// Moves a new picture into one no view holds (the capture makes its next
// one in the storage it gets back), then shows it and the capture's state to
// every view.
void CaptureSource::Publish(PipelineCapture& capture, CaptureResult result,
                            const std::string& error) {
    std::shared_ptr<platform::Nv12Texture> picture;
    const int w = capture.EvenWidth(), h = capture.EvenHeight();
    if (result == CaptureResult::NewFrame && w >= 2 && h >= 2) {
        picture = FreePicture(w, h);
        platform::Nv12Texture* made = capture.HasGpuTexture() ? capture.GpuTexture() : nullptr;
        if (made && !picture->Swap(*made))
            picture->CopyFrom(*made);
        if (!made && capture.CpuFrame())
            picture->Upload(capture.CpuFrame(), w);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_.mode = capture.Mode();
        frame_.conversion = capture.ConversionName();
        frame_.gpu = capture.HasGpuTexture();
        frame_.evenWidth = w;
        frame_.evenHeight = h;
        frame_.cursorEmbedded = capture.CursorEmbedded();
        frame_.cursorShape = capture.CursorShape();
        if (picture) {
            ++frame_.sequence;
            frame_.picture = std::move(picture);
        }
        if (result == CaptureResult::Reopen || result == CaptureResult::Error) {
            end_ = result;
            error_ = error;
        }
    }
    changed_.notify_all();
}

}  // namespace marlune
