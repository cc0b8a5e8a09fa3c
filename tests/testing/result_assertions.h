#pragma once
// Assertions on a Result, so that a test's failure shows the error's text:
// ASSERT_TRUE(Succeeded(Step())) and EXPECT_TRUE(FailedWith(Step(), "text")).

#include <gtest/gtest.h>

#include <string_view>

#include "platform/errors/result.h"

namespace marlune::testing_support {

template <typename T>
::testing::AssertionResult Succeeded(const platform::Result<T>& result) {
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with \"" << result.error() << "\"";
}

// Failed, with exactly that text (empty for a failure without one).
template <typename T>
::testing::AssertionResult FailedWith(const platform::Result<T>& result, std::string_view text) {
    if (result)
        return ::testing::AssertionFailure() << "succeeded, expected \"" << text << "\"";
    if (result.error() != text)
        return ::testing::AssertionFailure()
               << "failed with \"" << result.error() << "\", expected \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace marlune::testing_support
