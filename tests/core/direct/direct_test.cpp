/*
 * Checks how Direct addresses are parsed, classified, ranked and selected, and how the Direct
 * settings turn into ports, URLs and status JSON. The address tests pass made-up adapters to pure
 * functions, so their results do not depend on the machine. The settings tests write a section to
 * a file, load it and compare the fields, including the fallback for bad values. The status test
 * joins three sources: the Direct configuration, the process-wide bridge status and the credential
 * store, and the fixture resets the last two afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access/credential_store.h"
#include "core/bridge/bridge_status.h"
#include "core/direct/direct_addresses.h"
#include "core/direct/direct_config.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/settings_helpers.h"

namespace marlune {

namespace {

using platform::kIfTypeEthernet;
using platform::kIfTypeOther;
using platform::kIfTypeSoftwareLoopback;
using platform::kIfTypeTunnel;
using platform::kIfTypeWifi;

// Passed as a raw interface type, to show that a private address on such an adapter is "Private"
// with rank 3 and not "LAN".
constexpr uint32_t kCellular = 243;

TEST(DirectAddresses, ParseIPv4Table) {
    struct Case {
        std::string text;
        bool ok;
        std::array<int, 4> octets;
    };
    // Exactly four decimal numbers from 0 to 255 are accepted, with nothing after them, not even a
    // blank. A leading zero does not mean octal: "010" is 10, not 8.
    const std::vector<Case> cases = {
        {"10.1.2.3", true, {10, 1, 2, 3}},
        {"010.1.2.3", true, {10, 1, 2, 3}},
        {"10.1.2.3x", false, {}},
        {"10.1.2", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.-1", false, {}},
        {"", false, {}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"1.2.3.4 ", false, {}},
    };
    for (const auto& c : cases) {
        auto r = ParseIPv4(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // The first test keeps an empty result from being read. The second skips rows where
        // parsing should have failed, which the check above has already reported.
        if (r && c.ok) {
            EXPECT_EQ(*r, c.octets) << c.text;
        }
    }
}

TEST(DirectAddresses, ClassifyAndRankTable) {
    struct Case {
        std::string address, adapter;
        uint32_t ifType;
        std::string cls;
        int rank;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", "wg0", kIfTypeEthernet, "VPN", 2},
        {"10.0.0.5", "eth0", kIfTypeEthernet, "LAN", 0},
        {"10.0.0.5", "eth0", kIfTypeOther, "Private", 3},
        {"100.64.0.1", "eth0", kIfTypeEthernet, "VPN", 2},
        {"100.127.255.1", "", kIfTypeOther, "VPN", 2},
        {"100.128.0.1", "eth0", kIfTypeEthernet, "eth0", 4},
        {"172.16.5.5", "rmnet0", kCellular, "Private", 3},
        {"172.16.5.5", "wlan0", kIfTypeWifi, "LAN", 0},
        {"172.32.5.5", "wlan0", kIfTypeWifi, "wlan0", 4},
        {"192.168.1.20", "usb0", kIfTypeOther, "LAN", 1},
        {"192.168.1.20", "wlan0", kIfTypeWifi, "LAN", 0},
        {"192.169.1.20", "eth0", kIfTypeEthernet, "eth0", 4},
        {"192.0.2.10", "Ethernet 2", kIfTypeEthernet, "Ethernet 2", 4},
        {"192.0.2.10", "", kIfTypeEthernet, "Network", 4},
        {"192.168.1.2", "Tailscale", kIfTypeEthernet, "VPN", 2},
        {"192.168.1.2", "My VPN link", kIfTypeEthernet, "VPN", 2},
        {"192.168.1.2", "utun3", kIfTypeEthernet, "VPN", 2},
        {"192.168.1.2", "ZeroTier One", kIfTypeEthernet, "VPN", 2},
        {"192.168.1.2", "zt0", kIfTypeEthernet, "VPN", 2},
        {"192.168.1.2", "tun0", kIfTypeTunnel, "VPN", 2},
        {"not-an-ip", "WireGuard", kIfTypeOther, "WireGuard", 4},
    };
    for (const auto& c : cases) {
        const std::string cls = ClassifyInterface(c.address, c.adapter, c.ifType);
        EXPECT_EQ(cls, c.cls) << c.address << " on " << c.adapter;
        // The rank is worked out from the label and the type, so the label is rebuilt here in the
        // form the address list uses. Low ranks come first: 0 and 1 for LAN, 2 for VPN, 3 for
        // other private addresses, 4 for the rest.
        EXPECT_EQ(DirectLabelRank(cls + " \xc2\xb7 " + c.address, c.ifType), c.rank)
            << c.address << " on " << c.adapter;
    }
}

TEST(DirectAddresses, ListFromAdapters) {
    std::vector<platform::NetworkAdapter> adapters = {
        {"lo", kIfTypeSoftwareLoopback, true, {"127.0.0.1"}},
        {"eth1",
         kIfTypeEthernet,
         true,
         {"192.0.2.10", "169.254.3.3", "198.18.0.1", "198.19.1.1", "198.20.0.1"}},
        {"wlan0", kIfTypeWifi, true, {"192.168.1.20"}},
        {"eth0", kIfTypeEthernet, true, {"192.0.2.10", "192.0.2.9", "10.1.1.1"}},
        {"down0", kIfTypeEthernet, false, {"192.168.5.5"}},
        {"wg0", kIfTypeTunnel, true, {"10.8.0.2"}},
        {"", kIfTypeOther, true, {"203.0.113.4"}},
        {"usb0", kIfTypeOther, true, {"192.168.42.1", "127.1.2.3"}},
    };
    std::vector<DirectAddress> list = DirectAddressesFrom(adapters);
    std::vector<std::string> got;
    for (const auto& d : list) {
        // One text per entry lets a single comparison cover the content and the order, and a
        // failure prints readable lines.
        got.push_back(d.interface + "|" + d.address + "|" + d.label + "|" + std::to_string(d.rank));
    }
    const std::vector<std::string> expected = {
        "eth0|10.1.1.1|LAN \xc2\xb7 10.1.1.1|0",
        "wlan0|192.168.1.20|LAN \xc2\xb7 192.168.1.20|0",
        "usb0|192.168.42.1|LAN \xc2\xb7 192.168.42.1|1",
        "wg0|10.8.0.2|VPN \xc2\xb7 10.8.0.2|2",
        "203.0.113.4|203.0.113.4|Network \xc2\xb7 203.0.113.4|4",
        "eth0|192.0.2.9|eth0 \xc2\xb7 192.0.2.9|4",
        "eth1|192.0.2.10|eth1 \xc2\xb7 192.0.2.10|4",
        "eth1|198.20.0.1|eth1 \xc2\xb7 198.20.0.1|4",
    };
    EXPECT_EQ(got, expected);
}

TEST(DirectAddresses, HostWithoutPortTable) {
    // Brackets are removed just when they are closed: "[fe80::1" comes back whole, although it
    // contains colons. Without brackets the cut is at the last colon, so "a:b:c" gives "a:b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"[fe80::1]:7444", "fe80::1"},
        {"[fe80::1", "[fe80::1"},
        {"pc.local:7444", "pc.local"},
        {"pc.local", "pc.local"},
        {"192.0.2.1:80", "192.0.2.1"},
        {"a:b:c", "a:b"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(HostWithoutPort(in), out) << in;
    }
}

TEST(DirectAddresses, SelectHostAddressTable) {
    // The first entry is the fallback, and the second and third share 10.1 but differ in the third
    // number, so the table can tell a near match from a far one.
    std::vector<DirectAddress> list = {
        {"eth0", "192.168.1.20", "", 0},
        {"eth1", "10.1.2.3", "", 0},
        {"eth2", "10.1.9.9", "", 0},
    };
    struct Case {
        std::string host, client, expected;
    };
    const std::vector<Case> cases = {
        {"10.1.9.9:7444", "192.168.1.5", "10.1.9.9"},
        {"pc.local:7444", "10.1.2.77", "10.1.2.3"},
        {"", "10.1.9.1", "10.1.9.9"},
        {"", "10.1.200.1", "10.1.2.3"},
        {"", "203.0.113.1", "192.168.1.20"},
        {"", "unknown", "192.168.1.20"},
        {"[::1]:7444", "::1", "192.168.1.20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectDirectHostAddressFrom(list, c.host, c.client), c.expected)
            << c.host << " " << c.client;
    }
    // With an empty list there is no fallback, so the result is empty.
    EXPECT_EQ(SelectDirectHostAddressFrom({}, "x", "10.1.2.3"), "");
}

TEST(DirectAddresses, Urls) {
    EXPECT_EQ(DirectUrl("192.0.2.1", 7444), "http://192.0.2.1:7444");
    EXPECT_EQ(DirectShareUrl("192.0.2.1", 7444, "012345"), "http://192.0.2.1:7444/?token=012345");
    // Digits are grouped in threes from the right, so a short id has its incomplete group in
    // front: "12345" becomes "12 345".
    EXPECT_EQ(GroupDeviceId("123456789"), "123 456 789");
    EXPECT_EQ(GroupDeviceId("12345"), "12 345");
    EXPECT_EQ(GroupDeviceId("123"), "123");
    EXPECT_EQ(GroupDeviceId(""), "");
}

// Covers the tests that need a settings file. The bridge status and the credentials live outside
// the settings, so TearDown resets them or they would leak into the next test.
class DirectConfigTest : public SettingsFixture {
  protected:
    void Write(const std::string& text) {
        ASSERT_TRUE(testing_support::WriteSettingsText(MainPath(), text));
    }
    void TearDown() override {
        ResetBridgeStatusForTesting();
        InitCredentials(false);
        SettingsFixture::TearDown();
    }
};

TEST_F(DirectConfigTest, LoadTable) {
    struct Case {
        std::string settings;
        bool enabled, lan;
        int port;
        std::string token;
    };
    // A missing section, a section of the wrong type and a broken file all read as enabled, but an
    // object that does not mention "enabled" reads as disabled. Ports must be numbers from 1024 to
    // 65535 and neither 7443 nor 17581; anything else falls back to 7444.
    const std::vector<Case> cases = {
        {"{}", true, false, 7444, ""},
        {R"({"directNetwork":"x"})", true, false, 7444, ""},
        {R"({"directNetwork":{}})", false, false, 7444, ""},
        {R"({"directNetwork":{"enabled":true,"lan":true,"port":8000,"token":"123456"}})", true,
         true, 8000, "123456"},
        {R"({"directNetwork":{"port":7443}})", false, false, 7444, ""},
        {R"({"directNetwork":{"port":17581}})", false, false, 7444, ""},
        {R"({"directNetwork":{"port":1023}})", false, false, 7444, ""},
        {R"({"directNetwork":{"port":1024}})", false, false, 1024, ""},
        {R"({"directNetwork":{"port":65535}})", false, false, 65535, ""},
        {R"({"directNetwork":{"port":65536}})", false, false, 7444, ""},
        {R"({"directNetwork":{"port":"8000"}})", false, false, 7444, ""},
        {"{broken", true, false, 7444, ""},
    };
    for (const auto& c : cases) {
        Write(c.settings);
        DirectConfig d = LoadDirectConfig();
        EXPECT_EQ(d.enabled, c.enabled) << c.settings;
        EXPECT_EQ(d.lan, c.lan) << c.settings;
        EXPECT_EQ(d.port, c.port) << c.settings;
        EXPECT_EQ(d.token, c.token) << c.settings;
    }
}

// The media range sits just above the Direct port unless "mediaPort" sets a
// good one; a bad one falls back with a reason and is not written back.
TEST_F(DirectConfigTest, MediaPortsFollowTheDirectPortOrTheirSetting) {
    struct Case {
        std::string section;
        int first;
    };
    // A range holds eight ports, so the last good start is 65528, which ends at 65535. A start of
    // 7995 covers 8000, the Direct port; 7436 reaches 7443; 17580 covers 17581. With the Direct
    // port at 65535 there is no room above, so the range moves below it, 65527 to 65534. The last
    // row is 2^32 + 20000, which would look like a good 20000 if it were cut to 32 bits before the
    // check.
    const std::vector<Case> cases = {
        {R"({"port":8000})", 8001},
        {R"({"port":65535})", 65527},
        {R"({"port":8000,"mediaPort":20000})", 20000},
        {R"({"port":8000,"mediaPort":65528})", 65528},
        {R"({"port":8000,"mediaPort":65529})", 8001},
        {R"({"port":8000,"mediaPort":7995})", 8001},
        {R"({"port":8000,"mediaPort":7436})", 8001},
        {R"({"port":8000,"mediaPort":17580})", 8001},
        {R"({"port":8000,"mediaPort":1023})", 8001},
        {R"({"port":8000,"mediaPort":"20000"})", 8001},
        {R"({"port":8000,"mediaPort":20000.5})", 8001},
        {R"({"port":8000,"mediaPort":4294987296})", 8001},
    };
    for (const auto& c : cases) {
        Write(R"({"directNetwork":)" + c.section + "}");
        const MediaPortRange media = DirectMediaPorts(LoadDirectConfig());
        EXPECT_EQ(media.first, c.first) << c.section;
        EXPECT_EQ(media.count, kDirectMediaPortCount) << c.section;
    }
    // 7440 to 7447 contains both 7443 and the Direct port 7444, while 65530 would run on to 65537.
    EXPECT_TRUE(testing_support::FailedWith(
        IsValidDirectMediaPort(7440, 7444),
        "The media ports must not include the Direct port, 7443 or 17581"));
    EXPECT_TRUE(testing_support::FailedWith(IsValidDirectMediaPort(65530, 7444),
                                            "The media ports must lie between 1024 and 65535"));

    // The host names the reason of a refused setting.
    Write(R"({"directNetwork":{"port":8000,"mediaPort":"20000"}})");
    // The reason travels in the loaded configuration, next to a working fallback, so loading
    // itself does not fail. With no mediaPort set, the reason must be empty, as checked further
    // down.
    EXPECT_EQ(LoadDirectConfig().mediaPortError, "The media port must be a whole number");
    Write(R"({"directNetwork":{"port":8000,"mediaPort":65529}})");
    EXPECT_EQ(LoadDirectConfig().mediaPortError, "The media ports must lie between 1024 and 65535");
    Write(R"({"directNetwork":{"port":8000}})");
    EXPECT_EQ(LoadDirectConfig().mediaPortError, "");

    Write(R"({"directNetwork":{"port":8000,"mediaPort":20000}})");
    DirectConfig kept = LoadDirectConfig();
    // Changing another field and saving must not lose the media port, which SaveDirectConfig
    // writes back from the configuration it is given.
    kept.token = "123456";
    ASSERT_TRUE(SaveDirectConfig(kept));
    EXPECT_EQ(LoadDirectConfig().mediaPort, 20000);
    // The last port is included: 20000 + 8 - 1 = 20007.
    EXPECT_EQ(MediaPortRange({20000, 8}).Spec(), "20000:20007");
}

TEST_F(DirectConfigTest, SaveWritesTheSectionInOrder) {
    // The section is written anew from the configuration: the unknown "old" disappears and "lan"
    // becomes false, as in d. Members outside the section, here "other", are kept.
    Write(R"({"directNetwork":{"old":1,"lan":true},"other":2})");
    DirectConfig d;
    d.enabled = true;
    d.port = 8123;
    d.token = "654321";
    ASSERT_TRUE(SaveDirectConfig(d));
    EXPECT_EQ(
        Compact(LoadSettings()),
        R"({"directNetwork":{"enabled":true,"port":8123,"token":"654321","lan":false},"other":2})");
}

TEST_F(DirectConfigTest, StatusShortAndFullForms) {
    InitCredentials(true);
    DirectConfig d;
    d.enabled = true;
    d.lan = false;
    d.token = "012345";
    JsonValue brief = JsonMakeObject();
    // Before the bridge is connected and with lan off there is no address to offer. The last
    // argument false selects the short form, which leaves out the error, the code and the password
    // state.
    DirectStatusJson(brief, d, "", false);
    EXPECT_EQ(Compact(brief), R"({"enabled":true,"port":7444,"lan":false,"addresses":[]})");

    // From here on the bridge counts as connected, which adds an address entry of its own even
    // though lan is off.
    UpdateBridgeStatus([](BridgeStatus& s) {
        s.connected = true;
        s.id = "123456789";
        s.publicUrl = "https://relay.example/d/123456789";
    });
    // The relay entry uses the device id as its address and shows it in groups of three. The share
    // URL is the relay's public URL with the code added as a query.
    JsonValue full = DirectStatusObject(d, "bind failed");
    EXPECT_EQ(
        Compact(full),
        "{\"enabled\":true,\"port\":7444,\"lan\":false,\"addresses\":[{\"interface\":\"bridge\","
        "\"address\":\"123456789\",\"label\":\"Internet \xc2\xb7 ID 123 456 789\","
        "\"url\":\"https://relay.example/d/123456789\","
        "\"shareUrl\":\"https://relay.example/d/123456789?token=012345\"}],"
        "\"error\":\"bind failed\",\"passwordSet\":false,\"token\":\"012345\","
        "\"urls\":[\"https://relay.example/d/123456789?token=012345\"]}");
    // The same state as above in the short form. The relay entry is there, but nothing that
    // contains the code may appear in it: "none" is the fallback, returned when shareUrl is
    // missing.
    JsonValue shortWithRelay = JsonMakeObject();
    DirectStatusJson(shortWithRelay, d, "", false);
    EXPECT_EQ(
        JsonGetString(JsonItemAt(JsonGet(shortWithRelay, "addresses"), 0), "shareUrl", "none"),
        "none");
    EXPECT_FALSE(JsonHasValue(JsonGet(shortWithRelay, "token")));
    EXPECT_FALSE(JsonHasValue(JsonGet(shortWithRelay, "passwordSet")));

    // Without a code no share URL; a disabled Direct shows no relay entry.
    d.token.clear();
    JsonValue noCode = DirectStatusObject(d, "");
    EXPECT_FALSE(JsonHasValue(JsonGet(noCode, "token")));
    EXPECT_FALSE(JsonHasValue(JsonGet(noCode, "urls")));
    // The bridge status still says connected, so the empty address list is due to Direct being off
    // and not to a lost relay.
    d.enabled = false;
    JsonValue off = DirectStatusObject(d, "");
    EXPECT_EQ(JsonElementCount(JsonGet(off, "addresses")), 0u);
    // The password belongs to the credential store and not to the Direct configuration, so
    // passwordSet turns true although d is disabled and has no code.
    ASSERT_TRUE(SetAccessPassword("abcdefg"));
    EXPECT_TRUE(JsonGetBool(DirectStatusObject(d, ""), "passwordSet", false));
}

}  // namespace

}  // namespace marlune
