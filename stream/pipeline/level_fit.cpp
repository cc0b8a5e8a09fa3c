#include "stream/pipeline/level_fit.h"

namespace marlune {

PictureFit LevelFit::For(int width, int height, int fps) {
    const PictureFit asked{width, height, fps};
    if (!(asked == askedFor_)) {
        askedFor_ = asked;
        answer_ = FitPictureToLevel(codec_, level_, width, height, fps);
    }
    return answer_;
}

platform::Result<void> LevelFit::Prepare(PipelineCapture& capture, int fps) {
    sourceWidth_ = capture.EvenWidth();
    sourceHeight_ = capture.EvenHeight();
    fit_ = For(sourceWidth_, sourceHeight_, fps);
    if (fit_.width == sourceWidth_ && fit_.height == sourceHeight_) {
        scaler_.reset();
        return {};
    }
    if (scaler_ && scaler_->SourceWidth() == sourceWidth_ &&
        scaler_->SourceHeight() == sourceHeight_ && scaler_->Width() == fit_.width &&
        scaler_->Height() == fit_.height)
        return {};
    auto made = platform::Nv12Scaler::Create(sourceWidth_, sourceHeight_, fit_.width, fit_.height);
    if (!made) {
        scaler_.reset();
        return platform::Error{made.error()};
    }
    scaler_ = std::move(made).value();
    texture_.reset();
    frame_.assign(static_cast<size_t>(fit_.width) * fit_.height * 3 / 2, 0);
    return {};
}

bool LevelFit::Matches(const PipelineCapture& capture) const {
    return capture.EvenWidth() == sourceWidth_ && capture.EvenHeight() == sourceHeight_;
}

platform::Nv12Texture* LevelFit::Texture(PipelineCapture& capture) {
    platform::Nv12Texture* source = capture.GpuTexture();
    if (!scaler_ || !source)
        return source;
    if (source->Width() != sourceWidth_ || source->Height() != sourceHeight_)
        return nullptr;
    // The copy lives on the capture's device, as the capture's own picture
    // does, so the encoders see the adapter they would have seen.
    if (!texture_ || texture_->Device() != source->Device()) {
        int32_t status = 0;
        texture_ =
            source->Device()
                ? source->Device()->CreateTexture(fit_.width, fit_.height, false, &status)
                : std::make_unique<platform::Nv12Texture>(nullptr, fit_.width, fit_.height, false);
        if (!texture_)
            return nullptr;
    }
    scaler_->Scale(source->Data(), source->Pitch(), texture_->Data(), texture_->Pitch());
    return texture_.get();
}

const uint8_t* LevelFit::CpuFrame(PipelineCapture& capture) {
    const uint8_t* source = capture.CpuFrame();
    if (!scaler_ || !source)
        return source;
    scaler_->Scale(source, sourceWidth_, frame_.data(), fit_.width);
    return frame_.data();
}

}  // namespace marlune
