#pragma once
// The viewer session's pure rules: which codec an offer gets, the encoder
// profile the browser asked for, the resolution cap, ICE credentials of an
// offer, and the texts of the host's notices.

#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "stream/displays/display_info.h"

namespace marlune {

// The cap's floor and ceiling, and the bits per pixel and frame it allows:
// 1024x768 at 30 fps lands on the floor, 3840x2160 at 60 fps on the ceiling.
constexpr int kResolutionCapFloor = 1500000;
constexpr int kResolutionCapCeiling = 16000000;
constexpr double kCapBitsPerPixelFrame = 0.06;

// clamp(height x width x fps x 0.06, floor, ceiling), truncated.
int ResolutionBitrateCap(const DisplayRect& rect, int fps);

// The engine codec ("H264" or "H265") for the viewer's codec and preferred
// codec texts, or "Unsupported host codec: " + codec when the codec given
// cannot be served. hardwareHevc is asked only when HEVC is wanted.
platform::Result<std::string> ChooseEngineCodec(const std::string& codec,
                                                const std::string& preferredCodec,
                                                const std::function<bool()>& hardwareHevc);

// From an H.264 profile-level-id: 2 High, 1 Main (without constraint_set0),
// else 0.
int ParseProfilePreference(std::string_view profileLevelId);

// The level an H.264 profile-level-id names, as level_idc (9 for level 1b);
// kNoLevel (stream/encode/codec_level.h) when the text is no profile-level-id.
int H264LevelOfProfileLevelId(std::string_view profileLevelId);
// The highest level an H.265 receiver's fmtp parameters take, as
// general_level_idc: max-recv-level-id, else level-id, else level 3.1 (93).
int HevcLevelOfFmtp(std::string_view fmtp);

// The rest of the first line that starts with the prefix and is longer than
// it; empty when none.
std::string ExtractSdpAttribute(std::string_view sdp, std::string_view prefix);

// Compact JSON notices: {"type": type, key: value} with a text value, and
// with a bare true or false.
std::string NoticeText(const char* type, const char* key, std::string_view value);
std::string NoticeFlag(const char* type, const char* key, bool value);

}  // namespace marlune
