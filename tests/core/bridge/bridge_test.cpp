/*
 * Runs the bridge settings, the machine identity, the relay clock and the live bridge status
 * against a settings file that each test writes for itself. A test writes JSON, calls the loading,
 * saving or binding function, then checks the returned value or the text left in the settings. The
 * machine id, the default enroll token, the clock and the bridge status are set through free
 * functions and outlive a test object, so the fixture puts them back after each test. The binding
 * tests also open a login session, to see whether it survives a change of machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/access/credential_store.h"
#include "core/bridge/bridge_config.h"
#include "core/bridge/bridge_status.h"
#include "core/direct/direct_config.h"
#include "core/identity/identity.h"
#include "platform/clock/host_clock.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/settings_helpers.h"

namespace marlune {

namespace {

// Gives each test a machine-id file with known content, so that fingerprints can be predicted, and
// clears the process-wide overrides on the way in and out.
class BridgeTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        machineId_ = dir_ / "machine-id";
        // The file ends in a newline, while FingerprintIsSha256OfUtf16 expects the hash of the 32
        // characters alone, so the line end must not enter the fingerprint.
        ASSERT_TRUE(testing_support::WriteFile(machineId_, "0123456789abcdef0123456789abcdef\n"));
        SetMachineIdPathForTesting(machineId_);
        ResetBridgeStatusForTesting();
    }
    void TearDown() override {
        SetMachineIdPathForTesting("");
        SetDefaultEnrollTokenForTesting("");
        // The clock tests install lambdas that refer to their own local variables. Those are gone
        // once the test body has returned, so the hooks must be removed here before anything reads
        // the clock again.
        platform::host_clock::SetForTesting(nullptr, nullptr);
        ResetBridgeStatusForTesting();
        SettingsFixture::TearDown();
    }
    // A failed ASSERT inside a helper leaves the helper, not the calling test, which goes on with
    // whatever settings are on disk and is still reported as failed.
    void Write(const std::string& text) {
        ASSERT_TRUE(testing_support::WriteSettingsText(MainPath(), text));
    }

    std::string machineId_;
};

TEST_F(BridgeTest, LoadDefaultsAndTokenSubstitution) {
    SetDefaultEnrollTokenForTesting("Abcdefghijklmnopqrstuvwxyz012345");
    struct Case {
        std::string settings;
        bool enabled;
        std::string url, token;
        bool hidden;
    };
    const std::string def = DefaultBridgeUrl();
    const std::string tok = "Abcdefghijklmnopqrstuvwxyz012345";
    // The default token fills in when the settings hold neither a token nor a non-empty id. With
    // id "123456789" the token stays empty, while id "" counts as no id and gets the default. A
    // "bridge" member of the wrong type, here an array, reads like a missing one.
    const std::vector<Case> cases = {
        {"{}", true, def, tok, false},
        {R"({"bridge":[]})", true, def, tok, false},
        {R"({"bridge":{"enabled":false,"url":"ws://127.0.0.1:1/x","hidden":true}})", false,
         "ws://127.0.0.1:1/x", tok, true},
        {R"({"bridge":{"enrollToken":"mine"}})", true, def, "mine", false},
        {R"({"bridge":{"id":"123456789"}})", true, def, "", false},
        {R"({"bridge":{"id":""}})", true, def, tok, false},
    };
    for (const auto& c : cases) {
        Write(c.settings);
        BridgeConfig b = LoadBridgeConfig();
        EXPECT_EQ(b.enabled, c.enabled) << c.settings;
        EXPECT_EQ(b.url, c.url) << c.settings;
        EXPECT_EQ(b.enrollToken, c.token) << c.settings;
        EXPECT_EQ(b.hidden, c.hidden) << c.settings;
    }
    EXPECT_EQ(def.rfind("wss://", 0), 0u);
    EXPECT_NE(def.find("/__bridge/agent"), std::string::npos);
}

TEST_F(BridgeTest, SaveRefusesOtherSchemesAndKeepsOtherMembers) {
    Write(R"({"bridge":{"id":"123456789","enrollToken":"old"}})");
    // No token is set on this object, and the expected text below has none, so saving drops the
    // stored "old" token. The id is not part of what is set here and must survive.
    BridgeConfig b;
    b.url = "https://relay.example/__bridge/agent";
    EXPECT_TRUE(testing_support::FailedWith(
        SaveBridgeConfig(b), "L'URL del Bridge deve iniziare con wss:// (o ws:// per le prove)."));
    b.url = "ws://127.0.0.1:9/__bridge/agent";
    b.hidden = true;
    ASSERT_TRUE(testing_support::Succeeded(SaveBridgeConfig(b)));
    // Comparing the whole compact text also fixes the order of the members: the kept id first,
    // then enabled, url and hidden.
    EXPECT_EQ(
        Compact(LoadSettings()),
        R"({"bridge":{"id":"123456789","enabled":true,"url":"ws://127.0.0.1:9/__bridge/agent","hidden":true}})");
}

TEST_F(BridgeTest, DeviceKeyIsMadeOnceAndUpperCaseIsReplaced) {
    // 64 characters is the right length for a key, so the letter case is the one thing wrong with
    // it. The stored value must be replaced, not lowered or accepted.
    Write(R"({"bridge":{"deviceKey":")" + std::string(64, 'A') + R"("}})");
    const std::string key = GetDeviceKey();
    EXPECT_TRUE(IsHexKey(key)) << key;
    EXPECT_NE(key, std::string(64, 'A'));
    // The second call must return the stored key. Making a new one each time would change the
    // device's identity on every read, and the next check shows that the key did reach the
    // settings file.
    EXPECT_EQ(GetDeviceKey(), key);
    EXPECT_EQ(JsonGetString(JsonGet(LoadSettings(), "bridge"), "deviceKey", ""), key);
}

TEST_F(BridgeTest, FingerprintIsSha256OfUtf16) {
    // Python computes the expected value independently of the code under test. "utf-16-le" adds no
    // byte order mark, so the 32 characters are hashed as exactly 64 bytes, and end="" keeps a
    // line end out of the compared output.
    const std::string expected = testing_support::RunCommand(
        "/usr/bin/python3 -c 'import hashlib; "
        "print(hashlib.sha256(\"0123456789abcdef0123456789abcdef\""
        ".encode(\"utf-16-le\")).hexdigest(), end=\"\")'");
    EXPECT_EQ(MachineFingerprint(), expected);
    // An unreadable machine id gives an empty fingerprint, not the hash of an empty text, so
    // callers can tell the two apart.
    SetMachineIdPathForTesting(dir_ / "missing");
    EXPECT_EQ(MachineFingerprint(), "");
}

TEST_F(BridgeTest, FirstRunOnlyStoresTheFingerprint) {
    // The section has no "machine" member, which is what makes this a first run: there is nothing
    // to compare with, so binding records the fingerprint and leaves the key, the id and the
    // Direct code alone.
    Write(R"({"bridge":{"deviceKey":")" + std::string(64, 'a') +
          R"(","id":"123456789"},"directNetwork":{"enabled":true,"token":"111111"}})");
    InitCredentials(true);
    const std::string session = CreateLoginSession(true, true);
    BindSettingsToMachine();
    JsonValue s = LoadSettings();
    EXPECT_EQ(JsonGetString(JsonGet(s, "bridge"), "machine", ""), MachineFingerprint());
    EXPECT_EQ(JsonGetString(JsonGet(s, "bridge"), "deviceKey", ""), std::string(64, 'a'));
    EXPECT_EQ(LoadDirectConfig().token, "111111");
    // Credentials are initialised again before the session is looked up. Here it keeps full
    // access; in CopiedSettingsLoseTheirIdentity the same steps end with no access.
    InitCredentials(true);
    EXPECT_EQ(GetSessionAccess(session), SessionAccess::Full);
    // The fixture's TearDown does not touch the credentials, so the test has to switch them back
    // itself.
    InitCredentials(false);
}

TEST_F(BridgeTest, CopiedSettingsLoseTheirIdentity) {
    // "elsewhere" cannot equal a fingerprint, which is 64 hex digits, so these settings look as if
    // they were copied from another machine.
    Write(R"({"bridge":{"machine":"elsewhere","deviceKey":")" + std::string(64, 'a') +
          R"(","id":"123456789","publicUrl":"https://r/x","url":"wss://r/a"},)"
          R"("directNetwork":{"enabled":true,"token":"111111"}})");
    InitCredentials(true);
    const std::string session = CreateLoginSession(true, true);
    BindSettingsToMachine();
    JsonValue s = LoadSettings();
    JsonRef b = JsonGet(s, "bridge");
    EXPECT_EQ(JsonGetString(b, "machine", ""), MachineFingerprint());
    EXPECT_FALSE(JsonHasValue(JsonGet(b, "deviceKey")));
    EXPECT_FALSE(JsonHasValue(JsonGet(b, "id")));
    EXPECT_FALSE(JsonHasValue(JsonGet(b, "publicUrl")));
    // The url says which relay to use and does not identify this machine, so it stays while the
    // key, the id and the public URL go.
    EXPECT_EQ(JsonGetString(b, "url", ""), "wss://r/a");
    // The Direct code is replaced and not just removed: the new one has six characters again and
    // differs from the copied "111111".
    const std::string code = LoadDirectConfig().token;
    EXPECT_TRUE(code.size() == 6 && code != "111111") << code;
    InitCredentials(true);
    EXPECT_EQ(GetSessionAccess(session), SessionAccess::None);
    InitCredentials(false);
}

TEST_F(BridgeTest, RelayClockFollowsTheRelay) {
    std::atomic<int64_t> wall{1000000000000};  // the local clock is far off
    std::atomic<int64_t> tick{5000};
    // The lambdas read the atomics by reference, so adding to wall or tick later in the test moves
    // the time the code sees.
    platform::host_clock::SetForTesting([&] { return wall.load(); }, [&] { return tick.load(); });
    // Before the relay has given a time, the local clock is used: 1000000000000 ms gives
    // 1000000000 s.
    EXPECT_EQ(RelayNow(), 1000000000);
    // Zero and negative times are ignored, so the result still comes from the local clock.
    SetRelayServerTime(0);
    SetRelayServerTime(-5);
    EXPECT_EQ(RelayNow(), 1000000000);
    SetRelayServerTime(1800000000500);
    EXPECT_EQ(RelayNow(), 1800000000);
    // The relay time advances with the tick and not with the wall clock: 1800000000500 + 1700 =
    // 1800000002200 ms, which is 1800000002 whole seconds. The large jump of the wall clock
    // changes nothing.
    tick += 1700;
    wall += 99999999;
    EXPECT_EQ(RelayNow(), 1800000002);
}

TEST_F(BridgeTest, RelayClockAtTheEndOfTheRange) {
    // The relay's time is outside input; the largest values must not wrap
    // round into the past as the local clock advances.
    std::atomic<int64_t> tick{5000};
    platform::host_clock::SetForTesting([] { return int64_t{1000000000000}; },
                                        [&] { return tick.load(); });
    struct Row {
        int64_t relayMs;
        int64_t advanceMs;
        int64_t expected;
    };
    // A sum past INT64_MAX stays at INT64_MAX, so the first three rows give the same second. The
    // last row still fits: INT64_MAX - 5000 + 1000 = INT64_MAX - 4000, and must not be clamped.
    const Row rows[] = {
        {INT64_MAX, 0, INT64_MAX / 1000},
        {INT64_MAX, 1, INT64_MAX / 1000},
        {INT64_MAX - 500, 86400000, INT64_MAX / 1000},
        {INT64_MAX - 5000, 1000, (INT64_MAX - 4000) / 1000},
    };
    for (const Row& r : rows) {
        SetRelayServerTime(r.relayMs);
        // The tick keeps growing from row to row. Each row still stands alone because
        // SetRelayServerTime ties the new relay time to the tick at that moment.
        tick += r.advanceMs;
        EXPECT_EQ(RelayNow(), r.expected) << r.relayMs << " + " << r.advanceMs;
    }
}

TEST_F(BridgeTest, StatusIdentityAndJson) {
    Write(R"({"bridge":{"id":"987654321","publicUrl":"https://stored/x","url":"wss://r/a"}})");
    std::string id, url;
    // The id and URL in the settings are not enough for a ticket: without a connection the call
    // returns false, although the status JSON below does show the stored values.
    EXPECT_FALSE(BridgeTicketIdentity(&id, &url));
    JsonValue j = JsonMakeObject();
    BridgeStatusJson(j);
    EXPECT_EQ(
        Compact(j),
        R"({"enabled":true,"connected":false,"server":"wss://r/a","id":"987654321","url":"https://stored/x","error":"","hidden":false})");
    // Once connected, the values from the relay win over the stored ones: "123456789" replaces
    // "987654321".
    UpdateBridgeStatus([](BridgeStatus& s) {
        s.connected = true;
        s.id = "123456789";
        s.publicUrl = "https://relay/x";
        s.publicIp = "203.0.113.7";
    });
    EXPECT_TRUE(BridgeTicketIdentity(&id, &url));
    EXPECT_EQ(id, "123456789");
    EXPECT_EQ(url, "https://relay/x");
    EXPECT_EQ(GetBridgePublicIp(), "203.0.113.7");
    // Recording an error also ends the connected state: the ticket identity and the public address
    // are withdrawn at once, while the id last given by the relay stays visible in the JSON.
    SetBridgeError("Connessione al Bridge non riuscita");
    EXPECT_FALSE(BridgeTicketIdentity(&id, &url));
    EXPECT_EQ(GetBridgePublicIp(), "");
    JsonValue j2 = JsonMakeObject();
    BridgeStatusJson(j2);
    EXPECT_EQ(JsonGetString(j2, "error", ""), "Connessione al Bridge non riuscita");
    EXPECT_EQ(JsonGetString(j2, "id", ""), "123456789");
    // A disabled client shows no error, whatever is recorded.
    Write(R"({"bridge":{"enabled":false}})");
    JsonValue j3 = JsonMakeObject();
    BridgeStatusJson(j3);
    // The fallback "x" would come back if the member were missing, so an empty result means that
    // "error" is present and empty. The fallback true on the next line does the same for
    // "enabled".
    EXPECT_EQ(JsonGetString(j3, "error", "x"), "");
    EXPECT_FALSE(JsonGetBool(j3, "enabled", true));
}

}  // namespace

}  // namespace marlune
