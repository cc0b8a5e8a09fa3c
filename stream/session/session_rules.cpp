#include "stream/session/session_rules.h"

#include <algorithm>

#include "core/json/json_value.h"
#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"
#include "stream/encode/codec_level.h"

namespace marlune {

int ResolutionBitrateCap(const DisplayRect& rect, int fps) {
    const double width = static_cast<double>(rect.right) - rect.left;
    const double height = static_cast<double>(rect.bottom) - rect.top;
    const double bits = height * width * fps * kCapBitsPerPixelFrame;
    return static_cast<int>(std::clamp(bits, static_cast<double>(kResolutionCapFloor),
                                       static_cast<double>(kResolutionCapCeiling)));
}

platform::Result<std::string> ChooseEngineCodec(const std::string& codec,
                                                const std::string& preferredCodec,
                                                const std::function<bool()>& hardwareHevc) {
    const std::string c = ToUpperAscii(codec);
    const std::string p = ToUpperAscii(preferredCodec);
    const bool automatic = c.empty() || c == "AUTO";
    const std::string& wanted = automatic ? p : c;
    const bool hevcWanted = wanted == "H265" || wanted == "HEVC";
    if (hevcWanted && hardwareHevc())
        return std::string("H265");
    if (!automatic && (hevcWanted || c != "H264"))
        return platform::Error{"Unsupported host codec: " + c};
    return std::string("H264");
}

namespace {

// The byte two hexadecimal digits spell; -1 when they are not both digits.
int HexByte(std::string_view text, size_t at) {
    if (text.size() < at + 2) {
        return -1;
    }
    const int high = hex_digit_value(static_cast<unsigned char>(text[at]));
    const int low = hex_digit_value(static_cast<unsigned char>(text[at + 1]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

constexpr int kProfileBaseline = 0x42;
constexpr int kProfileMain = 0x4D;
constexpr int kProfileExtended = 0x58;
constexpr int kProfileHigh = 0x64;
constexpr int kConstraintSet0 = 0x80;
constexpr int kConstraintSet3 = 0x10;
// Level 1b as the parameter sets of the High profiles write it (H.264 A.3.1);
// the other profiles write level_idc 11 with constraint_set3_flag.
constexpr int kH264Level1b = 9;
constexpr int kH264Level11 = 11;
// RFC 7798: an H.265 receiver that names no level-id takes level 3.1.
constexpr int kHevcDefaultLevelId = 93;

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A level parameter's value: decimal digits naming 1 to 255, else 0.
int LevelValue(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return 0;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : 0;
}

}  // namespace

int ParseProfilePreference(std::string_view text) {
    const int profileIdc = HexByte(text, 0);
    const int constraints = HexByte(text, 2);
    if (profileIdc < 0 || constraints < 0) {
        return 0;
    }
    if (profileIdc == kProfileHigh) {
        return 2;
    }
    if (profileIdc == kProfileMain && (constraints & kConstraintSet0) == 0) {
        return 1;
    }
    return 0;
}

int H264LevelOfProfileLevelId(std::string_view text) {
    const int profileIdc = HexByte(text, 0);
    const int constraints = HexByte(text, 2);
    const int levelIdc = HexByte(text, 4);
    if (text.size() != 6 || profileIdc < 0 || constraints < 0 || levelIdc < 0) {
        return kNoLevel;
    }
    const bool setThreeMeansOneB = profileIdc == kProfileBaseline || profileIdc == kProfileMain ||
                                   profileIdc == kProfileExtended;
    if (levelIdc == kH264Level11 && setThreeMeansOneB && (constraints & kConstraintSet3) != 0) {
        return kH264Level1b;
    }
    return levelIdc;
}

int HevcLevelOfFmtp(std::string_view fmtp) {
    int level = kHevcDefaultLevelId;
    int receives = 0;
    size_t start = 0;
    while (start <= fmtp.size()) {
        size_t end = fmtp.find(';', start);
        if (end == std::string_view::npos) {
            end = fmtp.size();
        }
        const std::string_view param = fmtp.substr(start, end - start);
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            const std::string key = ToLowerAscii(std::string(Trimmed(param.substr(0, eq))));
            const int value = LevelValue(Trimmed(param.substr(eq + 1)));
            if (key == "level-id" && value > 0) {
                level = value;
            } else if (key == "max-recv-level-id" && value > 0) {
                receives = value;
            }
        }
        start = end + 1;
    }
    return std::max(level, receives);
}

std::string ExtractSdpAttribute(std::string_view sdp, std::string_view prefix) {
    size_t start = 0;
    while (start <= sdp.size()) {
        size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) {
            end = sdp.size();
        }
        std::string_view line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > prefix.size() && line.substr(0, prefix.size()) == prefix) {
            return std::string(line.substr(prefix.size()));
        }
        start = end + 1;
    }
    return {};
}

std::string NoticeText(const char* type, const char* key, std::string_view value) {
    JsonValue notice = JsonMakeObject();
    JsonSetString(notice, "type", type);
    JsonSetString(notice, key, value);
    return JsonToString(notice, false);
}

std::string NoticeFlag(const char* type, const char* key, bool value) {
    JsonValue notice = JsonMakeObject();
    JsonSetString(notice, "type", type);
    JsonSetBool(notice, key, value);
    return JsonToString(notice, false);
}

}  // namespace marlune
