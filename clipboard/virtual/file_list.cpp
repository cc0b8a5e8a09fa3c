#include "clipboard/virtual/file_list.h"

#include <map>

#include "clipboard/paths/clipboard_paths.h"
#include "core/filesystem/file_attributes.h"
#include "core/text/utf16.h"

namespace marlune {

namespace {

// FD_ATTRIBUTES | FD_WRITESTIME | FD_FILESIZE | FD_PROGRESSUI.
constexpr uint32_t kDescriptorFlags = 0x4064;
// Offsets inside one FILEDESCRIPTORW.
constexpr size_t kFlagsAt = 0;
constexpr size_t kAttributesAt = 36;
constexpr size_t kWriteTimeAt = 56;
constexpr size_t kSizeHighAt = 64;
constexpr size_t kSizeLowAt = 68;
constexpr size_t kNameAt = 72;
// 253,402,300,799 is 9999-12-31 23:59:59 UTC, the last second a FILETIME
// date shows.
constexpr int64_t kLastFileTimeSecond = 253402300799;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

void PutLe(std::string& out, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// Pairs of neighbouring code points where one case follows the other.
// upperEven: the even code point of each pair is the capital.
char16_t FoldPair(char16_t c, char16_t first, char16_t last, bool upperEven) {
    if (c < first || c > last) {
        return 0;
    }
    // The capital comes first in each pair; its small letter is one above.
    const bool even = (c & 1) == 0;
    return even == upperEven ? c : static_cast<char16_t>(c - 1);
}

struct Shift {
    char16_t first, last;
    int delta;
};

constexpr Shift kShifts[] = {
    {0x0061, 0x007A, -0x20},  // Basic Latin
    {0x00E0, 0x00F6, -0x20},  // Latin-1
    {0x00F8, 0x00FE, -0x20},  //
    {0x03AD, 0x03AF, -0x25},  // Greek with tonos
    {0x03B1, 0x03C1, -0x20},  // Greek
    {0x03C3, 0x03CB, -0x20},  //
    {0x03CD, 0x03CE, -0x3F},  //
    {0x0430, 0x044F, -0x20},  // Cyrillic
    {0x0450, 0x045F, -0x50},  //
    {0x0561, 0x0586, -0x30},  // Armenian
    {0xFF41, 0xFF5A, -0x20},  // full-width Latin
};

struct Pairs {
    char16_t first, last;
    bool upperEven;
};

constexpr Pairs kPairs[] = {
    {0x0100, 0x012F, true}, {0x0132, 0x0137, true},  {0x0139, 0x0148, false},
    {0x014A, 0x0177, true}, {0x0179, 0x017E, false}, {0x0460, 0x0481, true},
    {0x048A, 0x04BF, true}, {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
    {0x1E00, 0x1E95, true}, {0x1EA0, 0x1EFF, true},
};

char16_t FoldUnit(char16_t c) {
    for (const Shift& s : kShifts) {
        if (c >= s.first && c <= s.last) {
            return static_cast<char16_t>(c + s.delta);
        }
    }
    for (const Pairs& p : kPairs) {
        if (char16_t folded = FoldPair(c, p.first, p.last, p.upperEven)) {
            return folded;
        }
    }
    switch (c) {
        case 0x00FF:
            return 0x0178;
        case 0x03AC:
            return 0x0386;
        case 0x03C2:
            return 0x03A3;
        case 0x03CC:
            return 0x038C;
        case 0x04CF:
            return 0x04C0;
        default:
            return c;
    }
}

FileListCheck Error(int status, const char* code, const char* message,
                    std::vector<VirtualFileItem>& out) {
    out.clear();
    return {status, code, message};
}

// The parent of a converted path, empty at the top.
std::u16string_view ParentOf(std::u16string_view path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
}

bool IsIntegerNode(JsonRef node) {
    return JsonIsInteger(node);
}

bool IsNegative(JsonRef node) {
    const JsonNode* n = node.node();
    return n != nullptr && n->kind == JsonKind::Int64 && n->scalar.int64 < 0;
}

uint64_t UnsignedOf(JsonRef node) {
    const JsonNode* n = node.node();
    return n->kind == JsonKind::Uint64 ? n->scalar.uint64 : static_cast<uint64_t>(n->scalar.int64);
}

}  // namespace

std::u16string FoldPathCase(std::u16string_view path) {
    std::u16string out(path);
    for (char16_t& c : out) {
        c = FoldUnit(c);
    }
    return out;
}

PathConversion ConvertRelativePath(std::string_view rel, std::u16string& out) {
    out.clear();
    for (size_t at = 0; at < rel.size();) {
        char32_t cp = 0;
        bool wellFormed = false;
        const size_t n = DecodeUtf8Sequence(rel, at, cp, wellFormed);
        if (!wellFormed) {
            out.clear();
            return PathConversion::kBadUtf8;
        }
        at += n;
        if (cp == U'/') {
            cp = U'\\';
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    if (out.size() >= kMaxVirtualPathUnits) {
        out.clear();
        return PathConversion::kTooLong;
    }
    return PathConversion::kOk;
}

uint64_t UnixToFileTime(int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    } else if (seconds > kLastFileTimeSecond) {
        seconds = kLastFileTimeSecond;
    }
    return kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond;
}

FileListCheck ValidateFileList(JsonRef items, uint64_t declaredTotal,
                               std::vector<VirtualFileItem>& out) {
    out.clear();
    if (!JsonIsArray(items) || JsonElementCount(items) == 0) {
        return Error(400, "bad-list", "elenco assente o vuoto", out);
    }
    const size_t count = JsonElementCount(items);
    if (count > kMaxVirtualItems) {
        return Error(413, "too-large", "troppe voci", out);
    }
    if (declaredTotal > kMaxVirtualTotalBytes) {
        return Error(413, "too-large", "totale oltre il limite", out);
    }
    // Upper-cased path -> is a directory.
    std::map<std::u16string, bool> seen;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        JsonRef item = JsonItemAt(items, i);
        if (!JsonIsObject(item)) {
            return Error(400, "bad-list", "voce non valida", out);
        }
        JsonRef rel = JsonGet(item, "rel");
        if (!JsonIsString(rel)) {
            return Error(400, "bad-list", "rel mancante", out);
        }
        VirtualFileItem v;
        v.rel = JsonAsString(rel, "");
        JsonRef dir = JsonGet(item, "dir");
        if (JsonHasValue(dir) && !JsonIsNull(dir) && !JsonIsBool(dir)) {
            return Error(400, "bad-list", "dir non valido", out);
        }
        v.dir = JsonAsBool(dir, false);
        if (!v.dir) {
            JsonRef size = JsonGet(item, "size");
            if (!IsIntegerNode(size) || IsNegative(size)) {
                return Error(400, "bad-list", "size mancante o negativa", out);
            }
            v.size = UnsignedOf(size);
        }
        JsonRef mtime = JsonGet(item, "mtime");
        if (JsonHasValue(mtime) && !JsonIsNull(mtime)) {
            const JsonNode* n = mtime.node();
            if (n->kind != JsonKind::Int64) {
                // Above the signed 64-bit range: no second count is that large.
                return Error(400, "bad-list", "mtime non valido", out);
            }
            v.mtime = n->scalar.int64;
        }
        if (v.rel.find('\\') != std::string::npos) {
            return Error(400, "bad-path", "separatore non valido", out);
        }
        if (!parse_relative_path(v.rel, false)) {
            return Error(400, "bad-path", "percorso non valido", out);
        }
        std::u16string wide;
        switch (ConvertRelativePath(v.rel, wide)) {
            case PathConversion::kBadUtf8:
                return Error(400, "bad-path", "UTF-8 non valido", out);
            case PathConversion::kTooLong:
                return Error(400, "path-too-long", "percorso oltre 259 caratteri", out);
            case PathConversion::kOk:
                break;
        }
        std::u16string upper = FoldPathCase(wide);
        const std::u16string_view parent = ParentOf(upper);
        if (!parent.empty()) {
            auto it = seen.find(std::u16string(parent));
            if (it == seen.end() || !it->second) {
                return Error(400, "bad-list", "cartella madre assente", out);
            }
        }
        if (!seen.emplace(std::move(upper), v.dir).second) {
            return Error(400, "bad-list", "voce duplicata", out);
        }
        if (!v.dir) {
            if (v.size > kMaxVirtualTotalBytes - sum) {
                return Error(413, "too-large", "totale oltre il limite", out);
            }
            sum += v.size;
        }
        out.push_back(std::move(v));
    }
    if (declaredTotal != sum) {
        return Error(400, "bad-list", "total diverso dalla somma", out);
    }
    return {};
}

uint64_t SumOfItemSizes(JsonRef items) {
    uint64_t sum = 0;
    const size_t count = JsonElementCount(items);
    for (size_t i = 0; i < count; ++i) {
        JsonRef item = JsonItemAt(items, i);
        JsonRef size = JsonGet(item, "size");
        if (JsonAsBool(JsonGet(item, "dir"), false) || !IsIntegerNode(size) || IsNegative(size)) {
            continue;
        }
        const uint64_t v = UnsignedOf(size);
        if (v > kMaxVirtualTotalBytes - sum) {
            return kMaxVirtualTotalBytes + 1;
        }
        sum += v;
    }
    return sum;
}

JsonValue FileListToJson(const std::vector<VirtualFileItem>& items) {
    JsonValue array = JsonMakeArray();
    for (const VirtualFileItem& item : items) {
        JsonRef o = JsonPushObject(array);
        JsonSetString(o, "rel", item.rel);
        JsonSetBool(o, "dir", item.dir);
        JsonSetUint64(o, "size", item.dir ? 0 : item.size);
        JsonSetInt64(o, "mtime", item.mtime);
    }
    return array;
}

std::string BuildFileGroupDescriptor(const std::vector<VirtualFileItem>& items) {
    if (items.empty() || items.size() > kMaxVirtualItems) {
        return {};
    }
    std::string out(4 + items.size() * kFileDescriptorBytes, '\0');
    PutLe(out, 0, items.size(), 4);
    for (size_t i = 0; i < items.size(); ++i) {
        const VirtualFileItem& item = items[i];
        std::u16string name;
        if (ConvertRelativePath(item.rel, name) != PathConversion::kOk) {
            return {};
        }
        const size_t at = 4 + i * kFileDescriptorBytes;
        const uint64_t size = item.dir ? 0 : item.size;
        PutLe(out, at + kFlagsAt, kDescriptorFlags, 4);
        PutLe(out, at + kAttributesAt, item.dir ? kAttributeDirectory : kAttributeNormal, 4);
        PutLe(out, at + kWriteTimeAt, UnixToFileTime(item.mtime), 8);
        PutLe(out, at + kSizeHighAt, size >> 32, 4);
        PutLe(out, at + kSizeLowAt, size & 0xFFFFFFFFu, 4);
        for (size_t u = 0; u < name.size(); ++u) {
            PutLe(out, at + kNameAt + 2 * u, name[u], 2);
        }
    }
    return out;
}

}  // namespace marlune
