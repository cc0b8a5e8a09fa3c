#include "core/jws/base64.h"

namespace marlune {

int Base64Value(char c, bool urlAlphabet) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == (urlAlphabet ? '-' : '+'))
        return 62;
    if (c == (urlAlphabet ? '_' : '/'))
        return 63;
    return -1;
}

std::optional<std::string> Base64Decode(std::string_view text, bool urlAlphabet) {
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int pending = 0;
    for (char c : text) {
        int v = Base64Value(c, urlAlphabet);
        if (v < 0) {
            return std::nullopt;
        }
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xffffff;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
    }
    if (pending > 0 && (bits & ((1u << pending) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> DecodeJwsPart(std::string_view text) {
    if (text.find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    return Base64Decode(text, true);
}

}  // namespace marlune
