#include "stream/pipeline/video_pipeline.h"

#include <algorithm>

#include "stream/pipeline/keyframe_schedule.h"

namespace marlune {

namespace {

constexpr int64_t kNoFrameLogUs = 5000000;
constexpr int64_t kFailedCycleWaitUs = 150000;
constexpr int64_t kActiveDisplayPollUs = 300000;
constexpr int64_t kSwitchWaitUs = 5000000;

std::string OrUnknown(const std::string& text, const char* unknown) {
    return text.empty() ? unknown : text;
}

}  // namespace

VideoPipeline::VideoPipeline(DisplayInfo display, std::shared_ptr<StreamStatus> status,
                             int codecKind, int profilePreference, int startBitrate,
                             PipelineCallbacks callbacks,
                             std::shared_ptr<PipelineEnvironment> environment)
    : env_(environment ? std::move(environment) : SystemPipelineEnvironment()),
      status_(std::move(status)),
      codecKind_(codecKind),
      profilePreference_(profilePreference),
      callbacks_(std::move(callbacks)),
      targetBitrate_(std::max(kMinimumBitrate, startBitrate)),
      display_(std::move(display)) {
    thread_ = std::thread([this] { Run(); });
}

VideoPipeline::~VideoPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void VideoPipeline::SetTargetBitrate(int bitsPerSecond) {
    targetBitrate_.store(std::max(kMinimumBitrate, bitsPerSecond));
}

bool VideoPipeline::RequestDisplaySwitch(const DisplayInfo& display) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (exited_)
        return false;
    const uint64_t s = ++requestSeq_;
    pendingSwitch_ = display;
    cv_.notify_all();
    env_->WaitUntil(lock, cv_, env_->NowUs() + kSwitchWaitUs,
                    [&] { return exited_ || appliedSeq_ >= s; });
    if (exited_)
        return false;
    if (appliedSeq_ >= s)
        return appliedSeq_ == s && switchOk_;
    abandonedSeq_ = std::max(abandonedSeq_, s);
    if (requestSeq_ == s)
        pendingSwitch_.reset();
    return false;
}

bool VideoPipeline::Pause(int64_t deadlineUs) {
    std::unique_lock<std::mutex> lock(mutex_);
    env_->WaitUntil(lock, cv_, deadlineUs, [this] { return WakeForPipeline(); });
    return pendingSwitch_.has_value();
}

std::unique_ptr<VideoEncoder> VideoPipeline::OpenEncoder(PipelineCapture& capture, int fps,
                                                         int bitrate, std::string* name,
                                                         std::string* error) {
    const EncoderCodec codec = codecKind_ == 1 ? EncoderCodec::kHevc : EncoderCodec::kH264;
    if (capture.HasGpuTexture())
        return env_->OpenForGpu(capture.GpuTexture(), codec, fps, bitrate, profilePreference_, name,
                                rejected_, error);
    return env_->OpenForCpu(capture.EvenWidth(), capture.EvenHeight(), codec, fps, bitrate, name,
                            rejected_, error, profilePreference_);
}

void VideoPipeline::NoteEncoderOpened(PipelineCapture& capture, const std::string& name, int fps,
                                      int bitrate) {
    encoderName_ = name;
    encoderFps_ = fps;
    encoderGpuInput_ = capture.HasGpuTexture();
    std::lock_guard<std::mutex> lock(status_->mutex);
    status_->encoderName = name;
    status_->width = capture.EvenWidth();
    status_->height = capture.EvenHeight();
    status_->encoderBitrate = bitrate;
    status_->lastError.clear();
}

void VideoPipeline::ResolveDisplay() {
    if (display_.windowHandle != 0)
        return;
    for (const DisplayInfo& d : env_->EnumerateDisplays()) {
        if (d.id != display_.id)
            continue;
        const bool moved = !(d.rect == display_.rect);
        display_ = d;
        if (moved && callbacks_.onDisplayRectChanged)
            callbacks_.onDisplayRectChanged(display_.rect);
        return;
    }
}

void VideoPipeline::Run() {
    env_->KeepAwake(true);
    startUs_ = env_->NowUs();
    nextActivePollUs_ = startUs_;

    while (!stop_.load()) {
        std::optional<DisplayInfo> target;
        uint64_t s = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            target.swap(pendingSwitch_);
            s = requestSeq_;
        }
        std::unique_ptr<PipelineCapture> capture;
        std::unique_ptr<VideoEncoder> encoder;
        std::string error;
        encoderName_.clear();
        rejected_.clear();
        CycleEnd end = CycleEnd::kFailed;

        auto open = [&](const DisplayInfo& display) {
            auto made = env_->CreateCapture(display, &error);
            if (made && forceSoftware_ && made->HasGpuTexture() && !made->SwitchToSoftware(&error))
                made.reset();
            return made;
        };

        if (!target) {
            capture = open(display_);
            if (capture)
                end = Stream(capture, encoder, &error);
        } else {
            const int fps = std::max(1, status_->fps.load());
            const int bitrate = std::max(kMinimumBitrate, targetBitrate_.load());
            capture = open(*target);
            std::string name;
            if (capture)
                encoder = OpenEncoder(*capture, fps, bitrate, &name, &error);
            if (!capture || !encoder) {
                Log("cambio schermo fallito: " + OrUnknown(error, "errore sconosciuto") +
                    " (encoder scartati: " + JoinEncoderNames(rejected_) + ")");
                {
                    std::lock_guard<std::mutex> lock(status_->mutex);
                    status_->lastError = error.empty() ? "Failed to open target display" : error;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    appliedSeq_ = s;
                    switchOk_ = false;
                }
                cv_.notify_all();
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (abandonedSeq_ >= s)
                    continue;  // the requester gave up; the old display comes back
                display_ = *target;
                failures_ = 0;
                status_->keyframeRequested = true;
                appliedSeq_ = s;
                switchOk_ = true;
            }
            NoteEncoderOpened(*capture, name, fps, bitrate);
            if (callbacks_.onDisplayRectChanged)
                callbacks_.onDisplayRectChanged(display_.rect);
            cv_.notify_all();
            end = Stream(capture, encoder, &error);
        }

        encoder.reset();
        capture.reset();
        if (end == CycleEnd::kFailed) {
            ++failures_;
            const std::string text = OrUnknown(error, "Windows capture failed");
            Log("ciclo video fallito (" + std::to_string(failures_) + "/" +
                std::to_string(kMaxFailedCycles) + "): " + text);
            std::lock_guard<std::mutex> lock(status_->mutex);
            status_->lastError = text;
        }
        if (stop_.load())
            break;
        if (end == CycleEnd::kSwitch) {
            failures_ = 0;
        } else if (end == CycleEnd::kDisplayLost) {
            failures_ = 0;
            ResolveDisplay();
        } else if (end == CycleEnd::kFailed) {
            if (failures_ >= kMaxFailedCycles) {
                Log("troppi errori consecutivi: sessione chiusa");
                if (callbacks_.onFatal)
                    callbacks_.onFatal();
                break;
            }
            if (!Pause(env_->NowUs() + kFailedCycleWaitUs))
                ResolveDisplay();
        }
    }

    env_->KeepAwake(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exited_ = true;
    }
    cv_.notify_all();
}

VideoPipeline::CycleEnd VideoPipeline::Stream(std::unique_ptr<PipelineCapture>& capture,
                                              std::unique_ptr<VideoEncoder>& encoder,
                                              std::string* error) {
    std::string mode = capture->Mode();
    {
        std::lock_guard<std::mutex> lock(status_->mutex);
        status_->captureMode = mode;
        status_->colorConvert = capture->ConversionName();
    }
    Log("cattura aperta: modalita=" + mode + " " + std::to_string(capture->EvenWidth()) + "x" +
        std::to_string(capture->EvenHeight()) +
        (capture->HasGpuTexture() ? " (GPU)" : " (software)"));
    const int64_t openUs = env_->NowUs();
    bool gotFrame = false;
    bool noFrameLogged = false;
    int repeatCounter = 0;
    int64_t lastEncodeUs = startUs_;
    int64_t deadlineUs = openUs;
    KeyframeSchedule schedule;

    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pendingSwitch_)
                return CycleEnd::kSwitch;
        }
        const int fps = std::max(1, status_->fps.load());
        bool keyframe = status_->keyframeRequested.load();
        const int64_t iterationUs = env_->NowUs();
        const int64_t intervalUs = 1000000 / fps;
        const bool refreshDue =
            iterationUs - lastEncodeUs >= int64_t{RefreshIntervalMs(repeatCounter)} * 1000;

        int timeoutMs = 100;
        if (gotFrame) {
            if (keyframe || refreshDue) {
                timeoutMs = 0;
            } else {
                int64_t ms = (deadlineUs - iterationUs) / 1000;
                if (ms < 1)
                    ms = std::clamp<int64_t>(intervalUs / 1000, 1, 16);
                timeoutMs = static_cast<int>(std::clamp<int64_t>(ms, 1, 16));
            }
        }

        error->clear();
        const CaptureResult result = capture->Acquire(timeoutMs, status_->showCursor.load(), error);
        const int64_t afterUs = env_->NowUs();

        const std::string nowMode = capture->Mode();
        if (nowMode != mode) {
            mode = nowMode;
            std::lock_guard<std::mutex> lock(status_->mutex);
            status_->captureMode = mode;
            status_->colorConvert = capture->ConversionName();
        }
        if (capture->CursorEmbedded() != lastCursorEmbedded_) {
            lastCursorEmbedded_ = capture->CursorEmbedded();
            if (callbacks_.onCursorEmbedded)
                callbacks_.onCursorEmbedded(lastCursorEmbedded_);
        }
        if (capture->CursorShape() != lastCursorShape_) {
            lastCursorShape_ = capture->CursorShape();
            if (callbacks_.onCursorShape)
                callbacks_.onCursorShape(lastCursorShape_);
        }
        if (callbacks_.onActiveDisplay && afterUs >= nextActivePollUs_) {
            nextActivePollUs_ = afterUs + kActiveDisplayPollUs;
            const std::string id = env_->ActiveDisplayId();
            if (!id.empty() && id != lastActiveDisplay_) {
                lastActiveDisplay_ = id;
                callbacks_.onActiveDisplay(id);
            }
        }
        if (!gotFrame && !noFrameLogged && afterUs - openUs > kNoFrameLogUs) {
            noFrameLogged = true;
            Log("nessun frame catturato dopo 5 s (modalita=" + mode +
                "): schermo bloccato, sessione scollegata o schermo senza modifiche?");
        }
        if (result == CaptureResult::Error) {
            Log("errore di cattura: " + OrUnknown(*error, "sconosciuto"));
            return CycleEnd::kFailed;
        }
        if (result == CaptureResult::Reopen)
            return CycleEnd::kDisplayLost;

        const bool newFrame = result == CaptureResult::NewFrame;
        bool idle = false;
        if (newFrame) {
            repeatCounter = 6;
            failures_ = 0;
            gotFrame = true;
        } else if (!gotFrame || (!keyframe && !refreshDue)) {
            idle = true;
        }

        if (!idle) {
            const int bitrate = std::max(kMinimumBitrate, targetBitrate_.load());
            keyframe = status_->keyframeRequested.exchange(false);
            const bool gpuInput = capture->HasGpuTexture();
            if (encoder && (encoderFps_ != fps || encoderGpuInput_ != gpuInput)) {
                encoder.reset();
                rejected_.clear();
            }
            const int64_t frameStartUs = env_->NowUs();
            if (!encoder) {
                std::string name;
                encoder = OpenEncoder(*capture, fps, bitrate, &name, error);
                if (!encoder) {
                    Log("nessun encoder disponibile: " + OrUnknown(*error, "errore sconosciuto") +
                        " (scartati: " + JoinEncoderNames(rejected_) + ")");
                } else {
                    Log("encoder aperto: " + name + " " + std::to_string(fps) + " fps, " +
                        std::to_string(bitrate / 1000) +
                        " kbps (scartati: " + JoinEncoderNames(rejected_) + ")");
                    NoteEncoderOpened(*capture, name, fps, bitrate);
                    keyframe = true;
                }
            } else if (encoder->Bitrate() != bitrate) {
                encoder->SetBitrate(bitrate);
                std::lock_guard<std::mutex> lock(status_->mutex);
                status_->encoderBitrate = bitrate;
            }

            bool ok = false;
            bool repeat = false;
            const int64_t elapsedMs = (afterUs - startUs_) / 1000;
            if (encoder) {
                if (!keyframe && schedule.Due(elapsedMs))
                    keyframe = true;
                const uint32_t timestamp =
                    static_cast<uint32_t>(static_cast<uint64_t>(afterUs - startUs_) * 90 / 1000);
                repeat = !newFrame && !keyframe;
                VideoEncoder* current = encoder.get();
                auto sink = [&](const EncodedFrame& frame) {
                    if (callbacks_.onEncodedFrame)
                        callbacks_.onEncodedFrame(frame, frame.rtpTimestamp);
                    const double seconds =
                        static_cast<double>(env_->NowUs() - frameStartUs) / 1000000.0;
                    std::lock_guard<std::mutex> lock(status_->mutex);
                    status_->encoderBitrate = current->Bitrate();
                    status_->framesEncoded += 1;
                    status_->totalEncodeSeconds += seconds;
                };
                ok = gpuInput ? encoder->EncodeTexture(capture->GpuTexture(), timestamp, keyframe,
                                                       sink, error, repeat)
                              : encoder->EncodeCpuFrame(capture->CpuFrame(), timestamp, keyframe,
                                                        sink, error, repeat);
            }

            if (ok) {
                lastEncodeUs = afterUs;
                schedule.Note(elapsedMs, keyframe, newFrame);
                if (repeat)
                    repeatCounter = std::max(0, repeatCounter - 1);
                deadlineUs =
                    std::max((newFrame ? afterUs : deadlineUs) + intervalUs, env_->NowUs());
                if (deadlineUs > env_->NowUs() && Pause(deadlineUs))
                    return CycleEnd::kSwitch;
                continue;
            }

            {
                std::lock_guard<std::mutex> lock(status_->mutex);
                status_->lastError = *error;
            }
            if (!encoder)
                return CycleEnd::kFailed;
            if (encoder->SurfaceWasBlack() && gpuInput) {
                Log("la GPU non scrive il colore nella superficie NV12 (encoder " + encoderName_ +
                    "): passo alla cattura GDI con conversione su CPU");
                forceSoftware_ = true;
                encoder.reset();
                std::string switchError;
                if (!capture->SwitchToSoftware(&switchError)) {
                    *error = switchError;
                    return CycleEnd::kFailed;
                }
                {
                    std::lock_guard<std::mutex> lock(status_->mutex);
                    status_->lastError.clear();
                }
                status_->keyframeRequested = true;
                continue;
            }
            Log("encoder " + encoderName_ + " in errore: " + *error);
            rejected_.push_back(encoderName_);
            encoder.reset();
            status_->keyframeRequested = true;
            continue;
        }

        const int64_t now = env_->NowUs();
        if (now - iterationUs < 1000) {
            deadlineUs = now + std::min<int64_t>(intervalUs, 16000);
            if (Pause(deadlineUs))
                return CycleEnd::kSwitch;
        }
    }
    return CycleEnd::kStop;
}

}  // namespace marlune
