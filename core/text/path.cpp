#include "core/text/path.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text/text.h"

namespace marlune {

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

bool HasDrivePrefix(std::string_view p) {
    return p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':';
}

bool EndsWithSeparator(std::string_view p) {
    return !p.empty() && IsPathSeparator(p.back());
}

}  // namespace

bool IsAbsolutePath(std::string_view p) {
    if (!p.empty() && p[0] == '/') {
        return true;
    }
    if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
        return true;
    }
    return p.size() >= 3 && HasDrivePrefix(p) && IsPathSeparator(p[2]);
}

std::string PathRoot(std::string_view p) {
    const std::size_t n = p.size();
    if (HasDrivePrefix(p)) {
        if (n == 2 || !IsPathSeparator(p[2])) {
            return std::string(p.substr(0, 2));
        }
        return std::string{p[0], ':', kPathSeparator};
    }
    if (n >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
        if (n >= 4 && (p[2] == '?' || p[2] == '.') && IsPathSeparator(p[3])) {
            if (n > 6 && IsAsciiLetter(p[4]) && p[5] == ':' && IsPathSeparator(p[6])) {
                return std::string(p.substr(0, 7));
            }
            return std::string(p.substr(0, 4));
        }
        std::string root{kPathSeparator, kPathSeparator};
        std::size_t server_end = 2;
        while (server_end < n && !IsPathSeparator(p[server_end])) {
            ++server_end;
        }
        if (server_end == n) {
            return root;
        }
        std::size_t share_end = server_end + 1;
        while (share_end < n && !IsPathSeparator(p[share_end])) {
            ++share_end;
        }
        for (std::size_t i = 2; i < share_end; ++i) {
            root.push_back(IsPathSeparator(p[i]) ? kPathSeparator : p[i]);
        }
        root.push_back(kPathSeparator);
        return root;
    }
    if (n == 0 || !IsPathSeparator(p[0])) {
        return std::string();
    }
    return std::string(1, kPathSeparator);
}

std::string PathJoin(std::string_view base, std::string_view relative) {
    if (base.empty()) {
        return std::string(relative);
    }
    if (relative.empty() || IsAbsolutePath(relative)) {
        return std::string(relative.empty() ? base : relative);
    }
    std::string out(base);
    while (EndsWithSeparator(out) && PathRoot(out).size() < out.size()) {
        out.pop_back();
    }
    if (!out.empty() && !EndsWithSeparator(out)) {
        out.push_back(kPathSeparator);
    }
    std::size_t skip = 0;
    while (skip < relative.size() && IsPathSeparator(relative[skip])) {
        ++skip;
    }
    out.append(relative.substr(skip));
    return out;
}

std::string PathNormalize(std::string_view p) {
    if (p.empty()) {
        return std::string();
    }
    const std::string root = PathRoot(p);
    const bool rooted = EndsWithSeparator(root);
    // A UNC root may be one separator longer than the text it came from.
    std::size_t i = root.size() < p.size() ? root.size() : p.size();
    if (rooted) {
        while (i < p.size() && IsPathSeparator(p[i])) {
            ++i;
        }
    }
    std::vector<std::string_view> kept;
    while (i < p.size()) {
        std::size_t end = i;
        while (end < p.size() && !IsPathSeparator(p[end])) {
            ++end;
        }
        const std::string_view component = p.substr(i, end - i);
        if (component == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(component);
            }
        } else if (!component.empty() && component != ".") {
            kept.push_back(component);
        }
        i = end;
        while (i < p.size() && IsPathSeparator(p[i])) {
            ++i;
        }
    }
    std::string out = root;
    for (const std::string_view component : kept) {
        const bool drive_relative = out.size() == 2 && out[1] == ':';
        if (!out.empty() && !EndsWithSeparator(out) && !drive_relative) {
            out.push_back(kPathSeparator);
        }
        out.append(component);
    }
    if (out.empty()) {
        out = ".";
    }
    return out;
}

std::string PathParent(std::string_view p) {
    if (p.empty()) {
        return std::string();
    }
    const std::string root = PathRoot(p);
    const std::size_t r = root.size();
    std::size_t i = p.size();
    while (i > r && IsPathSeparator(p[i - 1])) {
        --i;
    }
    while (i > r && !IsPathSeparator(p[i - 1])) {
        --i;
    }
    if (i > r) {
        while (i > r && IsPathSeparator(p[i - 1])) {
            --i;
        }
        return std::string(p.substr(0, i));
    }
    return root;
}

std::string PathFileName(std::string_view p) {
    std::size_t i = p.size();
    while (i > 0 && !IsPathSeparator(p[i - 1])) {
        --i;
    }
    return std::string(p.substr(i));
}

std::string PathStripTrailingSeparators(std::string_view p) {
    std::string out(p);
    while (EndsWithSeparator(out) && out.size() > PathRoot(out).size()) {
        out.pop_back();
    }
    return out;
}

std::string to_long_path(std::string_view p) {
    if (p.empty()) {
        return std::string();
    }
    if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') &&
        p[3] == '\\') {
        return std::string(p);
    }
    std::string out;
    std::string_view rest;
    if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
        out = "\\\\?\\UNC\\";
        rest = p.substr(2);
    } else if (p.size() >= 3 && HasDrivePrefix(p) && IsPathSeparator(p[2])) {
        out = "\\\\?\\";
        rest = p;
    } else {
        return std::string(p);
    }
    for (const char c : rest) {
        out.push_back(c == '/' ? '\\' : c);
    }
    return out;
}

namespace {

std::string_view TrimTrailing(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool IsReservedDeviceName(std::string_view name) {
    constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
    std::string_view stem = TrimTrailing(name, " .");
    stem = TrimTrailing(stem.substr(0, stem.find('.')), " ");
    const std::string upper = ToUpperAscii(stem);
    if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) {
        return true;
    }
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace marlune
