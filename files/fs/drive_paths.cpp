#include "files/fs/drive_paths.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text/path.h"
#include "core/text/text.h"
#include "core/text/utf16.h"
#include "platform/drives/drive_table.h"

namespace marlune {

namespace {

constexpr std::string_view kRefusedCharacters = "\\/:<>\"|?*";

bool IsRefusedByte(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           kRefusedCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string_view TrimTrailing(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

bool IsConsoleName(std::string_view name) {
    const std::string upper = ToUpperAscii(TrimTrailing(name.substr(0, name.find('.')), " "));
    return upper == "CONIN$" || upper == "CONOUT$";
}

// The code point of a strictly valid sequence at text[at]; its length.
size_t NextCodePoint(std::string_view text, size_t at, char32_t& cp) {
    bool ok = false;
    const size_t n = DecodeUtf8Sequence(text, at, cp, ok);
    if (!ok) {
        cp = 0xFFFD;
    }
    return n;
}

bool IsDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

char32_t FoldCase(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

}  // namespace

std::optional<size_t> StrictUtf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool ok = false;
        i += DecodeUtf8Sequence(text, i, cp, ok);
        if (!ok) {
            return std::nullopt;
        }
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool IsDrivePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || !StrictUtf16Length(name)) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return IsRefusedByte(static_cast<unsigned char>(c)); });
}

std::optional<std::string> NormalizeDrivePath(std::string_view path) {
    const auto units = StrictUtf16Length(path);
    if (!units || *units < kMinDrivePathUnits || *units > kMaxDrivePathUnits ||
        !IsAsciiLetter(path[0]) || path[1] != ':' || !IsSeparator(path[2])) {
        return std::nullopt;
    }
    std::string out{static_cast<char>(ToUpperAscii(path.substr(0, 1))[0]), ':', '\\'};
    std::string_view rest = path.substr(3);
    bool first = true;
    while (!rest.empty()) {
        const size_t end = std::find_if(rest.begin(), rest.end(), IsSeparator) - rest.begin();
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(rest.size(), end + 1));
        if (part.empty()) {
            continue;
        }
        if (!IsDrivePathComponent(part)) {
            return std::nullopt;
        }
        if (!first) {
            out.push_back('\\');
        }
        out.append(part);
        first = false;
    }
    return out;
}

std::optional<std::string> ParseDrivePath(std::string_view text) {
    if (text.size() > kMaxDrivePathInputBytes) {
        return std::nullopt;
    }
    return NormalizeDrivePath(text);
}

bool IsValidItemName(std::string_view name) {
    const auto units = StrictUtf16Length(name);
    if (!units || *units == 0 || *units > kMaxItemNameUnits || !IsDrivePathComponent(name) ||
        name.back() == ' ' || name.back() == '.') {
        return false;
    }
    return !IsReservedName(name);
}

bool IsReservedName(std::string_view name) {
    return !StrictUtf16Length(name) || IsReservedDeviceName(name) || IsConsoleName(name);
}

bool IsDriveRootPath(std::string_view path) {
    return path.size() == 3;
}

std::string FsParent(std::string_view path) {
    if (IsDriveRootPath(path)) {
        return {};
    }
    const size_t slash = path.rfind('\\');
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(path.substr(0, slash == 2 ? 3 : slash));
}

std::string FsFileName(std::string_view path) {
    const size_t slash = path.rfind('\\');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FsJoin(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '\\') {
        out.push_back('\\');
    }
    out.append(name);
    return out;
}

std::optional<std::string> DrivePathToNative(std::string_view path) {
    return platform::CurrentDriveTable().ToNative(path);
}

std::optional<std::string> NativeToDrivePath(std::string_view nativePath) {
    auto path = platform::CurrentDriveTable().ToDrivePath(nativePath);
    return path ? NormalizeDrivePath(*path) : std::nullopt;
}

int CompareNamesLogically(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = 0, cb = 0;
        const size_t na = NextCodePoint(a, i, ca);
        const size_t nb = NextCodePoint(b, j, cb);
        if (IsDigit(ca) && IsDigit(cb)) {
            // Compare the two digit runs by value: leading zeros aside, the
            // longer run is larger, and runs of one length compare as text.
            size_t ea = i, eb = j;
            while (ea < a.size() && IsDigit(static_cast<unsigned char>(a[ea]))) {
                ++ea;
            }
            while (eb < b.size() && IsDigit(static_cast<unsigned char>(b[eb]))) {
                ++eb;
            }
            std::string_view da = a.substr(i, ea - i), db = b.substr(j, eb - j);
            const std::string_view va = da.substr(std::min(da.find_first_not_of('0'), da.size()));
            const std::string_view vb = db.substr(std::min(db.find_first_not_of('0'), db.size()));
            if (va.size() != vb.size()) {
                return va.size() < vb.size() ? -1 : 1;
            }
            if (const int c = va.compare(vb); c != 0) {
                return c < 0 ? -1 : 1;
            }
            i = ea;
            j = eb;
            continue;
        }
        if (FoldCase(ca) != FoldCase(cb)) {
            return FoldCase(ca) < FoldCase(cb) ? -1 : 1;
        }
        i += na;
        j += nb;
    }
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

}  // namespace marlune
