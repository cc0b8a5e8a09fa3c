// Small text and value helpers on UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlune {

// Copy with A-Z mapped to a-z; every other byte unchanged.
std::string ToLowerAscii(std::string_view text);
// Copy with a-z mapped to A-Z.
std::string ToUpperAscii(std::string_view text);

// Every occurrence of the pattern replaced, left to right; text that a
// replacement inserts is not searched again. An empty pattern changes nothing.
std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement);

// True when the text begins with the whole prefix; an empty (or null) prefix
// always matches.
bool StartsWith(std::string_view text, const char* prefix);

// At most the first max_bytes bytes of UTF-8 text, shortened further so that
// no character is cut in two.
std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes);

// A width and height pair for the drawing layer.
struct SizeU {
    std::uint32_t width;
    std::uint32_t height;
};
SizeU MakeSizeU(std::uint32_t width, std::uint32_t height);

// A 128-bit identifier in its usual field layout.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// True for the PNG container format {1B7CFAF4-713F-473C-BBCD-6137425FAEAF} of
// the imaging layer.
bool IsPngContainerFormat(const Guid& format);

}  // namespace marlune
