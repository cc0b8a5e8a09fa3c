#include "stream/encode/codec_level.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace marlune {

namespace {

// ITU-T H.264 Table A-1 (level limits): level_idc, MaxFS (macroblocks a
// frame), MaxMBPS (macroblocks a second), MaxBR (in 1000 bits a second for the
// Baseline and Main profiles). Level 1b, written as level_idc 9, has the
// picture limits of level 1.
constexpr LevelLimits kH264TableA1[] = {
    {9, 99, 1485, 128000},
    {10, 99, 1485, 64000},
    {11, 396, 3000, 192000},
    {12, 396, 6000, 384000},
    {13, 396, 11880, 768000},
    {20, 396, 11880, 2000000},
    {21, 792, 19800, 4000000},
    {22, 1620, 20250, 4000000},
    {30, 1620, 40500, 10000000},
    {31, 3600, 108000, 14000000},
    {32, 5120, 216000, 20000000},
    {40, 8192, 245760, 20000000},
    {41, 8192, 245760, 50000000},
    {42, 8704, 522240, 50000000},
    {50, 22080, 589824, 135000000},
    {51, 36864, 983040, 240000000},
    {52, 36864, 2073600, 240000000},
    {60, 139264, 4177920, 240000000},
    {61, 139264, 8355840, 480000000},
    {62, 139264, 16711680, 800000000},
};

// ITU-T H.265 Annex A, the general tier and level limits (MaxLumaPs, and
// MaxBR of the Main tier in 1000 bits a second for the Main profiles) and the
// Main profiles' limits (MaxLumaSr): general_level_idc, luma samples a
// picture, luma samples a second, bits a second.
constexpr LevelLimits kH265Levels[] = {
    {30, 36864, 552960, 128000},
    {60, 122880, 3686400, 1500000},
    {63, 245760, 7372800, 3000000},
    {90, 552960, 16588800, 6000000},
    {93, 983040, 33177600, 10000000},
    {120, 2228224, 66846720, 12000000},
    {123, 2228224, 133693440, 20000000},
    {150, 8912896, 267386880, 25000000},
    {153, 8912896, 534773760, 40000000},
    {156, 8912896, 1069547520, 60000000},
    {180, 35651584, 1069547520, 60000000},
    {183, 35651584, 2139095040, 120000000},
    {186, 35651584, 4278190080, 240000000},
};

constexpr int kMacroblockSide = 16;
// The coding-block size the HEVC encoder pads a picture's sides to.
constexpr int kHevcCodingBlock = 8;
// A level's longest side: at most the square root of eight times its
// largest picture (both standards' Annex A).
constexpr double kSideFactor = 8.0;

std::span<const LevelLimits> TableOf(EncoderCodec codec) {
    if (codec == EncoderCodec::kHevc)
        return kH265Levels;
    return kH264TableA1;
}

int64_t RoundUp(int value, int block) {
    return (static_cast<int64_t>(value) + block - 1) / block;
}

// The picture's sides in the units the side limit counts.
std::pair<int64_t, int64_t> Sides(EncoderCodec codec, int width, int height) {
    if (codec == EncoderCodec::kHevc)
        return {RoundUp(width, kHevcCodingBlock) * kHevcCodingBlock,
                RoundUp(height, kHevcCodingBlock) * kHevcCodingBlock};
    return {RoundUp(width, kMacroblockSide), RoundUp(height, kMacroblockSide)};
}

int EvenDown(int64_t value) {
    return static_cast<int>(std::max<int64_t>(2, value & ~int64_t{1}));
}

// The largest even picture of the shape within the limits at the rate: the
// longer side walks down two pixels at a time and the shorter one follows in
// proportion, so the first that fits is the largest.
PictureFit LargestFitting(EncoderCodec codec, const LevelLimits& limits, int width, int height,
                          int fps) {
    const bool wide = width >= height;
    const int longSide = wide ? width : height;
    const int shortSide = wide ? height : width;
    PictureFit fit{2, 2, fps};
    for (int side = EvenDown(longSide); side >= 2; side -= 2) {
        const int other = EvenDown(int64_t{shortSide} * side / longSide);
        fit.width = wide ? side : other;
        fit.height = wide ? other : side;
        if (FitsLevel(codec, limits, fit.width, fit.height, fps))
            return fit;
    }
    return fit;
}

}  // namespace

std::optional<LevelLimits> FindLevelLimits(EncoderCodec codec, int levelIdc) {
    std::optional<LevelLimits> found;
    for (const LevelLimits& level : TableOf(codec)) {
        if (level.idc <= levelIdc)
            found = level;
    }
    return found;
}

int64_t PictureUnits(EncoderCodec codec, int width, int height) {
    const auto [w, h] = Sides(codec, width, height);
    return w * h;
}

bool FitsLevel(EncoderCodec codec, const LevelLimits& limits, int width, int height, int fps) {
    const int64_t units = PictureUnits(codec, width, height);
    const auto [w, h] = Sides(codec, width, height);
    const double longest = std::sqrt(kSideFactor * static_cast<double>(limits.maxPicture));
    return units <= limits.maxPicture && units * std::max(1, fps) <= limits.maxRate &&
           static_cast<double>(w) <= longest && static_cast<double>(h) <= longest;
}

PictureFit FitPictureToLevel(EncoderCodec codec, int levelIdc, int width, int height, int fps) {
    const PictureFit asIs{width, height, fps};
    const std::optional<LevelLimits> limits = FindLevelLimits(codec, levelIdc);
    if (!limits || width < 2 || height < 2 || fps < 1 ||
        FitsLevel(codec, *limits, width, height, fps))
        return asIs;
    const int64_t smallest =
        std::min(PictureUnits(codec, width, height), TableOf(codec).front().maxPicture);
    int rate = fps;
    if (smallest * rate > limits->maxRate)
        rate = static_cast<int>(std::max<int64_t>(1, limits->maxRate / smallest));
    return LargestFitting(codec, *limits, width, height, rate);
}

int CapBitrateToLevel(EncoderCodec codec, int levelIdc, int bitrate) {
    const std::optional<LevelLimits> limits = FindLevelLimits(codec, levelIdc);
    if (!limits)
        return bitrate;
    return static_cast<int>(std::min<int64_t>(bitrate, limits->maxBitrate));
}

}  // namespace marlune
