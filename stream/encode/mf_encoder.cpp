#include "stream/encode/mf_encoder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "stream/encode/near_black_nv12.h"

namespace marlune {

namespace {

constexpr uint32_t kOutputBufferMinimum = 1048576;
constexpr int kPoolSize = 4;

platform::Result<void> CheckStep(int32_t status, const char* step, const char* format) {
    if (status >= 0)
        return {};
    char text[200];
    std::snprintf(text, sizeof(text), format, step, static_cast<uint32_t>(status));
    return platform::Error{text};
}

// Media step failures name the step with the status in upper-case hex.
platform::Result<void> CheckMfResult(int32_t status, const char* step) {
    return CheckStep(status, step, "%s (HRESULT 0x%08" PRIX32 ")");
}

// The shared lower-case form used by the surface copies.
platform::Result<void> CheckHresult(int32_t status, const char* step) {
    return CheckStep(status, step, "%s (HRESULT 0x%08" PRIx32 ")");
}

platform::VideoMediaType BaseType(platform::VideoSubtype subtype, int width, int height, int fps) {
    platform::VideoMediaType type;
    type.video = true;
    type.subtype = subtype;
    type.width = static_cast<uint32_t>(width);
    type.height = static_cast<uint32_t>(height);
    type.frameRateNumerator = static_cast<uint32_t>(fps);
    type.frameRateDenominator = 1;
    type.aspectNumerator = 1;
    type.aspectDenominator = 1;
    type.interlaceMode = 2;
    type.yuvMatrix = 1;
    type.primaries = 2;
    type.transfer = 7;
    type.nominalRange = 2;
    return type;
}

}  // namespace

bool MediaFoundationAvailable() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = platform::SystemTransformCatalog().Available(); });
    return available;
}

MfEncoder::MfEncoder()
    : MfEncoder(platform::SystemTransformCatalog(), OpenH264Library::Instance()) {}

MfEncoder::MfEncoder(platform::TransformCatalog& catalog, OpenH264Library& openh264)
    : catalog_(catalog), openh264Library_(openh264), openh264_(openh264) {}

MfEncoder::~MfEncoder() {
    Close();
}

platform::Result<void> MfEncoder::OpenOpenH264(platform::VideoDevice* captureDevice, int width,
                                               int height, int fps, int bitrate, int level) {
    openh264Mode_ = true;
    width_ = width;
    height_ = height;
    fps_ = std::max(1, fps);
    bitrate_ = appliedBitrate_ = std::max(1, bitrate);
    friendlyName_.clear();
    if (width < 1 || height < 1 || (width & 1) || (height & 1)) {
        return platform::Error{"OpenH264: dimensioni del fotogramma non valide"};
    }
    if (captureDevice) {
        captureDevice_ = captureDevice;
        int32_t status = platform::kTransformOk;
        readback_ = captureDevice->CreateTexture(width, height, true, &status);
        if (!readback_)
            return CheckHresult(status < 0 ? status : platform::kTransformFail,
                                "Create OpenH264 readback surface");
    }
    if (auto r = openh264_.Open(width, height, fps_, bitrate_, level); !r)
        return r;
    friendlyName_ = "OpenH264 (software)";
    return {};
}

platform::Result<void> MfEncoder::Open(platform::VideoDevice* captureDevice,
                                       const std::string& name, int width, int height, int fps,
                                       int bitrate,
                                       std::shared_ptr<platform::VideoDevice> encodeDevice,
                                       int profilePreference, int level) {
    Close();
    if (name == "h264_openh264")
        return OpenOpenH264(captureDevice, width, height, fps, bitrate, level);
    if (!catalog_.Available()) {
        return platform::Error{
            "Media Foundation non disponibile su questo PC: installare il Media Feature "
            "Pack di Windows"};
    }
    started_ = true;
    software_ = name == "h264_mf_software";
    intel_ = false;
    hevc_ = name.rfind("hevc_", 0) == 0;
    encodeDeviceHold_ = std::move(encodeDevice);
    encodeDevice_ = encodeDeviceHold_ ? encodeDeviceHold_.get() : captureDevice;
    captureDevice_ = captureDevice;
    width_ = width;
    height_ = height;
    fps_ = std::max(1, fps);
    bitrate_ = appliedBitrate_ = std::max(1, bitrate);
    haveLast_ = false;
    lastTimestamp_ = 0;
    lastSampleTime_ = 0;
    ring_ = {};
    ringCounter_ = 0;
    poolCounter_ = 0;

    if (captureDevice && (software_ || captureDevice != encodeDevice_)) {
        int32_t status = platform::kTransformOk;
        readback_ = captureDevice->CreateTexture(width, height, true, &status);
        if (!readback_)
            return CheckHresult(status < 0 ? status : platform::kTransformFail,
                                "Create fallback readback surface");
    }
    const platform::VideoSubtype subtype =
        hevc_ ? platform::VideoSubtype::kHevc : platform::VideoSubtype::kH264;
    if (auto r = FindTransform(name, subtype); !r)
        return r;

    if (transform_->IsAsync()) {
        if (auto r = CheckMfResult(transform_->UnlockAsync(), "Unlock async MFT"); !r)
            return r;
        async_ = true;
    }
    if (!software_) {
        encodeDevice_->EnableMultithreadProtection();
        if (auto r = CheckMfResult(transform_->SetDevice(encodeDevice_),
                                   "Attach D3D11 device manager to MFT");
            !r)
            return r;
        for (int i = 0; i < kPoolSize; ++i) {
            int32_t status = platform::kTransformOk;
            auto texture = encodeDevice_->CreateTexture(width, height, false, &status);
            if (!texture)
                return CheckMfResult(status < 0 ? status : platform::kTransformFail,
                                     "Create encoder NV12 texture");
            pool_.push_back(std::move(texture));
        }
    }
    uint32_t in = 0;
    uint32_t out = 0;
    if (transform_->GetStreamIds(&in, &out) >= 0) {
        inputStream_ = in;
        outputStream_ = out;
    }

    codecProperties_ = transform_->HasCodecProperties();
    SetProperty(platform::CodecProperty::kRateControlMode, intel_ ? 1 : 0);
    if (intel_)
        SetProperty(platform::CodecProperty::kMaxBitRate, 100000000);
    else
        SetProperty(platform::CodecProperty::kBufferSize,
                    static_cast<uint32_t>(std::max(1, bitrate_ / 2)));
    ApplyBitrate(bitrate_);
    SetProperty(platform::CodecProperty::kLowLatencyMode, 1);
    SetProperty(platform::CodecProperty::kBPictureCount, 0);
    SetProperty(platform::CodecProperty::kGopSize,
                hevc_ ? static_cast<uint32_t>(std::min(fps_ * 240, 7200))
                      : static_cast<uint32_t>(fps_ * 4));
    SetProperty(platform::CodecProperty::kQualityVsSpeed, 50);

    if (auto r = SetOutputTypes(subtype, profilePreference, level); !r)
        return r;
    if (auto r = SetInputTypeFor(); !r)
        return r;

    SetProperty(platform::CodecProperty::kRateControlMode, intel_ ? 1 : 0);
    if (intel_)
        SetProperty(platform::CodecProperty::kMaxBitRate, 100000000);
    SetProperty(platform::CodecProperty::kLowLatencyMode, 1);
    ApplyBitrate(bitrate_);

    if (auto r = RefreshOutputInfo(); !r)
        return r;
    if (auto r =
            CheckMfResult(transform_->ProcessMessage(platform::TransformMessage::kBeginStreaming),
                          "Begin streaming");
        !r) {
        return r;
    }
    return CheckMfResult(transform_->ProcessMessage(platform::TransformMessage::kStartOfStream),
                         "Start of stream");
}

platform::Result<void> MfEncoder::FindTransform(const std::string& name,
                                                platform::VideoSubtype subtype) {
    platform::TransformActivations activations;
    if (software_) {
        catalog_.EnumerateSoftware(subtype, &activations);
    } else {
        if (!encodeDevice_) {
            return platform::Error{"No D3D11 device for hardware encoder"};
        }
        const platform::VideoAdapterInfo& adapter = encodeDevice_->Adapter();
        intel_ = adapter.vendorId == 0x8086;
        if (auto r = CheckMfResult(catalog_.EnumerateHardware(subtype, adapter.luid, &activations),
                                   "Enumerate hardware video encoder for adapter");
            !r)
            return r;
    }
    int32_t lastStatus = platform::kTransformFail;
    for (auto& activation : activations) {
        int32_t status = platform::kTransformOk;
        transform_ = activation->Activate(&status);
        if (transform_) {
            friendlyName_ = transform_->FriendlyName();
            break;
        }
        lastStatus = status < 0 ? status : platform::kTransformFail;
    }
    const bool enumerated = !activations.empty();
    activations.clear();
    if (!transform_ && software_ && subtype == platform::VideoSubtype::kH264) {
        transform_ = catalog_.CreateBuiltInH264(nullptr);
        if (transform_)
            friendlyName_ = "H264 Encoder MFT";
    }
    if (!transform_) {
        if (!enumerated) {
            return platform::Error{"No Media Foundation encoder available for " + name};
        }
        return CheckMfResult(lastStatus, "Activate video encoder MFT");
    }
    return {};
}

void MfEncoder::SetProperty(platform::CodecProperty property, uint32_t value) {
    if (codecProperties_ && transform_)
        transform_->SetCodecProperty(property, value);
}

void MfEncoder::ApplyBitrate(int bitrate) {
    if (!codecProperties_ || bitrate <= 0)
        return;
    appliedBitrate_ = bitrate;
    SetProperty(platform::CodecProperty::kMeanBitRate, static_cast<uint32_t>(bitrate));
    if (!intel_)
        SetProperty(platform::CodecProperty::kMaxBitRate, static_cast<uint32_t>(bitrate));
}

platform::Result<void> MfEncoder::SetOutputTypes(platform::VideoSubtype subtype,
                                                 int profilePreference, int level) {
    platform::VideoMediaType type = BaseType(subtype, width_, height_, fps_);
    type.averageBitrate = static_cast<uint32_t>(bitrate_);
    if (level > 0)
        type.level = static_cast<uint32_t>(level);
    int32_t status = platform::kTransformFail;
    if (subtype == platform::VideoSubtype::kHevc) {
        type.profile = 1;
        status = transform_->SetOutputType(outputStream_, type);
    } else {
        static const uint32_t kOrder[] = {100, 77, 256, 66};
        const int first = profilePreference == 2 ? 0 : profilePreference == 1 ? 1 : 2;
        for (int i = first; i < 4; ++i) {
            type.profile = kOrder[i];
            status = transform_->SetOutputType(outputStream_, type);
            if (status >= 0)
                break;
        }
        if (status < 0) {
            type.profile.reset();
            status = transform_->SetOutputType(outputStream_, type);
        }
    }
    const std::string step = "SetOutputType [" + friendlyName_ + "]";
    return CheckMfResult(status, step.c_str());
}

platform::Result<void> MfEncoder::SetInputTypeFor() {
    const platform::VideoMediaType type =
        BaseType(platform::VideoSubtype::kNv12, width_, height_, fps_);
    return CheckMfResult(transform_->SetInputType(inputStream_, type), "SetInputType");
}

platform::Result<void> MfEncoder::RefreshOutputInfo() {
    platform::OutputStreamInfo info;
    if (auto r = CheckMfResult(transform_->GetOutputStreamInfo(outputStream_, &info),
                               "GetOutputStreamInfo");
        !r) {
        return r;
    }
    providesSamples_ = info.providesSamples || info.canProvideSamples;
    outputBufferSize_ = std::max(info.size, kOutputBufferMinimum);
    return {};
}

platform::Result<void> MfEncoder::FillFromReadback(const platform::Nv12Texture* texture,
                                                   const char* step) {
    if (!readback_ || !readback_->CopyFrom(*texture))
        return CheckHresult(platform::kTransformInvalidArg, step);
    return {};
}

platform::Result<void> MfEncoder::EncodeOpenH264Texture(const platform::Nv12Texture* texture,
                                                        uint32_t rtpTimestamp, bool keyframe,
                                                        const EncodedFrameSink& sink) {
    if (!readback_ || !captureDevice_) {
        return platform::Error{"OpenH264: manca la superficie di lettura"};
    }
    if (auto r = FillFromReadback(texture, "Read OpenH264 frame"); !r)
        return r;
    const uint8_t* luma = readback_->Data();
    const int pitch = readback_->Pitch();
    const uint8_t* chroma = luma + static_cast<size_t>(pitch) * height_;
    if (width_ > 1 && height_ > 1 &&
        (IsNearBlackNv12(luma, pitch, width_, height_) ||
         IsNearBlackNv12(chroma, pitch, width_ & ~1, height_ / 2))) {
        surfaceWasBlack_ = true;
        return platform::Error{"la GPU non ha scritto la superficie NV12"};
    }
    return openh264_.Encode(luma, pitch, chroma, pitch, rtpTimestamp, keyframe, sink);
}

platform::Result<void> MfEncoder::EncodeTexture(const platform::Nv12Texture* texture,
                                                uint32_t rtpTimestamp, bool keyframe,
                                                const EncodedFrameSink& sink, bool repeat) {
    surfaceWasBlack_ = false;
    if (!texture) {
        return platform::Error{"No NV12 texture"};
    }
    if (openh264Mode_)
        return EncodeOpenH264Texture(texture, rtpTimestamp, keyframe, sink);
    if (!transform_) {
        return platform::Error{"No Media Foundation encoder available for texture input"};
    }
    platform::TransformSample sample;
    if (software_) {
        if (auto r = FillFromReadback(texture, "Read fallback frame"); !r)
            return r;
        const uint8_t* luma = readback_->Data();
        const int pitch = readback_->Pitch();
        if (width_ >= 2 && height_ >= 2 &&
            (IsNearBlackNv12(luma, pitch, width_, height_) ||
             IsNearBlackNv12(luma + static_cast<size_t>(pitch) * height_, pitch, width_ & ~1,
                             height_ / 2))) {
            surfaceWasBlack_ = true;
            return platform::Error{"la GPU non ha scritto la superficie NV12"};
        }
        sample.memory.resize(static_cast<size_t>(width_) * height_ * 3 / 2);
        const int rows = height_ * 3 / 2;
        for (int y = 0; y < rows; ++y)
            std::memcpy(sample.memory.data() + static_cast<size_t>(y) * width_,
                        luma + static_cast<size_t>(y) * pitch, width_);
    } else if (!readback_ && transform_->ConsumesSurfacesAtOnce() &&
               texture->Device() == encodeDevice_) {
        sample.surface = texture;
    } else {
        platform::Nv12Texture* target = pool_[poolCounter_ % kPoolSize].get();
        ++poolCounter_;
        if (!readback_) {
            if (!target->CopyFrom(*texture))
                return CheckMfResult(platform::kTransformInvalidArg, "Copy NV12 texture");
        } else {
            if (auto r = FillFromReadback(texture, "Read cross-GPU frame"); !r)
                return r;
            target->Upload(readback_->Data(), readback_->Pitch());
        }
        sample.surface = target;
    }
    return SubmitSample(sample, rtpTimestamp, keyframe, sink, repeat);
}

platform::Result<void> MfEncoder::EncodeCpuFrame(const uint8_t* nv12, uint32_t rtpTimestamp,
                                                 bool keyframe, const EncodedFrameSink& sink,
                                                 bool repeat) {
    surfaceWasBlack_ = false;
    if (!nv12) {
        return platform::Error{"Software NV12 input requires software encoder"};
    }
    if (openh264Mode_)
        return openh264_.Encode(nv12, width_, nv12 + static_cast<size_t>(width_) * height_, width_,
                                rtpTimestamp, keyframe, sink);
    if (!transform_ || !software_) {
        return platform::Error{"Software NV12 input requires software encoder"};
    }
    platform::TransformSample sample;
    sample.memory.assign(nv12, nv12 + static_cast<size_t>(width_) * height_ * 3 / 2);
    return SubmitSample(sample, rtpTimestamp, keyframe, sink, repeat);
}

platform::Result<void> MfEncoder::SubmitSample(platform::TransformSample& sample,
                                               uint32_t rtpTimestamp, bool keyframe,
                                               const EncodedFrameSink& sink, bool repeat) {
    const int64_t nominal = 10000000 / fps_;
    const int64_t longest = repeat ? std::max<int64_t>(nominal, 2500000) : 2 * nominal;
    int64_t duration = nominal;
    if (haveLast_) {
        const int32_t delta = static_cast<int32_t>(rtpTimestamp - lastTimestamp_);
        if (delta >= 1)
            duration = std::clamp<int64_t>(int64_t{delta} * 1000 / 9, nominal, longest);
    }
    const int64_t sampleTime = haveLast_ ? lastSampleTime_ + duration : 0;
    lastTimestamp_ = rtpTimestamp;
    lastSampleTime_ = sampleTime;
    haveLast_ = true;

    // A repeat that stands for a longer stretch may spend the bits of that
    // stretch; the next normal frame writes the target back.
    int64_t b = bitrate_;
    if (b > 0) {
        if (!intel_ && repeat && duration > nominal) {
            const int64_t high = std::max(b, std::min<int64_t>(8 * b, 100000000));
            b = std::clamp<int64_t>(duration * b / nominal, b, high);
        }
        if (b != appliedBitrate_)
            ApplyBitrate(static_cast<int>(b));
    }

    ring_[ringCounter_ % ring_.size()] = {sampleTime, rtpTimestamp, true};
    ++ringCounter_;
    sample.time = sampleTime;
    sample.duration = duration;

    if (!async_) {
        if (keyframe)
            SetProperty(platform::CodecProperty::kForceKeyFrame, 1);
        if (auto r = CheckMfResult(transform_->ProcessInput(inputStream_, sample),
                                   "ProcessInput (sync)");
            !r) {
            return r;
        }
        bool delivered = true;
        while (delivered) {
            delivered = false;
            if (auto r = DrainOutput(sink, &delivered); !r)
                return r;
        }
        return {};
    }
    for (;;) {
        platform::TransformEvent event;
        if (needInput_) {
            needInput_ = false;
            if (keyframe)
                SetProperty(platform::CodecProperty::kForceKeyFrame, 1);
            if (auto r = CheckMfResult(transform_->ProcessInput(inputStream_, sample),
                                       "ProcessInput (async)");
                !r)
                return r;
            for (;;) {
                if (auto r = CheckMfResult(transform_->GetEvent(&event), "GetEvent (wait output)");
                    !r)
                    return r;
                if (event.type == platform::TransformEventType::kHaveOutput) {
                    bool delivered = false;
                    return DrainOutput(sink, &delivered);
                }
                if (event.type == platform::TransformEventType::kNeedInput) {
                    needInput_ = true;
                    return {};
                }
                if (event.type == platform::TransformEventType::kError)
                    return CheckMfResult(event.status, "Async MFT error event");
            }
        }
        if (auto r = CheckMfResult(transform_->GetEvent(&event), "GetEvent (wait input)"); !r)
            return r;
        if (event.type == platform::TransformEventType::kNeedInput) {
            needInput_ = true;
        } else if (event.type == platform::TransformEventType::kHaveOutput) {
            bool delivered = false;
            if (auto r = DrainOutput(sink, &delivered); !r)
                return r;
        } else if (event.type == platform::TransformEventType::kError) {
            return CheckMfResult(event.status, "Async MFT error event");
        }
    }
}

platform::Result<void> MfEncoder::DrainOutput(const EncodedFrameSink& sink, bool* delivered) {
    *delivered = false;
    std::unique_ptr<platform::TransformSample> output;
    if (!providesSamples_) {
        output = std::make_unique<platform::TransformSample>();
        output->capacity = outputBufferSize_;
        output->memory.reserve(outputBufferSize_);
    }
    const int32_t status = transform_->ProcessOutput(outputStream_, &output);
    if (status == platform::kTransformNeedMoreInput)
        return {};
    if (status == platform::kTransformStreamChange) {
        platform::VideoMediaType type;
        if (transform_->GetOutputAvailableType(outputStream_, 0, &type) >= 0)
            transform_->SetOutputType(outputStream_, type);
        return RefreshOutputInfo();
    }
    if (auto r = CheckMfResult(status, "ProcessOutput"); !r)
        return r;
    if (!output)
        return CheckMfResult(platform::kTransformFail, "ProcessOutput");
    uint32_t rtpTimestamp = static_cast<uint32_t>(output->time * 9 / 1000);
    for (RingEntry& entry : ring_) {
        if (entry.valid && entry.sampleTime == output->time) {
            rtpTimestamp = entry.rtpTimestamp;
            entry.valid = false;
            break;
        }
    }
    EncodedFrame frame;
    frame.data = output->memory.data();
    frame.size = output->memory.size();
    frame.rtpTimestamp = rtpTimestamp;
    frame.keyframe = output->cleanPoint;
    if (sink)
        sink(frame);
    *delivered = true;
    return {};
}

void MfEncoder::SetBitrate(int bitsPerSecond) {
    if (bitsPerSecond <= 0)
        return;
    bitrate_ = bitsPerSecond;
    if (openh264Mode_)
        openh264_.SetBitrate(bitsPerSecond);
    else
        ApplyBitrate(bitsPerSecond);
}

void MfEncoder::Close() {
    openh264_.Close();
    if (transform_) {
        transform_->ProcessMessage(platform::TransformMessage::kEndOfStream);
        transform_->ProcessMessage(platform::TransformMessage::kFlush);
        transform_->Shutdown();
        transform_.reset();
    }
    pool_.clear();
    readback_.reset();
    encodeDeviceHold_.reset();
    encodeDevice_ = nullptr;
    captureDevice_ = nullptr;
    codecProperties_ = false;
    async_ = false;
    needInput_ = false;
    openh264Mode_ = false;
    started_ = false;
    surfaceWasBlack_ = false;
    inputStream_ = outputStream_ = 0;
    providesSamples_ = false;
    outputBufferSize_ = kOutputBufferMinimum;
}

}  // namespace marlune
