#include "stream/encode/openh264_encoder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <wels/codec_api.h>

namespace marlune {

namespace {

// LEVEL_5_2, the highest ELevelIdc the library knows.
constexpr int kHighestLibraryLevel = 52;

}  // namespace

platform::Result<void> OpenH264Encoder::Open(int width, int height, int fps, int bitrate,
                                             int level) {
    Close();
    width_ = width;
    height_ = height;
    fps_ = std::max(1, fps);
    bitrate_ = appliedBitrate_ = std::max(1, bitrate);
    if (width < 1 || height < 1 || (width & 1) || (height & 1)) {
        return platform::Error{"OpenH264: dimensioni del fotogramma non valide"};
    }
    const OpenH264Functions functions =
        library_.Load() ? library_.Functions() : OpenH264Functions{};
    if (!functions.create || !functions.destroy) {
        return platform::Error{
            "OpenH264 non disponibile: la DLL non è ancora stata scaricata dal Bridge"};
    }
    ISVCEncoder* encoder = nullptr;
    if (functions.create(&encoder) != 0 || !encoder) {
        return platform::Error{"OpenH264: impossibile creare il codificatore"};
    }
    encoder_ = encoder;

    int traceLevel = 0;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    SEncParamExt param;
    std::memset(&param, 0, sizeof(param));
    encoder_->GetDefaultParams(&param);
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = bitrate_;
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = static_cast<float>(fps_);
    param.iTemporalLayerNum = 1;
    param.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = static_cast<float>(fps_);
    layer.iSpatialBitrate = bitrate_;
    layer.iMaxSpatialBitrate = 0;
    layer.uiProfileIdc = PRO_BASELINE;
    // The library names levels up to 5.2; above, its own choice stays below
    // the level asked for.
    layer.uiLevelIdc = static_cast<ELevelIdc>(level <= kHighestLibraryLevel ? level : 0);
    if (threads > 1) {
        layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
        layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(threads);
    } else {
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = 1;
    }
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_BT709;
    layer.uiTransferCharacteristics = TRC_IEC61966_2_1;
    layer.uiColorMatrix = CM_BT709;
    param.iComplexityMode = LOW_COMPLEXITY;
    param.uiIntraPeriod = 0;
    param.iNumRefFrame = 1;
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    param.bPrefixNalAddingCtrl = false;
    param.bEnableSSEI = false;
    param.iEntropyCodingModeFlag = 0;
    param.bEnableFrameSkip = false;
    param.bEnableLongTermReference = false;
    param.iMultipleThreadIdc = static_cast<unsigned short>(threads);
    param.bEnableDenoise = false;
    param.bEnableBackgroundDetection = true;
    param.bEnableAdaptiveQuant = true;
    param.bEnableSceneChangeDetect = true;
    if (encoder_->InitializeExt(&param) != 0) {
        Close();
        return platform::Error{"OpenH264: inizializzazione non riuscita"};
    }
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    i420_.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
    clock_.Reset();
    return {};
}

int64_t RtpClockExtender::Extend(uint32_t rtpTimestamp) {
    if (!started_) {
        started_ = true;
        extended_ = rtpTimestamp;
    } else {
        // Forward steps (modulo 2^32) advance; a step back holds the clock.
        const uint32_t delta = rtpTimestamp - last_;
        if (static_cast<int32_t>(delta) <= 0)
            return extended_;
        extended_ += delta;
    }
    last_ = rtpTimestamp;
    return extended_;
}

platform::Result<void> OpenH264Encoder::Encode(const uint8_t* luma, int lumaPitch,
                                               const uint8_t* chroma, int chromaPitch,
                                               uint32_t rtpTimestamp, bool keyframe,
                                               const EncodedFrameSink& sink) {
    if (!encoder_) {
        return platform::Error{"OpenH264: codificatore non aperto"};
    }
    const int w = width_;
    const int h = height_;
    uint8_t* y = i420_.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int row = 0; row < h; ++row)
        std::memcpy(y + static_cast<size_t>(row) * w, luma + static_cast<size_t>(row) * lumaPitch,
                    w);
    for (int row = 0; row < h / 2; ++row) {
        const uint8_t* pairs = chroma + static_cast<size_t>(row) * chromaPitch;
        uint8_t* uRow = u + static_cast<size_t>(row) * (w / 2);
        uint8_t* vRow = v + static_cast<size_t>(row) * (w / 2);
        for (int x = 0; x < w / 2; ++x) {
            uRow[x] = pairs[2 * x];
            vRow[x] = pairs[2 * x + 1];
        }
    }
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iStride[0] = w;
    picture.iStride[1] = w / 2;
    picture.iStride[2] = w / 2;
    picture.pData[0] = y;
    picture.pData[1] = u;
    picture.pData[2] = v;
    picture.iPicWidth = w;
    picture.iPicHeight = h;
    picture.uiTimeStamp = clock_.Extend(rtpTimestamp) / 90;
    if (keyframe)
        encoder_->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    if (encoder_->EncodeFrame(&picture, &info) != 0) {
        return platform::Error{"OpenH264: codifica del fotogramma non riuscita"};
    }
    if (info.eFrameType == videoFrameTypeInvalid || info.eFrameType == videoFrameTypeSkip)
        return {};
    output_.clear();
    for (int i = 0; i < info.iLayerNum; ++i) {
        const SLayerBSInfo& layer = info.sLayerInfo[i];
        size_t bytes = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
        output_.insert(output_.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    if (!output_.empty() && sink) {
        EncodedFrame frame;
        frame.data = output_.data();
        frame.size = output_.size();
        frame.rtpTimestamp = rtpTimestamp;
        frame.keyframe = info.eFrameType == videoFrameTypeIDR;
        sink(frame);
    }
    return {};
}

void OpenH264Encoder::SetBitrate(int bitrate) {
    if (!encoder_ || bitrate <= 0)
        return;
    appliedBitrate_ = bitrate;
    SBitrateInfo info;
    std::memset(&info, 0, sizeof(info));
    info.iLayer = SPATIAL_LAYER_ALL;
    info.iBitrate = bitrate;
    encoder_->SetOption(ENCODER_OPTION_BITRATE, &info);
}

void OpenH264Encoder::Close() {
    if (!encoder_)
        return;
    encoder_->Uninitialize();
    const OpenH264Functions functions = library_.Functions();
    if (functions.destroy)
        functions.destroy(encoder_);
    encoder_ = nullptr;
}

}  // namespace marlune
