/*
 * Checks the text that JSON values are written as, both compact and indented. A table pairs small
 * value factories with their exact output, and single tests cover empty handles, indentation and a
 * full parse and write cycle. The longest test takes printf's "%.17g" as the reference for doubles
 * and also parses each result again, so it depends on the reader as well as the writer. That test
 * needs the C numeric locale, because snprintf follows the locale of the process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

namespace {

using namespace std::string_literals;

struct WriteCase {
    // Becomes part of the test name, so it has to be unique in the table and use just letters,
    // digits and underscores.
    const char* name;
    // A factory, so each test builds its own handle when it runs and the table holds no JSON
    // values.
    std::function<JsonValue()> make;
    std::string compact;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrites, CompactForm) {
    JsonValue v = GetParam().make();
    // The old content must be gone afterwards: WriteJson replaces the string and does not append
    // to it.
    std::string out = "left over";
    WriteJson(v, out, false);
    EXPECT_EQ(out, GetParam().compact);
}

// Fills the item list of the node directly. JsonPush discards empty handles, so it could not build
// the array with an empty item that the table needs.
JsonValue ArrayOf(std::vector<JsonValue> items) {
    JsonValue array = JsonMakeArray();
    for (auto& item : items) {
        array.node()->items.push_back(std::move(item));
    }
    return array;
}

// JSON has no NaN or infinity, so those are written as null, while a Double of -0.0 keeps its
// sign. Control bytes below 0x20 are escaped; 0x7F, the slash and bytes from 0x80 up pass through
// unchanged. The writer does not check UTF-8: the lone FF byte is written as it is, though the
// parser would refuse that text.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonWrites,
    testing::Values(
        WriteCase{"null", [] { return JsonMakeNull(); }, "null"},
        WriteCase{"true", [] { return JsonMakeBool(true); }, "true"},
        WriteCase{"false", [] { return JsonMakeBool(false); }, "false"},
        WriteCase{"int64min", [] { return JsonMakeInt64(INT64_MIN); }, "-9223372036854775808"},
        WriteCase{"uint64max", [] { return JsonMakeUint64(UINT64_MAX); }, "18446744073709551615"},
        WriteCase{"tenth", [] { return JsonMakeDouble(0.1); }, "0.10000000000000001"},
        WriteCase{"one", [] { return JsonMakeDouble(1.0); }, "1"},
        WriteCase{"minus_zero", [] { return JsonMakeDouble(-0.0); }, "-0"},
        WriteCase{"e21", [] { return JsonMakeDouble(1e21); }, "1e+21"},
        WriteCase{"small", [] { return JsonMakeDouble(1.5e-7); }, "1.4999999999999999e-07"},
        WriteCase{"denormal", [] { return JsonMakeDouble(5e-324); }, "4.9406564584124654e-324"},
        WriteCase{"nan", [] { return JsonMakeDouble(std::nan("")); }, "null"},
        WriteCase{"inf", [] { return JsonMakeDouble(HUGE_VAL); }, "null"},
        WriteCase{"minus_inf", [] { return JsonMakeDouble(-HUGE_VAL); }, "null"},
        WriteCase{"unit_separator", [] { return JsonMakeString("\x1F"); }, "\"\\u001f\""},
        WriteCase{"control",
                  [] {
                      // The literal is split because a hex escape takes every hex digit that
                      // follows: "\x01b" would be read as one escape and swallow the letter b.
                      return JsonMakeString(
                          "a\x01"
                          "b\x7F");
                  },
                  "\"a\\u0001b\x7F\""},
        WriteCase{"nul", [] { return JsonMakeString("\0"s); }, "\"\\u0000\""},
        WriteCase{"escapes", [] { return JsonMakeString("\"\\\b\t\n\f\r/"); },
                  "\"\\\"\\\\\\b\\t\\n\\f\\r/\""},
        WriteCase{"high_bytes", [] { return JsonMakeString("\xE2\x82\xAC\xFF"); },
                  "\"\xE2\x82\xAC\xFF\""},
        WriteCase{"empty_array", [] { return JsonMakeArray(); }, "[]"},
        WriteCase{"empty_object", [] { return JsonMakeObject(); }, "{}"},
        WriteCase{"empty_item",
                  [] {
                      return ArrayOf([] {
                          std::vector<JsonValue> items;
                          items.push_back(JsonMakeInt64(1));
                          // Adds an empty handle, which is written as null to keep the array's
                          // length and positions.
                          items.emplace_back();
                          return items;
                      }());
                  },
                  "[1,null]"},
        WriteCase{"escaped_key",
                  [] {
                      JsonValue o = JsonMakeObject();
                      // Keys go through the same escaping as string values.
                      JsonSetInt(o, "a\"b", 1);
                      JsonSetString(o, "c", "d");
                      return o;
                  },
                  "{\"a\\\"b\":1,\"c\":\"d\"}"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(JsonWrite, EmptyHandle) {
    JsonValue empty;
    // The two entry points differ for an empty handle: JsonToString gives "{}", while WriteJson
    // gives "null".
    EXPECT_EQ(JsonToString(empty, false), "{}");
    EXPECT_EQ(JsonToString(empty, true), "{}");
    std::string out = "x";
    WriteJson(empty, out, false);
    EXPECT_EQ(out, "null");
}

TEST(JsonWrite, IndentedSevenLineExample) {
    JsonValue o = JsonMakeObject();
    JsonRef a = JsonSetArray(o, "a");
    JsonPush(a, JsonMakeInt64(1));
    JsonPush(a, JsonMakeInt64(2));
    // An empty container stays on one line as "{}", even in the indented form.
    JsonSetObject(o, "b");
    EXPECT_EQ(JsonToString(o, true),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"b\": {}\n"
              "}");
    EXPECT_EQ(JsonToString(o, false), "{\"a\":[1,2],\"b\":{}}");
}

TEST(JsonWrite, IndentedNestingAndEmptyContainers) {
    JsonValue v = ParseJson("[[],{},[{\"k\":[true]}]]");
    EXPECT_EQ(JsonToString(v, true),
              "[\n"
              "  [],\n"
              "  {},\n"
              "  [\n"
              "    {\n"
              "      \"k\": [\n"
              "        true\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "]");
}

// The C library's own "%.17g" is the reference for every double: random bit
// patterns (every magnitude), everyday magnitudes, integers past 2^53, and
// values with few fraction bits, where the 18th digit is often an exact tie.
TEST(JsonWrite, DoublesMatchPrintfSeventeenDigits) {
    // snprintf takes its decimal separator from this locale, so the setting has to come before the
    // first comparison.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    std::mt19937_64 random(20261231);
    const std::function<double()> generators[] = {
        [&] {
            // Any 64-bit pattern can come up, including NaN and infinities, which the loop below
            // skips.
            const std::uint64_t bits = random();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        },
        [&] { return static_cast<double>(static_cast<std::int64_t>(random())) / 1e6; },
        [&] { return static_cast<double>(random() % 1000000000) / 1000.0; },
        [&] {
            // The top 53 random bits are scaled to a value below 2^exponent, with exponents from
            // -12 to 47, and then multiplied by a power of ten from 10^-8 to 10^31.
            const int exponent = static_cast<int>(random() % 60) - 12;
            return std::ldexp(static_cast<double>(random() >> 11), exponent - 53) *
                   std::pow(10.0, static_cast<double>(random() % 40) - 8);
        },
        [&] { return static_cast<double>(random() >> (random() % 20)); },
        [&] {
            // Setting bit 50 keeps the integer at 2^50 or more, and it still fits the 53 bits that
            // a double holds exactly. Dividing by up to 2^11 leaves at most 11 fraction bits.
            const double whole = static_cast<double>((random() >> 11) | (1ULL << 50));
            return std::ldexp(whole, -static_cast<int>(random() % 12));
        },
        [&] {
            return std::ldexp(static_cast<double>(random() % 2000),
                              -static_cast<int>(random() % 30));
        },
    };
    for (const auto& generate : generators) {
        for (int i = 0; i < 20000; ++i) {
            // The sign alternates, so a generated zero can also be tested as -0.0.
            const double d = (i % 2 ? -1 : 1) * generate();
            if (!std::isfinite(d)) {
                continue;
            }
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.17g", d);
            ASSERT_EQ(JsonToString(JsonMakeDouble(d), false), expected) << std::hexfloat << d;
            // And the text reads back to the same value.
            JsonValue back = ParseJson(expected);
            // Only a number is required, not a Double, because a whole value such as 1 is written
            // without a point and comes back as an integer.
            ASSERT_TRUE(JsonIsNumber(back)) << expected;
            // Seventeen significant digits are enough to restore any finite double. The comparison
            // uses == because "-0" reads back as the integer 0, which is equal in value but has
            // lost its sign.
            ASSERT_EQ(JsonAsDouble(back, 0), d) << expected;
        }
    }
    // Exact ties at the 18th digit round to even, as printf does.
    EXPECT_EQ(JsonToString(JsonMakeDouble(1234567890123456.25), false), "1234567890123456.2");
    EXPECT_EQ(JsonToString(JsonMakeDouble(1234567890123456.75), false), "1234567890123456.8");
    // No double holds this literal, so it is already 1e17 before it is written. An exponent of 17
    // reaches the precision, and the form turns scientific.
    EXPECT_EQ(JsonToString(JsonMakeDouble(99999999999999999.0), false), "1e+17");
    // The fixed form is kept down to an exponent of -4, and 0.00001 on the next line is the first
    // to switch.
    EXPECT_EQ(JsonToString(JsonMakeDouble(0.0001), false), "0.0001");
    EXPECT_EQ(JsonToString(JsonMakeDouble(0.00001), false), "1.0000000000000001e-05");
    EXPECT_EQ(JsonToString(JsonMakeDouble(123.456), false), "123.456");
}

TEST(JsonWrite, RoundTripOfParsedDocument) {
    const std::string text =
        "{\"s\":\"a\\u0001\\\"\\\\/\xE2\x82\xAC\",\"n\":[-1,18446744073709551615,0.5,-0,1e300],"
        "\"o\":{\"x\":null,\"y\":false}}";
    JsonValue v = ParseJson(text);
    ASSERT_TRUE(JsonHasValue(v));
    const std::string compact = JsonToString(v, false);
    // The text is not copied byte for byte: "-0" was parsed as an integer and comes back as 0, and
    // 1e300 is written with its 17 digits.
    EXPECT_EQ(compact,
              "{\"s\":\"a\\u0001\\\"\\\\/"
              "\xE2\x82\xAC\",\"n\":[-1,18446744073709551615,0.5,0,1.0000000000000001e+300],"
              "\"o\":{\"x\":null,\"y\":false}}");
    // The indented form must carry the same data, so parsing it and writing it compactly has to
    // give the same text again.
    EXPECT_EQ(JsonToString(ParseJson(JsonToString(v, true)), false), compact);
}

}  // namespace

}  // namespace marlune
