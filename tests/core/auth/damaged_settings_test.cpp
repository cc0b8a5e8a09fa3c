// A settings or sessions file that exists but cannot be used must neither
// open the door (no password, every session complete) nor be replaced by
// the next save (which would keep only the change).

#include <gtest/gtest.h>

#include <string>

#include "core/direct/direct_addresses.h"
#include "core/direct/direct_config.h"
#include "tests/core/auth/auth_fixture.h"
#include "tests/testing/result_assertions.h"

namespace marlune {
namespace {

struct DamageCase {
    const char* name;
    const char* file;  // the file that is damaged
    std::string (*damage)(const std::string& text);
    const char* cause;  // the start of the problem text
};

const DamageCase kDamage[] = {
    {"trailing comma", "settings.json", [](const std::string& t) { return t + ","; },
     "Settings file is not valid JSON: "},
    {"not an object", "settings.json", [](const std::string& t) { return "[" + t + "]"; },
     "Settings file does not hold a JSON object: "},
    {"over 16 MiB", "settings.json",
     [](const std::string& t) { return t + std::string(0x1000000, ' '); },
     "Settings file is larger than 16 MiB: "},
    {"sessions file", "sessions.json", [](const std::string& t) { return t + ","; },
     "Settings file is not valid JSON: "},
};

class DamagedSettingsTest : public AuthFixture, public ::testing::WithParamInterface<DamageCase> {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        StartServer(DirectGate);
    }
    std::string PathOf(const char* leaf) const {
        return dir_ / ("programdata/Marlune/" + std::string(leaf));
    }
};

TEST_P(DamagedSettingsTest, AccessFailsClosedAndTheFileIsKept) {
    const DamageCase& c = GetParam();
    ASSERT_TRUE(SetAccessPassword("correct horse"));
    DirectConfig config = DirectAccess().Config();
    ASSERT_TRUE(SaveDirectConfig(config));
    ASSERT_TRUE(SaveSettings([](JsonValue& s) {
        JsonSetString(JsonSetObject(s, "bridge"), "deviceKey", std::string(64, 'd'));
    }));
    const std::string session = CreateLoginSession(true, true);
    ASSERT_EQ(GetSessionAccess(session), SessionAccess::Full);

    const std::string path = PathOf(c.file);
    const std::string good = testing_support::ReadFile(path);
    const std::string damaged = c.damage(good);
    ASSERT_TRUE(testing_support::WriteFile(path, damaged));

    // The host starts again.
    ::testing::internal::CaptureStderr();
    InitCredentials(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string problem = CredentialsProblem();
    EXPECT_EQ(problem, c.cause + path);
    EXPECT_NE(log.find("Access closed: " + problem), std::string::npos) << log;

    EXPECT_EQ(GetSessionAccess(session), SessionAccess::None);
    EXPECT_EQ(CreateLoginSession(true, true), "");
    CurlResult ticket =
        Curl(Quote(Url("/?ticket=" + Ticket(std::string("ticket-damaged-") + c.file))));
    EXPECT_EQ(ticket.status, 503) << ticket.body;
    EXPECT_EQ(ticket.body, R"({"error":"Access is closed: this PC's settings file is damaged."})");
    EXPECT_FALSE(ticket.Has("set-cookie"));
    EXPECT_EQ(PostAuth(session, R"({"password":"correct horse"})").status, 503);
    EXPECT_EQ(Curl("-H " + Quote("Cookie: lv_direct=" + session) + " " + Quote(Url("/api/status")))
                  .status,
              401);

    EXPECT_TRUE(testing_support::FailedWith(SetAccessPassword("another horse"), problem));
    if (std::string(c.file) == "settings.json") {
        EXPECT_TRUE(testing_support::FailedWith(SaveSettings(SetKey("lost", 1)), problem));
    } else {
        EXPECT_FALSE(SaveSessionsFile(SetKey("lost", 1)));
    }
    EXPECT_TRUE(testing_support::ReadFile(path) == damaged) << "the damaged file was changed";

    JsonValue status = JsonMakeObject();
    DirectStatusJson(status, config, "", true);
    EXPECT_EQ(JsonGetString(status, "error", ""), problem);

    // Repaired, everything is as it was.
    ASSERT_TRUE(testing_support::WriteFile(path, good));
    InitCredentials(true);
    EXPECT_EQ(CredentialsProblem(), "");
    EXPECT_EQ(GetSessionAccess(session), SessionAccess::Full);
    EXPECT_TRUE(VerifyAccessPassword("correct horse"));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettingsTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace marlune
