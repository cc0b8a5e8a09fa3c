/*
 * Records what the default PulseAudio sink plays by connecting a recording stream to that sink's
 * monitor, and hands the sound out packet by packet. Opening connects to the server, looks up the
 * monitor, then creates, connects and uncorks the stream, noting the step under way so that a
 * failure can be named. No thread runs the main loop: it advances just while WaitFor (opening) or
 * Pump (reading) turns it. The finished loop, context and stream move together into the returned
 * object, where each packet is announced by NextPacketSize, read with GetBuffer and given back
 * with ReleaseBuffer.
 */
#include <pulse/pulseaudio.h>

#include <chrono>
#include <stop_token>
#include <string>

#include "platform/audio/loopback_device.h"

namespace marlune::platform {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Two channels of two bytes each. It turns byte counts into frames: 1920 bytes are 480 frames, or
// 10 ms.
constexpr uint32_t kFrameBytes = 4;
// How long one step may wait for the server before it counts as failed.
constexpr auto kStepTimeout = std::chrono::seconds(2);

struct MainloopDeleter {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
// Ends the connection before giving up the reference. OpenSteps bypasses this deleter when the
// connect call itself fails.
struct ContextDeleter {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* s) const {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
// Gives up our reference but does not cancel the operation. The callbacks write to locals of the
// waiting function, so after a failed wait the loop must not be turned again; OpenSteps returns at
// once in that case.
struct OperationDeleter {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

// Holds at most one packet at a time. peeked_ is true from a successful peek until the matching
// drop, and data_ and frames_ have a meaning just in between.
class PulseStream final : public LoopbackStream {
  public:
    PulseStream(std::unique_ptr<pa_mainloop, MainloopDeleter> loop,
                std::unique_ptr<pa_context, ContextDeleter> context,
                std::unique_ptr<pa_stream, StreamDeleter> stream)
        : loop_(std::move(loop)), context_(std::move(context)), stream_(std::move(stream)) {}

    ~PulseStream() override {
        // The stream and context must go before their main loop.
        stream_.reset();
        context_.reset();
    }

    // Asking again before the release reports the same packet, since a set peeked_ skips the peek.
    uint32_t NextPacketSize(uint32_t* frames) override {
        *frames = 0;
        if (!Pump()) {
            return kAudioFail;
        }
        if (!peeked_) {
            if (pa_stream_readable_size(stream_.get()) == 0) {
                return kAudioOk;
            }
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
                return kAudioFail;
            }
            // Zero bytes mean an empty buffer, which needs no drop. A hole has a length but no
            // data; it counts as a packet and has to be dropped like one.
            if (bytes == 0) {
                return kAudioOk;
            }
            peeked_ = true;
            data_ = static_cast<const int16_t*>(data);
            frames_ = static_cast<uint32_t>(bytes / kFrameBytes);
            if (frames_ == 0) {
                // Less than one frame: nothing usable, let it go.
                pa_stream_drop(stream_.get());
                peeked_ = false;
                return kAudioOk;
            }
        }
        *frames = frames_;
        return kAudioOk;
    }

    // The samples stay in PulseAudio's memory and are valid until the packet is dropped, so copy
    // them before ReleaseBuffer or Stop.
    uint32_t GetBuffer(const int16_t** data, uint32_t* frames, bool* silent) override {
        if (!peeked_) {
            return kAudioFail;
        }
        // A hole in the stream (no data behind the length) reads as silence.
        *data = data_;
        *frames = frames_;
        *silent = data_ == nullptr;
        return kAudioOk;
    }

    // The frame count is ignored: a packet goes back whole, even if the caller used part of it.
    uint32_t ReleaseBuffer(uint32_t) override {
        if (!peeked_) {
            return kAudioFail;
        }
        peeked_ = false;
        return pa_stream_drop(stream_.get()) < 0 ? kAudioFail : kAudioOk;
    }

    void Stop() override {
        if (peeked_) {
            pa_stream_drop(stream_.get());
            peeked_ = false;
        }
        // The 1 asks for a pause. Nobody waits for the answer, so there is no callback and the
        // reference can go at once; the Pump below gets the request moving.
        pa_operation* op = pa_stream_cork(stream_.get(), 1, nullptr, nullptr);
        if (op != nullptr) {
            pa_operation_unref(op);
        }
        Pump();
    }

  private:
    // Runs whatever the server sent without blocking; false once the
    // connection or the stream has failed.
    bool Pump() {
        // The bound keeps a server that sends without pause from holding the caller here; what is
        // left waits for the next call.
        for (int i = 0; i < 64; i++) {
            int r = pa_mainloop_iterate(loop_.get(), 0, nullptr);
            if (r < 0) {
                return false;
            }
            if (r == 0) {
                break;
            }
        }
        // A lost connection shows in these states and not necessarily as an error from the
        // iteration.
        return pa_context_get_state(context_.get()) == PA_CONTEXT_READY &&
               pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
    }

    // Declared before the context and the stream, because members are destroyed in reverse order
    // and both depend on the loop.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
    std::unique_ptr<pa_stream, StreamDeleter> stream_;
    bool peeked_ = false;
    const int16_t* data_ = nullptr;
    uint32_t frames_ = 0;
};

// A stop request to watch, and whether it cut a wait short.
struct Cancel {
    std::stop_token stop;
    bool cut_short = false;
};

class PulseDevice final : public LoopbackDevice {
  public:
    // A stopped wait looks like a failed step to OpenSteps, so its code is replaced here, while
    // failed still names the step that was reached. A stop that arrives after the last wait has
    // succeeded does not discard the stream.
    std::unique_ptr<LoopbackStream> Open(LoopbackStep* failed, uint32_t* code,
                                         std::stop_token stop) override {
        Cancel cancel{std::move(stop)};
        std::unique_ptr<LoopbackStream> stream = OpenSteps(failed, code, cancel);
        if (!stream && cancel.cut_short) {
            *code = kAudioCancelled;
        }
        return stream;
    }

  private:
    static std::unique_ptr<LoopbackStream> OpenSteps(LoopbackStep* failed, uint32_t* code,
                                                     Cancel& cancel) {
        *code = kAudioFail;
        *failed = LoopbackStep::kEndpoints;
        std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
        if (!loop) {
            return nullptr;
        }
        // A server that never answers would hold every step for its full
        // time-out; a stop request interrupts the poll instead. Declared after
        // the loop, so it is gone before the loop is freed.
        std::stop_callback wake(cancel.stop, [m = loop.get()] { pa_mainloop_wakeup(m); });
        pa_mainloop_api* api = pa_mainloop_get_api(loop.get());
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "marlune");
        std::unique_ptr<pa_context, ContextDeleter> context(
            pa_context_new_with_proplist(api, "marlune", props));
        pa_proplist_free(props);
        if (!context) {
            return nullptr;
        }
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            // The context holds no connection to undo.
            pa_context_unref(context.release());
            return nullptr;
        }
        // The wait also ends on a failed state, so a refused connection is reported without
        // sitting out the time-out. That is why the state is checked once more afterwards.
        if (!WaitFor(loop.get(), cancel,
                     [&] {
                         pa_context_state_t s = pa_context_get_state(context.get());
                         return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                     }) ||
            pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
            return nullptr;
        }

        *failed = LoopbackStep::kDefaultSpeaker;
        std::string monitor;
        if (!FindDefaultMonitor(loop.get(), context.get(), cancel, &monitor)) {
            *code = kAudioNotFound;
            return nullptr;
        }

        *failed = LoopbackStep::kActivate;
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
        std::unique_ptr<pa_stream, StreamDeleter> stream(
            pa_stream_new(context.get(), "system audio", &spec, nullptr));
        if (!stream) {
            return nullptr;
        }

        *failed = LoopbackStep::kInitialize;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 48000 / 100 * 4 = 1920 bytes.
        attr.fragsize = kRate / 100 * kFrameBytes;  // 10 ms
        // Starting corked keeps sound from piling up before the last step, and the don't-move flag
        // keeps the stream on the monitor found above.
        if (pa_stream_connect_record(
                stream.get(), monitor.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                               PA_STREAM_DONT_MOVE)) < 0) {
            pa_stream_unref(stream.release());
            return nullptr;
        }

        *failed = LoopbackStep::kCaptureService;
        if (!WaitFor(loop.get(), cancel,
                     [&] {
                         pa_stream_state_t s = pa_stream_get_state(stream.get());
                         return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                     }) ||
            pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
            return nullptr;
        }

        *failed = LoopbackStep::kStart;
        // 0 while waiting, 1 when uncorked, -1 when refused. The callback runs inside WaitFor on
        // this same thread, so a plain int is enough.
        int done = 0;
        std::unique_ptr<pa_operation, OperationDeleter> op(pa_stream_cork(
            stream.get(), 0,
            [](pa_stream*, int success, void* user) {
                *static_cast<int*>(user) = success ? 1 : -1;
            },
            &done));
        if (!op || !WaitFor(loop.get(), cancel, [&] { return done != 0; }) || done < 0) {
            return nullptr;
        }
        *code = kAudioOk;
        return std::make_unique<PulseStream>(std::move(loop), std::move(context),
                                             std::move(stream));
    }

    // False when the server did not get there in time, or a stop came first.
    template <typename Ready>
    static bool WaitFor(pa_mainloop* loop, Cancel& cancel, Ready ready) {
        // Each wait has its own two seconds. Opening waits up to five times, so a slow server can
        // stretch it to nearly ten.
        auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        // The condition is tested first, so one that is already met wins over a stop request or a
        // passed deadline.
        while (!ready()) {
            if (cancel.stop.stop_requested()) {
                cancel.cut_short = true;
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // One turn of the loop in three parts. The 10000 microseconds limit the poll to 10 ms,
            // so the deadline is checked even when the server is silent.
            if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                return false;
            }
        }
        return true;
    }

    // Two queries in a row: the server names its default sink, then that sink names its monitor
    // source. A missing name at either stage gives false.
    static bool FindDefaultMonitor(pa_mainloop* loop, pa_context* context, Cancel& cancel,
                                   std::string* monitor) {
        struct Query {
            std::string sink;
            std::string monitor;
            bool done = false;
        } q;
        std::unique_ptr<pa_operation, OperationDeleter> op(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* q = static_cast<Query*>(user);
                if (info != nullptr && info->default_sink_name != nullptr) {
                    q->sink = info->default_sink_name;
                }
                q->done = true;
            },
            &q));
        if (!op || !WaitFor(loop, cancel, [&] { return q.done; }) || q.sink.empty()) {
            return false;
        }
        // Without this reset the second wait would end at once on the first query's flag.
        q.done = false;
        op.reset(pa_context_get_sink_info_by_name(
            context, q.sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* q = static_cast<Query*>(user);
                if (info != nullptr && info->monitor_source_name != nullptr) {
                    q->monitor = info->monitor_source_name;
                }
                // A found sink comes in one call and the end of the list in another, so the wait
                // has to last until eol is set.
                if (eol != 0) {
                    q->done = true;
                }
            },
            &q));
        if (!op || !WaitFor(loop, cancel, [&] { return q.done; }) || q.monitor.empty()) {
            return false;
        }
        *monitor = q.monitor;
        return true;
    }
};

}  // namespace

std::unique_ptr<LoopbackDevice> CreatePulseLoopbackDevice() {
    return std::make_unique<PulseDevice>();
}

}  // namespace marlune::platform
