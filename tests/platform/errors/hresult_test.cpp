#include "platform/errors/hresult.h"

#include <gtest/gtest.h>

namespace marlune::platform {
namespace {

TEST(HResult, FailureIsTheTopBit) {
    EXPECT_FALSE(Failed(kSOk));
    EXPECT_FALSE(Failed(kSFalse));
    EXPECT_FALSE(Failed(kDataSSameFormatEtc));
    EXPECT_TRUE(Failed(kEFail));
    EXPECT_TRUE(Failed(kDxgiAccessLost));
}

TEST(HResult, FromWin32) {
    struct Case {
        uint32_t error;
        HResult expected;
    };
    for (const Case& c : {Case{0, kSOk}, Case{5, kEAccessDenied}, Case{87, kEInvalidArg},
                          Case{0x12345, 0x80072345u}, Case{kEFail, kEFail}}) {
        EXPECT_EQ(HResultFromWin32(c.error), c.expected) << c.error;
    }
}

}  // namespace
}  // namespace marlune::platform
