#include "stream/input/input_messages.h"

#include "tests/stream/input/input_test_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "platform/ascii/hex_digit.h"

namespace marlune {
namespace {

std::vector<uint8_t> Move(uint16_t x, uint16_t y, uint32_t seq) {
    return BinMove(x, y, seq);
}

std::vector<uint8_t> Button(uint8_t type, uint8_t button) {
    return {type, 0, button, 0xFF, 0xFF, 0, 0, 7, 0, 0, 0};
}

std::vector<uint8_t> Wheel(float dx, float dy, uint8_t flags = 0) {
    std::vector<uint8_t> m = {4, 0, flags, 0, 0x80, 0, 0x40};
    uint8_t b[4];
    std::memcpy(b, &dx, 4);
    m.insert(m.end(), b, b + 4);
    std::memcpy(b, &dy, 4);
    m.insert(m.end(), b, b + 4);
    return m;
}

std::vector<uint8_t> Key(uint8_t type, const std::string& code) {
    std::vector<uint8_t> m = {type, 0, 0, uint8_t(code.size())};
    m.insert(m.end(), code.begin(), code.end());
    return m;
}

std::optional<InputMessage> Parse(const std::vector<uint8_t>& m) {
    return ParseBinaryInput(m.data(), m.size());
}

// Each type at its exact length parses; one byte more or less does not.
TEST(InputMessages, BinaryLengthsAreExact) {
    const std::vector<std::vector<uint8_t>> valid = {
        Move(1, 2, 3), Button(2, 0), Button(3, 2), Wheel(1, 2), Key(5, "KeyA"), Key(6, "Enter"),
    };
    for (const auto& m : valid) {
        SCOPED_TRACE(int(m[0]));
        EXPECT_TRUE(Parse(m));
        auto longer = m;
        longer.push_back(0);
        EXPECT_FALSE(Parse(longer));
        auto shorter = m;
        shorter.pop_back();
        EXPECT_FALSE(Parse(shorter));
    }
}

TEST(InputMessages, BinaryFieldsAreLittleEndian) {
    auto m = Parse(Move(65535, 0, 0x01020304));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, InputMessageType::PointerMove);
    EXPECT_DOUBLE_EQ(m->x, 1.0);
    EXPECT_DOUBLE_EQ(m->y, 0.0);
    EXPECT_EQ(m->seq, 0x01020304u);

    auto b = Parse(Button(2, 1));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->button, 1u);
    EXPECT_TRUE(b->down);
    EXPECT_DOUBLE_EQ(b->x, 1.0);
    EXPECT_EQ(b->seq, 7u);

    auto k = Parse(Key(6, "ShiftLeft"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->code, "ShiftLeft");
    EXPECT_FALSE(k->down);
}

TEST(InputMessages, BinaryRejects) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"type 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type 7", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type 255", {255}},
        {"button 3", Button(2, 3)},
        {"infinite dx", Wheel(inf, 0)},
        {"NaN dy", Wheel(0, nan)},
        {"key length 0", {5, 0, 0, 0}},
        {"key length byte says more", {5, 0, 0, 5, 'K', 'e', 'y', 'A'}},
        {"key length byte says less", {5, 0, 0, 3, 'K', 'e', 'y', 'A'}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Parse(c.bytes)) << c.what;
    }
    EXPECT_FALSE(ParseBinaryInput(nullptr, 10));
}

TEST(InputMessages, WheelPositionOnlyWithItsFlag) {
    auto without = Parse(Wheel(1.5f, -2.5f, 0x01));
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->hasPosition);
    EXPECT_DOUBLE_EQ(without->dx, 1.5);
    EXPECT_DOUBLE_EQ(without->dy, -2.5);
    auto with = Parse(Wheel(0, 1, 0x02));
    ASSERT_TRUE(with);
    EXPECT_TRUE(with->hasPosition);
    EXPECT_NEAR(with->x, 0x8000 / 65535.0, 1e-12);
}

TEST(InputMessages, JsonMessages) {
    struct Case {
        const char* json;
        bool parses;
        InputMessageType type;
    } cases[] = {
        {R"({"type":"key","action":"down","code":"KeyA"})", true, InputMessageType::Key},
        {R"({"type":"key","action":"press","code":"KeyA"})", false, {}},
        {R"({"type":"locks","caps":true})", true, InputMessageType::Locks},
        {R"({"type":"text","text":"hi"})", true, InputMessageType::UnicodeText},
        {R"({"type":"type-text","text":"hi"})", true, InputMessageType::TypeText},
        {R"({"type":"type-text","action":"cancel"})", true, InputMessageType::CancelTyping},
        {R"({"type":"pointer","action":"move","x":0.5,"y":1})", true,
         InputMessageType::PointerMove},
        {R"({"type":"pointer","action":"down","x":0,"y":0})", true,
         InputMessageType::PointerButton},
        {R"({"type":"pointer","action":"move","x":"0.5","y":1})", false, {}},
        {R"({"type":"pointer","action":"move","x":0.5})", false, {}},
        {R"({"type":"wheel","x":0,"y":0,"dy":3})", true, InputMessageType::Wheel},
        {R"({"type":"wheel","x":0,"dy":3})", false, {}},
        {R"({"type":"nothing"})", false, {}},
        {R"({"action":"down"})", false, {}},
        {R"(["type","key"])", false, {}},
        {R"({"type":"key",)", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto m = ParseJsonInput(c.json);
        EXPECT_EQ(m.has_value(), c.parses) << c.json;
        if (m && c.parses) {
            EXPECT_EQ(m->type, c.type) << c.json;
        }
    }
}

TEST(InputMessages, JsonTextOverTheLimitIsIgnored) {
    std::string body(kMaxJsonInputBytes, 'a');
    const std::string prefix = R"({"type":"type-text","text":")";
    std::string at = prefix + body.substr(0, kMaxJsonInputBytes - prefix.size() - 2) + "\"}";
    ASSERT_EQ(at.size(), kMaxJsonInputBytes);
    EXPECT_TRUE(ParseJsonInput(at));
    std::string over = prefix + body.substr(0, kMaxJsonInputBytes - prefix.size() - 1) + "\"}";
    EXPECT_FALSE(ParseJsonInput(over));
}

TEST(InputMessages, JsonSeqAndButton) {
    struct Case {
        const char* seq;
        uint32_t want;
    } cases[] = {
        {"0", 0},
        {"-5", 0},
        {"0.5", 0},
        {"1", 1},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967297", 1},
        {"18446744073709551615", 0xFFFFFFFFu},
        {"\"7\"", 0},
    };
    for (const Case& c : cases) {
        const std::string json =
            std::string(R"({"type":"pointer","action":"move","x":0,"y":0,"seq":)") + c.seq + "}";
        auto m = ParseJsonInput(json);
        ASSERT_TRUE(m) << json;
        EXPECT_EQ(m->seq, c.want) << json;
    }
    auto negative = ParseJsonInput(R"({"type":"pointer","action":"down","x":0,"y":0,"button":-1})");
    ASSERT_TRUE(negative);
    EXPECT_GT(negative->button, 2u);  // read as unsigned: no button
    auto other = ParseJsonInput(R"({"type":"pointer","action":"hover","x":0,"y":0})");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->moveOnly);
}

TEST(InputMessages, JsonLocksKeepOnlyBooleans) {
    auto m = ParseJsonInput(R"({"type":"locks","num":false,"caps":1,"scroll":true})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->num, std::optional<bool>(false));
    EXPECT_FALSE(m->caps.has_value());
    EXPECT_EQ(m->scroll, std::optional<bool>(true));
}

// The vectors the browser client's own tests encode (tests/data).
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<uint8_t>(hex_digit_value(static_cast<unsigned char>(hex[i])) * 16 +
                                 hex_digit_value(static_cast<unsigned char>(hex[i + 1]))));
    }
    return bytes;
}

InputMessageType VectorType(const std::string& name) {
    if (name == "move")
        return InputMessageType::PointerMove;
    if (name == "button")
        return InputMessageType::PointerButton;
    if (name == "wheel")
        return InputMessageType::Wheel;
    return InputMessageType::Key;
}

TEST(InputMessages, SharedVectorsFromTheBrowserClientParse) {
    std::ifstream file(MARLUNE_SOURCE_DIR "/tests/data/input_messages.json");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    JsonValue doc = ParseJson(text.str());
    JsonRef vectors = JsonGet(JsonRef(doc), "vectors");
    ASSERT_GT(JsonElementCount(vectors), 0u);
    for (size_t i = 0; i < JsonElementCount(vectors); ++i) {
        JsonRef v = JsonItemAt(vectors, i);
        const std::string name = JsonGetString(v, "name", "");
        JsonRef want = JsonGet(v, "parsed");
        const auto m = Parse(FromHex(JsonGetString(v, "bytes", "")));
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->type, VectorType(JsonGetString(want, "type", ""))) << name;
        switch (m->type) {
            case InputMessageType::PointerButton:
                EXPECT_EQ(m->down, JsonGetBool(want, "down", false)) << name;
                EXPECT_EQ(m->button, static_cast<uint64_t>(JsonGetInt(want, "button", 99))) << name;
                [[fallthrough]];
            case InputMessageType::PointerMove:
                EXPECT_EQ(m->seq, static_cast<uint32_t>(JsonGetInt(want, "seq", 0))) << name;
                EXPECT_DOUBLE_EQ(m->x * 65535.0, JsonGetDouble(want, "x", -1)) << name;
                EXPECT_DOUBLE_EQ(m->y * 65535.0, JsonGetDouble(want, "y", -1)) << name;
                break;
            case InputMessageType::Wheel:
                EXPECT_EQ(m->hasPosition, JsonGetBool(want, "position", false)) << name;
                if (m->hasPosition) {
                    EXPECT_DOUBLE_EQ(m->x * 65535.0, JsonGetDouble(want, "x", -1)) << name;
                    EXPECT_DOUBLE_EQ(m->y * 65535.0, JsonGetDouble(want, "y", -1)) << name;
                }
                EXPECT_DOUBLE_EQ(m->dx, JsonGetDouble(want, "dx", -1)) << name;
                EXPECT_DOUBLE_EQ(m->dy, JsonGetDouble(want, "dy", -1)) << name;
                break;
            default:
                EXPECT_EQ(m->down, JsonGetBool(want, "down", false)) << name;
                EXPECT_EQ(m->code, JsonGetString(want, "code", "")) << name;
                break;
        }
    }
}

}  // namespace
}  // namespace marlune
