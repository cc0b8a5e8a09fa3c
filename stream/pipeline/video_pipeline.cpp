/*
 * Runs one video stream on a thread of its own: it captures a display, encodes the pictures and
 * hands them to callbacks. Run holds the outer loop, one capture cycle per turn; Stream holds the
 * inner one and returns a CycleEnd that tells Run whether to switch, look the display up again,
 * retry or stop. Other threads reach the loop through atomics, and through the switch request
 * guarded by mutex_ and announced on cv_. Encoders are opened lazily at the first picture, except
 * on a display switch, where one must open before the switch counts as done.
 */
#include "stream/pipeline/video_pipeline.h"

#include <algorithm>

#include "stream/pipeline/keyframe_schedule.h"

namespace marlune {

namespace {

// How long after a cycle opens without a picture the log says so, once per cycle.
constexpr int64_t kNoFrameLogUs = 5000000;
// Pause between failed cycles, so that a display that can't be opened isn't retried in a tight
// loop.
constexpr int64_t kFailedCycleWaitUs = 150000;
constexpr int64_t kActiveDisplayPollUs = 300000;
// The longest a caller of RequestDisplaySwitch is blocked.
constexpr int64_t kSwitchWaitUs = 5000000;

std::string OrUnknown(const std::string& text, const char* unknown) {
    return text.empty() ? unknown : text;
}

}  // namespace

VideoPipeline::VideoPipeline(DisplayInfo display, std::shared_ptr<StreamStatus> status,
                             EncoderCodec codec, int profilePreference, int level, int startBitrate,
                             PipelineCallbacks callbacks,
                             std::shared_ptr<PipelineEnvironment> environment)
    : env_(environment ? std::move(environment) : SystemPipelineEnvironment()),
      status_(std::move(status)),
      codec_(codec),
      profilePreference_(profilePreference),
      callbacks_(std::move(callbacks)),
      targetBitrate_(std::max(kMinimumBitrate, startBitrate)),
      display_(std::move(display)),
      levelFit_(codec, level) {
    // Started in the body rather than the initializer list, because Run uses the members at once
    // and they must all be constructed by then.
    thread_ = std::thread([this] { Run(); });
}

VideoPipeline::~VideoPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex although it is atomic: a waiter that tests it can't then slip to
        // sleep between its test and the notification.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Only stores the value. The pipeline thread reads it at its next encode and adjusts the open
// encoder there, so the encoder is never touched from the caller's thread.
void VideoPipeline::SetTargetBitrate(int bitsPerSecond) {
    targetBitrate_.store(std::max(kMinimumBitrate, bitsPerSecond));
}

// Blocks until the pipeline thread has settled the request, has exited, or the wait runs out. True
// means that this very request was applied, with capture and encoder both open.
bool VideoPipeline::RequestDisplaySwitch(const DisplayInfo& display) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (exited_)
        return false;
    // The number tells requests apart when a later one overwrites pendingSwitch_. If 4 and 5 are
    // both posted before the thread looks, it takes the display of 5 and publishes 5; caller 4
    // then finds appliedSeq_ past its own number and gets false, while caller 5 gets the real
    // outcome.
    const uint64_t s = ++requestSeq_;
    pendingSwitch_ = display;
    cv_.notify_all();
    env_->WaitUntil(lock, cv_, env_->NowUs() + kSwitchWaitUs,
                    [&] { return exited_ || appliedSeq_ >= s; });
    if (exited_)
        return false;
    if (appliedSeq_ >= s)
        return appliedSeq_ == s && switchOk_;
    // The thread may already have taken the request out of pendingSwitch_ and be opening the
    // display. This mark makes Run drop the result instead of switching after the caller was told
    // false.
    abandonedSeq_ = std::max(abandonedSeq_, s);
    // Withdraws the pending display only if it is still this caller's; a newer request must stay
    // in place.
    if (requestSeq_ == s)
        pendingSwitch_.reset();
    return false;
}

// Sleeps until the deadline or an earlier wake. True means only that a switch is waiting; the
// request stays in pendingSwitch_ for Run to take.
bool VideoPipeline::Pause(int64_t deadlineUs) {
    std::unique_lock<std::mutex> lock(mutex_);
    env_->WaitUntil(lock, cv_, deadlineUs, [this] { return WakeForPipeline(); });
    return pendingSwitch_.has_value();
}

// The encoder takes the picture at the size and rate the viewer's level
// carries, which may be below the capture's own.
platform::Result<std::unique_ptr<VideoEncoder>> VideoPipeline::OpenEncoder(PipelineCapture& capture,
                                                                           int fps, int bitrate,
                                                                           std::string* name) {
    // Comes first because the fit, the texture and the level used below are read from levelFit_
    // after it.
    if (const platform::Result<void> prepared = levelFit_.Prepare(capture, fps); !prepared)
        return platform::Error{prepared.error()};
    const PictureFit& fit = levelFit_.Fit();
    // rejected_ carries the names of encoders that already failed, so the selection can pass over
    // them.
    if (capture.HasGpuTexture())
        return env_->OpenForGpu(levelFit_.Texture(capture), codec_, fit.fps, bitrate,
                                profilePreference_, levelFit_.Level(), name, rejected_);
    return env_->OpenForCpu(fit.width, fit.height, codec_, fit.fps, bitrate, name, rejected_,
                            profilePreference_, levelFit_.Level());
}

void VideoPipeline::NoteEncoderOpened(PipelineCapture& capture, const std::string& name,
                                      int bitrate) {
    const PictureFit& fit = levelFit_.Fit();
    encoderName_ = name;
    // EncodePass compares this rate and the input kind with each pass to decide whether the
    // encoder still suits. They must be noted whenever an encoder is opened, or the next pass
    // would discard it.
    encoderFps_ = fit.fps;
    encoderGpuInput_ = capture.HasGpuTexture();
    std::lock_guard<std::mutex> lock(status_->mutex);
    status_->encoderName = name;
    status_->width = fit.width;
    status_->height = fit.height;
    status_->encoderBitrate = bitrate;
    status_->lastError.clear();
}

// Refreshes display_ from the current enumeration, matching by id, since its position may have
// changed. A window target is left as it is, and if the id is no longer listed the old entry is
// kept and tried again.
void VideoPipeline::ResolveDisplay() {
    if (display_.windowHandle != 0)
        return;
    for (const DisplayInfo& d : env_->EnumerateDisplays()) {
        if (d.id != display_.id)
            continue;
        // Compared before display_ is overwritten, so that listeners hear only of a real move.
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
            // Swapping empties the pending slot, and reading the number under the same lock ties s
            // to the display just taken.
            target.swap(pendingSwitch_);
            s = requestSeq_;
        }
        std::unique_ptr<PipelineCapture> capture;
        std::unique_ptr<VideoEncoder> encoder;
        std::string error;
        encoderName_.clear();
        // Each cycle gives every encoder a new chance; rejections last no longer than the capture
        // they happened on.
        rejected_.clear();
        CycleEnd end = CycleEnd::kFailed;

        auto open = [&](const DisplayInfo& display) {
            platform::Result<std::unique_ptr<PipelineCapture>> opened =
                env_->CreateCapture(display);
            if (!opened) {
                error = opened.error();
                return std::unique_ptr<PipelineCapture>();
            }
            std::unique_ptr<PipelineCapture> made = std::move(opened).value();
            // Once a GPU surface has come out black, captures opened later are moved to software
            // before their first use, or the same failure would repeat after each reopening.
            if (made && forceSoftware_ && made->HasGpuTexture()) {
                if (const platform::Result<void> switched = made->SwitchToSoftware(); !switched) {
                    error = switched.error();
                    made.reset();
                }
            }
            return made;
        };

        // Without a switch only the capture is opened here; EncodePass opens the encoder when
        // there is a picture to encode.
        if (!target) {
            capture = open(display_);
            if (capture)
                end = Stream(capture, encoder, &error);
        } else {
            // A switch opens capture and encoder for the new display before display_ changes. On
            // failure display_ still names the old one, and the next turn of the loop reopens it.
            const int fps = std::max(1, status_->fps.load());
            const int bitrate =
                levelFit_.CapBitrate(std::max(kMinimumBitrate, targetBitrate_.load()));
            capture = open(*target);
            std::string name;
            if (capture) {
                platform::Result<std::unique_ptr<VideoEncoder>> opened =
                    OpenEncoder(*capture, fps, bitrate, &name);
                if (opened)
                    encoder = std::move(opened).value();
                else
                    error = opened.error();
            }
            if (!capture || !encoder) {
                Log("cambio schermo fallito: " + OrUnknown(error, "errore sconosciuto") +
                    " (encoder scartati: " + JoinEncoderNames(rejected_) + ")");
                {
                    std::lock_guard<std::mutex> lock(status_->mutex);
                    status_->lastError = error.empty() ? "Failed to open target display" : error;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // A failed switch is published as settled too, so the requester wakes with
                    // false at once instead of sitting out its wait. It doesn't add to failures_.
                    appliedSeq_ = s;
                    switchOk_ = false;
                }
                cv_.notify_all();
                continue;
            }
            {
                // The check for abandonment and the publishing share one lock. A caller that times
                // out takes the same lock, so it either marks the request before this point or
                // finds it applied.
                std::lock_guard<std::mutex> lock(mutex_);
                if (abandonedSeq_ >= s)
                    continue;  // the requester gave up; the old display comes back
                display_ = *target;
                failures_ = 0;
                // PrepareEncoder forces a keyframe only for an encoder it opens itself. This one
                // arrives in Stream already open, so the keyframe is requested here.
                status_->keyframeRequested = true;
                appliedSeq_ = s;
                switchOk_ = true;
            }
            NoteEncoderOpened(*capture, name, bitrate);
            if (callbacks_.onDisplayRectChanged)
                callbacks_.onDisplayRectChanged(display_.rect);
            cv_.notify_all();
            end = Stream(capture, encoder, &error);
        }

        // The encoder goes before the capture, since it may have been opened on a surface that
        // belongs to the capture.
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
        // Stream has only noticed the request; it is still pending, and the next turn takes it.
        if (end == CycleEnd::kSwitch) {
            failures_ = 0;
        } else if (end == CycleEnd::kDisplayLost) {
            // A lost display is an expected event, not an error, so it clears the count and the
            // display is looked up again.
            failures_ = 0;
            ResolveDisplay();
        } else if (end == CycleEnd::kFailed) {
            if (failures_ >= kMaxFailedCycles) {
                Log("troppi errori consecutivi: sessione chiusa");
                // Runs on the pipeline thread. The callback must not destroy the pipeline
                // directly, because the destructor joins this same thread.
                if (callbacks_.onFatal)
                    callbacks_.onFatal();
                break;
            }
            // When a switch arrives during the pause, looking up the old display is pointless and
            // is skipped.
            if (!Pause(env_->NowUs() + kFailedCycleWaitUs))
                ResolveDisplay();
        }
    }

    env_->KeepAwake(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Releases callers still waiting in RequestDisplaySwitch and makes later calls return
        // false without waiting.
        exited_ = true;
    }
    cv_.notify_all();
}

// The loop state of one capture cycle.
struct VideoPipeline::StreamCycle {
    std::string mode;
    int64_t openUs = 0;
    bool gotFrame = false;
    bool noFrameLogged = false;
    // Repeats left of the last picture: set to 6 by a new picture, lowered by each repeat, never
    // below 0. RefreshIntervalMs derives the time to the next repeat from it.
    int repeatCounter = 0;
    // When the picture of the last successful encode was acquired; the refresh interval counts
    // from here.
    int64_t lastEncodeUs = 0;
    // The slot the current pass is measured against, and the time the loop sleeps until.
    int64_t deadlineUs = 0;
    KeyframeSchedule schedule;
};

// What one pass of the loop has seen so far.
struct VideoPipeline::StreamPass {
    int fps = 1;
    bool keyframe = false;
    int64_t iterationUs = 0;
    int64_t intervalUs = 0;
    bool refreshDue = false;
    // When Acquire returned. Both the stream timestamp and lastEncodeUs are taken from it.
    int64_t afterUs = 0;
    bool newFrame = false;
};

// Runs passes on one open capture until something ends the cycle. The encoder may come in empty or
// already open, and EncodePass may replace it through the reference, so Run releases whichever one
// is left.
VideoPipeline::CycleEnd VideoPipeline::Stream(std::unique_ptr<PipelineCapture>& capture,
                                              std::unique_ptr<VideoEncoder>& encoder,
                                              std::string* error) {
    StreamCycle cycle;
    cycle.mode = capture->Mode();
    PublishCaptureMode(*capture, cycle.mode);
    Log("cattura aperta: modalita=" + cycle.mode + " " + std::to_string(capture->EvenWidth()) +
        "x" + std::to_string(capture->EvenHeight()) +
        (capture->HasGpuTexture() ? " (GPU)" : " (software)"));
    cycle.openUs = env_->NowUs();
    cycle.lastEncodeUs = startUs_;
    cycle.deadlineUs = cycle.openUs;

    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pendingSwitch_)
                return CycleEnd::kSwitch;
        }
        StreamPass pass;
        // Worked out anew in each pass, so a changed rate or picture size takes effect without
        // reopening the capture. The lower bound of 1 keeps a rate of zero or less out of the fit.
        pass.fps =
            levelFit_
                .For(capture->EvenWidth(), capture->EvenHeight(), std::max(1, status_->fps.load()))
                .fps;
        // Only looked at, not cleared: the pass may turn out idle, and the request must then
        // survive until a picture can be encoded. EncodePass takes it.
        pass.keyframe = status_->keyframeRequested.load();
        pass.iterationUs = env_->NowUs();
        pass.intervalUs = 1000000 / pass.fps;
        pass.refreshDue = pass.iterationUs - cycle.lastEncodeUs >=
                          int64_t{RefreshIntervalMs(cycle.repeatCounter)} * 1000;
        const int timeoutMs = AcquireTimeoutMs(cycle, pass);

        error->clear();
        const CaptureResult result = capture->Acquire(timeoutMs, status_->showCursor.load(), error);
        pass.afterUs = env_->NowUs();
        // Done before the result is judged, so changes of mode or cursor are reported even when
        // this acquire failed.
        NoteCaptureState(*capture, cycle, pass.afterUs);
        if (result == CaptureResult::Error) {
            Log("errore di cattura: " + OrUnknown(*error, "sconosciuto"));
            return CycleEnd::kFailed;
        }
        if (result == CaptureResult::Reopen)
            return CycleEnd::kDisplayLost;

        pass.newFrame = result == CaptureResult::NewFrame;
        bool idle = false;
        if (pass.newFrame) {
            cycle.repeatCounter = 6;
            failures_ = 0;
            cycle.gotFrame = true;
        } else if (!cycle.gotFrame || (!pass.keyframe && !pass.refreshDue)) {
            idle = true;
        }

        if (!idle) {
            if (const std::optional<CycleEnd> end =
                    EncodePass(capture, encoder, cycle, pass, error))
                return *end;
            continue;
        }

        const int64_t now = env_->NowUs();
        // An acquire that came back in under a millisecond did not wait, and the loop would spin.
        // It sleeps for one interval, at most 16 ms: 8333 us at 120 fps, 16000 us at 30 fps.
        if (now - pass.iterationUs < 1000) {
            cycle.deadlineUs = now + std::min<int64_t>(pass.intervalUs, 16000);
            if (Pause(cycle.deadlineUs))
                return CycleEnd::kSwitch;
        }
    }
    return CycleEnd::kStop;
}

void VideoPipeline::PublishCaptureMode(PipelineCapture& capture, const std::string& mode) {
    std::lock_guard<std::mutex> lock(status_->mutex);
    status_->captureMode = mode;
    status_->colorConvert = capture.ConversionName();
}

int VideoPipeline::AcquireTimeoutMs(const StreamCycle& cycle, const StreamPass& pass) const {
    // Before the first picture there is nothing to repeat, so a longer wait costs nothing; stop
    // and switch are still checked between waits.
    if (!cycle.gotFrame)
        return 100;
    // The last picture can be encoded right away, so the capture is only asked whether it has a
    // newer one.
    if (pass.keyframe || pass.refreshDue)
        return 0;
    // What is left until the deadline, in whole milliseconds: 5400 us gives 5. After a paced sleep
    // the deadline has usually passed, and one frame interval is used instead, 16 at 60 fps.
    int64_t ms = (cycle.deadlineUs - pass.iterationUs) / 1000;
    if (ms < 1)
        ms = std::clamp<int64_t>(pass.intervalUs / 1000, 1, 16);
    // The upper limit keeps the loop returning often enough to notice a stop, a switch or a
    // keyframe request, even at low frame rates.
    return static_cast<int>(std::clamp<int64_t>(ms, 1, 16));
}

// Follows what the capture reports besides its frames: its mode, the cursor,
// the active display, and a first frame that does not come.
void VideoPipeline::NoteCaptureState(PipelineCapture& capture, StreamCycle& cycle,
                                     int64_t afterUs) {
    const std::string nowMode = capture.Mode();
    if (nowMode != cycle.mode) {
        cycle.mode = nowMode;
        PublishCaptureMode(capture, cycle.mode);
    }
    // The last reported cursor state outlives the cycle, so reopening a capture with the same
    // state causes no callback.
    if (capture.CursorEmbedded() != lastCursorEmbedded_) {
        lastCursorEmbedded_ = capture.CursorEmbedded();
        if (callbacks_.onCursorEmbedded)
            callbacks_.onCursorEmbedded(lastCursorEmbedded_);
    }
    if (capture.CursorShape() != lastCursorShape_) {
        lastCursorShape_ = capture.CursorShape();
        if (callbacks_.onCursorShape)
            callbacks_.onCursorShape(lastCursorShape_);
    }
    if (callbacks_.onActiveDisplay && afterUs >= nextActivePollUs_) {
        nextActivePollUs_ = afterUs + kActiveDisplayPollUs;
        const std::string id = env_->ActiveDisplayId();
        // An empty id is ignored and the last known display kept, so a failed query doesn't look
        // like a change.
        if (!id.empty() && id != lastActiveDisplay_) {
            lastActiveDisplay_ = id;
            callbacks_.onActiveDisplay(id);
        }
    }
    if (!cycle.gotFrame && !cycle.noFrameLogged && afterUs - cycle.openUs > kNoFrameLogUs) {
        cycle.noFrameLogged = true;
        Log("nessun frame catturato dopo 5 s (modalita=" + cycle.mode +
            "): schermo bloccato, sessione scollegata o schermo senza modifiche?");
    }
}

// Encodes the captured picture (or re-encodes the last one); a result ends
// the cycle, none goes on to the next pass.
std::optional<VideoPipeline::CycleEnd> VideoPipeline::EncodePass(
    std::unique_ptr<PipelineCapture>& capture, std::unique_ptr<VideoEncoder>& encoder,
    StreamCycle& cycle, StreamPass& pass, std::string* error) {
    const int bitrate = levelFit_.CapBitrate(std::max(kMinimumBitrate, targetBitrate_.load()));
    // Reads and clears in one step: a request arriving after this line stays set for the next
    // pass. If the encode fails with an encoder open, AfterEncodeFailed sets it again.
    pass.keyframe = status_->keyframeRequested.exchange(false);
    const bool gpuInput = capture->HasGpuTexture();
    // An encoder is bound to its rate, input kind and picture size. When one of them changes it is
    // dropped, and encoders rejected under the old conditions may be tried again.
    if (encoder &&
        (encoderFps_ != pass.fps || encoderGpuInput_ != gpuInput || !levelFit_.Matches(*capture))) {
        encoder.reset();
        rejected_.clear();
    }
    // Taken before PrepareEncoder, so the time added to totalEncodeSeconds includes opening an
    // encoder when this pass needs one.
    const int64_t frameStartUs = env_->NowUs();
    PrepareEncoder(*capture, encoder, pass.fps, bitrate, &pass.keyframe, error);

    bool repeat = false;
    const int64_t elapsedMs = (pass.afterUs - startUs_) / 1000;
    if (encoder) {
        const platform::Result<void> encoded = EncodeCaptured(
            *capture, *encoder, cycle, pass, gpuInput, frameStartUs, elapsedMs, &repeat);
        if (encoded)
            return AfterEncoded(cycle, pass, elapsedMs, repeat);
        *error = encoded.error();
    }
    // Reached both when no encoder could be opened and when the encode failed; whether encoder is
    // empty tells the two apart.
    return AfterEncodeFailed(*capture, encoder, gpuInput, error);
}

void VideoPipeline::PrepareEncoder(PipelineCapture& capture, std::unique_ptr<VideoEncoder>& encoder,
                                   int fps, int bitrate, bool* keyframe, std::string* error) {
    if (!encoder) {
        std::string name;
        platform::Result<std::unique_ptr<VideoEncoder>> opened =
            OpenEncoder(capture, fps, bitrate, &name);
        if (opened)
            encoder = std::move(opened).value();
        else
            *error = opened.error();
        if (!encoder) {
            Log("nessun encoder disponibile: " + OrUnknown(*error, "errore sconosciuto") +
                " (scartati: " + JoinEncoderNames(rejected_) + ")");
        } else {
            Log("encoder aperto: " + name + " " + std::to_string(fps) + " fps, " +
                std::to_string(bitrate / 1000) + " kbps (scartati: " + JoinEncoderNames(rejected_) +
                ")");
            NoteEncoderOpened(capture, name, bitrate);
            *keyframe = true;
        }
    } else if (encoder->Bitrate() != bitrate) {
        encoder->SetBitrate(bitrate);
        std::lock_guard<std::mutex> lock(status_->mutex);
        status_->encoderBitrate = bitrate;
    }
}

platform::Result<void> VideoPipeline::EncodeCaptured(PipelineCapture& capture,
                                                     VideoEncoder& encoder, StreamCycle& cycle,
                                                     StreamPass& pass, bool gpuInput,
                                                     int64_t frameStartUs, int64_t elapsedMs,
                                                     bool* repeat) {
    // The scheduled keyframe is settled before the repeat flag, because a pass turned into a
    // keyframe does not count as a repeat.
    if (!pass.keyframe && cycle.schedule.Due(elapsedMs))
        pass.keyframe = true;
    // Microseconds to the 90 kHz RTP clock: 16666 us gives 1499 ticks. Counting from startUs_,
    // which outlives cycles, keeps timestamps running on across a display switch. The 32-bit value
    // wraps after about 13 hours, as RTP timestamps do.
    const uint32_t timestamp =
        static_cast<uint32_t>(static_cast<uint64_t>(pass.afterUs - startUs_) * 90 / 1000);
    *repeat = !pass.newFrame && !pass.keyframe;
    VideoEncoder* current = &encoder;
    // The encoder calls this for each frame it puts out, so the counters follow actual output, not
    // passes. The callback runs before the status mutex is taken and so is free to take locks of
    // its own.
    auto sink = [&](const EncodedFrame& frame) {
        if (callbacks_.onEncodedFrame)
            callbacks_.onEncodedFrame(frame, frame.rtpTimestamp);
        const double seconds = static_cast<double>(env_->NowUs() - frameStartUs) / 1000000.0;
        std::lock_guard<std::mutex> lock(status_->mutex);
        status_->encoderBitrate = current->Bitrate();
        status_->framesEncoded += 1;
        status_->totalEncodeSeconds += seconds;
    };
    return gpuInput ? encoder.EncodeTexture(levelFit_.Texture(capture), timestamp, pass.keyframe,
                                            sink, *repeat)
                    : encoder.EncodeCpuFrame(levelFit_.CpuFrame(capture), timestamp, pass.keyframe,
                                             sink, *repeat);
}

// After a good encode the loop waits for the next frame's deadline.
std::optional<VideoPipeline::CycleEnd> VideoPipeline::AfterEncoded(StreamCycle& cycle,
                                                                   const StreamPass& pass,
                                                                   int64_t elapsedMs, bool repeat) {
    cycle.lastEncodeUs = pass.afterUs;
    cycle.schedule.Note(elapsedMs, pass.keyframe, pass.newFrame);
    if (repeat)
        cycle.repeatCounter = std::max(0, cycle.repeatCounter - 1);
    cycle.deadlineUs = NextDeadlineUs(cycle, pass, env_->NowUs());
    // A deadline already reached means the pass used up its slot, and the next one starts without
    // sleeping.
    if (cycle.deadlineUs > env_->NowUs() && Pause(cycle.deadlineUs))
        return CycleEnd::kSwitch;
    return std::nullopt;
}

// Deadlines lie on a grid of intervals that starts where a capture started,
// not where it ended: counting from the end would add the capture's own time
// to every period, and the frame rate asked for would never be reached. A
// frame that ran past its next slot starts the grid again from now instead
// of pushing every later frame back.
int64_t VideoPipeline::NextDeadlineUs(const StreamCycle& cycle, const StreamPass& pass,
                                      int64_t nowUs) {
    // Example at 60 fps, interval 16666: with the slot at 100000 and the pass begun at 100300, the
    // next deadline is 116666, so the 300 us delay is not carried on. A pass begun at 120000 is
    // more than one interval late and gets its own slot, giving 136666.
    int64_t slotUs = cycle.deadlineUs;
    if (pass.newFrame) {
        // The pass started on its slot when it began within one interval of
        // it; otherwise (the first frame, or one after an idle wait) it starts
        // a slot of its own.
        const int64_t sinceSlot = pass.iterationUs - cycle.deadlineUs;
        if (sinceSlot < 0 || sinceSlot >= pass.intervalUs)
            slotUs = pass.iterationUs;
    }
    // If the encode ended at 140000, past that 136666, the deadline becomes 140000 and the missed
    // slot is not made up for.
    return std::max(slotUs + pass.intervalUs, nowUs);
}

// A failed encode: without an encoder the cycle fails; a GPU surface the
// encoder saw as black moves capture to software; any other encoder is
// rejected for this cycle.
std::optional<VideoPipeline::CycleEnd> VideoPipeline::AfterEncodeFailed(
    PipelineCapture& capture, std::unique_ptr<VideoEncoder>& encoder, bool gpuInput,
    std::string* error) {
    {
        std::lock_guard<std::mutex> lock(status_->mutex);
        status_->lastError = *error;
    }
    if (!encoder)
        return CycleEnd::kFailed;
    // The fault lies with the surface, not the encoder, so the encoder isn't rejected and may be
    // chosen again for software input.
    if (encoder->SurfaceWasBlack() && gpuInput) {
        Log("la GPU non scrive il colore nella superficie NV12 (encoder " + encoderName_ +
            "): passo alla cattura GDI con conversione su CPU");
        forceSoftware_ = true;
        // Released before the switch, since SwitchToSoftware may free the GPU surface it was
        // opened on.
        encoder.reset();
        if (const platform::Result<void> switched = capture.SwitchToSoftware(); !switched) {
            *error = switched.error();
            return CycleEnd::kFailed;
        }
        {
            std::lock_guard<std::mutex> lock(status_->mutex);
            // The stream has recovered by itself, so the error recorded above no longer describes
            // its state.
            status_->lastError.clear();
        }
        // EncodePass has already consumed the request. Setting it also makes the next pass encode
        // the last picture even if the screen doesn't change.
        status_->keyframeRequested = true;
        return std::nullopt;
    }
    Log("encoder " + encoderName_ + " in errore: " + *error);
    // The next pass opens another encoder without this name among the candidates. Should one after
    // another fail, the list grows until none can be opened, and the cycle then ends as failed.
    rejected_.push_back(encoderName_);
    encoder.reset();
    status_->keyframeRequested = true;
    return std::nullopt;
}

}  // namespace marlune
