/*
 * Checks the short text that carries the API port and token: how it is written, and which variants
 * the reader refuses.
 */
#include <gtest/gtest.h>

#include "core/sessions/api_block.h"

namespace marlune {

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
    uint16_t port;
};

const std::string kToken(64, 'a');

TEST(ApiInfo, TextIsMagicPortAndToken) {
    EXPECT_EQ(ApiInfoText(40123, kToken), "MARLUNE1 40123 " + kToken);
    // The longest text is 8 characters of magic, 5 of port, 64 of token and 2 blanks, 79 in all.
    EXPECT_LT(ApiInfoText(65535, kToken).size(), 80u);
}

TEST(ApiInfo, ReaderValidationTable) {
    const std::string hexToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Ports run from 1024 to 65535, and the token is exactly 64 lower-case hex digits. "040123"
    // would read as the valid port 40123, but its six digits are refused. The "two blanks" text is
    // as long as a valid one, since the extra blank replaces a token character, so a length check
    // alone would let it through.
    const ParseCase cases[] = {
        {"valid", "MARLUNE1 40123 " + hexToken, true, 40123},
        {"lowest port", "MARLUNE1 1024 " + kToken, true, 1024},
        {"highest port", "MARLUNE1 65535 " + kToken, true, 65535},
        {"port 80", "MARLUNE1 80 " + kToken, false, 0},
        {"port 1023", "MARLUNE1 1023 " + kToken, false, 0},
        {"port 65536", "MARLUNE1 65536 " + kToken, false, 0},
        {"six digits", "MARLUNE1 040123 " + kToken, false, 0},
        {"no port", "MARLUNE1  " + kToken, false, 0},
        {"signed port", "MARLUNE1 +4012 " + kToken, false, 0},
        {"63-char token", "MARLUNE1 40123 " + std::string(63, 'a'), false, 0},
        {"65-char token", "MARLUNE1 40123 " + std::string(65, 'a'), false, 0},
        {"upper-case hex", "MARLUNE1 40123 " + std::string(63, 'a') + "A", false, 0},
        {"trailing blank", "MARLUNE1 40123 " + kToken + " ", false, 0},
        {"two blanks", "MARLUNE1 40123  " + std::string(63, 'a'), false, 0},
        {"wrong magic", "MARLUNE2 40123 " + kToken, false, 0},
        {"no blank after magic", "MARLUNE140123 " + kToken, false, 0},
        {"empty", "", false, 0},
    };
    for (const auto& c : cases) {
        auto ep = ParseApiInfo(c.text);
        EXPECT_EQ(ep.has_value(), c.accepted) << c.name;
        if (ep && c.accepted) {
            EXPECT_EQ(ep->port, c.port) << c.name;
            EXPECT_EQ(ep->token.size(), 64u) << c.name;
        }
    }
}

}  // namespace

}  // namespace marlune
