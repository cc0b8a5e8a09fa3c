#include "stream/session/session_rules.h"

#include <algorithm>

#include "core/json/json_value.h"
#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"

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

int ParseProfilePreference(std::string_view text) {
    if (text.size() < 4) {
        return 0;
    }
    int digits[4];
    for (int i = 0; i < 4; i++) {
        digits[i] = hex_digit_value(static_cast<unsigned char>(text[i]));
        if (digits[i] < 0) {
            return 0;
        }
    }
    const int profileIdc = digits[0] * 16 + digits[1];
    const int constraints = digits[2] * 16 + digits[3];
    constexpr int kHigh = 0x64;
    constexpr int kMain = 0x4D;
    constexpr int kConstraintSet0 = 0x80;
    if (profileIdc == kHigh) {
        return 2;
    }
    if (profileIdc == kMain && (constraints & kConstraintSet0) == 0) {
        return 1;
    }
    return 0;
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
