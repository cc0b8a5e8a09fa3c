/*
 * Encodes NV12 pictures to H.264 or HEVC with libx264 or libx265 through libavcodec, behind a
 * transform interface with software and hardware slots. The output type has to be set before the
 * input type, and setting the input type opens the encoder. Each picture then goes in through
 * ProcessInput, which at once drains the finished packets into a queue that ProcessOutput empties
 * one by one. Open H.264 encoders share a process-wide count, from which each works out its number
 * of threads and reopens itself when its share shrinks. The catalog at the end lists what can be
 * created for each slot.
 */
#include "platform/codec/avcodec_transform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace marlune::platform {

namespace {

// The log level belongs to the whole process, so it is set once, before the first encoder opens,
// and not again at each reopening.
void QuietLibav() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The slice threads of every open libx264 encoder share the machine's cores:
// each encoder gets cores / open encoders, at least one. Several viewers'
// encoders with a full set of threads each would otherwise spend their time
// waking one another.
class EncoderThreadShare {
  public:
    static EncoderThreadShare& Get() {
        static EncoderThreadShare share;
        return share;
    }
    void Join() { ++open_; }
    void Leave() { --open_; }
    // The division rounds down: with 8 cores, one encoder gets 8 threads, two get 4 and three get
    // 2. Both inner limits guard the division: hardware_concurrency may return 0, and with no
    // encoder open the count is 0, which gives all the cores. With more encoders than cores the
    // quotient is 0 and the outer limit makes it 1.
    int Threads() const {
        const int cores = std::max(1u, std::thread::hardware_concurrency());
        return std::max(1, cores / std::max(1, open_.load()));
    }

  private:
    std::atomic<int> open_{0};
};

// The caller's picture goes to libavcodec as a buffer it may reference but
// does not own, so libavcodec takes it as it is instead of copying it into
// one of its own. libx264 and libx265 copy the picture in while it is sent.
void KeepPicture(void* released, uint8_t*) {
    // Called as the buffer's free function when its last reference goes. It frees nothing, as the
    // memory is the caller's, and only records that libavcodec has let go of the picture.
    static_cast<std::atomic<bool>*>(released)->store(true);
}

// Higher values buy quality with time. The default of 50 gives superfast.
const char* PresetFor(uint32_t qualityVsSpeed) {
    if (qualityVsSpeed <= 33)
        return "ultrafast";
    if (qualityVsSpeed <= 66)
        return "superfast";
    return "veryfast";
}

// Outside OpenCodec, context_ and frame_ are either both set or both null, so a test of context_
// is enough to know that the encoder is open. A failed opening leaves both null, and ProcessInput
// then answers kTransformTypeNotSet until an input type is set again.
class AvcodecTransform : public EncoderTransform {
  public:
    AvcodecTransform(VideoSubtype codec, bool hardwareSlot)
        : codec_(codec), hardwareSlot_(hardwareSlot) {}
    ~AvcodecTransform() override { CloseCodec(); }

    std::string FriendlyName() const override {
        return codec_ == VideoSubtype::kHevc ? "libx265 HEVC Encoder" : "libx264 H.264 Encoder";
    }

    // Values are stored first and reach an open encoder only through ApplyRate, which carries the
    // rate fields alone. The GOP size and the preset are read in OpenCodec, so a change to them
    // waits for the next opening.
    int32_t SetCodecProperty(CodecProperty property, uint32_t value) override {
        switch (property) {
            case CodecProperty::kRateControlMode:
                rateControlMode_ = value;
                break;
            case CodecProperty::kMaxBitRate:
                maxBitrate_ = value;
                break;
            case CodecProperty::kBufferSize:
                bufferSize_ = value;
                break;
            case CodecProperty::kMeanBitRate:
                if (value == 0)
                    return kTransformInvalidArg;
                // The buffer keeps the length in time it was given, so a lower
                // rate settles as fast as a higher one.
                if (bufferSize_ && meanBitrate_)
                    bufferSize_ =
                        static_cast<uint32_t>(uint64_t{bufferSize_} * value / meanBitrate_);
                // Stored only after the buffer was scaled, which needs the old rate: a buffer of
                // 1,000,000 bits at 2,000,000 bit/s holds half a second, and a new rate of
                // 1,000,000 makes it 500,000, still half a second. The product is taken in 64 bits
                // because two 32-bit values can overflow. With no earlier rate the buffer stays as
                // given.
                meanBitrate_ = value;
                break;
            // Accepted without effect, since OpenCodec asks for zero latency whatever the value.
            case CodecProperty::kLowLatencyMode:
                break;
            // Only zero is accepted, because OpenCodec turns B-frames off; they would have to wait
            // for later pictures.
            case CodecProperty::kBPictureCount:
                if (value != 0)
                    return kTransformInvalidArg;
                break;
            case CodecProperty::kGopSize:
                gopSize_ = value;
                break;
            case CodecProperty::kQualityVsSpeed:
                qualityVsSpeed_ = value > 100 ? 100 : value;
                break;
            case CodecProperty::kForceKeyFrame:
                forceKeyFrame_ = value != 0;
                // Returns without ApplyRate, as no rate changed; the request waits in
                // forceKeyFrame_ for the next picture.
                return kTransformOk;
        }
        if (context_)
            ApplyRate();
        return kTransformOk;
    }

    // Holds because ProcessInput fails rather than return while libavcodec still references an
    // NV12 picture, and because HEVC pictures are sent without a buffer reference, which makes
    // libavcodec copy them.
    bool ConsumesSurfacesAtOnce() const override { return hardwareSlot_; }

    int32_t SetDevice(VideoDevice* device) override {
        device_ = device;
        return kTransformOk;
    }

    // Only checks and stores the type. The encoder takes its size, rate and profile from it in
    // OpenCodec, so after a change SetInputType must be called again.
    int32_t SetOutputType(uint32_t stream, const VideoMediaType& type) override {
        if (stream != 0)
            return kTransformInvalidArg;
        if (!type.video || type.subtype != codec_ || type.width < 2 || type.height < 2 ||
            type.frameRateNumerator == 0 || type.frameRateDenominator == 0)
            return kTransformInvalidMediaType;
        // A profile is optional, but one that is given must fit the codec: 1 for HEVC; 66, 77, 100
        // or 256 for H.264. H264ProfileName turns the latter into libx264's names.
        if (type.profile) {
            const uint32_t p = *type.profile;
            const bool ok = codec_ == VideoSubtype::kHevc
                                ? p == 1
                                : (p == 66 || p == 77 || p == 100 || p == 256);
            if (!ok)
                return kTransformInvalidMediaType;
        }
        output_ = type;
        haveOutput_ = true;
        return kTransformOk;
    }

    // The input must have exactly the output's size, as nothing here scales. Each successful check
    // opens the encoder anew, which also drops any packets still queued from the one before.
    int32_t SetInputType(uint32_t stream, const VideoMediaType& type) override {
        if (stream != 0)
            return kTransformInvalidArg;
        if (!haveOutput_)
            return kTransformTypeNotSet;
        if (!type.video || type.subtype != VideoSubtype::kNv12 || type.width != output_.width ||
            type.height != output_.height)
            return kTransformInvalidMediaType;
        input_ = type;
        return OpenCodec();
    }

    int32_t GetOutputAvailableType(uint32_t stream, uint32_t index, VideoMediaType* type) override {
        if (stream != 0 || index != 0 || !haveOutput_)
            return kTransformTypeNotSet;
        *type = output_;
        return kTransformOk;
    }

    int32_t GetOutputStreamInfo(uint32_t stream, OutputStreamInfo* info) override {
        if (stream != 0)
            return kTransformInvalidArg;
        // The transform allocates the output samples itself in ProcessOutput, so the caller needs
        // no buffer and the size is 0.
        info->providesSamples = true;
        info->canProvideSamples = true;
        info->size = 0;
        return kTransformOk;
    }

    // A flush drops the packets not yet fetched but leaves the encoder and its reference pictures
    // as they are. Other messages are accepted and ignored.
    int32_t ProcessMessage(TransformMessage message) override {
        if (message == TransformMessage::kFlush)
            pending_.clear();
        return kTransformOk;
    }

    int32_t ProcessInput(uint32_t stream, const TransformSample& sample) override {
        if (stream != 0)
            return kTransformInvalidArg;
        if (!context_)
            return kTransformTypeNotSet;
        // Must come before frame_ is filled in: a reopening frees both context_ and frame_ and
        // allocates new ones.
        if (const int32_t status = FollowThreadShare(); status != kTransformOk)
            return status;
        const int w = static_cast<int>(output_.width);
        const int h = static_cast<int>(output_.height);
        const uint8_t* data = nullptr;
        int pitch = w;
        if (sample.surface) {
            // Surfaces are taken only in the hardware slot. Their rows may be longer than the
            // picture is wide, hence the separate pitch; pictures in memory are packed, with a
            // pitch equal to the width.
            if (!hardwareSlot_ || sample.surface->Width() != w || sample.surface->Height() != h)
                return kTransformInvalidArg;
            data = sample.surface->Data();
            pitch = sample.surface->Pitch();
        } else {
            // NV12 has a full plane of luma and a half-height plane of interleaved chroma:
            // 1920x1080 needs 3,110,400 bytes. A larger buffer is accepted and its tail ignored.
            if (sample.memory.size() < static_cast<size_t>(w) * h * 3 / 2)
                return kTransformInvalidArg;
            data = sample.memory.data();
        }
        frame_->width = w;
        frame_->height = h;
        if (context_->pix_fmt == AV_PIX_FMT_NV12) {
            frame_->format = AV_PIX_FMT_NV12;
            frame_->data[0] = const_cast<uint8_t*>(data);
            frame_->data[1] = const_cast<uint8_t*>(data) + static_cast<size_t>(pitch) * h;
            frame_->linesize[0] = pitch;
            frame_->linesize[1] = pitch;
            // Cleared before the buffer exists, because KeepPicture may set it as soon as the last
            // reference goes, which can be during the send.
            released_ = false;
            frame_->buf[0] =
                av_buffer_create(const_cast<uint8_t*>(data), static_cast<size_t>(pitch) * h * 3 / 2,
                                 KeepPicture, &released_, AV_BUFFER_FLAG_READONLY);
        } else {
            // libx265 takes planar chroma only.
            frame_->format = AV_PIX_FMT_YUV420P;
            Deinterleave(data, pitch, w, h);
            frame_->data[0] = const_cast<uint8_t*>(data);
            frame_->linesize[0] = pitch;
            frame_->data[1] = planar_.data();
            frame_->data[2] = planar_.data() + static_cast<size_t>(w / 2) * (h / 2);
            frame_->linesize[1] = frame_->linesize[2] = w / 2;
        }
        // Sample times go through unchanged as timestamps; the encoder's time base in OpenCodec
        // fixes their unit at 100 ns.
        frame_->pts = sample.time;
        frame_->pict_type = forceKeyFrame_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame_->key_frame = forceKeyFrame_ ? 1 : 0;
        frame_->color_primaries = context_->color_primaries;
        frame_->color_trc = context_->color_trc;
        frame_->colorspace = context_->colorspace;
        frame_->color_range = context_->color_range;
        forceKeyFrame_ = false;
        int rc = avcodec_send_frame(context_, frame_);
        // Gives up our own reference. If libavcodec kept none, this runs KeepPicture and sets
        // released_, which the check below relies on. For HEVC buf[0] is null and this does
        // nothing.
        av_buffer_unref(&frame_->buf[0]);
        // frame_ is used again for the next picture, so it must not keep pointers into memory that
        // goes back to the caller.
        frame_->data[0] = frame_->data[1] = frame_->data[2] = nullptr;
        if (rc < 0)
            return kTransformFail;
        // Drains before the check on the picture, so packets already finished reach the queue even
        // if that check fails.
        const int32_t status = Receive();
        // The caller reuses its picture once this returns.
        if (context_->pix_fmt == AV_PIX_FMT_NV12 && !released_.load())
            return kTransformFail;
        return status;
    }

    int32_t ProcessOutput(uint32_t stream, std::unique_ptr<TransformSample>* sample) override {
        if (stream != 0)
            return kTransformInvalidArg;
        // An empty queue is the normal end of a caller's fetch loop, not a failure.
        if (pending_.empty())
            return kTransformNeedMoreInput;
        *sample = std::make_unique<TransformSample>(std::move(pending_.front()));
        pending_.pop_front();
        return kTransformOk;
    }

    void Shutdown() override { CloseCodec(); }

  private:
    // Splits NV12's interleaved chroma into a U plane followed by a V plane, both packed at half
    // the width. For a 4x4 picture planar_ holds 8 bytes, with V starting at byte 4; the source
    // rows still advance by pitch. The luma needs no copy and is used where it lies.
    void Deinterleave(const uint8_t* data, int pitch, int w, int h) {
        planar_.resize(static_cast<size_t>(w / 2) * (h / 2) * 2);
        uint8_t* u = planar_.data();
        uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
        const uint8_t* chroma = data + static_cast<size_t>(pitch) * h;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                u[static_cast<size_t>(y) * (w / 2) + x] =
                    chroma[static_cast<size_t>(y) * pitch + 2 * x];
                v[static_cast<size_t>(y) * (w / 2) + x] =
                    chroma[static_cast<size_t>(y) * pitch + 2 * x + 1];
            }
    }

    // An encoder with more threads than its share now opens again with its
    // share (one with fewer at its next forced keyframe, which it sends
    // anyway); either way the stream goes on from a keyframe. libx265 keeps
    // its single frame thread.
    int32_t FollowThreadShare() {
        if (codec_ != VideoSubtype::kH264)
            return kTransformOk;
        const int share = EncoderThreadShare::Get().Threads();
        const int threads = context_->thread_count;
        // With 8 cores, an encoder opened alone has 8 threads. When a second one opens, the share
        // falls to 4, and the first reopens at its next picture. Once the second closes, the share
        // is 8 again, but the first keeps its 4 threads until a keyframe is forced.
        if (threads <= share && !(forceKeyFrame_ && threads != share))
            return kTransformOk;
        // OpenCodec clears the queue through CloseCodec, so finished packets the caller has not
        // fetched are set aside and put back, whether or not the opening succeeds.
        std::deque<TransformSample> pending;
        pending.swap(pending_);
        const int32_t status = OpenCodec();
        pending_.swap(pending);
        forceKeyFrame_ = true;
        return status;
    }

    // Needs an open context_. Mode 0 lets the peak fall back to the mean rate and the buffer to
    // half a second of it: 4,000,000 bit/s gives 2,000,000 bits. In the other modes the buffer is
    // half a second of the peak rate, bufferSize_ is not used, and without a peak rate both limits
    // are 0.
    void ApplyRate() {
        context_->bit_rate = meanBitrate_;
        if (rateControlMode_ == 0) {
            context_->rc_max_rate = maxBitrate_ ? maxBitrate_ : meanBitrate_;
            context_->rc_buffer_size =
                static_cast<int>(bufferSize_ ? bufferSize_ : meanBitrate_ / 2);
        } else {
            context_->rc_max_rate = maxBitrate_;
            context_->rc_buffer_size = static_cast<int>(maxBitrate_ / 2);
        }
    }

    // Opens an encoder from the stored types and properties, closing any earlier one first. Each
    // failure after the context is allocated goes through CloseCodec, so no half-open encoder
    // remains.
    int32_t OpenCodec() {
        CloseCodec();
        QuietLibav();
        const bool hevc = codec_ == VideoSubtype::kHevc;
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!codec)
            return kTransformNotImplemented;
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        if (!context_ || !frame_) {
            CloseCodec();
            return kTransformOutOfMemory;
        }
        // Whole frames per second, rounded down: 30000/1001 gives 29. Without a GOP size set,
        // keyframes then come every 4 * 29 = 116 frames.
        const int fps = static_cast<int>(output_.frameRateNumerator /
                                         std::max<uint32_t>(1, output_.frameRateDenominator));
        context_->width = static_cast<int>(output_.width);
        context_->height = static_cast<int>(output_.height);
        context_->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        // Units of 100 ns, in which the samples carry their times.
        context_->time_base = AVRational{1, 10000000};
        context_->framerate = AVRational{std::max(1, fps), 1};
        context_->max_b_frames = 0;
        context_->gop_size = gopSize_ ? static_cast<int>(gopSize_) : std::max(1, fps) * 4;
        context_->color_primaries = AVCOL_PRI_BT709;
        context_->color_trc = AVCOL_TRC_IEC61966_2_1;
        context_->colorspace = AVCOL_SPC_BT709;
        context_->color_range = AVCOL_RANGE_MPEG;
        // libx264 slices a frame across threads without delay; libavcodec hands
        // libx265 its thread count as frame threads, each of which is a frame of
        // delay, so HEVC keeps one and parallelises inside the frame.
        if (!hevc)
            EncoderThreadShare::Get().Join();
        // Records the Join above so that CloseCodec leaves exactly once. Joining before Threads is
        // called makes the encoder count itself in its share.
        sharesThreads_ = !hevc;
        context_->thread_count = hevc ? 1 : EncoderThreadShare::Get().Threads();
        // A mean rate set as a property wins over the output type's average. The 1 keeps the rate
        // from being zero, which would otherwise leave the encoder without a target.
        if (meanBitrate_ == 0)
            meanBitrate_ = output_.averageBitrate ? output_.averageBitrate : 1;
        ApplyRate();

        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", PresetFor(qualityVsSpeed_), 0);
        // Low delay is the only mode this program streams in.
        av_dict_set(&options, "tune", "zerolatency", 0);
        // Makes a forced I-frame an IDR frame, so that no later frame refers to one before it and
        // a decoder can start there. Together with repeat-headers below, the parameter sets come
        // with each keyframe.
        av_dict_set(&options, "forced-idr", "1", 0);
        const std::string gop = std::to_string(context_->gop_size);
        if (hevc) {
            std::string params =
                "repeat-headers=1:bframes=0:open-gop=0:annexb=1:info=0:"
                "log-level=error:scenecut=0:keyint=" +
                gop;
            // libx265 counts levels in tenths (31 for 3.1), the stream in
            // thirtieths; the viewer's decoder takes the Main tier.
            if (output_.level)
                params += ":high-tier=0:level-idc=" + std::to_string(*output_.level / 3);
            // Level 3.1, for example, is 93 in the output type and goes to libx265 as 31.
            av_dict_set(&options, "x265-params", params.c_str(), 0);
        } else {
            av_dict_set(&options, "profile", H264ProfileName(), 0);
            // Else libx264 picks the lowest level the size, rate and rate
            // buffer need, which may lie above what the viewer's decoder took.
            if (output_.level)
                context_->level = static_cast<int>(*output_.level);
            const std::string params = "repeat-headers=1:annexb=1:scenecut=0:bframes=0";
            av_dict_set(&options, "x264-params", params.c_str(), 0);
        }
        const int rc = avcodec_open2(context_, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on
        // success and failure alike.
        av_dict_free(&options);
        if (rc < 0) {
            CloseCodec();
            return kTransformFail;
        }
        return kTransformOk;
    }

    // Without a profile in the output type, 100 stands in and gives high. Both 66 and 256 map to
    // baseline.
    const char* H264ProfileName() const {
        switch (output_.profile.value_or(100)) {
            case 66:
            case 256:
                return "baseline";
            case 77:
                return "main";
            default:
                return "high";
        }
    }

    // Takes packets until libavcodec asks for more input, since one picture sent may yield none or
    // several. On an error, the packets received before it stay queued.
    int32_t Receive() {
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return kTransformOutOfMemory;
        int32_t status = kTransformOk;
        for (;;) {
            const int rc = avcodec_receive_packet(context_, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                break;
            if (rc < 0) {
                status = kTransformFail;
                break;
            }
            TransformSample out;
            out.time = packet->pts;
            out.duration = packet->duration;
            out.cleanPoint = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            // The bytes are copied, since the packet's own buffer is released before the next one
            // is received.
            out.memory.assign(packet->data, packet->data + packet->size);
            pending_.push_back(std::move(out));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return status;
    }

    // May be called again on a closed encoder, as OpenCodec, Shutdown and the destructor may
    // follow one another. It leaves the thread share only if this encoder joined it, as a second
    // Leave would raise every other encoder's share.
    void CloseCodec() {
        if (sharesThreads_)
            EncoderThreadShare::Get().Leave();
        sharesThreads_ = false;
        if (context_)
            avcodec_free_context(&context_);
        if (frame_)
            av_frame_free(&frame_);
        pending_.clear();
    }

    VideoSubtype codec_;
    bool hardwareSlot_;
    VideoDevice* device_ = nullptr;
    VideoMediaType output_;
    VideoMediaType input_;
    bool haveOutput_ = false;
    uint32_t rateControlMode_ = 0;
    uint32_t maxBitrate_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t meanBitrate_ = 0;
    uint32_t gopSize_ = 0;
    uint32_t qualityVsSpeed_ = 50;
    bool forceKeyFrame_ = false;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    // Finished packets in the order libavcodec gave them, waiting for ProcessOutput.
    std::deque<TransformSample> pending_;
    // U and V planes of the current HEVC picture, kept between pictures to reuse the allocation.
    std::vector<uint8_t> planar_;
    bool sharesThreads_ = false;
    // True once libavcodec holds no reference to the caller's NV12 picture. Atomic because
    // KeepPicture runs on whichever thread drops the last reference.
    std::atomic<bool> released_{true};
};

// Remembers a catalog entry's codec and slot until the caller wants the encoder; each Activate
// makes a separate one.
class AvcodecActivation : public TransformActivation {
  public:
    AvcodecActivation(VideoSubtype output, bool hardwareSlot)
        : output_(output), hardwareSlot_(hardwareSlot) {}
    std::unique_ptr<EncoderTransform> Activate(int32_t* status) override {
        return CreateAvcodecTransform(output_, hardwareSlot_, status);
    }

  private:
    VideoSubtype output_;
    bool hardwareSlot_;
};

// Asks whether the libavcodec in use was built with the encoder; it does not try to open it.
bool EncoderPresent(VideoSubtype output) {
    return avcodec_find_encoder_by_name(output == VideoSubtype::kHevc ? "libx265" : "libx264") !=
           nullptr;
}

class AvcodecCatalog : public TransformCatalog {
  public:
    bool Available() override { return EncoderPresent(VideoSubtype::kH264); }

    // The software slot offers H.264 only. Any other codec gives an empty list with kTransformOk,
    // so callers must look at the list and not only at the status.
    int32_t EnumerateSoftware(VideoSubtype output, TransformActivations* out) override {
        out->clear();
        if (output == VideoSubtype::kH264 && EncoderPresent(output))
            out->push_back(std::make_unique<AvcodecActivation>(output, false));
        return kTransformOk;
    }

    int32_t EnumerateHardware(VideoSubtype output, AdapterLuid adapter,
                              TransformActivations* out) override {
        out->clear();
        VideoAdapterInfo system;
        SystemVideoAdapters().EnumAdapter(0, &system);
        // Entries belong to the system's first adapter; asking for another one gives an empty
        // list, not an error.
        if (!(adapter == system.luid))
            return kTransformOk;
        if ((output == VideoSubtype::kH264 || output == VideoSubtype::kHevc) &&
            EncoderPresent(output))
            out->push_back(std::make_unique<AvcodecActivation>(output, true));
        // This slot runs the same libx264 and libx265 as the software one. It differs in offering
        // HEVC too and in taking surfaces as input.
        return kTransformOk;
    }
};

}  // namespace

// Creates the transform without opening an encoder, so a success here says only that the encoder
// is present; opening may still fail in SetInputType. A null status is allowed.
std::unique_ptr<EncoderTransform> CreateAvcodecTransform(VideoSubtype output, bool hardwareSlot,
                                                         int32_t* status) {
    if ((output != VideoSubtype::kH264 && output != VideoSubtype::kHevc) ||
        !EncoderPresent(output)) {
        if (status)
            *status = kTransformNotImplemented;
        return nullptr;
    }
    if (status)
        *status = kTransformOk;
    return std::make_unique<AvcodecTransform>(output, hardwareSlot);
}

// The share at this moment, counting only encoders already open: before the first opens it is the
// full number of cores.
int Libx264ThreadsEach() {
    return EncoderThreadShare::Get().Threads();
}

TransformCatalog& SystemTransformCatalog() {
    static AvcodecCatalog catalog;
    return catalog;
}

}  // namespace marlune::platform
