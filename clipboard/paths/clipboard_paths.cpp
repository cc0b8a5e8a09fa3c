#include "clipboard/paths/clipboard_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/filesystem/file_attributes.h"
#include "core/text/path.h"
#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"
#include "platform/crypto/crypto.h"

namespace marlune {

namespace {

constexpr size_t kMaxTransferIdBytes = 48;
constexpr size_t kMaxComponentBytes = 240;
constexpr size_t kMaxRelativePathBytes = 4096;
constexpr size_t kMaxComponents = 32;
// Numbered names tried before a random prefix is used.
constexpr int kMaxNumberedNames = 999;

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

std::string_view TrimRight(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) {
        s.remove_suffix(1);
    }
    return s;
}

// The byte of the escape "%XY" at text[i], when both digits are there.
bool DecodeEscape(std::string_view text, size_t i, char& out) {
    if (i + 2 >= text.size()) {
        return false;
    }
    const int hi = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
    const int lo = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
    if (hi < 0 || lo < 0) {
        return false;
    }
    out = static_cast<char>(hi * 16 + lo);
    return true;
}

std::string FileNamePart(std::string_view path) {
    size_t i = path.size();
    while (i > 0 && !IsSlash(path[i - 1])) {
        --i;
    }
    return std::string(path.substr(i));
}

// The position of the dot that starts the extension, or npos.
size_t ExtensionDot(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return std::string::npos;
    }
    const size_t dot = name.rfind('.');
    return dot == 0 ? std::string::npos : dot;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        char c;
        if (!DecodeEscape(text, i, c)) {
            return std::nullopt;
        }
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c;
        if (text[i] == '%' && DecodeEscape(text, i, c)) {
            out.push_back(c);
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool is_valid_transfer_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxTransferIdBytes) {
        return false;
    }
    for (char c : text) {
        const bool ok = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z');
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_valid_path_component(std::string_view c) {
    if (c.empty() || c.size() > kMaxComponentBytes || c == "." || c == "..") {
        return false;
    }
    if (c.back() == ' ' || c.back() == '.') {
        return false;
    }
    for (char ch : c) {
        if (IsControl(static_cast<unsigned char>(ch))) {
            return false;
        }
        if (std::string_view("\"*/:<>?\\|").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    return !IsReservedDeviceName(c);
}

std::optional<std::vector<std::string>> parse_relative_path(std::string_view input, bool decode) {
    std::string text(input);
    if (decode) {
        auto d = percent_decode(input);
        if (!d || d->empty()) {
            return std::nullopt;
        }
        text = std::move(*d);
    }
    if (text.empty() || text.size() > kMaxRelativePathBytes || IsSlash(text.front()) ||
        IsSlash(text.back())) {
        return std::nullopt;
    }
    for (char ch : text) {
        if (IsControl(static_cast<unsigned char>(ch)) || ch == ':') {
            return std::nullopt;
        }
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsSlash(text[i])) {
            continue;
        }
        std::string piece = text.substr(start, i - start);
        if (!is_valid_path_component(piece) || parts.size() == kMaxComponents) {
            return std::nullopt;
        }
        parts.push_back(std::move(piece));
        start = i + 1;
    }
    return parts;
}

std::string join_relative_path(const std::vector<std::string>& components) {
    std::string out;
    for (const std::string& c : components) {
        if (!out.empty()) {
            out.push_back('/');
        }
        out += c;
    }
    return out;
}

std::string sanitize_file_name(std::string_view input) {
    std::string name = FileNamePart(percent_decode_lenient(input));
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("\"<>:/\\|?*").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    size_t begin = 0;
    while (begin < name.size() && (name[begin] == ' ' || name[begin] == '\t')) {
        ++begin;
    }
    std::string_view trimmed = TrimRight(std::string_view(name).substr(begin), "\t .");
    std::string result(trimmed);
    if (result.empty() || result == "." || result == "..") {
        return "file-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    }
    if (IsReservedDeviceName(result)) {
        result.insert(result.begin(), '_');
    }
    return result;
}

std::string file_extension(std::string_view path) {
    const std::string name = FileNamePart(path);
    const size_t dot = ExtensionDot(name);
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string file_stem(std::string_view path) {
    const std::string name = FileNamePart(path);
    const size_t dot = ExtensionDot(name);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string new_transfer_id() {
    unsigned char b[16] = {};
    if (!platform::RandomBytes(b, sizeof b)) {
        // The id only has to be unlikely to clash; the clock is enough then.
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        for (size_t i = 0; i < sizeof b; ++i) {
            b[i] = static_cast<unsigned char>((ts.tv_nsec >> (i % 4 * 8)) ^ (ts.tv_sec >> i) ^ i);
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

bool is_name_surrogate_link(const std::string& path) {
    struct stat st;
    return path.empty() || lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode);
}

bool folder_missing_or_link(const std::string& folder) {
    if (folder.empty() || PathNormalize(folder) == PathRoot(folder)) {
        return false;
    }
    const std::string f = PathStripTrailingSeparators(folder);
    struct stat st;
    if (lstat(f.c_str(), &st) != 0) {
        return true;
    }
    return S_ISLNK(st.st_mode);
}

platform::UniqueFd create_new_file(const std::string& path) {
    return platform::UniqueFd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

platform::Result<CreatedFile> create_unique_file(const std::string& folder,
                                                 const std::string& name) {
    CreatedFile result;
    auto attempt = [&](const std::string& candidate) {
        const std::string path = PathJoin(folder, candidate);
        platform::UniqueFd fd = create_new_file(path);
        if (fd.Valid()) {
            result.file = std::move(fd);
            result.path = path;
            return true;
        }
        return false;
    };
    if (attempt(name)) {
        return result;
    }
    if (errno == EEXIST) {
        const std::string stem = file_stem(name);
        const std::string ext = file_extension(name);
        for (int n = 1; n <= kMaxNumberedNames; ++n) {
            if (attempt(stem + " (" + std::to_string(n) + ")" + ext)) {
                return result;
            }
            if (errno != EEXIST) {
                return platform::Error{kCreateFileFailedMessage};
            }
        }
        if (attempt(new_transfer_id() + "-" + name)) {
            return result;
        }
    }
    return platform::Error{kCreateFileFailedMessage};
}

}  // namespace marlune
