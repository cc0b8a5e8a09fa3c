// The device, status, ICE, update, index-page and icon routes on a real
// Direct listener and a real loopback listener behind their gates.

#include <gtest/gtest.h>
#include <png.h>

#include <set>
#include <string>
#include <vector>

#include "host/api/app_icon.h"
#include "host/api/device_routes.h"
#include "host/api/direct_controller.h"
#include "host/api/host_context.h"
#include "core/assets/web_asset_table.h"
#include "tests/host/api/api_fixture.h"
#include "tests/testing/fake_update_environment.h"
#include "tests/testing/temp_dir.h"
#include "update/version/program_version.h"

namespace marlune::test {
namespace {

// Runs the device routes on two servers at once. Call, from the base fixture, goes to the Direct
// listener with a chosen source address and login cookie; Local goes to the loopback listener as
// the PC's own user. Both servers share one host_, so a test sets up sessions, assets or an update
// manager there and compares what each kind of caller gets back.
class DeviceRoutesTest : public ApiFixture {
  protected:
    // The base calls this for each server, with direct telling which one it is. The routes work on
    // host_ itself: tests replace host_.updates and host_.assets later and the registered routes
    // follow. host_ belongs to this class, so registration has to wait until the fixture is fully
    // constructed.
    void RegisterRoutes(HttpServer& server, bool direct) override {
        RegisterDeviceRoutes(server, direct, host_);
    }

    // Sends what the loopback gate expects of the PC's own user: the API token and an Origin that
    // names the listener's own port.
    CurlResult Local(const std::string& method, const std::string& path,
                     const std::string& body = "") const {
        // No space stands between the method and the token header, so ApiTokenHeader has to bring
        // its own separator.
        std::string args = "-X " + method + ApiTokenHeader() + " -H " +
                           Quote("Origin: http://127.0.0.1:" + std::to_string(loopbackPort_));
        // An empty body sends neither data nor a content type, so a POST with "" tests a request
        // that has no body at all.
        if (!body.empty()) {
            args += " -H 'Content-Type: application/json' --data-binary " + Quote(body);
        }
        return Curl(args + " " + Quote("http://127.0.0.1:" + std::to_string(loopbackPort_) + path));
    }

    // Keeps the order of the reply, so callers can compare whole lists. A session without an id
    // gives an empty string instead of being dropped, which makes the comparison fail.
    static std::vector<std::string> SessionIds(const CurlResult& r) {
        std::vector<std::string> ids;
        JsonValue status = ParseJson(r.body);
        JsonRef sessions = JsonGet(status, "sessions");
        for (size_t i = 0; i < JsonElementCount(sessions); ++i) {
            ids.push_back(JsonGetString(JsonItemAt(sessions, i), "id", ""));
        }
        return ids;
    }

    // Must stay above host_, which is built from it: members are constructed in declaration order
    // and destroyed in reverse.
    DirectController controller_{state_, false};
    HostContext host_{state_, controller_};
};

TEST_F(DeviceRoutesTest, ADirectClientSeesOnlyItsOwnSessions) {
    const std::string cookieB = CreateLoginSession(true, true);
    const std::string a = NewSession("127.0.0.1");
    const std::string b = NewSession("127.0.0.2", "", cookieB);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    CurlResult fromA = Call("GET", "/api/status");
    ASSERT_EQ(fromA.status, 200) << fromA.body;
    EXPECT_EQ(SessionIds(fromA), std::vector<std::string>{a});
    JsonValue status = ParseJson(fromA.body);
    // The count covers both sessions even though the list above shows just the caller's own.
    EXPECT_EQ(JsonGetInt(status, "connections", 0), 2);
    // The fallback is the opposite of the expected value, here and in similar checks, so a missing
    // key fails the test as well.
    EXPECT_FALSE(JsonGetBool(status, "sameDevice", true));
    EXPECT_FALSE(JsonGetBool(status, "localSettings", true));
    // Over Direct this key has no value; the local caller at the end gets a string.
    EXPECT_FALSE(JsonHasValue(JsonGet(status, "skippedUpdateVersion")));
    EXPECT_EQ(SessionIds(Call("GET", "/api/status", "", "127.0.0.2", cookieB)),
              std::vector<std::string>{b});
    // The same address with another login, or another address with the
    // same login, owns nothing.
    EXPECT_TRUE(SessionIds(Call("GET", "/api/status", "", "127.0.0.1", cookieB)).empty());
    EXPECT_TRUE(SessionIds(Call("GET", "/api/status", "", "127.0.0.3")).empty());

    // The PC's own user sees every session.
    CurlResult local = Local("GET", "/api/status");
    ASSERT_EQ(local.status, 200) << local.body;
    EXPECT_EQ(SessionIds(local), (std::vector<std::string>{a, b}));
    JsonValue l = ParseJson(local.body);
    EXPECT_TRUE(JsonGetBool(l, "sameDevice", false));
    EXPECT_TRUE(JsonIsString(JsonGet(l, "skippedUpdateVersion")));
}

// Walks the members by index and compares the whole list, so a missing, extra or moved key fails.
// A new status key has to be added here at its exact place.
TEST_F(DeviceRoutesTest, StatusKeysInTheirOrder) {
    CurlResult r = Local("GET", "/api/status");
    ASSERT_EQ(r.status, 200);
    JsonValue status = ParseJson(r.body);
    std::vector<std::string> keys;
    for (size_t i = 0; i < JsonElementCount(status); ++i) {
        keys.emplace_back(JsonMemberKeyAt(status, i));
    }
    const std::vector<std::string> expected = {"name",
                                               "platform",
                                               "deviceType",
                                               "screenRecording",
                                               "accessibility",
                                               "typeText",
                                               "codecs",
                                               "sameDevice",
                                               "localSettings",
                                               "displays",
                                               "connections",
                                               "launchAtLogin",
                                               "remoteUnlock",
                                               "elevated",
                                               "displayModes",
                                               "virtualDisplays",
                                               "virtualDisplayDriverInstalled",
                                               "bridge",
                                               "sessions",
                                               "sessionControls",
                                               "update",
                                               "direct",
                                               "skippedUpdateVersion"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(JsonElementCount(JsonGet(status, "displays")), 2u);
    // No update manager is set in this test, so the block holds just the running version and the
    // idle state.
    EXPECT_EQ(JsonToString(JsonGet(status, "update"), false),
              R"({"current":")" + program_version() + R"(","state":"idle"})");
    // H264 has to come last, whatever other codecs this machine offers before it.
    JsonRef codecs = JsonGet(status, "codecs");
    EXPECT_EQ(JsonAsString(JsonItemAt(codecs, JsonElementCount(codecs) - 1), ""), "H264");
}

TEST_F(DeviceRoutesTest, DeviceAndIce) {
    NewSession("127.0.0.1");
    CurlResult r = Call("GET", "/api/device");
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue device = ParseJson(r.body);
    EXPECT_EQ(JsonMemberKeyAt(device, 0), "service");
    EXPECT_EQ(JsonGetString(device, "service", ""), "marlune");
    EXPECT_TRUE(JsonGetBool(device, "viewing", false));
    EXPECT_FALSE(
        JsonGetBool(ParseJson(Call("GET", "/api/device", "", "127.0.0.3").body), "viewing", true));
    // The loopback listener trusts no address for sessions.
    EXPECT_FALSE(JsonGetBool(ParseJson(Local("GET", "/api/device").body), "viewing", true));

    CurlResult ice = Call("GET", "/api/ice");
    EXPECT_EQ(ice.status, 200);
    EXPECT_TRUE(JsonIsArray(JsonGet(ParseJson(ice.body), "iceServers")));
    EXPECT_EQ(ice.Header("cache-control"), "no-store");
}

// Goes through three stages: no manager, a manager with nothing to offer, and a manager with an
// offer. Checking is reserved for the local user, while installing is also open to a Direct
// client.
TEST_F(DeviceRoutesTest, UpdateRoutesWithoutAndWithAnUpdateManager) {
    CurlResult r = Call("POST", "/api/update/check", "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""), "Local access required.");
    r = Local("POST", "/api/update/check", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue check = ParseJson(r.body);
    // Without a manager the check still answers 200; the failure is told by ok and error in the
    // body.
    EXPECT_FALSE(JsonGetBool(check, "ok", true));
    EXPECT_FALSE(JsonGetString(check, "error", "").empty());
    r = Call("POST", "/api/update/install", "{}");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""), "No update available.");

    // Declared before world, which uses its path, so the folder is removed last.
    testing_support::TempDir folder;
    testing_support::FakeUpdateWorld world(folder.path());
    world.currentVersion = program_version();
    // The servers are already running; the next request picks up the new manager.
    host_.updates = CreateUpdateManager(world.Environment());
    // Nothing offered: a local manual install request checks first, a
    // remote one (no language) does not.
    r = Local("POST", "/api/update/install", "{\"manual\":true}");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(JsonGetString(ParseJson(r.body), "error", ""), "Nessun aggiornamento disponibile.");
    Call("POST", "/api/update/install", "{\"manual\":true}");
    // Two install requests were sent but one check was made. It carries a language, so it came
    // from the local request.
    ASSERT_EQ(world.requests.size(), 1u);
    EXPECT_FALSE(world.requests[0].language.empty());

    // An offer far above any running version. The digest has the 64 hex digits of a SHA-256, but
    // no real file stands behind it.
    UpdateCheckResult offered{true, true, program_version(), "", 3, {}, {}};
    offered.offer.version = "99.0.0";
    offered.offer.notes = "notes";
    offered.offer.manifest.file.sha256 = std::string(64, 'a');
    offered.offer.manifest.file.size = 10;
    world.nextResult = offered;
    // Only a real boolean false turns manual off. No body, a string in place of the boolean and an
    // array in place of the object all count as a manual check.
    for (const std::string& body : {std::string(""), std::string("{\"manual\":\"no\"}"),
                                    std::string("{\"manual\":false}"), std::string("[1]")}) {
        r = Local("POST", "/api/update/check", body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_TRUE(JsonGetBool(ParseJson(r.body), "updateAvailable", false));
    }
    // One check from the local install request above plus four from the loop.
    ASSERT_EQ(world.requests.size(), 5u);
    std::vector<bool> manual;
    // Starts at 1 to skip the check made by the install request.
    for (size_t i = 1; i < world.requests.size(); ++i)
        manual.push_back(world.requests[i].manual);
    EXPECT_EQ(manual, (std::vector<bool>{true, true, false, true}));
    // r still holds the reply to the last body of the loop.
    EXPECT_EQ(JsonToString(JsonGet(ParseJson(r.body), "update"), false),
              R"({"current":")" + program_version() +
                  R"(","state":"available","available":"99.0.0","notes":"notes"})");
    r = Call("POST", "/api/update/install", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(JsonGetString(JsonGet(ParseJson(r.body), "update"), "state", ""), "downloading");
    // The manager works on world, which ends with this test, while host_ and the servers live on
    // until teardown. It is therefore shut down and detached first.
    host_.updates->ShutdownUpdateManager();
    host_.updates = nullptr;
}

TEST_F(DeviceRoutesTest, TheIndexPageCarriesTheStatusOnlyWhereItMay) {
    const std::string marker = "<script>window.__lvInitialStatus=";
    CurlResult local = Local("GET", "/");
    ASSERT_EQ(local.status, 200);
    EXPECT_EQ(local.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(local.Header("cache-control"), "no-store");
    const size_t at = local.body.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Both searches start at the top of the page, so equal positions mean no script tag comes
    // earlier.
    EXPECT_EQ(local.body.find("<script"), at);  // before the page's own first script
    for (const std::string& path : {std::string("/index.html"), std::string("/display/DISPLAY2")}) {
        EXPECT_NE(Local("GET", path).body.find(marker), std::string::npos) << path;
    }
    // Over Direct: with a completed login, not without one.
    EXPECT_NE(Call("GET", "/").body.find(marker), std::string::npos);
    // The empty last argument sends the request without a login. The page itself is still served,
    // only the status is left out.
    CurlResult anonymous = Call("GET", "/", "", "127.0.0.1", "");
    EXPECT_EQ(anonymous.status, 200);
    EXPECT_EQ(anonymous.body.find(marker), std::string::npos);
    // Shows that the marker is missing from a real page with scripts, not from an empty reply.
    EXPECT_NE(anonymous.body.find("<script"), std::string::npos);
}

// The status goes in front of the first script tag. A page without one has no place for it and
// comes back byte for byte, even to the local user.
TEST_F(DeviceRoutesTest, APageWithoutScriptsIsServedAsItIs) {
    static const unsigned char page[] = "<!doctype html><title>plain</title>";
    // The size leaves out the terminating zero of the literal: the array has 36 bytes, the page
    // 35.
    static const WebAsset assets[] = {{"index.html", page, sizeof page - 1}};
    host_.assets = WebAssetTable{assets, 1};
    CurlResult r = Local("GET", "/");
    EXPECT_EQ(r.body, "<!doctype html><title>plain</title>");
    // The same array with a count of 0 is an empty table, so the index page is not found.
    host_.assets = WebAssetTable{assets, 0};
    EXPECT_EQ(Local("GET", "/").status, 404);
    host_.assets = EmbeddedWebAssets();
}

TEST(EscapeJsonForScript, EscapesWhatCouldEndTheScript) {
    EXPECT_EQ(EscapeJsonForScript(R"({"name":"</script><script>&x"})"),
              R"({"name":"\u003c/script\u003e\u003cscript\u003e\u0026x"})");
    // The literals are split because b and c are hex digits and would be read as part of the
    // escape before them. U+2028 and U+2029 are escaped; U+202A, which shares their first two
    // bytes, is not.
    EXPECT_EQ(EscapeJsonForScript("a\xE2\x80\xA8"
                                  "b\xE2\x80\xA9"
                                  "c\xE2\x80\xAA"),
              "a\\u2028b\\u2029c\xE2\x80\xAA");
    // A sequence cut off after two bytes passes through unchanged, so the search for the third
    // byte must respect the end of the string.
    EXPECT_EQ(EscapeJsonForScript("\xE2\x80"), "\xE2\x80");
}

// Asked for without a login, so the icon has to be reachable before one exists.
TEST_F(DeviceRoutesTest, TheIconIsA180PixelRgbaPng) {
    CurlResult r = Call("GET", "/icon-180.png", "", "127.0.0.1", "");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "image/png");
    EXPECT_EQ(r.Header("cache-control"), "public, max-age=86400");
    png_image image{};
    // libpng's simplified reader needs a zeroed struct with the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, r.body.data(), r.body.size()));
    EXPECT_EQ(image.width, 180u);
    EXPECT_EQ(image.height, 180u);
    // These two checks see the format found in the file, so they must come before the next
    // assignment, which replaces it with the format wanted for the output.
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLOR);
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE depends on the format set just above: 180 * 180 * 4 = 129600 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // Points at the four RGBA bytes of a pixel. For (90, 5) that is (5 * 180 + 90) * 4 = 3960;
    // index 3 from there is alpha.
    auto at = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * 180 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0);     // outside the rounded corner
    EXPECT_EQ(at(90, 5)[3], 255);  // the dark square
    EXPECT_EQ(at(90, 5)[0], 0x18);
    EXPECT_EQ(at(90, 5)[2], 0x27);
    EXPECT_EQ(at(90, 140)[1], 0xb6);  // the stand, teal
    EXPECT_EQ(r.body, AppIconPng());
}

}  // namespace
}  // namespace marlune::test
