/*
 * Turns local paths into file URIs and back for the two list forms. Writing escapes byte by byte,
 * so paths need not be valid UTF-8. Reading takes either form with one line parser, which passes
 * over whatever is not a usable local file URI instead of failing the whole list.
 */
#include "platform/clipboard/file_uris.h"

#include "platform/ascii/hex_digit.h"

namespace marlune::platform {

namespace {

// The slash is kept so that the path's separators survive in the URI.
bool KeptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '/';
}

bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Two digits must follow the percent sign: "%4" at the end of the text is refused.
        if (i + 2 >= in.size()) {
            return false;
        }
        const int hi = hex_digit_value(static_cast<unsigned char>(in[i + 1]));
        const int lo = hex_digit_value(static_cast<unsigned char>(in[i + 2]));
        if (hi < 0 || lo < 0) {
            return false;
        }
        // "%C3%A9" becomes the two bytes C3 A9, which are one character in UTF-8.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace

std::string FileUri(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (KeptAsIs(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string UriListText(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) {
        out += FileUri(p);
        out += "\r\n";
    }
    return out;
}

std::string GnomeCopiedFilesText(const std::vector<std::string>& paths) {
    std::string out = "copy";
    for (const std::string& p : paths) {
        out += "\n";
        out += FileUri(p);
    }
    return out;
}

std::vector<std::string> PathsFromUriList(std::string_view text) {
    std::vector<std::string> paths;
    size_t pos = 0;
    std::string path;
    // A last line without a newline sets pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        constexpr std::string_view kScheme = "file://";
        if (line.substr(0, kScheme.size()) != kScheme) {
            continue;  // comments, the copy/cut verb, other schemes
        }
        std::string_view rest = line.substr(kScheme.size());
        if (rest.substr(0, 9) == "localhost") {
            rest.remove_prefix(9);
        }
        // An escaped zero byte is refused, since it would cut the path short in C calls.
        if (rest.empty() || rest[0] != '/' || !Unescape(rest, path) || path.empty() ||
            path.find('\0') != std::string::npos) {
            continue;
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace marlune::platform
