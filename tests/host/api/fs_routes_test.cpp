/*
 * Sends the file browser's requests with curl to a real server, once registered as the loopback
 * listener and once as the direct one. Both tests go through the same list of requests, so the
 * refusals are checked with input that is known to work.
 */
#include "host/api/fs_routes.h"

#include <filesystem>

#include "core/http/http_server.h"
#include "tests/host/api/curl_client.h"
#include "tests/files/fs/fs_fixture.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;

class FsRoutesTest : public testing_support::FsFixture {
  protected:
    // The flag decides whether the routes work or refuse. They are registered before the runner
    // starts the server.
    void Serve(bool remote) {
        RegisterFsRoutes(server_, remote);
        runner_.emplace(server_);
    }
    int port() const { return runner_->Port(); }

    HttpServer server_;
    // Declared after server_ and so destroyed before it, as the runner refers to the server.
    std::optional<ServerRunner> runner_;
};

// Every route of the loopback listener, with input that would work remotely.
const struct {
    // The order matters when the routes work: the download needs C:\keep, which the later rename
    // turns into C:\moved.
    const char* args;
    const char* path;
} kEveryRoute[] = {
    {"", "/api/fs/roots"},
    {"", "/api/fs/list?path=C:%5C"},
    {"", "/api/fs/walk?path=C:%5C"},
    {"", "/api/fs/download?path=C:%5Ckeep"},
    {"--data-binary up", "/api/fs/upload?dir=C:%5C&name=uploaded"},
    {"-H 'Content-Type: application/json' -d '{\"path\":\"C:\\\\\",\"name\":\"made\"}'",
     "/api/fs/mkdir"},
    {"-H 'Content-Type: application/json' -d '{\"path\":\"C:\\\\keep\",\"name\":\"moved\"}'",
     "/api/fs/rename"},
    {"-H 'Content-Type: application/json' -d '{\"paths\":[\"C:\\\\none\"]}'", "/api/fs/delete"},
};

TEST_F(FsRoutesTest, LoopbackListenerRefusesEveryRoute) {
    ASSERT_TRUE(testing_support::WriteFile(c_ + "/keep", "k"));
    GiveToUser(c_);
    Serve(false);
    for (const auto& route : kEveryRoute) {
        CurlReply reply = Curl(port(), route.args, route.path);
        EXPECT_EQ(reply.status, 403) << route.path;
        EXPECT_EQ(reply.body,
                  "{\"error\":\"Trasferimento file disponibile solo nelle sessioni remote.\","
                  "\"code\":\"denied\"}")
            << route.path;
    }
    // A 403 alone would not show that nothing was done, so the drive is checked too.
    EXPECT_FALSE(fs::exists(c_ + "/made"));
    EXPECT_FALSE(fs::exists(c_ + "/uploaded"));
    EXPECT_TRUE(fs::exists(c_ + "/keep"));
}

TEST_F(FsRoutesTest, DirectListenerServesTheOperations) {
    ASSERT_TRUE(testing_support::WriteFile(c_ + "/keep", "k"));
    GiveToUser(c_);
    Serve(true);
    for (const auto& route : kEveryRoute) {
        // The delete names C:\none, which does not exist, and the request as a whole still answers
        // 200.
        EXPECT_EQ(Curl(port(), route.args, route.path).status, 200) << route.path;
    }
    EXPECT_TRUE(fs::is_directory(c_ + "/made"));
    EXPECT_EQ(testing_support::ReadFile(c_ + "/uploaded"), "up");
    EXPECT_TRUE(fs::exists(c_ + "/moved"));

    // Lower case and a forward slash go in, and the answer gives the path as C:\made.
    CurlReply list = Curl(port(), "", "/api/fs/list?path=c:/made");
    EXPECT_EQ(list.body,
              "{\"path\":\"C:\\\\made\",\"parent\":\"C:\\\\\",\"truncated\":false,\"entries\":[]}");
    // An array, a text that is no JSON, and a JSON string: only an object will do.
    for (const char* body : {"[1]", "not json", "\"C:\""}) {
        CurlReply bad = Curl(port(), std::string("-d '") + body + "'", "/api/fs/mkdir");
        EXPECT_EQ(bad.status, 400) << body;
        EXPECT_EQ(bad.body, "{\"error\":\"Richiesta non valida.\",\"code\":\"bad-path\"}") << body;
    }
    CurlReply relative = Curl(port(), "", "/api/fs/list?path=made");
    EXPECT_EQ(relative.status, 400);
}

}  // namespace
}  // namespace marlune
