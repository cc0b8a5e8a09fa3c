/*
 * Runs tables of requests against the two access gates and compares status, body and headers with
 * what each row expects. Most tests start a real server with DirectGate or LoopbackGate in front
 * and send requests with curl, so header parsing and the gate are covered together. Where a
 * request passes, the body names the route, which shows it got through; a refusal carries its own
 * text. Other tests call the gate and its cookie and redirect helpers directly, with records built
 * by hand. Sessions, PIN, password and gate settings are changed through calls outside the server,
 * so each test must set them before the requests that depend on them.
 */
#include <string>
#include <vector>

#include "tests/core/auth/auth_fixture.h"

namespace marlune {

namespace {

// One request and the answer it should get. The args text is pasted into the curl command as it
// stands, so a value with spaces has to carry its own quotes.
struct Row {
    std::string name;
    std::string args;  // curl arguments before the URL
    std::string path;
    int status;
    std::string expect;  // text the body must hold ("" for any)
};

class DirectGateTest : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        StartServer(DirectGate);
    }
    // Sends the rows one after another in table order. EXPECT is used instead of ASSERT, so a
    // failing row is reported by name and the rows after it still run.
    void RunTable(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            CurlResult res = Curl(r.args + " " + Quote(Url(r.path)));
            EXPECT_EQ(res.status, r.status) << r.name << ": " << res.body;
            if (!r.expect.empty()) {
                EXPECT_NE(res.body.find(r.expect), std::string::npos) << r.name << ": " << res.body;
            }
        }
    }
};

// The rows also pin the order of the checks. Without a cookie, /api/settings answers 403 and not
// 401, so the local-only rule comes before the session rule; /api/auth without Origin answers 403,
// so the origin is looked at before the missing ticket.
TEST_F(DirectGateTest, WithoutASessionTable) {
    const std::string origin = Quote("Origin: " + Origin());
    // Same origin with the scheme in capitals. The row using it expects 401 and not 403: the
    // origin was accepted, and the request stopped later for want of a session.
    const std::string upper = Quote("Origin: HTTP://127.0.0.1:" + std::to_string(port_));
    // In curl, -H 'Name:' drops a header and -H 'Name;' sends it with an empty value; the Host
    // rows need both forms. The unknown cookie has 64 characters, as long as a real token, so its
    // length can't be the reason for the refusal.
    RunTable({
        {"page without cookie", "", "/app.js", 200, "\"route\":\"/app.js\""},
        {"index without cookie", "", "/", 200, ""},
        {"api without cookie", "", "/api/status", 401, "\"code\":\"ticket-required\""},
        {"api with an unknown cookie", "-H 'Cookie: lv_direct=" + std::string(64, 'a') + "'",
         "/api/status", 401, "\"authRequired\":true"},
        {"local-only route", "", "/api/settings", 403, "Local access required."},
        {"local-only route by POST", "-X POST -H " + origin, "/api/direct", 403,
         "Local access required."},
        {"auth without Origin", "-X POST -d '{}'", "/api/auth", 403,
         "Open this action from Marlune."},
        {"auth from another origin", "-X POST -d '{}' -H 'Origin: http://evil.invalid'",
         "/api/auth", 403, "Open this action from Marlune."},
        {"auth with Origin in other case", "-X POST -d '{}' -H " + upper, "/api/auth", 401,
         "ticket-required"},
        {"change without session", "-X POST -d '{}' -H " + origin, "/api/offer", 401,
         "ticket-required"},
        // The server lets a request without Host through to the gate, which
        // refuses it before any page, API route or ticket check.
        {"page without Host", "-H 'Host:'", "/app.js", 403, "Direct connection required."},
        {"api without Host", "-H 'Host:'", "/api/status", 403, "Direct connection required."},
        {"ticket without Host", "-H 'Host:'", "/?ticket=x", 403, "Direct connection required."},
        // An empty Host value never reaches the gate: the server refuses it.
        {"empty Host value", "-H 'Host;'", "/app.js", 400, ""},
    });
}

// The redirect keeps the path and drops the whole query, not just the token:
// /display/2?token=123456&x=1 leads to /display/2. An empty token is stripped in the same way.
TEST_F(DirectGateTest, ShareLinkTokenIsStrippedByRedirect) {
    struct Case {
        std::string target;
        std::string location;
    };
    // A browser reads a Location that begins with // as another host, and may treat a backslash as
    // a slash. Such paths therefore fall back to "/"; %5C is the encoded backslash, which shows
    // the check is made on the decoded path.
    const std::vector<Case> cases = {
        {"/?token=123456", "/"},
        {"/display/2?token=123456&x=1", "/display/2"},
        {"//evil.invalid/?token=1", "/"},
        {"/a%5Cb?token=1", "/"},
        {"/x?token=", "/x"},
    };
    for (const auto& c : cases) {
        CurlResult r = Curl(Quote(Url(c.target)));
        EXPECT_EQ(r.status, 302) << c.target;
        EXPECT_EQ(r.Header("location"), c.location) << c.target;
        // The requested address held a token, so the answer must not be stored, and the next page
        // must not receive that address as its referrer.
        EXPECT_EQ(r.Header("cache-control"), "no-store");
        EXPECT_EQ(r.Header("referrer-policy"), "no-referrer");
        EXPECT_EQ(r.Header("x-frame-options"), "DENY");
        // A share link's token is no login: the visitor gets a clean address but no session.
        EXPECT_FALSE(r.Has("set-cookie"));
        EXPECT_EQ(r.body, "");
    }
    // An API request keeps its query: it is not a share link.
    EXPECT_EQ(Curl(Quote(Url("/api/status?token=123456"))).status, 401);
}

// Covers two states that count as disabled: switched off although a token is set, and switched on
// with an empty token. Pages, which otherwise need no cookie, and ticket links are refused with
// the same text as API calls.
TEST_F(DirectGateTest, DisabledDirectRefusesEverything) {
    for (bool enabled : {false, true}) {
        DirectConfig config;
        config.enabled = enabled;
        // Each round breaks exactly one of the two conditions, so neither can be dropped from the
        // check unnoticed.
        config.token = enabled ? "" : "123456";
        // Takes effect on the server that is already running; the requests below rely on that.
        DirectAccess().SetConfig(config);
        for (const char* path : {"/", "/app.js", "/api/status", "/?ticket=x"}) {
            CurlResult r = Curl(Quote(Url(path)));
            EXPECT_EQ(r.status, 403) << path;
            EXPECT_EQ(r.body, R"({"error":"Direct Network is disabled."})") << path;
        }
    }
}

TEST_F(DirectGateTest, WithAFullSessionTable) {
    const std::string token = CreateLoginSession(true, true);
    // The session cookie sits between two others, so the gate has to find it by name and not by
    // position.
    const std::string cookie = "-H " + Quote("Cookie: theme=dark; lv_direct=" + token + "; x=1");
    // Begins with a space because the rows append it straight after the cookie argument.
    const std::string origin = " -H " + Quote("Origin: " + Origin());
    testing_support::TempDir dir;
    // The two files are exactly as large as the limits, 4 MiB and 512 KiB, so that "at its limit"
    // must pass while one byte more is refused.
    ASSERT_TRUE(testing_support::WriteFile(dir / "4m", std::string(4194304, 'c')));
    ASSERT_TRUE(testing_support::WriteFile(dir / "512k", std::string(524288, 'o')));
    const std::string sessionPath = "/api/sessions/0a1b-2c/clipboard/";
    // The rows above a limit declare a length one byte too large, such as 524289, but send a
    // single byte. The 413 must therefore come from the declared length, before the body is
    // complete. -H 'Expect:' stops curl from asking for a 100 Continue before it sends a large
    // body. Both chunked rows get 411, each with its own kind of body.
    RunTable({
        {"read", cookie, "/api/status", 200, "\"route\":\"/api/status\""},
        {"change with Origin", cookie + origin + " -d '{}'", "/api/offer", 200, "/api/offer"},
        {"change without Origin", cookie + " -d '{}'", "/api/offer", 403,
         "Open this action from Marlune."},
        {"local-only even with a session", cookie, "/api/settings", 403, "Local access required."},
        // Routes added later under a local-only path stay local-only.
        {"under a local-only path", cookie, "/api/settings/theme", 403, "Local access required."},
        {"deeper under a local-only path", cookie, "/api/direct/addresses", 403,
         "Local access required."},
        {"only a name that begins alike", cookie, "/api/bridgework", 200, "/api/bridgework"},
        {"clipboard at its limit",
         cookie + origin + " -H 'Expect:' --data-binary @" + Quote(dir / "4m"), "/api/clipboard",
         200, "/api/clipboard"},
        {"clipboard above its limit", cookie + origin + " -H 'Content-Length: 4194305' -d x",
         "/api/clipboard", 413, "Request body too large"},
        {"virtual clipboard above its limit",
         cookie + origin + " -H 'Content-Length: 4194305' -d x", sessionPath + "virtual", 413,
         "Request body too large"},
        {"offer at its limit",
         cookie + origin + " -H 'Expect:' --data-binary @" + Quote(dir / "512k"), "/api/offer", 200,
         "/api/offer"},
        {"offer above its limit", cookie + origin + " -H 'Content-Length: 524289' -d x",
         "/api/offer", 413, "Request body too large"},
        {"chunked offer", cookie + origin + " -H 'Transfer-Encoding: chunked' -d x", "/api/offer",
         411, "Chunked transfer encoding is not supported on this endpoint"},
        {"chunked feed", cookie + origin + " -H 'Transfer-Encoding: chunked' -d x",
         sessionPath + "feed", 411, "\"code\":\"length-required\""},
        {"framed feed", cookie + origin + " -d x", sessionPath + "feed", 200, "/feed"},
    });
}

// The code in a 401 tells the client what is still owed. With both a PIN and a password set, the
// password is asked for; once the password is cleared, the same PIN setting shows up as
// pin-required.
TEST_F(DirectGateTest, AccessLevelsOfTheCookie) {
    SetPinRequired(true);
    const std::string needsPin = CreateLoginSession(false, false);
    // Must come after the first session is made and before the second: setting the password ends
    // the first, and the table needs one ended and one live session.
    ASSERT_TRUE(SetAccessPassword("password-1"));
    const std::string needsPassword = CreateLoginSession(false, false);
    RunTable({
        {"needs password", "-H " + Quote("Cookie: lv_direct=" + needsPassword), "/api/status", 401,
         "\"code\":\"password-required\""},
        // The password change ended the PIN-level session.
        {"ended by the password change", "-H " + Quote("Cookie: lv_direct=" + needsPin),
         "/api/status", 401, "\"code\":\"ticket-required\""},
        {"name must match exactly", "-H " + Quote("Cookie: xlv_direct=" + needsPassword),
         "/api/status", 401, "ticket-required"},
    });
    ASSERT_TRUE(SetAccessPassword(""));
    // Made after the password is cleared, because a password change ends the sessions that exist
    // at that moment.
    const std::string pinOnly = CreateLoginSession(false, false);
    RunTable({{"needs PIN", "-H " + Quote("Cookie: lv_direct=" + pinOnly), "/api/status", 401,
               "\"code\":\"pin-required\""}});
}

// The gate on its own: a request record without any Host header (the wire
// rows of the table above show the server passes such requests on).
TEST_F(DirectGateTest, MissingHostOnTheRecordAndCookieParsing) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/";
    HttpResponse res;
    // The return value 0 means refused, with the answer already written into res; a request that
    // is let in returns 1.
    EXPECT_EQ(DirectGate(req, res), 0);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, R"({"error":"Direct connection required."})");

    struct Case {
        std::string header;
        std::string value;
    };
    // Spaces and tabs around a pair are trimmed, the first match wins, and the value starts after
    // the first "=", so "lv_direct==x=" gives "=x=". A longer name such as lv_direct2 does not
    // match, and a name without "=" gives an empty value.
    const std::vector<Case> cases = {
        {"lv_direct=abc", "abc"}, {" a=1;\tlv_direct=abc ; lv_direct=def", "abc"},
        {"lv_direct", ""},        {"lv_direct2=abc", ""},
        {"lv_direct==x=", "=x="}, {";;", ""},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        r.headers.push_back({"cookie", c.header});
        EXPECT_EQ(DirectCookie(r), c.value) << c.header;
    }
    // No Cookie header at all gives the same empty string as a cookie without a value, so callers
    // can't tell the two apart.
    EXPECT_EQ(DirectCookie(HttpRequest{}), "");
    EXPECT_EQ(DirectSetCookie("t0k3n"), "lv_direct=t0k3n; HttpOnly; SameSite=Lax; Path=/");
}

// What the gate lets in on a login stays tied to it: once a new PIN or a
// new access password has ended the login, its running transfers are told.
TEST_F(DirectGateTest, ALetInRequestFollowsItsLogin) {
    struct Case {
        const char* name;
        // Ends the login while the request is already let in.
        std::function<void()> revoke;
    };
    // An ASSERT inside a lambda leaves just the lambda; the test goes on and the check after
    // revoke() would then fail.
    const Case cases[] = {
        {"the PIN rotated", [] { ClearLoginSessions(); }},
        {"a new access password", [] { ASSERT_TRUE(SetAccessPassword("password-2")); }},
    };
    for (const Case& c : cases) {
        // Each round starts without a password, and clears it before the login is made, since a
        // password change would end that login.
        ASSERT_TRUE(SetAccessPassword(""));
        const std::string cookie = CreateLoginSession(true, true);
        HttpRequest req;
        req.method = "GET";
        req.path = "/api/fs/download";
        // The gate refuses a record without Host, so it has to be set here by hand.
        req.headers = {{"host", "127.0.0.1:" + std::to_string(port_)},
                       {"cookie", "lv_direct=" + cookie}};
        HttpResponse res;
        ASSERT_EQ(DirectGate(req, res), 1) << c.name << ": " << res.body;
        // Checked for being set before it is called below.
        ASSERT_TRUE(res.loginHolds) << c.name;
        EXPECT_TRUE(res.loginHolds()) << c.name;
        c.revoke();
        // The same callable now answers differently, so it has to consult the current sessions and
        // not a result kept from the time of entry.
        EXPECT_FALSE(res.loginHolds()) << c.name;
    }
    // The last round left a password set; clear it again.
    ASSERT_TRUE(SetAccessPassword(""));
}

// The path is kept unless a browser could take it for another host or it isn't absolute; then "/"
// is used. An empty path gives "/" too, and a trailing slash stays.
TEST(RedirectPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/display/2", "/display/2"},
        {"/", "/"},
        {"", "/"},
        {"//evil", "/"},
        {"/a\\b", "/"},
        {"x", "/"},
        {"/a/b/", "/a/b/"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(SafeRedirectPath(in), out) << in;
    }
}

// Starts the server with the loopback gate. The port and token the gate expects are not set here
// but by each case.
class LoopbackGateTest : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        StartServer(LoopbackGate);
    }
};

// This gate is stricter than the direct one: even a page needs the token, the host must be the
// numeric address with the right port, and an Origin with the scheme in capitals is refused. A
// forwarding header is refused for being there, even when empty.
TEST_F(LoopbackGateTest, OriginHostAndTokenTable) {
    struct Case {
        std::string name;
        std::string token;  // configured API token
        std::string args;
        std::string path;
        int status;
    };
    const std::string port = std::to_string(port_);
    const std::string origin = " -H " + Quote("Origin: http://127.0.0.1:" + port);
    // Every case but the token's own sends the right one.
    const std::string t = "-H 'X-Marlune-Token: f00d' ";
    const std::vector<Case> cases = {
        {"page", "f00d", t, "/", 200},
        {"api read", "f00d", t, "/api/status", 200},
        {"host by name", "f00d", t + "-H " + Quote("Host: localhost:" + port), "/", 403},
        {"other port", "f00d", t + "-H 'Host: 127.0.0.1:17581'", "/", 403},
        {"no Host", "f00d", t + "-H 'Host:'", "/", 403},
        {"forwarded", "f00d", t + "-H 'X-Forwarded-For: 127.0.0.1'", "/", 403},
        {"empty forwarded", "f00d", t + "-H 'X-Forwarded-For;'", "/", 403},
        {"change same origin", "f00d", t + "-d '{}'" + origin, "/api/offer", 200},
        {"change without Origin", "f00d", t + "-d '{}'", "/api/offer", 403},
        {"change with Origin in other case", "f00d",
         t + "-d '{}' -H " + Quote("Origin: HTTP://127.0.0.1:" + port), "/api/offer", 403},
        {"change too large", "f00d", t + "-H 'Content-Length: 524289' -d x" + origin, "/api/offer",
         413},
        {"token missing", "f00d", "", "/", 403},
        {"token missing, change same origin", "f00d", "-d '{}'" + origin, "/api/offer", 403},
        {"token wrong", "f00d", "-H 'X-Marlune-Token: f00e'", "/", 403},
        {"token empty", "f00d", "-H 'X-Marlune-Token;'", "/", 403},
        // A gate not yet given its token lets nobody in.
        {"no token configured", "", "", "/", 403},
        {"no token configured, empty sent", "", "-H 'X-Marlune-Token;'", "/api/status", 403},
    };
    for (const auto& c : cases) {
        // Reconfigures the gate under the running server, so every case states its own token and
        // none inherits the one before.
        ConfigureLoopbackGate(port_, c.token);
        CurlResult r = Curl(c.args + " " + Quote(Url(c.path)));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // All refusals share one text, so the answer doesn't tell which check failed. The case
        // name is what points to the cause here.
        if (c.status == 403) {
            EXPECT_EQ(r.body, R"({"error":"Private same-origin connection required"})") << c.name;
        }
    }
}

}  // namespace

}  // namespace marlune
