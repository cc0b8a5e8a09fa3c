// Routes, response helpers, file bodies and the embedded web assets.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/http/http_responses.h"
#include "core/http/http_route.h"
#include "core/http/http_server.h"
#include "core/http/web_assets.h"
#include "tests/core/http/http_test_support.h"

namespace marlune {

WebAssetTable FixtureWebAssets();

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct RouteCase {
    const char* pattern;
    const char* path;
    bool matches;
    const char* param;
};

TEST(RouteMatchesTest, PatternTable) {
    const RouteCase cases[] = {
        {"/api/status", "/api/status", true, "unchanged"},  // literal: no parameter
        {"/api/status", "/api/Status", false, ""},
        {"/api/status", "/api/status/", false, ""},
        {"/api/sessions/{session}/stats", "/api/sessions/ABC-12/stats", true, "ABC-12"},
        {"/api/sessions/{session}/stats", "/api/sessions/0f-aB/stats", true, "0f-aB"},
        {"/api/sessions/{session}/stats", "/api/sessions/xyz/stats", false, ""},
        {"/api/sessions/{session}/stats", "/api/sessions//stats", false, ""},
        {"/api/sessions/{session}/stats", "/api/sessions/a/b/stats", false, ""},
        {"/api/sessions/{session}/stats", "/api/sessions/ab/stat", false, ""},
        {"/api/displays/{id}/mode", "/api/displays/a.b/mode", true, "a.b"},
        {"/api/displays/{id}/mode", "/api/displays/DISPLAY1/mode", true, "DISPLAY1"},
        {"/display/{id}", "/display/x y", true, "x y"},
        {"/display/{id}", "/display/", false, ""},
        {"/display/{id}", "/display", false, ""},
        {"/display/{id}", "/display/a/", false, ""},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        std::string param = "unchanged";
        EXPECT_EQ(RouteMatches(c.pattern, c.path, param), c.matches);
        EXPECT_EQ(param, c.matches ? c.param : "unchanged");
    }
}

struct HelperCase {
    const char* name;
    std::function<void(HttpResponse&)> send;
    int status;
    std::string body;
};

TEST(ResponseHelpersTest, ExactJsonBodies) {
    const HelperCase cases[] = {
        {"empty handle", [](HttpResponse& r) { SendJson(r, JsonValue()); }, 200, "{}"},
        {"value",
         [](HttpResponse& r) {
             JsonValue v = JsonMakeObject();
             JsonSetInt(v, "n", 1);
             JsonSetString(v, "s", "\xc3\xa8\"");
             SendJson(r, v, 201);
         },
         201, "{\"n\":1,\"s\":\"\xc3\xa8\\\"\"}"},
        {"error", [](HttpResponse& r) { SendJsonError(r, "Session not found", 404); }, 404,
         "{\"error\":\"Session not found\"}"},
        {"auth error without code", [](HttpResponse& r) { SendAuthError(r, "m", 403, ""); }, 403,
         "{\"error\":\"m\",\"authRequired\":true}"},
        {"auth error with code", [](HttpResponse& r) { SendAuthError(r, "m", 403, "c-1"); }, 403,
         "{\"error\":\"m\",\"authRequired\":true,\"code\":\"c-1\"}"},
        {"pin", [](HttpResponse& r) { SendAuthRequired(r, 1); }, 401,
         "{\"error\":\"Inserisci il PIN di questo dispositivo.\",\"authRequired\":true,"
         "\"code\":\"pin-required\"}"},
        {"password", [](HttpResponse& r) { SendAuthRequired(r, 2); }, 401,
         "{\"error\":\"Inserisci la password di accesso di questo PC.\",\"authRequired\":true,"
         "\"code\":\"password-required\"}"},
        {"ticket", [](HttpResponse& r) { SendAuthRequired(r, 7); }, 401,
         "{\"error\":\"Collegati dalla Console Marlune o dal CRM.\",\"authRequired\":true,"
         "\"code\":\"ticket-required\"}"},
        {"locked out", [](HttpResponse& r) { SendLockedOut(r, 300); }, 429,
         "{\"error\":\"Troppi tentativi sbagliati su questo PC. Riprova tra qualche minuto.\","
         "\"authRequired\":true,\"code\":\"locked\"}"},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        c.send(response);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        ASSERT_FALSE(response.headers.empty());
        EXPECT_EQ(response.headers.back(),
                  std::make_pair(std::string("Content-Type"), std::string("application/json")));
    }
    HttpResponse locked;
    SendLockedOut(locked, 300);
    EXPECT_EQ(locked.headers.front(),
              std::make_pair(std::string("Retry-After"), std::string("300")));
}

TEST(ResponseHelpersTest, SetHeaderReplacesInPlaceAndSetBodyDropsTheStream) {
    HttpResponse response;
    response.SetHeader("A", "1");
    response.SetHeader("B", "2");
    response.SetHeader("a", "3");  // names compare exactly
    response.SetHeader("A", "4");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"A", "4"}, {"B", "2"}, {"a", "3"}};
    EXPECT_EQ(response.headers, want);
    response.streamLength = 9;
    response.streamWriter = [](const BodySink&) { return true; };
    response.SetBody("x", "text/plain");
    EXPECT_FALSE(response.streamWriter);
    EXPECT_EQ(response.body, "x");
}

struct ForwardCase {
    const char* header;  // null: absent
    const char* remote;
    bool relayed;
    const char* forwarded;
    const char* client;
};

bool gRelayed = false;
bool FakeRelayCheck(const std::string&, int port) {
    return gRelayed && port == 40000;
}

TEST(RequestHelpersTest, ForwardedForAndClientAddress) {
    const ForwardCase cases[] = {
        {nullptr, "10.1.2.3", false, "", "10.1.2.3"},
        {"203.0.113.9", "127.0.0.1", true, "203.0.113.9", "203.0.113.9"},
        {"a, b,\t c \r\n", "127.0.0.1", true, "c", "c"},
        {"a,", "127.0.0.1", true, "", "127.0.0.1"},
        {"203.0.113.9", "127.0.0.1", false, "203.0.113.9", "127.0.0.1"},
        {"203.0.113.9", "10.0.0.1", true, "203.0.113.9", "10.0.0.1"},
        {nullptr, "", false, "", "unknown"},
    };
    SetRelayConnectionCheck(&FakeRelayCheck);
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        HttpRequest request;
        request.remoteAddress = c.remote;
        request.remotePort = 40000;
        if (c.header) {
            request.headers.emplace_back("x-forwarded-for", c.header);
        }
        gRelayed = c.relayed;
        EXPECT_EQ(ForwardedFor(request), c.forwarded);
        EXPECT_EQ(ClientAddress(request), c.client);
    }
    SetRelayConnectionCheck(nullptr);
    HttpRequest relayed;
    relayed.remoteAddress = "127.0.0.1";
    relayed.remotePort = 40000;
    relayed.headers.emplace_back("x-forwarded-for", "203.0.113.9");
    EXPECT_EQ(ClientAddress(relayed), "127.0.0.1");  // no relay registered
}

TEST(RequestHelpersTest, AccessorsAndJsonBody) {
    HttpRequest request;
    request.headers = {{"content-type", "application/json"}, {"x-empty", ""}};
    request.query = {{"a", "1"}, {"", "e"}};
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_TRUE(request.HasHeader("X-EMPTY"));
    EXPECT_FALSE(request.HasHeader("x-missing"));
    EXPECT_EQ(request.QueryParam("a"), "1");
    EXPECT_FALSE(request.HasQueryParam("A"));
    EXPECT_TRUE(request.HasQueryParam(""));

    EXPECT_FALSE(JsonHasValue(ParseJsonBody(request)));
    request.body = "{\"x\": [1, 2]}";
    EXPECT_EQ(JsonElementCount(JsonGet(ParseJsonBody(request), "x")), 2u);
    request.body = "{\"x\": ";
    EXPECT_FALSE(JsonHasValue(ParseJsonBody(request)));
}

TEST(WebAssetsTest, MimeTypesByLowerCasedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},
        {"app.js", "text/javascript"},
        {"APP.JS", "text/javascript"},
        {"style.css", "text/css"},
        {"a.webp", "image/webp"},
        {"a.PNG", "image/png"},
        {"icon.svg", "image/svg+xml"},
        {"viewer.webmanifest", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"a.htm", "application/octet-stream"},
        {"x.js.map", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(MimeTypeForPath(name), type) << name;
    }
}

TEST(WebAssetsTest, EmbeddedTableHoldsExactlyThePresentClientFiles) {
    const char* names[] = {
        "api.js",           "app.js",
        "codec.js",         "console-auth.js",
        "console-files.js", "display-mode.js",
        "files-console.js", "files-core.js",
        "files.css",        "files.js",
        "i18n.js",          "icon.svg",
        "index.html",       "input-touch.js",
        "input.js",         "mobile-ui.js",
        "overlay.js",       "panels.js",
        "preferences.js",   "session-controls.js",
        "session.js",       "style.css",
        "toolbar.js",       "transfer.js",
        "type-text.js",     "viewer.webmanifest",
        "zoom.js",          "i18n/de.js",
        "i18n/en.js",       "i18n/es.js",
        "i18n/fr.js",       "i18n/it.js",
        "i18n/ja.js",       "i18n/ko.js",
        "i18n/pt.js",       "i18n/zh-Hans.js",
        "i18n/zh-Hant.js",
    };
    WebAssetTable table = EmbeddedWebAssets();
    size_t present = 0;
    for (const char* name : names) {
        std::string path = std::string(MARLUNE_SOURCE_DIR) + "/web/" + name;
        const WebAsset* asset = FindWebAsset(name);
        if (access(path.c_str(), R_OK) != 0) {
            EXPECT_EQ(asset, nullptr) << name;
            continue;
        }
        ++present;
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->data), asset->size),
                  ReadFile(path))
            << name;
        HttpResponse response;
        ASSERT_TRUE(ServeStaticAsset(std::string("/") + name, response));
        EXPECT_EQ(response.headers.back().second, MimeTypeForPath(name));
    }
    EXPECT_EQ(table.count, present);
}

// A file added to web/ but not to the embedded list would answer 404 in the
// browser while every test of the pure modules passed.
TEST(WebAssetsTest, EveryClientFileIsEmbedded) {
    const std::filesystem::path web = std::filesystem::path(MARLUNE_SOURCE_DIR) / "web";
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
        const std::string name = entry.path().lexically_relative(web).generic_string();
        // The tests' module marker, not served.
        if (!entry.is_regular_file() || name == "package.json") {
            continue;
        }
        ++files;
        EXPECT_NE(FindWebAsset(name), nullptr) << name;
    }
    EXPECT_EQ(EmbeddedWebAssets().count, files);
}

class StaticServingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.Get("/",
                    [](HttpRequest&, HttpResponse& res) { res.SetBody("route", "text/plain"); });
        server_.SetStaticRoot(FixtureWebAssets());
        runner_ = std::make_unique<ServerRunner>(server_);
    }
    // Body and content type as curl received them.
    std::pair<std::string, std::string> Fetch(const std::string& path, int* code) {
        TempDir dir;
        std::string meta = RunCommand("curl -s -S --path-as-is --max-time 20 -o " + dir.Path() +
                                      "/body -w '%{http_code} %{content_type}' '" +
                                      Url(runner_->Port(), path) + "'");
        *code = std::atoi(meta.c_str());
        size_t space = meta.find(' ');
        return {ReadFile(dir.Path() + "/body"),
                space == std::string::npos ? "" : meta.substr(space + 1)};
    }

    HttpServer server_;
    std::unique_ptr<ServerRunner> runner_;
};

TEST_F(StaticServingTest, AssetsComeWithTheirTypesAndExactBytes) {
    const std::string dir = std::string(MARLUNE_SOURCE_DIR) + "/tests/core/http/web_fixture/";
    const std::pair<const char*, const char*> served[] = {
        {"index.html", "text/html"},
        {"app.js", "text/javascript"},
        {"style.css", "text/css"},
        {"icon.svg", "image/svg+xml"},
        {"viewer.webmanifest", "application/octet-stream"},
    };
    for (const auto& [name, type] : served) {
        SCOPED_TRACE(name);
        int code = 0;
        auto [body, contentType] = Fetch(std::string("/") + name, &code);
        EXPECT_EQ(code, 200);
        EXPECT_EQ(contentType, type);
        EXPECT_EQ(body, ReadFile(dir + name));
    }
    // Not found: other letter case, unlisted or absent files, unnormalised
    // paths, and methods other than GET and HEAD.
    for (const char* path : {"/APP.JS", "/extra.js", "/zoom.js", "/sub/../app.js", "/./app.js"}) {
        int code = 0;
        Fetch(path, &code);
        EXPECT_EQ(code, 404) << path;
    }
    std::string post = RunCommand("curl -s -o /dev/null -w '%{http_code}' -d x " +
                                  Url(runner_->Port(), "/app.js"));
    EXPECT_EQ(post, "404");
    std::string head = RunCommand("curl -s -I --max-time 20 " + Url(runner_->Port(), "/app.js"));
    EXPECT_NE(head.find("Content-Length: " + std::to_string(ReadFile(dir + "app.js").size())),
              std::string::npos)
        << head;
}

TEST_F(StaticServingTest, RouteClaimsTheRootBeforeTheIndexPage) {
    int code = 0;
    EXPECT_EQ(Fetch("/", &code).first, "route");
    HttpServer plain;
    plain.SetStaticRoot(FixtureWebAssets());
    ServerRunner runner(plain);
    std::string body = RunCommand("curl -s --max-time 20 " + Url(runner.Port(), "/"));
    EXPECT_EQ(body, ReadFile(std::string(MARLUNE_SOURCE_DIR) +
                             "/tests/core/http/web_fixture/index.html"));
}

TEST(StaticFallbackTest, OffUntilSetStaticRoot) {
    HttpServer server;
    ServerRunner runner(server);
    std::string code =
        RunCommand("curl -s -o /dev/null -w '%{http_code}' " + Url(runner.Port(), "/"));
    EXPECT_EQ(code, "404");
}

class FileBodyTest : public ::testing::Test {
  protected:
    platform::UniqueFd Open(const std::string& path) {
        return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    TempDir dir_;
};

TEST_F(FileBodyTest, StreamFileChecksHandleAndOffset) {
    std::string small = dir_.Write("four", "abcd");
    HttpResponse r1;
    EXPECT_FALSE(r1.StreamFile(Open(small), 4, "text/plain", 10, UINT64_MAX));
    EXPECT_TRUE(r1.headers.empty());
    HttpResponse r2;
    EXPECT_TRUE(r2.StreamFile(Open(small), 4, "text/plain", 2, 1));
    EXPECT_EQ(r2.streamLength, 1u);
    std::string got;
    EXPECT_TRUE(r2.streamWriter([&got](const char* d, size_t n) {
        got.append(d, n);
        return true;
    }));
    EXPECT_EQ(got, "c");
    HttpResponse r3;
    EXPECT_FALSE(r3.StreamFile(platform::UniqueFd(), 4, "text/plain", 0, UINT64_MAX));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    EXPECT_FALSE(r3.StreamFile(platform::UniqueFd(fds[0]), 4, "text/plain", 0, UINT64_MAX));
    EXPECT_FALSE(r3.SendFile(dir_.Path() + "/missing", "text/plain"));
    EXPECT_FALSE(r3.SendFile(dir_.Path(), "text/plain"));  // a folder is no file
    std::string fifo = dir_.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(r3.SendFile(fifo, "text/plain"));  // refused, without waiting for a writer
    // A file that shrank below its announced length fails instead of hanging.
    HttpResponse r4;
    EXPECT_TRUE(r4.StreamFile(Open(small), 100, "text/plain", 0, UINT64_MAX));
    EXPECT_FALSE(r4.streamWriter([](const char*, size_t) { return true; }));
}

TEST_F(FileBodyTest, CurlReceivesExactFileRanges) {
    std::string data;
    for (int i = 0; i < (3 << 20) / 7; ++i) {
        data += "0123456"[i % 7];
        data += static_cast<char>(i & 0xFF);
    }
    std::string path = dir_.Write("big.bin", data);
    struct Range {
        uint64_t offset;
        uint64_t length;
    };
    HttpServer server;
    server.Get("/file", [&](HttpRequest& req, HttpResponse& res) {
        if (req.HasQueryParam("whole")) {
            res.SendFile(path, "application/octet-stream");
            return;
        }
        uint64_t offset = std::stoull(req.QueryParam("offset"));
        uint64_t length = std::stoull(req.QueryParam("length"));
        if (!res.StreamFile(Open(path), data.size(), "application/x-test", offset, length)) {
            SendJsonError(res, "bad-range", 416);
        }
    });
    ServerRunner runner(server);
    const Range ranges[] = {{0, 10},          {1000, 5000},   {data.size() - 3, 100},
                            {data.size(), 5}, {65535, 65538}, {7, 400000}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.offset);
        std::string body =
            RunCommand("curl -s -S --max-time 20 '" +
                       Url(runner.Port(), "/file?offset=" + std::to_string(r.offset) +
                                              "&length=" + std::to_string(r.length)) +
                       "'");
        EXPECT_EQ(body, data.substr(r.offset, r.length));
    }
    std::string code = RunCommand("curl -s -o /dev/null -w '%{http_code}' '" +
                                  Url(runner.Port(), "/file?offset=99999999&length=1") + "'");
    EXPECT_EQ(code, "416");
    std::string whole =
        RunCommand("curl -s -S --max-time 20 " + Url(runner.Port(), "/file?whole=1"));
    EXPECT_EQ(whole, data);
}

TEST(RouterTest, FirstMatchingRouteWinsAndBodiesAreReadPerVerb) {
    HttpServer server;
    server.Get("/r/{id}", [](HttpRequest& req, HttpResponse& res) {
        res.SetBody("get " + req.routeParam + " [" + req.body + "]", "text/plain");
    });
    server.Get("/r/fixed",
               [](HttpRequest&, HttpResponse& res) { res.SetBody("never", "text/plain"); });
    server.Post("/r/{id}", [](HttpRequest& req, HttpResponse& res) {
        res.SetBody("post " + req.routeParam + " [" + req.body + "]", "text/plain");
    });
    server.Delete("/r/{id}", [](HttpRequest& req, HttpResponse& res) {
        res.status = 202;
        res.SetBody("delete " + req.routeParam + " [" + req.body + "]", "text/plain");
    });
    ServerRunner runner(server);
    auto responses = ParseResponses(
        RawExchange(runner.Port(),
                    "GET /r/fixed HTTP/1.1\r\n\r\n"
                    "POST /r/7 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
                    "DELETE /r/8 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nyo\r\n0\r\n\r\n"
                    "GET /r/9 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"));
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[0].body, "get fixed []");
    EXPECT_EQ(responses[1].body, "post 7 [hi]");
    EXPECT_EQ(responses[2].status, 202);
    EXPECT_EQ(responses[2].body, "delete 8 [yo]");
    // A GET route never reads a body, so the connection cannot be reused.
    EXPECT_EQ(responses[3].body, "get 9 []");
    EXPECT_EQ(responses[3].Header("Connection"), "close");
}

TEST(RouterTest, IncompleteBufferedBodyGets400WithoutCallingTheHandler) {
    HttpServer server;
    bool called = false;
    server.Post("/p", [&](HttpRequest&, HttpResponse&) { called = true; });
    ServerRunner runner(server);
    // The client sends 3 of 10 bytes and then closes its sending side.
    auto responses = ParseResponses(
        RawExchange(runner.Port(), "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 400);
    EXPECT_EQ(responses[0].Header("Connection"), "close");
    runner.StopAndJoin();
    EXPECT_FALSE(called);
}

}  // namespace

}  // namespace marlune
