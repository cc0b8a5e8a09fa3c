#include "stream/encode/codec_level.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace marlune {

namespace {

// ITU-T H.264 Table A-1 (level limits): level_idc, MaxFS (macroblocks a
// frame), MaxMBPS (macroblocks a second). Level 1b, written as level_idc 9,
// has the picture limits of level 1.
constexpr LevelLimits kH264TableA1[] = {
    {9, 99, 1485},        {10, 99, 1485},        {11, 396, 3000},       {12, 396, 6000},
    {13, 396, 11880},     {20, 396, 11880},      {21, 792, 19800},      {22, 1620, 20250},
    {30, 1620, 40500},    {31, 3600, 108000},    {32, 5120, 216000},    {40, 8192, 245760},
    {41, 8192, 245760},   {42, 8704, 522240},    {50, 22080, 589824},   {51, 36864, 983040},
    {52, 36864, 2073600}, {60, 139264, 4177920}, {61, 139264, 8355840}, {62, 139264, 16711680},
};

// ITU-T H.265 Annex A, the general tier and level limits (MaxLumaPs) and the
// Main profiles' limits (MaxLumaSr): general_level_idc, luma samples a
// picture, luma samples a second.
constexpr LevelLimits kH265Levels[] = {
    {30, 36864, 552960},         {60, 122880, 3686400},       {63, 245760, 7372800},
    {90, 552960, 16588800},      {93, 983040, 33177600},      {120, 2228224, 66846720},
    {123, 2228224, 133693440},   {150, 8912896, 267386880},   {153, 8912896, 534773760},
    {156, 8912896, 1069547520},  {180, 35651584, 1069547520}, {183, 35651584, 2139095040},
    {186, 35651584, 4278190080},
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

}  // namespace marlune
