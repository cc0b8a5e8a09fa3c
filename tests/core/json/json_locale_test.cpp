// Numbers keep a point as decimal separator whatever the process locale is.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "core/json/json_value.h"

namespace marlune {

namespace {

// Puts the whole process into a comma locale for one test and restores the earlier one afterwards,
// so tests that run later in the same process are not affected.
class GermanLocale : public testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        // Copied at once, because the next setlocale call may overwrite the string it returned. It
        // is also set before the asserts, since TearDown runs even when SetUp fails.
        previous_ = previous ? previous : "C";
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "the de_DE.UTF-8 locale is missing (scripts/setup generates it)";
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the process locale did not take effect";
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

  private:
    std::string previous_;
};

TEST_F(GermanLocale, ParsesAndWritesNumbersWithAPoint) {
    JsonValue v = ParseJson("[1.5, -0.25e1, 1e-3, 12345.678, 3]");
    ASSERT_TRUE(JsonIsArray(v));
    EXPECT_EQ(JsonAsDouble(JsonItemAt(v, 0), 0), 1.5);
    EXPECT_EQ(JsonAsDouble(JsonItemAt(v, 1), 0), -2.5);
    EXPECT_EQ(JsonAsDouble(JsonItemAt(v, 2), 0), 0.001);
    EXPECT_EQ(JsonAsDouble(JsonItemAt(v, 3), 0), 12345.678);
    EXPECT_EQ(JsonToString(v, false), "[1.5,-2.5,0.001,12345.678,3]");
    // The locale's own separator is not a number's.
    EXPECT_FALSE(JsonHasValue(ParseJson("1,5")));
    // The comma splits the items, which leaves "5." as the second one, and a point needs a digit
    // after it.
    EXPECT_FALSE(JsonHasValue(ParseJson("[1,5.]")));
    JsonValue o = JsonMakeObject();
    JsonSetDouble(o, "x", 0.1);
    // The 17 digits of the writer show here: 0.1 comes out as 0.10000000000000001.
    EXPECT_EQ(JsonToString(o, true), "{\n  \"x\": 0.10000000000000001\n}");
}

}  // namespace

}  // namespace marlune
