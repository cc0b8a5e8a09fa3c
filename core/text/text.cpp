#include "core/text/text.h"

#include <cstring>

namespace marlune {

namespace {

std::string MapAsciiLetters(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out) {
        if (c >= from && c <= from + 25) {
            c = static_cast<char>(c - from + to);
        }
    }
    return out;
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
    return MapAsciiLetters(text, 'A', 'a');
}

std::string ToUpperAscii(std::string_view text) {
    return MapAsciiLetters(text, 'a', 'A');
}

std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) {
        return text;
    }
    std::size_t at = text.find(pattern);
    while (at != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        at = text.find(pattern, at + replacement.size());
    }
    return text;
}

bool StartsWith(std::string_view text, const char* prefix) {
    if (prefix == nullptr) {
        return true;
    }
    const std::string_view wanted(prefix);
    return text.size() >= wanted.size() && text.compare(0, wanted.size(), wanted) == 0;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // A continuation byte (10xxxxxx) at the cut means its character began
    // earlier; back up to that character's first byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

SizeU MakeSizeU(std::uint32_t width, std::uint32_t height) {
    return SizeU{width, height};
}

bool IsPngContainerFormat(const Guid& format) {
    static constexpr Guid kPng = {
        0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
    static_assert(sizeof(Guid) == 16);
    std::uint32_t a[4];
    std::uint32_t b[4];
    std::memcpy(a, &format, sizeof a);
    std::memcpy(b, &kPng, sizeof b);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace marlune
