// Strict recursive-descent parser. Every failure unwinds to an empty handle;
// nothing partial is returned.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/json/json_value.h"
#include "core/text/utf16.h"
#include "platform/ascii/hex_digit.h"

namespace marlune {

namespace {

constexpr int kMaxDepth = 64;

// Objects with more members than this get a hash index while they are parsed,
// so that the duplicate-key check stays linear for large bodies.
constexpr std::size_t kIndexedObjectSize = 32;

struct JsonReader {
    const unsigned char* cursor;
    const unsigned char* end;
    int depth;
};

bool ParseJsonValue(JsonReader& r, JsonValue& out);

void JsonSkipSpace(JsonReader& r) {
    while (r.cursor < r.end) {
        const unsigned char c = *r.cursor;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++r.cursor;
    }
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int ParseJsonHex4(JsonReader& r) {
    if (r.end - r.cursor < 4) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(static_cast<unsigned char>(r.cursor[i]));
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    r.cursor += 4;
    return value;
}

bool ParseJsonEscape(JsonReader& r, std::string& out) {
    // The cursor is just after the backslash.
    if (r.cursor >= r.end) {
        return false;
    }
    const unsigned char c = *r.cursor++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(static_cast<char>(c));
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    const int high = ParseJsonHex4(r);
    if (high < 0) {
        return false;
    }
    std::uint32_t cp = static_cast<std::uint32_t>(high);
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return false;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (r.end - r.cursor < 2 || r.cursor[0] != '\\' || r.cursor[1] != 'u') {
            return false;
        }
        r.cursor += 2;
        const int low = ParseJsonHex4(r);
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        cp = 0x10000 + (((cp - 0xD800) << 10) | (static_cast<std::uint32_t>(low) - 0xDC00));
    }
    AppendUtf8(out, cp);
    return true;
}

// The cursor is on the opening quote.
bool ParseJsonString(JsonReader& r, std::string& out) {
    ++r.cursor;
    for (;;) {
        const unsigned char* run = r.cursor;
        while (r.cursor < r.end) {
            const unsigned char c = *r.cursor;
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
                break;
            }
            ++r.cursor;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(r.cursor - run));
        if (r.cursor >= r.end) {
            return false;
        }
        const unsigned char c = *r.cursor;
        if (c == '"') {
            ++r.cursor;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c == '\\') {
            ++r.cursor;
            if (!ParseJsonEscape(r, out)) {
                return false;
            }
            continue;
        }
        char32_t code_point;
        bool well_formed;
        const std::size_t length =
            DecodeUtf8Sequence(std::string_view(reinterpret_cast<const char*>(r.cursor),
                                                static_cast<std::size_t>(r.end - r.cursor)),
                               0, code_point, well_formed);
        if (!well_formed) {
            return false;
        }
        out.append(reinterpret_cast<const char*>(r.cursor), length);
        r.cursor += length;
    }
}

bool ConvertJsonDouble(const unsigned char* start, std::size_t length, double& result) {
    char stack[128];
    std::unique_ptr<char[]> heap;
    char* text = stack;
    if (length >= sizeof(stack)) {
        heap = std::make_unique<char[]>(length + 1);
        text = heap.get();
    }
    std::memcpy(text, start, length);
    text[length] = '\0';

    char* stop = nullptr;
    errno = 0;
    const locale_t c_locale = JsonCLocale();
    const double value = c_locale != static_cast<locale_t>(0) ? strtod_l(text, &stop, c_locale)
                                                              : strtod(text, &stop);
    const int error = errno;
    if (stop != text + length) {
        return false;
    }
    if (error == ERANGE) {
        // Overflow fails; underflow to zero or a subnormal is kept.
        if (std::isinf(value)) {
            return false;
        }
    } else if (!std::isfinite(value)) {
        return false;
    }
    result = value;
    return true;
}

// The exact fast path for short decimals: a significand of at most 2^53 and
// a power of ten up to 10^22 are both exact doubles, so one multiplication or
// division gives the correctly rounded result, the same as strtod's.
bool ShortDecimal(bool negative, std::uint64_t significand, int exponent, double& result) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (significand > (1ULL << 53) || exponent < -22 || exponent > 22) {
        return false;
    }
    double value = static_cast<double>(significand);
    value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
    result = negative ? -value : value;
    return true;
}

bool ParseJsonNumber(JsonReader& r, JsonValue& out) {
    const unsigned char* start = r.cursor;
    bool negative = false;
    if (*r.cursor == '-') {
        negative = true;
        ++r.cursor;
    }
    if (r.cursor >= r.end || !IsDigit(*r.cursor)) {
        return false;
    }
    // Integer part, accumulated as the unsigned 64-bit value while it fits.
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (*r.cursor == '0') {
        ++r.cursor;
    } else {
        while (r.cursor < r.end && IsDigit(*r.cursor)) {
            const unsigned digit = *r.cursor - '0';
            if (fits && magnitude > (UINT64_MAX - digit) / 10) {
                fits = false;
            }
            if (fits) {
                magnitude = magnitude * 10 + digit;
            }
            ++r.cursor;
        }
    }
    bool integral = true;
    // The digits of the fraction extend the significand while it stays small.
    std::uint64_t significand = magnitude;
    bool short_form = fits && magnitude <= (1ULL << 53);
    int exponent = 0;
    if (r.cursor < r.end && *r.cursor == '.') {
        integral = false;
        ++r.cursor;
        if (r.cursor >= r.end || !IsDigit(*r.cursor)) {
            return false;
        }
        while (r.cursor < r.end && IsDigit(*r.cursor)) {
            if (short_form) {
                significand = significand * 10 + static_cast<unsigned>(*r.cursor - '0');
                --exponent;
                short_form = significand <= (1ULL << 53);
            }
            ++r.cursor;
        }
    }
    if (r.cursor < r.end && (*r.cursor == 'e' || *r.cursor == 'E')) {
        integral = false;
        ++r.cursor;
        bool exponent_negative = false;
        if (r.cursor < r.end && (*r.cursor == '+' || *r.cursor == '-')) {
            exponent_negative = *r.cursor == '-';
            ++r.cursor;
        }
        if (r.cursor >= r.end || !IsDigit(*r.cursor)) {
            return false;
        }
        int written = 0;
        while (r.cursor < r.end && IsDigit(*r.cursor)) {
            if (written < 10000) {
                written = written * 10 + (*r.cursor - '0');
            }
            ++r.cursor;
        }
        exponent += exponent_negative ? -written : written;
    }
    if (integral && fits) {
        constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(INT64_MAX);
        if (!negative) {
            out = magnitude <= kInt64Max ? JsonMakeInt64(static_cast<std::int64_t>(magnitude))
                                         : JsonMakeUint64(magnitude);
            return true;
        }
        if (magnitude <= kInt64Max) {
            out = JsonMakeInt64(-static_cast<std::int64_t>(magnitude));
            return true;
        }
        if (magnitude == kInt64Max + 1) {
            out = JsonMakeInt64(INT64_MIN);
            return true;
        }
    }
    double value = 0;
    if (!(short_form && ShortDecimal(negative, significand, exponent, value)) &&
        !ConvertJsonDouble(start, static_cast<std::size_t>(r.cursor - start), value)) {
        return false;
    }
    out = JsonMakeDouble(value);
    return true;
}

bool MatchWord(JsonReader& r, const char* word, std::size_t length) {
    if (static_cast<std::size_t>(r.end - r.cursor) < length ||
        std::memcmp(r.cursor, word, length) != 0) {
        return false;
    }
    r.cursor += length;
    return true;
}

bool EnterContainer(JsonReader& r) {
    ++r.depth;
    if (r.depth > kMaxDepth) {
        return false;
    }
    ++r.cursor;
    JsonSkipSpace(r);
    return true;
}

bool ParseJsonArray(JsonReader& r, JsonValue& out) {
    if (!EnterContainer(r)) {
        return false;
    }
    JsonValue array = JsonMakeArray();
    auto& items = array.node()->items;
    if (r.cursor < r.end && *r.cursor == ']') {
        ++r.cursor;
        --r.depth;
        out = std::move(array);
        return true;
    }
    for (;;) {
        JsonValue item;
        if (!ParseJsonValue(r, item)) {
            return false;
        }
        items.push_back(std::move(item));
        if (r.cursor >= r.end) {
            return false;
        }
        if (*r.cursor == ',') {
            ++r.cursor;
            continue;
        }
        if (*r.cursor != ']') {
            return false;
        }
        ++r.cursor;
        --r.depth;
        out = std::move(array);
        return true;
    }
}

// Finds an earlier member with the same key: a linear scan while the object
// is small, a hash index of the keys once it has grown.
class MemberIndex {
  public:
    explicit MemberIndex(std::vector<std::pair<std::string, JsonValue>>& members)
        : members_(members) {}

    JsonValue* Find(const std::string& key) {
        if (members_.size() < kIndexedObjectSize) {
            for (auto& member : members_) {
                if (member.first == key) {
                    return &member.second;
                }
            }
            return nullptr;
        }
        if (index_.empty()) {
            for (std::size_t i = 0; i < members_.size(); ++i) {
                index_.emplace(Hash(members_[i].first), i);
            }
        }
        auto range = index_.equal_range(Hash(key));
        for (auto it = range.first; it != range.second; ++it) {
            if (members_[it->second].first == key) {
                return &members_[it->second].second;
            }
        }
        return nullptr;
    }

    void Append(std::string key, JsonValue value) {
        if (!index_.empty()) {
            index_.emplace(Hash(key), members_.size());
        }
        members_.emplace_back(std::move(key), std::move(value));
    }

  private:
    static std::size_t Hash(const std::string& key) { return std::hash<std::string>{}(key); }

    std::vector<std::pair<std::string, JsonValue>>& members_;
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

bool ParseJsonObject(JsonReader& r, JsonValue& out) {
    if (!EnterContainer(r)) {
        return false;
    }
    JsonValue object = JsonMakeObject();
    if (r.cursor < r.end && *r.cursor == '}') {
        ++r.cursor;
        --r.depth;
        out = std::move(object);
        return true;
    }
    MemberIndex index(object.node()->members);
    for (;;) {
        if (r.cursor >= r.end || *r.cursor != '"') {
            return false;
        }
        std::string key;
        if (!ParseJsonString(r, key)) {
            return false;
        }
        JsonSkipSpace(r);
        if (r.cursor >= r.end || *r.cursor != ':') {
            return false;
        }
        ++r.cursor;
        JsonValue value;
        if (!ParseJsonValue(r, value)) {
            return false;
        }
        if (JsonValue* existing = index.Find(key)) {
            *existing = std::move(value);
        } else {
            index.Append(std::move(key), std::move(value));
        }
        if (r.cursor >= r.end) {
            return false;
        }
        if (*r.cursor == ',') {
            ++r.cursor;
            JsonSkipSpace(r);
            continue;
        }
        if (*r.cursor != '}') {
            return false;
        }
        ++r.cursor;
        --r.depth;
        out = std::move(object);
        return true;
    }
}

// Parses one value with the whitespace around it.
bool ParseJsonValue(JsonReader& r, JsonValue& out) {
    JsonSkipSpace(r);
    if (r.cursor >= r.end) {
        return false;
    }
    bool ok;
    switch (*r.cursor) {
        case '"': {
            std::string text;
            ok = ParseJsonString(r, text);
            if (ok) {
                out = JsonMakeString(std::move(text));
            }
            break;
        }
        case '[':
            ok = ParseJsonArray(r, out);
            break;
        case '{':
            ok = ParseJsonObject(r, out);
            break;
        case 't':
            ok = MatchWord(r, "true", 4);
            if (ok) {
                out = JsonMakeBool(true);
            }
            break;
        case 'f':
            ok = MatchWord(r, "false", 5);
            if (ok) {
                out = JsonMakeBool(false);
            }
            break;
        case 'n':
            ok = MatchWord(r, "null", 4);
            if (ok) {
                out = JsonMakeNull();
            }
            break;
        default:
            ok = (*r.cursor == '-' || IsDigit(*r.cursor)) && ParseJsonNumber(r, out);
            break;
    }
    if (!ok) {
        return false;
    }
    JsonSkipSpace(r);
    return true;
}

}  // namespace

JsonValue ParseJson(std::string_view text) {
    if (text.empty()) {
        return JsonValue();
    }
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    JsonReader reader{begin, begin + text.size(), 0};
    JsonValue value;
    if (!ParseJsonValue(reader, value) || reader.cursor != reader.end) {
        return JsonValue();
    }
    return value;
}

}  // namespace marlune
