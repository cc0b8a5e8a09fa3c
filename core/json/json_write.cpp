// Compact and indented writer.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/json/json_value.h"

namespace marlune {

namespace {

void AppendIndent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

constexpr std::uint64_t kTenTo16 = 10000000000000000ULL;
constexpr std::uint64_t kTenTo17 = 100000000000000000ULL;

using Uint128 = unsigned __int128;

Uint128 PowerOfTen(int n) {
    Uint128 p = 1;
    for (int i = 0; i < n; ++i) {
        p *= 10;
    }
    return p;
}

int BitLength(Uint128 v) {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    if (high != 0) {
        return 128 - __builtin_clzll(high);
    }
    const auto low = static_cast<std::uint64_t>(v);
    return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// The value m * 2^e scaled by 10^(16 - decimal_exponent), truncated and
// rounded to an integer, half to even as printf rounds. False when the exact
// product does not fit 128 bits.
bool ScaledDigits(std::uint64_t m, int e, int decimal_exponent, std::uint64_t& truncated,
                  std::uint64_t& rounded) {
    const int q = 16 - decimal_exponent;
    Uint128 quotient;
    bool up = false;
    if (q >= 0) {
        if (q > 22) {
            return false;
        }
        const Uint128 ten = PowerOfTen(q);
        if (e >= 0) {
            if (e > 64 || BitLength(m) + e + BitLength(ten) > 127) {
                return false;
            }
            quotient = (static_cast<Uint128>(m) << e) * ten;
        } else {
            const int shift = -e;
            if (shift >= 127) {
                return false;
            }
            const Uint128 n = static_cast<Uint128>(m) * ten;
            quotient = n >> shift;
            const Uint128 rest = n & ((static_cast<Uint128>(1) << shift) - 1);
            const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
            up = rest > half || (rest == half && (quotient & 1) != 0);
        }
    } else {
        if (e < 0 || BitLength(m) + e > 127 || -q > 38) {
            return false;
        }
        const Uint128 n = static_cast<Uint128>(m) << e;
        const Uint128 ten = PowerOfTen(-q);
        quotient = n / ten;
        const Uint128 rest = n % ten;
        up = rest * 2 > ten || (rest * 2 == ten && (quotient & 1) != 0);
    }
    if (quotient >= static_cast<Uint128>(kTenTo17) * 10) {
        return false;
    }
    truncated = static_cast<std::uint64_t>(quotient);
    rounded = truncated + (up ? 1 : 0);
    return true;
}

// "%.17g" for the common magnitudes (about 1e-6 to 1e38) by exact integer
// arithmetic, much faster than the general path; false for every other value.
bool FormatSeventeenDigitsFast(double value, char* out, std::size_t& length) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF) {
        return false;  // zero, subnormal or not finite
    }
    const std::uint64_t m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    const int e = biased - 1075;
    // floor(log10(2^(e + 52))): the decimal exponent or one below it.
    int decimal_exponent = ((e + 52) * 78913) >> 18;
    std::uint64_t truncated;
    std::uint64_t digits;
    if (!ScaledDigits(m, e, decimal_exponent, truncated, digits)) {
        return false;
    }
    if (truncated >= kTenTo17) {
        ++decimal_exponent;
        if (!ScaledDigits(m, e, decimal_exponent, truncated, digits)) {
            return false;
        }
    }
    if (truncated < kTenTo16 || truncated >= kTenTo17) {
        return false;
    }
    if (digits == kTenTo17) {
        digits = kTenTo16;
        ++decimal_exponent;
    }
    char d[17];
    for (int i = 16; i >= 0; --i) {
        d[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int last = 16;  // the last significant digit, trailing zeros removed as %g does
    while (last > 0 && d[last] == '0') {
        --last;
    }
    char* p = out;
    if (negative) {
        *p++ = '-';
    }
    const int x = decimal_exponent;
    if (x < -4 || x >= 17) {
        *p++ = d[0];
        if (last > 0) {
            *p++ = '.';
            for (int i = 1; i <= last; ++i) {
                *p++ = d[i];
            }
        }
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        const int magnitude = x < 0 ? -x : x;
        if (magnitude >= 100) {
            *p++ = static_cast<char>('0' + magnitude / 100);
        }
        *p++ = static_cast<char>('0' + magnitude / 10 % 10);
        *p++ = static_cast<char>('0' + magnitude % 10);
    } else if (x >= 0) {
        for (int i = 0; i <= x; ++i) {
            *p++ = d[i];
        }
        if (last > x) {
            *p++ = '.';
            for (int i = x + 1; i <= last; ++i) {
                *p++ = d[i];
            }
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -x - 1; ++i) {
            *p++ = '0';
        }
        for (int i = 0; i <= last; ++i) {
            *p++ = d[i];
        }
    }
    length = static_cast<std::size_t>(p - out);
    return true;
}

// "%.17g" in the C locale. The general path is std::to_chars with the
// general format and a precision, which is defined as printf in the "C"
// locale, so the process locale can never put a comma in a number.
bool FormatJsonDouble(double value, std::string& out) {
    if (!std::isfinite(value)) {
        return false;
    }
    char buffer[64];
    std::size_t length = 0;
    if (!FormatSeventeenDigitsFast(value, buffer, length)) {
        const auto result =
            std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
        if (result.ec != std::errc()) {
            return false;
        }
        length = static_cast<std::size_t>(result.ptr - buffer);
    }
    if (length < 1 || length > 63) {
        return false;
    }
    out.append(buffer, length);
    return true;
}

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void WriteJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\t':
                out.push_back('t');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\f':
                out.push_back('f');
                break;
            case '\r':
                out.push_back('r');
                break;
            default:
                out.append("u00", 3);
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
                break;
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// Brackets, commas and (indented) line breaks around the elements; an empty
// container is the two brackets in both forms.
template <class Elements, class WriteElement>
void WriteContainer(std::string& out, const Elements& elements, char open, char close,
                    bool indented, int level, WriteElement write_element) {
    out.push_back(open);
    bool first = true;
    for (const auto& element : elements) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        if (indented) {
            out.push_back('\n');
            AppendIndent(out, level + 1);
        }
        write_element(element);
    }
    if (indented && !elements.empty()) {
        out.push_back('\n');
        AppendIndent(out, level);
    }
    out.push_back(close);
}

void WriteNode(std::string& out, const JsonNode* node, bool indented, int level) {
    if (node == nullptr) {
        out.append("null", 4);
        return;
    }
    switch (node->kind) {
        case JsonKind::Null:
            out.append("null", 4);
            return;
        case JsonKind::Bool:
            if (node->scalar.boolean != 0) {
                out.append("true", 4);
            } else {
                out.append("false", 5);
            }
            return;
        case JsonKind::Int64:
            AppendInteger(out, node->scalar.int64);
            return;
        case JsonKind::Uint64:
            AppendInteger(out, node->scalar.uint64);
            return;
        case JsonKind::Double:
            if (!FormatJsonDouble(node->scalar.number, out)) {
                out.append("null", 4);
            }
            return;
        case JsonKind::String:
            WriteJsonString(out, node->string);
            return;
        case JsonKind::Array:
            WriteContainer(out, node->items, '[', ']', indented, level, [&](const JsonValue& item) {
                WriteNode(out, item.node(), indented, level + 1);
            });
            return;
        case JsonKind::Object:
            WriteContainer(out, node->members, '{', '}', indented, level, [&](const auto& member) {
                WriteJsonString(out, member.first);
                if (indented) {
                    out.append(": ", 2);
                } else {
                    out.push_back(':');
                }
                WriteNode(out, member.second.node(), indented, level + 1);
            });
            return;
    }
    // A kind byte outside the table (only reachable by writing the node's
    // field directly) is written as null rather than as nothing.
    out.append("null", 4);
}

}  // namespace

void WriteJson(JsonRef node, std::string& out, bool indented) {
    out.clear();
    out.reserve(128);
    WriteNode(out, node.node(), indented, 0);
}

std::string JsonToString(JsonRef node, bool indented) {
    if (node.node() == nullptr) {
        return "{}";
    }
    std::string out;
    WriteJson(node, out, indented);
    return out;
}

}  // namespace marlune
