#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/access/credential_primitives.h"
#include "platform/crypto/crypto.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

namespace {

struct Pbkdf2Case {
    std::string password;
    std::string saltHex;
    uint32_t iterations;
};

std::string HexOf(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Python's hashlib is the independent reference for the key derivation.
std::string HashlibPbkdf2(const Pbkdf2Case& c) {
    std::string cmd =
        "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.pbkdf2_hmac(\"sha256\", "
        "bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])).hex())' '" +
        HexOf(c.password) + "' '" + c.saltHex + "' " + std::to_string(c.iterations);
    std::string out = testing_support::RunCommand(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

TEST(CredentialPrimitives, Pbkdf2MatchesHashlib) {
    const std::vector<Pbkdf2Case> cases = {
        {"password", "73616c74", 1},
        {"password", "73616c74", 4096},
        {"", "00112233445566778899aabbccddeeff", 10},
        {std::string("p\0ss", 4), "", 3},
        {"p\xc3\xa0ssw\xc3\xb2rd", "deadbeef00000000deadbeef00000000", 100000},
        {std::string(200, 'x'), "0102", 2},
    };
    for (const auto& c : cases) {
        std::optional<std::string> salt = HexDecode(c.saltHex);
        ASSERT_TRUE(salt);
        std::string ours = Pbkdf2Sha256(c.password, *salt, c.iterations);
        EXPECT_EQ(ours.size(), 64u);
        EXPECT_EQ(ours, HashlibPbkdf2(c)) << HexOf(c.password) << " " << c.iterations;
    }
    EXPECT_EQ(Pbkdf2Sha256("x", "salt", 0), "");
}

TEST(CredentialPrimitives, HexDecodeTable) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"00ff", true, std::string("\x00\xff", 2)},
        {"AbCd", true, "\xab\xcd"},
        {"abc", false, ""},
        {"0g", false, ""},
        {"zz", false, ""},
        {" 0", false, ""},
    };
    for (const auto& c : cases) {
        auto r = HexDecode(c.in);
        EXPECT_EQ(r.has_value(), c.ok) << c.in;
        if (r && c.ok) {
            EXPECT_EQ(*r, c.out);
        }
    }
}

TEST(CredentialPrimitives, ConstantTimeEqualsTable) {
    struct Case {
        std::string a, b;
        bool eq;
    };
    const std::vector<Case> cases = {
        {"", "", false},
        {"", "a", false},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.eq) << c.a << "/" << c.b;
    }
}

TEST(CredentialPrimitives, PasscodesAreSixDigitsAndCoverLeadingZeros) {
    std::set<char> firstDigits;
    for (int i = 0; i < 400; ++i) {
        const platform::Result<std::string> made = GeneratePasscode6();
        ASSERT_TRUE(made);
        const std::string& code = made.value();
        ASSERT_TRUE(IsSixDigitCode(code)) << code;
        firstDigits.insert(code[0]);
    }
    // 400 uniform draws miss a leading digit with negligible probability;
    // a formatter that dropped leading zeros would never give '0'.
    EXPECT_EQ(firstDigits.count('0'), 1u);
}

TEST(CredentialPrimitives, PasscodeFailureReportsItsText) {
    platform::SetRandomFailureForTesting(true);
    EXPECT_TRUE(
        testing_support::FailedWith(GeneratePasscode6(), "Failed to generate random passcode"));
    platform::SetRandomFailureForTesting(false);
}

TEST(CredentialPrimitives, SixDigitCodeTable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"000000", true},  {"123456", true},  {"12345", false}, {"1234567", false},
        {"12345a", false}, {" 12345", false}, {"", false},      {"١٢٣٤٥٦", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(IsSixDigitCode(text), ok) << text;
    }
}

TEST(CredentialPrimitives, FillRandomBounds) {
    char buf[4097];
    EXPECT_FALSE(FillRandom(nullptr, 4));
    EXPECT_FALSE(FillRandom(buf, 0));
    EXPECT_FALSE(FillRandom(buf, 4097));
    EXPECT_TRUE(FillRandom(buf, 1));
    EXPECT_TRUE(FillRandom(buf, 4096));
}

}  // namespace

}  // namespace marlune
