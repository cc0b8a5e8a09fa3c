/*
 * Feeds 32-bit RTP timestamps to RtpClockExtender and checks the 64-bit times it returns, which
 * may repeat but not decrease.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stream/encode/openh264_encoder.h"

namespace marlune {
namespace {

TEST(RtpClockExtender, NeverRunsBackwards) {
    struct Case {
        const char* name;
        std::vector<uint32_t> in;
        std::vector<int64_t> out;
    };
    const Case cases[] = {
        {"plain", {0, 3000, 6000}, {0, 3000, 6000}},
        {"across the wrap",
         {0xFFFFF448u, 0x00000190u, 0x00000D48u},
         {0xFFFFF448ll, 0x100000190ll, 0x100000D48ll}},
        {"a step back holds", {90000, 87000, 93000}, {90000, 90000, 93000}},
        {"repeated timestamp", {5000, 5000}, {5000, 5000}},
    };
    for (const Case& c : cases) {
        // A new clock for each row, because Extend depends on earlier calls.
        RtpClockExtender clock;
        std::vector<int64_t> got;
        for (uint32_t ts : c.in)
            got.push_back(clock.Extend(ts));
        EXPECT_EQ(got, c.out) << c.name;
    }
}

}  // namespace
}  // namespace marlune
