#pragma once
// Fits the captured picture to the viewer's decoder level: the size and rate
// the pipeline encodes a capture at, and the capture's pictures shrunk to that
// size. Without a level, or when the capture fits, the capture's own pictures
// go to the encoder as they are.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec/nv12_scaler.h"
#include "stream/encode/codec_level.h"
#include "stream/pipeline/pipeline_environment.h"

namespace marlune {

class LevelFit {
  public:
    // level: the level_idc the viewer's answer agreed on, or kNoLevel.
    LevelFit(EncoderCodec codec, int level) : codec_(codec), level_(level) {}

    int Level() const { return level_; }
    // The bitrate, at most what the level carries.
    int CapBitrate(int bitrate) const { return CapBitrateToLevel(codec_, level_, bitrate); }
    // The size and rate to encode a capture of this size at, asked for fps.
    PictureFit For(int width, int height, int fps);
    // Gets ready to hand an encoder the capture's pictures at the size and
    // rate For gives; the error when they cannot be shrunk.
    platform::Result<void> Prepare(PipelineCapture& capture, int fps);
    // What Prepare settled on.
    const PictureFit& Fit() const { return fit_; }
    // Whether the capture still has the size Prepare saw.
    bool Matches(const PipelineCapture& capture) const;

    // The picture for the encoder: the capture's own, or a shrunk copy of its
    // newest picture; null when the capture has none of that kind or its
    // picture is not the size Prepare saw.
    platform::Nv12Texture* Texture(PipelineCapture& capture);
    const uint8_t* CpuFrame(PipelineCapture& capture);

  private:
    const EncoderCodec codec_;
    const int level_;
    // The last answer of For, for the size and rate it was asked about.
    PictureFit askedFor_;
    PictureFit answer_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    PictureFit fit_;
    std::unique_ptr<platform::Nv12Scaler> scaler_;  // null: pictures go as they are
    std::unique_ptr<platform::Nv12Texture> texture_;
    std::vector<uint8_t> frame_;
};

}  // namespace marlune
