/*
 * Wraps an HTML fragment in a CF_HTML text and finds the fragment in one again. Both directions
 * rest on byte offsets counted from the start of the whole text, header included. Building works
 * because the header has a fixed length, so the offsets are known before it is printed. Reading
 * looks up a pair of offsets by key, checks them against the text and cuts out what lies between.
 */
#include "platform/clipboard/cf_html.h"

#include <cstdio>
#include <cstdlib>

namespace marlune::platform {

namespace {

constexpr char kHeaderFormat[] =
    "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
    "EndFragment:%010zu\r\n";
// 13 bytes for the version line, then 22, 20, 26 and 24 for the four offset lines.
constexpr size_t kHeaderBytes = 105;
constexpr char kStartMarker[] = "<!--StartFragment-->";
constexpr char kEndMarker[] = "<!--EndFragment-->";
// Header lines are short; a text whose first lines are longer is no CF_HTML.
constexpr size_t kMaxHeaderLine = 256;
constexpr size_t kMaxHeaderLines = 16;

// The value of "Key:<digits>" in the header; nothing when absent.
std::optional<size_t> HeaderValue(std::string_view text, std::string_view key) {
    size_t pos = 0;
    for (size_t line = 0; line < kMaxHeaderLines && pos < text.size(); ++line) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos || end - pos > kMaxHeaderLine) {
            return std::nullopt;
        }
        std::string_view l = text.substr(pos, end - pos);
        if (!l.empty() && l.back() == '\r') {
            l.remove_suffix(1);
        }
        const size_t colon = l.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;  // the header ended before the key
        }
        if (l.substr(0, colon) == key) {
            std::string_view v = l.substr(colon + 1);
            // Eighteen digits cannot overflow a 64-bit size_t, so the sum below needs no check of
            // its own.
            if (v.empty() || v.size() > 18) {
                return std::nullopt;
            }
            size_t n = 0;
            for (char c : v) {
                if (c < '0' || c > '9') {
                    return std::nullopt;
                }
                n = n * 10 + static_cast<size_t>(c - '0');
            }
            return n;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> Between(std::string_view text, std::string_view startKey,
                                   std::string_view endKey) {
    auto start = HeaderValue(text, startKey);
    auto end = HeaderValue(text, endKey);
    // An end equal to the text's size is allowed, and so are equal offsets, which give an empty
    // fragment.
    if (!start || !end || *start > *end || *end > text.size()) {
        return std::nullopt;
    }
    return std::string(text.substr(*start, *end - *start));
}

}  // namespace

std::string BuildCfHtml(std::string_view fragment) {
    // The -1 leaves out the terminating zero. For the fragment "abc" the offsets are 125, 128 and,
    // for the end of the HTML, 146.
    const size_t startFragment = kHeaderBytes + sizeof kStartMarker - 1;
    const size_t endFragment = startFragment + fragment.size();
    const size_t endHtml = endFragment + sizeof kEndMarker - 1;
    char header[kHeaderBytes + 1];
    const int n = std::snprintf(header, sizeof header, kHeaderFormat, kHeaderBytes, endHtml,
                                startFragment, endFragment);
    // The format pads to ten digits but does not cut, so an offset of eleven digits would shift
    // everything behind it; the result is then empty.
    if (n != static_cast<int>(kHeaderBytes)) {
        return {};
    }
    std::string out(header, kHeaderBytes);
    out += kStartMarker;
    out.append(fragment);
    out += kEndMarker;
    return out;
}

std::optional<std::string> ReadCfHtmlFragment(std::string_view cfHtml) {
    if (cfHtml.substr(0, 8) != "Version:") {
        return std::nullopt;
    }
    if (auto f = Between(cfHtml, "StartFragment", "EndFragment")) {
        return f;
    }
    return Between(cfHtml, "StartHTML", "EndHTML");
}

}  // namespace marlune::platform
