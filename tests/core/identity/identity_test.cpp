/*
 * Checks digests, random tokens, format tests and account SIDs against values obtained
 * independently of the code under test. Digests are compared with the openssl command line, which
 * reads the same bytes from a temporary file, and the format checks run through tables placed at
 * the edges of each rule. The SID tests install a fixed session provider in a global slot, so they
 * must clear it again when done. Without the account marlune-test the session test is skipped, and
 * its expectations differ between root and other users.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "core/identity/identity.h"
#include "platform/crypto/crypto.h"
#include "platform/sessions/session_provider.h"
#include "tests/testing/temp_dir.h"

namespace marlune {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Takes ints so that 0xff and 0 can be listed directly. Building by push_back keeps embedded zero
// bytes, where a std::string made from a plain literal would stop at the first one.
std::string ByteString(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// The hex digest printed by openssl for the file's bytes ("... = <hex>").
std::string OpensslLastField(const std::string& cmd) {
    std::string out = RunCommand(cmd);
    // Line ends go first, or they would stay attached to the returned field. "HMAC(msg)= ab12\n"
    // gives "ab12", and "ab12\n", which has no space, is returned whole as "ab12".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    size_t sp = out.find_last_of(' ');
    return sp == std::string::npos ? out : out.substr(sp + 1);
}

TEST(HexLower, EncodesHighNibbleFirstInLowerCase) {
    // The length is passed separately because the first byte is zero and would end a C string.
    EXPECT_EQ(HexLower("\x00\xab", 2), "00ab");
    EXPECT_EQ(HexLower("\xff\x10\x09", 3), "ff1009");
    EXPECT_EQ(HexLower("x", 0), "");
}

struct HashCase {
    const char* name;
    std::string message;
    // GoogleTest finds this by argument lookup and prints the short name instead of the message,
    // which is over 3 MiB in one case.
    friend void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }
};

class HashAgainstOpenssl : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashAgainstOpenssl, Sha256AndHmacMatchTheCommandLine) {
    TempDir dir;
    const std::string file = dir / "msg";
    ASSERT_TRUE(WriteFile(file, GetParam().message));
    EXPECT_EQ(Sha256Hex(GetParam().message),
              OpensslLastField("openssl dgst -sha256 -r '" + file + "' | cut -d' ' -f1"));
    // Keys shorter and longer than the 64-byte block, the long one hashed first.
    for (const std::string& key : {std::string("k"), std::string(100, 'K'),
                                   std::string("0123456789abcdef0123456789abcdef")}) {
        // The key travels as hex, so any byte can pass through the shell unquoted. This relies on
        // HexLower, which has its own test above.
        const std::string expect = OpensslLastField(
            "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + HexLower(key.data(), key.size()) +
            " '" + file + "'");
        EXPECT_EQ(HmacSha256Hex(key, GetParam().message), expect) << "key size " << key.size();
    }
}

// The large message is 3145735 bytes, 49152 full 64-byte blocks and 7 bytes over, so it also ends
// in a partial block. Case names become part of the test names and must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Messages, HashAgainstOpenssl,
    ::testing::Values(HashCase{"empty", ""}, HashCase{"abc", "abc"},
                      HashCase{"binary", ByteString({0, 1, 0xff, 0x80, '\n', 0})},
                      HashCase{"utf8", "caf\xc3\xa9 \xe2\x80\xa2"},
                      HashCase{"large", std::string(3 * 1024 * 1024 + 7, 'z')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hmac, EmptyKeyMatchesKnownValue) {
    // HMAC-SHA-256 with an empty key over an empty message.
    EXPECT_EQ(HmacSha256Hex("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(RandomToken, Is64LowerHexAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        std::string t = RandomTokenHex();
        EXPECT_EQ(t.size(), 64u);
        EXPECT_TRUE(IsHexKey(t)) << t;
        seen.insert(t);
    }
    // The set drops duplicates, so 16 entries mean that no two tokens were equal.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(RandomToken, EmptyWhenTheRandomSourceFails) {
    platform::SetRandomFailureForTesting(true);
    std::string t = RandomTokenHex();
    // Switched back before the check, so that later tests get random bytes again.
    platform::SetRandomFailureForTesting(false);
    EXPECT_EQ(t, "");
}

struct FormatCase {
    std::string text;
    bool expected;
};

TEST(IsHexKey, Table) {
    // Accepted keys have an even length up to 128 and only lower-case hex digits. 130 is even, so
    // only the upper limit can refuse it, and the entries ending in "A", "g" and a space have the
    // valid length 32, so only that character can.
    const FormatCase cases[] = {
        {std::string(32, 'a'), true},        {std::string(128, '0'), true},
        {std::string(31, 'a'), false},       {std::string(130, 'a'), false},
        {std::string(33, 'a'), false},       {std::string(34, 'a'), true},
        {std::string(31, 'a') + "A", false}, {std::string(31, 'a') + "g", false},
        {std::string(31, 'a') + " ", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHexKey(c.text), c.expected) << c.text;
}

TEST(IsNineDigitId, Table) {
    const FormatCase cases[] = {
        {"123456789", true},  {"000000000", true},  {"12345678", false}, {"1234567890", false},
        {"12345678a", false}, {" 12345678", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNineDigitId(c.text), c.expected) << c.text;
}

TEST(IsSidString, Table) {
    // Length must lie between 8 and 184: "S-1-5-18" has exactly 8 characters, and "S-1-" with 180
    // digits has 184. The prefix is case-sensitive, yet a capital S is also accepted after it, as
    // the last entry shows.
    const FormatCase cases[] = {
        {"S-1-5-18", true},
        {"S-1-22-1-1000", true},
        {"S-1-5-21-1004336348-1177238915-682003330-512", true},
        {"s-1-5-18", false},
        {"S-1-5-1", false},  // 7 characters
        {"S-1-" + std::string(180, '1'), true},
        {"S-1-" + std::string(181, '1'), false},  // 185 characters
        {"S-1-5-18x", false},
        {"S-1-5-1 8", false},
        {"S-2-5-18", false},
        {"S-1-5-18S", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSidString(c.text), c.expected) << c.text;
}

// Query answers only from `records`, so an id that was not added counts as a session nobody is in.
class FixedSessions : public platform::SessionProvider {
  public:
    uint32_t OwnSessionId() override { return 3; }
    uint32_t ActiveConsoleSessionId() override { return 1; }
    std::optional<platform::SessionRecord> Query(uint32_t id) override {
        for (auto& r : records) {
            if (r.id == id)
                return r;
        }
        return std::nullopt;
    }
    bool Enumerate(std::vector<platform::SessionRecord>& out) override {
        out = records;
        return true;
    }
    std::vector<platform::SessionRecord> records;
};

TEST(AccountSids, TokenSidOfRootAndOfAUser) {
    EXPECT_EQ(TokenUserSid(std::nullopt), "");
    platform::UserAccount root;
    EXPECT_EQ(TokenUserSid(root), "S-1-5-18");
    platform::UserAccount user;
    user.uid = 1234;
    EXPECT_EQ(TokenUserSid(user), "S-1-22-1-1234");
    EXPECT_TRUE(IsSidString(TokenUserSid(user)));
}

TEST(AccountSids, SessionUserSidFollowsTheSessionOnlyForRoot) {
    auto user = platform::LookupUserByName("marlune-test");
    if (!user)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    auto sessions = std::make_shared<FixedSessions>();
    platform::SessionRecord rec;
    rec.id = 7;
    rec.userName = user->name;
    rec.uid = user->uid;
    sessions->records.push_back(rec);
    // The provider is global and stays until replaced. Only EXPECT checks follow, which do not
    // leave the test on failure, so the reset at the end is reached.
    platform::SetSessionProvider(sessions);
    const std::string own = platform::SidForUid(geteuid());
    if (geteuid() == 0) {
        EXPECT_EQ(SessionUserSid(7), "S-1-22-1-" + std::to_string(user->uid));
        EXPECT_EQ(SessionUserSid(8), "");  // nobody in that session
    } else {
        // Without root the session id makes no difference: even 8, which has no record, gives the
        // caller's own SID.
        EXPECT_EQ(SessionUserSid(7), own);
        EXPECT_EQ(SessionUserSid(8), own);
    }
    platform::SetSessionProvider(nullptr);
}

}  // namespace

}  // namespace marlune
