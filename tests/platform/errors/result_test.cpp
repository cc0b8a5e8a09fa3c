#include "platform/errors/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace marlune::platform {
namespace {

Result<int> Parse(const std::string& text) {
    if (text.empty()) {
        return Error{"valore mancante"};
    }
    return std::stoi(text);
}

TEST(Result, CarriesTheValueOrTheErrorText) {
    const Result<int> good = Parse("42");
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value(), 42);
    EXPECT_EQ(good.error(), "");

    const Result<int> bad = Parse("");
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "valore mancante");

    EXPECT_EQ(good.value_or(-1), 42);
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MovesAValueThatCannotBeCopied) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);
}

TEST(Result, VoidIsSuccessUntilAnErrorIsGiven) {
    const Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_EQ(done.error(), "");
    // An error without a text is still a failure.
    const Result<void> failed = Error{};
    EXPECT_FALSE(failed);
    const Result<void> named = Error{"download non riuscito"};
    EXPECT_FALSE(named.ok());
    EXPECT_EQ(named.error(), "download non riuscito");
}

TEST(Result, ErrorTextOrFallsBackOnlyForAnEmptyText) {
    EXPECT_EQ(ErrorTextOr(Result<void>(Error{}), "riserva"), "riserva");
    EXPECT_EQ(ErrorTextOr(Result<void>(Error{"proprio"}), "riserva"), "proprio");
}

}  // namespace
}  // namespace marlune::platform
