#include <gtest/gtest.h>

#include "core/bridge/bridge_status.h"
#include "core/settings/settings_store.h"
#include "stream/session/ice_config.h"
#include "tests/core/settings/settings_fixture.h"

namespace marlune {
namespace {

class IceConfig : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ResetBridgeStatusForTesting();
    }
    void TearDown() override {
        ResetBridgeStatusForTesting();
        SettingsFixture::TearDown();
    }
    void SetPoc(const std::string& json) {
        ASSERT_TRUE(SaveSettings([&](JsonValue& s) { JsonSet(s, "bridgePoc", ParseJson(json)); }));
    }
    std::string Built() {
        JsonValue out = JsonMakeObject();
        BuildIceConfigJson(out);
        return JsonToString(out, false);
    }
};

TEST_F(IceConfig, WithoutSectionNoServersAndAllPolicy) {
    EXPECT_EQ(Built(), R"({"iceServers":[],"iceTransportPolicy":"all"})");
}

TEST_F(IceConfig, ServersKeepOnlyIceUrlsAndNonEmptyCredentials) {
    SetPoc(R"({"iceServers":[
        {"urls":["https://example.test/","stun:stun.example.test:3478",7],"username":""},
        {"urls":"TURN:upper.example.test"},
        {"urls":"turns:relay.example.test:443","username":"u","credential":"c"},
        "not an object",
        {"urls":"turn:a.test","credential":"c","username":"u"}
      ],"iceTransportPolicy":"relay"})");
    EXPECT_EQ(Built(),
              R"({"iceServers":[{"urls":["stun:stun.example.test:3478"]},)"
              R"({"urls":["turns:relay.example.test:443"],"username":"u","credential":"c"},)"
              R"({"urls":["turn:a.test"],"username":"u","credential":"c"}],)"
              R"("iceTransportPolicy":"relay"})");
}

TEST_F(IceConfig, PolicyIsRelayOnlyForTheExactString) {
    for (const char* policy : {R"("Relay")", R"("all")", "true", R"("relay ")"}) {
        SetPoc(std::string(R"({"iceTransportPolicy":)") + policy + "}");
        EXPECT_EQ(Built(), R"({"iceServers":[],"iceTransportPolicy":"all"})") << policy;
    }
}

TEST(PublicIpv4, Ranges) {
    struct Case {
        const char* text;
        bool isPublic;
    } cases[] = {
        {"100.64.1.1", false},
        {"172.31.0.1", false},
        {"169.254.0.9", false},
        {"224.0.0.1", false},
        {"100.128.0.1", true},
        {"172.32.0.1", true},
        {"10.1.2.3", false},
        {"127.0.0.1", false},
        {"0.1.2.3", false},
        {"192.168.1.1", false},
        {"8.8.8.8", true},
        {"203.0.113.7", true},
        {"", false},
        {"1.2.3", false},
        {"::1", false},
        {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPublicIpv4(c.text), c.isPublic) << c.text;
    }
}

TEST_F(IceConfig, PublicAddressFromRelayElseSettings) {
    EXPECT_EQ(PublicAddressForAnswer(), "");
    SetPoc(R"({"publicIp":"198.51.100.4"})");
    EXPECT_EQ(PublicAddressForAnswer(), "198.51.100.4");
    UpdateBridgeStatus([](BridgeStatus& s) {
        s.connected = true;
        s.publicIp = "10.0.0.5";  // private: falls through to the setting
    });
    EXPECT_EQ(PublicAddressForAnswer(), "198.51.100.4");
    UpdateBridgeStatus([](BridgeStatus& s) { s.publicIp = "203.0.113.9"; });
    EXPECT_EQ(PublicAddressForAnswer(), "203.0.113.9");
    SetPoc(R"({"publicIp":"192.168.0.2"})");
    UpdateBridgeStatus([](BridgeStatus& s) { s.connected = false; });
    EXPECT_EQ(PublicAddressForAnswer(), "");
}

}  // namespace
}  // namespace marlune
