/*
 * Checks which texts ParseJson takes, which it refuses, and what value an accepted text becomes.
 * Two parameter tables hold the short cases: one pairs a text with its expected kind and compact
 * rewrite, the other lists texts that must give an empty handle. The single tests then build
 * longer inputs for nesting depth, duplicate keys, exact string bytes and number limits. A seeded
 * generator compares decimals with strtod bit by bit. Many expectations pass through JsonToString
 * or the typed reads, so a fault in those can show up here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

namespace {

using namespace std::string_literals;

struct AcceptCase {
    std::string text;
    JsonKind kind;
    std::string written;  // compact form of the parsed value
};

// GoogleTest finds this by argument type and uses it to describe a parameter. PrintToString quotes
// and escapes the text, so control bytes stay readable in the test output.
void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class JsonAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(JsonAccepts, ParsesToKindAndValue) {
    const AcceptCase& c = GetParam();
    JsonValue v = ParseJson(c.text);
    ASSERT_TRUE(JsonHasValue(v)) << c.text;
    // The node is dereferenced here, so the check for a value above has to be the fatal ASSERT
    // form.
    EXPECT_EQ(v.node()->kind, c.kind) << c.text;
    EXPECT_EQ(JsonToString(v, false), c.written) << c.text;
}

// Integers take the first kind that fits: Int64 up to 9223372036854775807, then Uint64 up to
// 18446744073709551615, then Double. Below the Int64 minimum the kind goes straight to Double. A
// point or exponent gives Double even for a whole value, so "1.0" is a Double that is written as
// "1". "-0" is an Int64 and loses its sign. Underflow is accepted, so "1e-400" reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonAccepts,
    testing::Values(
        AcceptCase{" 1 ", JsonKind::Int64, "1"}, AcceptCase{"\t\r\n1\n", JsonKind::Int64, "1"},
        AcceptCase{"0", JsonKind::Int64, "0"}, AcceptCase{"-0", JsonKind::Int64, "0"},
        AcceptCase{"9223372036854775807", JsonKind::Int64, "9223372036854775807"},
        AcceptCase{"9223372036854775808", JsonKind::Uint64, "9223372036854775808"},
        AcceptCase{"18446744073709551615", JsonKind::Uint64, "18446744073709551615"},
        AcceptCase{"18446744073709551616", JsonKind::Double, "1.8446744073709552e+19"},
        AcceptCase{"-9223372036854775808", JsonKind::Int64, "-9223372036854775808"},
        AcceptCase{"-9223372036854775809", JsonKind::Double, "-9.2233720368547758e+18"},
        AcceptCase{"-18446744073709551616", JsonKind::Double, "-1.8446744073709552e+19"},
        AcceptCase{"1.0", JsonKind::Double, "1"}, AcceptCase{"1e2", JsonKind::Double, "100"},
        AcceptCase{"1E+2", JsonKind::Double, "100"},
        AcceptCase{"-1.5e-2", JsonKind::Double, "-0.014999999999999999"},
        AcceptCase{"1e-400", JsonKind::Double, "0"},
        AcceptCase{"4.9406564584124654e-324", JsonKind::Double, "4.9406564584124654e-324"},
        AcceptCase{"1.7976931348623157e308", JsonKind::Double, "1.7976931348623157e+308"},
        AcceptCase{"0." + std::string(200, '5'), JsonKind::Double, "0.55555555555555558"},
        AcceptCase{"true", JsonKind::Bool, "true"}, AcceptCase{"false", JsonKind::Bool, "false"},
        AcceptCase{"null", JsonKind::Null, "null"}, AcceptCase{"[ ]", JsonKind::Array, "[]"},
        AcceptCase{"{ \t}", JsonKind::Object, "{}"},
        AcceptCase{"[1 , [ 2 ] ,{ \"k\" : null } ]", JsonKind::Array, "[1,[2],{\"k\":null}]"},
        AcceptCase{"{\"a\":1,\"b\":2,\"a\":3}", JsonKind::Object, "{\"a\":3,\"b\":2}"},
        AcceptCase{"\"\\ud83d\\ude00\"", JsonKind::String, "\"\xF0\x9F\x98\x80\""},
        AcceptCase{"\"\\uD83D\\uDE00\"", JsonKind::String, "\"\xF0\x9F\x98\x80\""},
        AcceptCase{"\"\\u00e9\\u20AC\"", JsonKind::String, "\"\xC3\xA9\xE2\x82\xAC\""},
        AcceptCase{"\"\\u0000\"", JsonKind::String, "\"\\u0000\""},
        AcceptCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", JsonKind::String,
                   "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        AcceptCase{"\"\x7F\"", JsonKind::String, "\"\x7F\""},
        AcceptCase{"\"\xC2\x80\xDF\xBF\"", JsonKind::String, "\"\xC2\x80\xDF\xBF\""},
        AcceptCase{"\"\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF\"", JsonKind::String,
                   "\"\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF\""},
        AcceptCase{"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", JsonKind::String,
                   "\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""}));

class JsonRejects : public testing::TestWithParam<std::string> {};

TEST_P(JsonRejects, GivesEmptyHandle) {
    EXPECT_FALSE(JsonHasValue(ParseJson(GetParam()))) << GetParam();
}

// The s suffix keeps NUL bytes inside the std::string; a plain literal would end at the first one.
// Overflow is refused ("1e400"), although underflow is not. The malformed UTF-8 rows include
// overlong forms (C0 80), an encoded surrogate (ED A0 80), a value above U+10FFFF (F4 90 80 80)
// and sequences cut short. A byte order mark before the value is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonRejects,
    testing::Values(
        // Empty input, blanks, trailing content.
        "", "   ", "1 2", "[] []", "nullx", "truex", "tru", "nul", "True", "\0"s, "1\0"s,
        // Numbers outside the grammar or out of range.
        "+1", ".5", "1.", "1e", "1e+", "-", "-a", "01", "-01", "1.e5", "0x10", "1e400", "-1e400",
        "Infinity", "NaN",
        // Containers.
        "[", "]", "[1,]", "[,1]", "[1 2]", "[1,,2]", "{", "{\"a\"}", "{\"a\" 1}", "{\"a\":}",
        "{a:1}", "{1:1}", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\":1]", "[1}",
        // Strings: control bytes, escapes, surrogates, malformed UTF-8.
        "\"abc", "\"\t\"", "\"\n\"", "\"\x01\"", "\"\\x\"", "\"\\", "\"\\u12\"", "\"\\u12G4\"",
        "\"\\ude00\"", "\"\\udfff\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"",
        "\"\\ud83d\\ud83d\"", "\"\\ud83d\\n\"", "\"\xED\xA0\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"",
        "\"\x80\"", "\"\xBF\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\xE0\x80\xAF\"",
        "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\xE2\x82", "\"\xC3\"",
        "\"\xC3\x28\"", "\xEF\xBB\xBF{}"));

// Wraps the number 1 in repeated opening and closing text: Nested(2, "[", "]") gives "[[1]]". The
// depth counts repetitions, so an opening text that starts two containers nests twice as deep.
std::string Nested(int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += "1";
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonDepth, SixtyFourContainersParseSixtyFiveFail) {
    EXPECT_TRUE(JsonHasValue(ParseJson(Nested(64, "[", "]"))));
    EXPECT_FALSE(JsonHasValue(ParseJson(Nested(65, "[", "]"))));
    EXPECT_TRUE(JsonHasValue(ParseJson(Nested(64, "{\"a\":", "}"))));
    EXPECT_FALSE(JsonHasValue(ParseJson(Nested(65, "{\"a\":", "}"))));
    // Each repetition opens an array and an object, so 32 of them reach exactly 64 levels. The
    // extra array on the next line makes 65, which shows that both container types share one
    // limit.
    EXPECT_TRUE(JsonHasValue(ParseJson(Nested(32, "[{\"a\":", "}]"))));
    EXPECT_FALSE(JsonHasValue(ParseJson("[" + Nested(32, "[{\"a\":", "}]") + "]")));
}

TEST(JsonDepth, ClosedContainersGiveTheirDepthBack) {
    // Siblings do not add up: 64 levels reached many times in one document.
    std::string text = "[";
    for (int i = 0; i < 10; ++i) {
        // The outer array is one level and each item adds 63, so every item touches the limit of
        // 64. A parser that did not lower its depth on closing would refuse the second item.
        text += (i ? "," : "") + Nested(63, "[", "]");
    }
    text += "]";
    EXPECT_TRUE(JsonHasValue(ParseJson(text)));
}

TEST(JsonStrings, KeepBytesExactly) {
    JsonValue v = ParseJson("[\"\\ud83d\\ude00\", \"a\\u0000b\", \"\xE2\x82\xAC\"]");
    ASSERT_TRUE(JsonIsArray(v));
    EXPECT_EQ(JsonAsString(JsonItemAt(v, 0), ""), "\xF0\x9F\x98\x80");
    // The escaped NUL has to stay in the middle of the string, so the expected value needs the s
    // suffix to be three bytes long.
    EXPECT_EQ(JsonAsString(JsonItemAt(v, 1), ""), "a\0b"s);
    EXPECT_EQ(JsonAsString(JsonItemAt(v, 2), ""), "\xE2\x82\xAC");
}

TEST(JsonObjects, DuplicateKeyReplacesInPlace) {
    JsonValue v = ParseJson("{\"a\":1,\"b\":2,\"a\":3}");
    ASSERT_EQ(JsonElementCount(v), 2u);
    // The repeated key keeps its first position but takes the last value, so "a" still comes
    // before "b" and reads as 3.
    EXPECT_EQ(JsonMemberKeyAt(v, 0), "a");
    EXPECT_EQ(JsonMemberKeyAt(v, 1), "b");
    EXPECT_EQ(JsonGetInt(v, "a", 0), 3);
}

TEST(JsonObjects, DuplicateKeysInLargeObjectReplaceInPlace) {
    // Large enough for the parser's key index to take over.
    std::string text = "{";
    // The loop leaves a trailing comma on purpose; the repeated keys appended below continue the
    // same object.
    for (int i = 0; i < 200; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"k5\":\"five\",\"k150\":[],\"k0\":true,\"last\":0}";
    JsonValue v = ParseJson(text);
    // The 200 generated keys plus "last" make 201. The three repeated keys add no members.
    ASSERT_EQ(JsonElementCount(v), 201u);
    EXPECT_EQ(JsonMemberKeyAt(v, 5), "k5");
    EXPECT_EQ(JsonGetString(v, "k5", ""), "five");
    // Read by position rather than by key, which proves that the new value landed in the old slot.
    EXPECT_TRUE(JsonIsArray(JsonMemberValueAt(v, 150)));
    EXPECT_TRUE(JsonGetBool(v, "k0", false));
    EXPECT_EQ(JsonMemberKeyAt(v, 200), "last");
    EXPECT_EQ(JsonGetInt(v, "k199", 0), 199);
}

TEST(JsonNumbers, BoundariesKeepExactValues) {
    EXPECT_EQ(JsonAsInt(ParseJson("-9223372036854775808"), 0), INT64_MIN);
    // A Uint64 above the signed range keeps its bits when read as a signed integer: the maximum
    // reads as -1, and the cast back restores it.
    EXPECT_EQ(static_cast<std::uint64_t>(JsonAsInt(ParseJson("18446744073709551615"), 0)),
              UINT64_MAX);
    EXPECT_EQ(JsonAsDouble(ParseJson("18446744073709551616"), 0), 18446744073709551616.0);
    // Unlike "-0", a text with a fraction stays a Double and keeps its sign. Since -0.0 == 0.0,
    // only signbit can tell them apart, and the positive default of 1 would fail the check.
    JsonValue minus_zero_double = ParseJson("-0.0");
    EXPECT_EQ(minus_zero_double.node()->kind, JsonKind::Double);
    EXPECT_TRUE(std::signbit(JsonAsDouble(minus_zero_double, 1)));
}

// Decimals of every length and exponent read to the same bits as the C
// library's strtod gives.
TEST(JsonNumbers, DecimalsMatchStrtod) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random(5);
    for (int i = 0; i < 50000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        const int whole_digits = 1 + static_cast<int>(random() % 12);
        // The first digit is never 0, because the grammar refuses leading zeros such as "01".
        text += std::to_string(1 + random() % 9);
        for (int k = 1; k < whole_digits; ++k) {
            text.push_back(static_cast<char>('0' + random() % 10));
        }
        const int fraction_digits = static_cast<int>(random() % 12);
        if (fraction_digits > 0 || random() % 4 == 0) {
            text += ".";
            // At least one digit must follow a point. With fraction_digits at 0, a quarter of the
            // texts still get a point, followed by one digit.
            for (int k = 0; k < std::max(fraction_digits, 1); ++k) {
                text.push_back(static_cast<char>('0' + random() % 10));
            }
        }
        if (random() % 2) {
            // Exponents run from -30 to 29.
            text += "e" + std::to_string(static_cast<int>(random() % 60) - 30);
        }
        JsonValue v = ParseJson(text);
        // strtod follows the process locale, so the comparison needs one whose decimal separator
        // is a point.
        const double expected = std::strtod(text.c_str(), nullptr);
        // A text with neither point nor exponent parses as an integer and is skipped. A null node
        // is let through, so that a failed parse is reported by the assert below.
        if (v.node() != nullptr && v.node()->kind != JsonKind::Double) {
            continue;  // an integer text
        }
        ASSERT_TRUE(JsonHasValue(v)) << text;
        const double got = JsonAsDouble(v, 0);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
    }
}

TEST(JsonParse, NulBytesAreOrdinaryBytes) {
    // A NUL byte ends nothing: it is an unexpected byte after the value.
    EXPECT_FALSE(JsonHasValue(ParseJson("{}\0"s)));
    // Here the NUL comes from an escape inside the string, so it is part of the value, and the
    // blank after the closing quote is allowed.
    EXPECT_EQ(JsonAsString(ParseJson("\"\\u0000\" "s), "x"), "\0"s);
    // Only the given range is read.
    const std::string text = "[1,2]garbage";
    // The view covers just "[1,2]". Reading on to the end of the underlying string would meet the
    // garbage and fail.
    EXPECT_TRUE(JsonHasValue(ParseJson(std::string_view(text.data(), 5))));
}

}  // namespace

}  // namespace marlune
