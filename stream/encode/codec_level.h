#pragma once
// Decoder levels: how large a picture, and how many of them a second, the
// level a viewer's answer agreed on lets the stream carry, and the largest
// picture of a capture's shape within that. A decoder that enforces its level
// refuses a stream beyond it, so the host shrinks the picture instead.

#include <cstdint>
#include <optional>

#include "stream/encode/video_encoder.h"

namespace marlune {

// Levels are kept as the stream's parameter sets write them (level_idc):
// ten times the level for H.264, with 9 for level 1b; thirty times the level
// for H.265 (general_level_idc). kNoLevel: none was agreed, and the picture
// goes as it is.
constexpr int kNoLevel = 0;

struct LevelLimits {
    int idc = kNoLevel;
    // H.264: macroblocks a frame (MaxFS) and a second (MaxMBPS). H.265: luma
    // samples a picture (MaxLumaPs) and a second (MaxLumaSr).
    int64_t maxPicture = 0;
    int64_t maxRate = 0;
    // Bits per second (MaxBR): H.264 at the Baseline and Main profiles'
    // factor, which holds for High too; H.265 at the Main tier.
    int64_t maxBitrate = 0;
};

// The limits of the level, or of the highest listed level below it (a level
// number the tables do not list); none below the lowest level.
std::optional<LevelLimits> FindLevelLimits(EncoderCodec codec, int levelIdc);

// What a picture occupies in its level's units: whole macroblocks (H.264), or
// the luma samples of the coded picture, whose sides are padded to the
// encoder's 8-sample coding blocks (H.265).
int64_t PictureUnits(EncoderCodec codec, int width, int height);

// Within the level's picture size, picture rate and longest side (no side may
// exceed the square root of eight times the largest picture).
bool FitsLevel(EncoderCodec codec, const LevelLimits& limits, int width, int height, int fps);

struct PictureFit {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool operator==(const PictureFit&) const = default;
};

// The largest picture of the capture's shape, with even sides, that the level
// carries at the asked rate. The rate goes down only when keeping it would
// leave a picture smaller than the lowest level's largest one. Without a
// level, or when the capture fits, the capture as it is.
PictureFit FitPictureToLevel(EncoderCodec codec, int levelIdc, int width, int height, int fps);

// The bitrate, at most the level's; without a level as it is.
int CapBitrateToLevel(EncoderCodec codec, int levelIdc, int bitrate);

}  // namespace marlune
