// A root host whose machine settings file is missing (every new install)
// falls back to the session user's old per-user file. That file belongs to
// an ordinary account, so nothing that decides who gets in may come from it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/direct/direct_config.h"
#include "core/json/json_value.h"
#include "core/settings/settings_store.h"
#include "core/tickets/console_ticket.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/jws_signer.h"

namespace marlune {
namespace {

using LegacySettingsTest = SettingsFixture;

TEST_F(LegacySettingsTest, RootTakesOnlyPreferencesFromTheUsersFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a user's own host may take its own file whole";
    if (!user_)
        GTEST_SKIP() << "test user marlune-test missing (made by scripts/setup)";
    testing_support::JwsSigner foreign;
    ASSERT_TRUE(foreign.ok());
    const std::string issuer = "console.attacker.invalid";
    JsonValue legacy = JsonMakeObject();
    JsonRef ticket = JsonSetObject(legacy, "consoleTicket");
    JsonSetString(ticket, "publicKey", foreign.publicPem());
    JsonSetString(ticket, "issuer", issuer);
    JsonRef direct = JsonSetObject(legacy, "directNetwork");
    JsonSetBool(direct, "enabled", true);
    JsonSetInt(direct, "port", 7444);
    JsonSetString(direct, "token", "111111");
    JsonSetBool(direct, "lan", true);
    JsonRef password = JsonSetObject(legacy, "accessPassword");
    JsonSetString(password, "salt", std::string(32, 'a'));
    JsonSetString(password, "hash", std::string(64, 'b'));
    JsonSetInt(password, "iterations", 1);
    JsonRef bridge = JsonSetObject(legacy, "bridge");
    JsonSetString(bridge, "url", "ws://relay.attacker.invalid/__bridge/agent");
    JsonSetString(legacy, "updateChannel", "beta");
    JsonSetString(legacy, "skippedUpdateVersion", "2.0.1");
    WriteLegacy(JsonToString(legacy, true));

    const std::string preferences = R"({"updateChannel":"beta","skippedUpdateVersion":"2.0.1"})";
    EXPECT_EQ(Compact(LoadSettings()), preferences);
    const DirectConfig config = LoadDirectConfig();
    EXPECT_FALSE(config.lan);
    EXPECT_EQ(config.token, "");

    ASSERT_TRUE(SaveSettings(SetKey("saved", 1)));
    EXPECT_EQ(Compact(ParseJson(testing_support::ReadFile(MainPath()))),
              R"({"updateChannel":"beta","skippedUpdateVersion":"2.0.1","saved":1})");

    // A ticket the user signed with their own key and issuer is refused.
    const int64_t now = 1800000000;
    const std::string payload = "{\"iss\":\"" + issuer +
                                "\",\"aud\":\"marlune-host\",\"sub\":\"123456789\","
                                "\"jti\":\"ticket-from-user\",\"iat\":" +
                                std::to_string(now - 5) + ",\"exp\":" + std::to_string(now + 55) +
                                "}";
    const std::string signed_ =
        foreign.SignWithOpenssl(R"({"alg":"ES256","kid":"crm-brenvik"})", payload);
    ASSERT_FALSE(signed_.empty());
    EXPECT_NE(VerifyCrmTicket(signed_, "123456789", now, CrmTicketKeys()), TicketStatus::Ok);
    // The same ticket would pass against the key it was made with.
    EXPECT_EQ(VerifyCrmTicket(signed_, "123456789", now,
                              {JwsKey{kTicketKeyId, foreign.publicPem()}}, issuer),
              TicketStatus::Ok);
}

}  // namespace
}  // namespace marlune
