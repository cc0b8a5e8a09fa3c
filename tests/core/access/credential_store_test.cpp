#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/access/credential_primitives.h"
#include "core/access/credential_store.h"
#include "core/identity/identity.h"
#include "platform/clock/host_clock.h"
#include "platform/crypto/crypto.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/settings_helpers.h"

namespace marlune {

namespace {

class CredentialStoreTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        unixNow_ = 1800000000;
        monoMs_ = 5000000;
        platform::host_clock::SetForTesting([this] { return unixNow_.load() * 1000; },
                                            [this] { return monoMs_.load(); });
        InitCredentials(true);
    }
    void TearDown() override {
        platform::host_clock::SetForTesting(nullptr, nullptr);
        InitCredentials(false);
        SettingsFixture::TearDown();
    }

    std::string SessionsPath() const { return dir_ / "programdata/Marlune/sessions.json"; }
    std::string SettingsText() const { return testing_support::ReadFile(MainPath()); }
    std::string SessionsText() const { return testing_support::ReadFile(SessionsPath()); }

    std::atomic<int64_t> unixNow_{0};
    std::atomic<int64_t> monoMs_{0};
};

TEST_F(CredentialStoreTest, StoredPasswordRecordMatchesHashlibAndHoldsNoPlainText) {
    const std::string password = "segreto-di-prova";
    ASSERT_TRUE(testing_support::Succeeded(SetAccessPassword(password)));
    JsonValue settings = LoadSettings();
    JsonRef rec = JsonGet(settings, "accessPassword");
    ASSERT_TRUE(JsonIsObject(rec));
    EXPECT_EQ(JsonMemberKeyAt(rec, 0), "salt");
    EXPECT_EQ(JsonMemberKeyAt(rec, 1), "hash");
    EXPECT_EQ(JsonMemberKeyAt(rec, 2), "iterations");
    const std::string salt = JsonGetString(rec, "salt", "");
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(JsonGetInt(rec, "iterations", 0), 100000);
    const std::string expected = testing_support::RunCommand(
        "/usr/bin/python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac(\"sha256\", b\"" +
        password + "\", bytes.fromhex(\"" + salt + "\"), 100000).hex(), end=\"\")'");
    EXPECT_EQ(JsonGetString(rec, "hash", ""), expected);
    EXPECT_EQ(SettingsText().find(password), std::string::npos);

    EXPECT_TRUE(VerifyAccessPassword(password));
    EXPECT_FALSE(VerifyAccessPassword("segreto-di-provA"));
    EXPECT_FALSE(VerifyAccessPassword(""));

    // A fresh store reads the record back from the file.
    InitCredentials(true);
    EXPECT_TRUE(HasAccessPassword());
    EXPECT_TRUE(VerifyAccessPassword(password));
}

TEST_F(CredentialStoreTest, PasswordLengthCountsBytes) {
    struct Case {
        std::string password;
        bool ok;
    };
    std::string twoByte64, twoByte65;
    for (int i = 0; i < 64; ++i)
        twoByte64 += "\xc3\xa8";
    twoByte65 = twoByte64 + "\xc3\xa8";
    const std::vector<Case> cases = {
        {"12345", false},
        {"123456", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {twoByte64, true},
        {twoByte65, false},
    };
    for (const auto& c : cases) {
        const platform::Result<void> set = SetAccessPassword(c.password);
        EXPECT_EQ(set.ok(), c.ok) << c.password.size();
        if (!c.ok) {
            EXPECT_EQ(set.error(), "La password deve avere da 6 a 128 caratteri.");
        }
    }
    // A candidate over 128 bytes is refused without a derivation.
    ASSERT_TRUE(SetAccessPassword(std::string(128, 'a')));
    EXPECT_TRUE(VerifyAccessPassword(std::string(128, 'a')));
    EXPECT_FALSE(VerifyAccessPassword(std::string(129, 'a')));
}

TEST_F(CredentialStoreTest, DamagedRecordsMeanNoPassword) {
    const std::vector<std::string> records = {
        R"({"salt":"00","hash":"%H","iterations":0})",
        R"({"salt":"","hash":"%H","iterations":100000})",
        R"({"salt":"00","hash":"abc","iterations":100000})",
        R"("not an object")",
    };
    const std::string hash(64, 'a');
    for (std::string rec : records) {
        size_t at = rec.find("%H");
        if (at != std::string::npos)
            rec.replace(at, 2, hash);
        ASSERT_TRUE(
            testing_support::WriteSettingsText(MainPath(), "{\"accessPassword\":" + rec + "}"));
        InitCredentials(true);
        EXPECT_FALSE(HasAccessPassword()) << rec;
    }
}

TEST_F(CredentialStoreTest, SessionsFileHoldsOnlyHashes) {
    std::string token = CreateLoginSession(false, false);
    ASSERT_EQ(token.size(), 64u);
    const std::string text = SessionsText();
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find(Sha256Hex(token)), std::string::npos);
    JsonValue file = LoadSessionsFile();
    JsonRef item = JsonItemAt(JsonGet(file, "sessions"), 0);
    EXPECT_EQ(JsonMemberKeyAt(item, 0), "hash");
    EXPECT_EQ(JsonMemberKeyAt(item, 1), "expires");
    EXPECT_EQ(JsonMemberKeyAt(item, 2), "password");
    EXPECT_EQ(JsonMemberKeyAt(item, 3), "pin");
    EXPECT_EQ(JsonGetInt(item, "expires", 0), unixNow_ + 43200);

    // Sessions survive a restart through the file.
    InitCredentials(true);
    EXPECT_EQ(GetSessionAccess(token), SessionAccess::Full);
}

TEST_F(CredentialStoreTest, AccessLevelsByProofAndFlags) {
    struct Case {
        bool password;
        bool pinRequired;
        bool sessionPassword;
        bool sessionPin;
        SessionAccess expected;
    };
    const std::vector<Case> cases = {
        {false, false, false, false, SessionAccess::Full},
        {false, true, false, false, SessionAccess::NeedsPin},
        {false, true, false, true, SessionAccess::Full},
        {true, false, false, false, SessionAccess::NeedsPassword},
        {true, true, false, true, SessionAccess::NeedsPassword},
        {true, true, true, false, SessionAccess::Full},
    };
    for (const auto& c : cases) {
        InitCredentials(true);
        ASSERT_TRUE(SetAccessPassword(c.password ? "password1" : ""));
        SetPinRequired(c.pinRequired);
        std::string token = CreateLoginSession(c.sessionPassword, c.sessionPin);
        EXPECT_EQ(GetSessionAccess(token), c.expected)
            << c.password << c.pinRequired << c.sessionPassword << c.sessionPin;
    }
}

TEST_F(CredentialStoreTest, UpgradeReplacesTheToken) {
    SetPinRequired(true);
    std::string first = CreateLoginSession(false, false);
    EXPECT_EQ(GetSessionAccess(first), SessionAccess::NeedsPin);
    unixNow_ += 1000;
    std::string second = UpgradeLoginSession(first, true, false);
    ASSERT_EQ(second.size(), 64u);
    EXPECT_NE(second, first);
    EXPECT_EQ(GetSessionAccess(first), SessionAccess::None);
    EXPECT_EQ(GetSessionAccess(second), SessionAccess::Full);
    EXPECT_EQ(UpgradeLoginSession(first, true, false), "");
    // The upgraded session runs twelve hours from the upgrade.
    unixNow_ += 43199;
    EXPECT_EQ(GetSessionAccess(second), SessionAccess::Full);
    unixNow_ += 1;
    EXPECT_EQ(GetSessionAccess(second), SessionAccess::None);
    EXPECT_EQ(UpgradeLoginSession(second, true, false), "");
}

TEST_F(CredentialStoreTest, TokensOfWrongLengthNeverMatch) {
    std::string token = CreateLoginSession(false, false);
    EXPECT_EQ(GetSessionAccess(token.substr(0, 63)), SessionAccess::None);
    EXPECT_EQ(GetSessionAccess(token + "0"), SessionAccess::None);
    EXPECT_EQ(GetSessionAccess(""), SessionAccess::None);
}

TEST_F(CredentialStoreTest, PasswordChangeEndsSessionsRemovalKeepsThem) {
    std::string token = CreateLoginSession(false, false);
    ASSERT_TRUE(SetAccessPassword(""));
    EXPECT_EQ(GetSessionAccess(token), SessionAccess::Full);
    ASSERT_TRUE(SetAccessPassword("abcdef"));
    EXPECT_EQ(GetSessionAccess(token), SessionAccess::None);
    JsonValue file = LoadSessionsFile();
    EXPECT_EQ(JsonElementCount(JsonGet(file, "sessions")), 0u);
    std::string withPassword = CreateLoginSession(true, false);
    ASSERT_TRUE(SetAccessPassword(""));
    EXPECT_FALSE(HasAccessPassword());
    EXPECT_FALSE(JsonHasValue(JsonGet(LoadSettings(), "accessPassword")));
    EXPECT_EQ(GetSessionAccess(withPassword), SessionAccess::Full);
}

TEST_F(CredentialStoreTest, TheOldestSessionMakesRoomAtTheLimit) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i < kMaxLoginSessions; ++i) {
        tokens.push_back(CreateLoginSession(false, false));
        unixNow_ += 1;
    }
    std::string extra = CreateLoginSession(false, false);
    EXPECT_EQ(GetSessionAccess(tokens[0]), SessionAccess::None);
    EXPECT_EQ(GetSessionAccess(tokens[1]), SessionAccess::Full);
    EXPECT_EQ(GetSessionAccess(extra), SessionAccess::Full);
    EXPECT_EQ(JsonElementCount(JsonGet(LoadSessionsFile(), "sessions")), kMaxLoginSessions);
}

TEST_F(CredentialStoreTest, ExpiredAndDamagedSessionsAreDroppedOnLoad) {
    const std::string good(64, 'b');
    ASSERT_TRUE(testing_support::WriteSettingsText(
        SessionsPath(),
        "{\"sessions\":[{\"hash\":\"abc\",\"expires\":9999999999},"
        "{\"hash\":\"" +
            std::string(64, 'c') +
            "\",\"expires\":1},"
            "{\"hash\":\"" +
            good + "\",\"expires\":9999999999}]}"));
    InitCredentials(true);
    // The load keeps the one good session; the next write shows it.
    CreateLoginSession(false, false);
    JsonValue file = LoadSessionsFile();
    ASSERT_EQ(JsonElementCount(JsonGet(file, "sessions")), 2u);
    EXPECT_EQ(JsonGetString(JsonItemAt(JsonGet(file, "sessions"), 0), "hash", ""), good);
}

TEST_F(CredentialStoreTest, NonPersistentStoreWritesNothing) {
    InitCredentials(false);
    ASSERT_TRUE(SetAccessPassword("abcdef"));
    std::string token = CreateLoginSession(true, false);
    EXPECT_EQ(GetSessionAccess(token), SessionAccess::Full);
    EXPECT_FALSE(std::filesystem::exists(MainPath()));
    EXPECT_FALSE(std::filesystem::exists(SessionsPath()));
}

TEST_F(CredentialStoreTest, RandomFailureGivesTextsAndNoSession) {
    platform::SetRandomFailureForTesting(true);
    EXPECT_TRUE(testing_support::FailedWith(SetAccessPassword("abcdef"),
                                            "Generazione casuale non riuscita."));
    EXPECT_EQ(CreateLoginSession(false, false), "");
    platform::SetRandomFailureForTesting(false);
    EXPECT_FALSE(HasAccessPassword());
}

TEST_F(CredentialStoreTest, LimiterWindowOnInjectedClock) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(LoginLimiter::Allow());
        LoginLimiter::RecordFailure();
        monoMs_ += 1000;
    }
    int64_t retry = 0;
    EXPECT_FALSE(LoginLimiter::Allow(&retry));
    // The oldest failure is 10 s old: 590 s remain, plus one.
    EXPECT_EQ(retry, 591);
    monoMs_ += 589500;
    EXPECT_FALSE(LoginLimiter::Allow(&retry));
    EXPECT_EQ(retry, 1);
    monoMs_ += 500;
    EXPECT_TRUE(LoginLimiter::Allow());
    // Only the oldest aged out: one more failure closes the window again.
    LoginLimiter::RecordFailure();
    EXPECT_FALSE(LoginLimiter::Allow(&retry));
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 600);
    InitCredentials(true);
    EXPECT_TRUE(LoginLimiter::Allow());
}

// Ending sessions must reach the sessions file, or the sessions come back
// with the next start: under a new password, with full access. Whatever a
// failed write leaves, memory and the files agree, so a restart changes
// nothing. A directory in the place of the temporary file a save from this
// thread writes makes the save fail.
TEST_F(CredentialStoreTest, EndingSessionsThatCannotBeWrittenComeBackNeither) {
    struct Case {
        const char* name;
        const char* blocked;  // the file whose save fails, or ""
        bool newPassword;     // change the password, else clear the sessions
        bool ok;
        SessionAccess after;   // of the session made before
        const char* password;  // the password that then holds
    };
    const Case cases[] = {
        {"password, sessions file fails", "sessions.json", true, false, SessionAccess::Full,
         "first secret"},
        {"password, settings file fails", "settings.json", true, false, SessionAccess::None,
         "first secret"},
        {"password", "", true, true, SessionAccess::None, "second secret"},
        {"clear, sessions file fails", "sessions.json", false, false, SessionAccess::Full,
         "first secret"},
        {"clear", "", false, true, SessionAccess::None, "first secret"},
    };
    const std::string tid = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetAccessPassword("first secret"));
        const std::string token = CreateLoginSession(true, false);
        ASSERT_EQ(GetSessionAccess(token), SessionAccess::Full);
        std::string blocked;
        if (*c.blocked) {
            blocked = dir_ / ("programdata/Marlune/" + std::string(c.blocked) + "." +
                              std::to_string(getpid()) + "." + tid + ".tmp");
            ASSERT_TRUE(std::filesystem::create_directory(blocked));
        }
        const platform::Result<void> set =
            c.newPassword ? SetAccessPassword("second secret")
                          : (ClearLoginSessions() ? platform::Result<void>() : platform::Error{});
        const std::string& error = set.error();
        EXPECT_EQ(set.ok(), c.ok) << error;
        if (c.newPassword && std::string(c.blocked) == "sessions.json") {
            EXPECT_EQ(error, "Salvataggio delle sessioni non riuscito.");
        }
        if (!blocked.empty()) {
            std::filesystem::remove(blocked);
        }
        for (int restart = 0; restart < 2; ++restart) {
            SCOPED_TRACE(restart ? "after a restart" : "in memory");
            EXPECT_EQ(GetSessionAccess(token), c.after);
            EXPECT_TRUE(VerifyAccessPassword(c.password));
            InitCredentials(true);
        }
    }
}

// A reservation counts like a failure at once; releasing it (a right
// secret) takes back that one attempt and no other.
TEST_F(CredentialStoreTest, ReservedAttemptsCountUntilReleased) {
    int64_t at[LoginLimiter::kMaxFailures];
    for (int64_t& t : at) {
        ASSERT_TRUE(LoginLimiter::Reserve(nullptr, &t));
        monoMs_ += 1000;
    }
    int64_t retry = 0, extra = 0;
    EXPECT_FALSE(LoginLimiter::Reserve(&retry, &extra));
    EXPECT_EQ(retry, 591);
    EXPECT_FALSE(LoginLimiter::Allow());
    LoginLimiter::Release(at[4]);
    LoginLimiter::Release(at[4]);  // released once only
    ASSERT_TRUE(LoginLimiter::Reserve(nullptr, &extra));
    EXPECT_FALSE(LoginLimiter::Allow());
}

}  // namespace

}  // namespace marlune
