// The download client against the project's fixture server (with fault
// switches), against nginx (a real Range/If-Range/ETag implementation) and
// over HTTPS with a certificate authority of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/download/curl_transfer.h"
#include "core/download/http_download.h"
#include "core/json/json_value.h"
#include "tests/testing/nginx_server.h"
#include "tests/testing/result_assertions.h"
#include "tests/testing/script_process.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_ca.h"

namespace marlune {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScriptProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// The fixture server records the user agent of each logged request, so tests can compare this text
// with what really arrived.
constexpr const char* kAgent = "Marlune-Updater/1.0";
// The macro is a string literal, so the two parts join at compile time and the script is found
// whatever the working directory is.
const std::string kFixture = MARLUNE_SOURCE_DIR "/tests/core/download/download_fixture.py";

// lstat does not follow links, so even a link that points nowhere counts as existing. The checks
// for leftover files depend on that.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// sha256sum prints 64 hex digits followed by the file name, so the name is cut off to make the
// digests of two files comparable.
std::string Sha256Sum(const std::string& path) {
    const std::string out = RunCommand("sha256sum '" + path + "'");
    return out.substr(0, 64);
}

// Runs the Python fixture as a child process and steers it over HTTP through /_control and /_log.
// With a certificate authority it serves HTTPS, otherwise plain HTTP.
class FixtureServer {
  public:
    explicit FixtureServer(const testing_support::TestCa* ca = nullptr)
        : process_(ca ? std::vector<std::string>{"/usr/bin/python3", kFixture, "--cert",
                                                 ca->serverCert, "--key", ca->serverKey}
                      : std::vector<std::string>{"/usr/bin/python3", kFixture}),
          scheme_(ca ? "https" : "http") {
        // atoi gives 0 when no number was printed, and the tests check for a port above 0 before
        // they go on.
        port_ = std::atoi(process_.ReadValue("port").c_str());
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The JSON stands between single quotes in a shell command, so it must not contain a single
    // quote. The -k option lets curl accept the test's own certificate.
    void Control(const std::string& json) const {
        RunCommand("curl -sk -o /dev/null -X POST --data-binary '" + json + "' " +
                   Url("/_control"));
    }
    // The tag is inserted into the JSON as it stands, so a caller must pass it already escaped, as
    // kTagV1 and kTagV2 are. Another seed with the same size gives a file that differs in content
    // alone.
    void Put(const std::string& name, size_t size, int seed, const std::string& etag) const {
        Control("{\"put\":\"" + name + "\",\"size\":" + std::to_string(size) +
                ",\"seed\":" + std::to_string(seed) + ",\"etag\":\"" + etag + "\"}");
    }
    // Faults queue up: TheThirdRestartInOneCallFails sends five of them before one download and
    // relies on their order. An empty object takes a place in the queue without disturbing the
    // answer.
    void Fault(const std::string& fault) const { Control("{\"fault\":" + fault + "}"); }
    // Control and log requests do not appear in the log; ResumableEdgeCases relies on this when it
    // expects zero entries right after ClearLog.
    JsonValue Log() const { return ParseJson(RunCommand("curl -sk " + Url("/_log"))); }
    void ClearLog() const { Control("{\"clearLog\":true}"); }
    // Fetches the served file with curl, independently of the client under test, so a digest
    // comparison can find errors of the client. This request is logged too, so a test that counts
    // requests must call it before ClearLog.
    std::string Reference(const std::string& name, const TempDir& dir) const {
        const std::string path = dir / ("reference-" + name);
        RunCommand("curl -sk -o '" + path + "' " + Url("/f/" + name));
        return path;
    }

  private:
    ScriptProcess process_;
    std::string scheme_;
    int port_ = 0;
};

// Strong tags are quoted; the fixture takes them as JSON text.
const std::string kTagV1 = "\\\"v1\\\"";
// The C++ literal holds backslash, quote, v2, backslash, quote; inside the JSON string this
// becomes the tag "v2" with its quotes.
const std::string kTagV2 = "\\\"v2\\\"";

class DownloadTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to a
    // server that did not start.
    void SetUp() override { ASSERT_GT(server_.port(), 0); }

    // The default chunk of 65536 is larger than the small test files, so those are fetched with a
    // single range. Tests that need several requests pass a smaller chunk or use a larger file.
    ResumableDownloadOptions Options(uint64_t size, uint64_t chunk = 65536) {
        ResumableDownloadOptions o;
        o.expectedSize = size;
        o.chunkSize = chunk;
        o.userAgent = kAgent;
        o.timeoutMs = 5000;
        o.receiveTimeoutMs = 5000;
        return o;
    }

    // gtest builds a new fixture object for each test, so each one starts with its own server, an
    // empty fault queue and an empty directory.
    FixtureServer server_;
    TempDir dir_;
};

TEST_F(DownloadTest, GetToMemoryTakesABodyUpToTheCap) {
    // The cap equals the body size of 16448 bytes, so this checks that the limit itself is
    // allowed. The extra header is passed as a raw line with its CRLF.
    const platform::Result<std::string> body =
        HttpGetToMemory(server_.Url("/sized?n=16448"), "Marlune-Updater/2.0",
                        "Cache-Control: no-cache\r\n", 16448, 5000, 5000);
    ASSERT_TRUE(testing_support::Succeeded(body));
    EXPECT_EQ(body.value().size(), 16448u);
    JsonValue log = server_.Log();
    JsonRef last = JsonItemAt(log, JsonElementCount(log) - 1);
    EXPECT_EQ(JsonGetString(last, "userAgent", ""), "Marlune-Updater/2.0");
    EXPECT_EQ(JsonGetString(last, "cacheControl", ""), "no-cache");

    // One byte over the cap is an error; the body is not cut down to the limit and returned.
    EXPECT_TRUE(testing_support::FailedWith(
        HttpGetToMemory(server_.Url("/sized?n=16449"), kAgent, "", 16448, 5000, 5000),
        "Response exceeds size limit"));
}

TEST_F(DownloadTest, GetToMemoryErrors) {
    // A status of 206 counts as an error here although it is a success code, because this
    // operation asks for no range. Port 1 stands for a refused connection, and the stall lasts
    // longer than the 1000 ms passed as the last limit, so the two network failures get different
    // numbers.
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {"ftp://127.0.0.1/x", "Invalid URL"},
        {server_.Url("/status?code=404"), "HTTP 404"},
        {server_.Url("/status?code=206"), "HTTP 206"},
        {"http://127.0.0.1:1/", "Network request failed (error 12029)"},
        {server_.Url("/stall?s=3"), "Network request failed (error 12002)"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(testing_support::FailedWith(
            HttpGetToMemory(c.url, kAgent, "", 1024, 3000, 1000), c.error))
            << c.url;
    }
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
    server_.Put("doc", 300, 3, kTagV1);
    const std::string to = server_.Url("/f/doc");
    platform::Result<std::string> body =
        HttpGetToMemory(server_.Url("/redirect?code=301&to=" + to), kAgent, "", 1024, 3000, 3000);
    ASSERT_TRUE(testing_support::Succeeded(body));
    EXPECT_EQ(body.value().size(), 300u);
    // A relative target, twice over.
    body = HttpGetToMemory(server_.Url("/redirect?code=307&to=/redirect%3Fto%3D/f/doc"), kAgent, "",
                           1024, 3000, 3000);
    // %3F and %3D are the escaped "?" and "=", so the first hop leads to /redirect?to=/f/doc,
    // which redirects once more to the file.
    ASSERT_TRUE(testing_support::Succeeded(body));
    EXPECT_EQ(body.value().size(), 300u);
}

TEST_F(DownloadTest, DownloadToFileMovesTheCompleteFileIntoPlace) {
    server_.Put("lib", 200000, 4, kTagV1);
    const std::string target = dir_ / "libopenh264.so.download";
    // An older file at the target must be replaced by the new one, which the digest comparison
    // below shows.
    WriteFile(target, "old");
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    ASSERT_TRUE(testing_support::Succeeded(HttpDownloadToFile(
        server_.Url("/f/lib"), target, "Marlune/1.0", 200000, 5000,
        [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); })));
    EXPECT_EQ(Sha256Sum(target), Sha256Sum(server_.Reference("lib", dir_)));
    // The body is collected under the name with .part and renamed at the end, so no such file may
    // remain after success.
    EXPECT_FALSE(Exists(target + ".part"));
    ASSERT_FALSE(reports.empty());
    // The last report must reach the total, or a progress display would stop short of the end.
    EXPECT_EQ(reports.back(), std::make_pair(uint64_t{200000}, uint64_t{200000}));
}

TEST_F(DownloadTest, DownloadToFileFailuresLeaveNoFileBehind) {
    server_.Put("lib", 5000, 5, kTagV1);
    // Here the failure comes after the server has accepted the request, and then neither the
    // partial file nor the previous one may remain. A cap of 4999 is one byte too small for the
    // 5000-byte file, and the cut stops the body half way.
    struct Case {
        std::string name;
        std::string url;
        std::string fault;
        uint64_t cap;
        std::string error;
    } cases[] = {
        {"empty", server_.Url("/empty"), "", 100, "Downloaded file is empty"},
        {"over the cap", server_.Url("/f/lib"), "", 4999, "Downloaded file exceeds size limit"},
        {"cut", server_.Url("/f/lib"), "{\"cut\":2500}", 5000, "Download interrupted"},
    };
    for (const Case& c : cases) {
        // c refers into the array, so the difference of the addresses is the row number. It gives
        // each row a file of its own without using the names, which contain spaces.
        const std::string target = dir_ / ("file-" + std::to_string(&c - cases));
        WriteFile(target, "previous");
        // An empty text would not be valid JSON for the control request, so the rows without a
        // fault send none.
        if (!c.fault.empty()) {
            server_.Fault(c.fault);
        }
        EXPECT_TRUE(testing_support::FailedWith(
            HttpDownloadToFile(c.url, target, kAgent, c.cap, 5000), c.error))
            << c.name;
        EXPECT_FALSE(Exists(target)) << c.name;
        EXPECT_FALSE(Exists(target + ".part")) << c.name;
    }
    // Exactly the cap passes.
    EXPECT_TRUE(testing_support::Succeeded(
        HttpDownloadToFile(server_.Url("/f/lib"), dir_ / "exact", kAgent, 5000, 5000)));
    // A refusal before any body keeps what was there.
    const std::string kept = dir_ / "kept";
    WriteFile(kept, "previous");
    EXPECT_TRUE(testing_support::FailedWith(
        HttpDownloadToFile(server_.Url("/status?code=404"), kept, kAgent, 100, 5000), "HTTP 404"));
    EXPECT_EQ(ReadFile(kept), "previous");
}

TEST_F(DownloadTest, ResumesAfterACutAtARandomOffset) {
    constexpr size_t kSize = 1500000;
    server_.Put("pkg", kSize, 6, kTagV1);
    std::mt19937 random(std::random_device{}());
    // The remainder is 0 to kSize - 3, so the cut lies between 1 and kSize - 2: at least one byte
    // has arrived and at least two are missing. The offset is printed on failure because it
    // changes with each run.
    const size_t cut = 1 + random() % (kSize - 2);
    server_.Fault("{\"cut\":" + std::to_string(cut) + "}");
    const std::string part = dir_ / "pkg.part";
    std::string tag, error;
    const auto options = Options(kSize, 262144);
    ASSERT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error),
              kResumableFailed)
        << "cut at " << cut;
    EXPECT_EQ(error, "Download interrupted");
    // The bytes received before the cut must stay on disk, and the tag must already be known,
    // because the second call uses both to resume.
    EXPECT_EQ(std::filesystem::file_size(part), cut);
    EXPECT_EQ(tag, "\"v1\"");
    // Clearing the log here makes entry 0 the first request of the second call.
    server_.ClearLog();
    ASSERT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error),
              kResumableComplete)
        << error;
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(server_.Reference("pkg", dir_)));
    JsonValue log = server_.Log();
    JsonRef resumed = JsonItemAt(log, 0);
    // The range starts at the cut and covers one chunk, or less at the end of the file. A cut at
    // 1400000 gives "bytes=1400000-1499999", since 1662144 would lie beyond the size of 1500000.
    EXPECT_EQ(
        JsonGetString(resumed, "range", ""),
        "bytes=" + std::to_string(cut) + "-" + std::to_string(std::min(cut + 262144, kSize) - 1));
    // Sending the stored tag as If-Range lets the server send the whole file instead of a part if
    // the file has changed, so old and new bytes are not joined.
    EXPECT_EQ(JsonGetString(resumed, "ifRange", ""), "\"v1\"");
    EXPECT_EQ(JsonGetString(resumed, "userAgent", ""), kAgent);
}

TEST_F(DownloadTest, AChangedFileRestartsFromTheStart) {
    constexpr size_t kSize = 300000;
    server_.Put("pkg", kSize, 7, kTagV1);
    // With chunks of 65536 the cut at 100000 falls into the second one, so the part file holds a
    // full chunk and 34464 bytes of the next.
    server_.Fault("{\"cut\":100000}");
    const std::string part = dir_ / "pkg.part";
    std::string tag, error;
    const auto options = Options(kSize, 65536);
    ASSERT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error),
              kResumableFailed);
    // Same name and size but other content and another tag: the size alone could not reveal the
    // change.
    server_.Put("pkg", kSize, 8, kTagV2);
    std::vector<uint64_t> done;
    auto progress = options;
    progress.progress = [&](uint64_t d, uint64_t total) {
        EXPECT_EQ(total, kSize);
        done.push_back(d);
    };
    ASSERT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, progress, &error),
              kResumableComplete)
        << error;
    EXPECT_EQ(tag, "\"v2\"");
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(server_.Reference("pkg", dir_)));
    // The first report is the position found on disk, made before the server's answer forces the
    // restart. After that the count starts again from 0, so a display must cope with a value that
    // goes down.
    EXPECT_EQ(done.front(), 100000u);
    EXPECT_EQ(done.back(), kSize);
}

TEST_F(DownloadTest, PartialAnswersMustMatchTheRequest) {
    constexpr size_t kSize = 1000;
    server_.Put("pkg", kSize, 9, kTagV1);
    // Asked: position 400, chunk 200, so "bytes=400-599"; the fixture sends
    // those 200 bytes under the Content-Range of the table.
    const std::string kMismatch = "Risposta parziale non coerente con il manifest";
    // Each row pairs a header with the outcome for the same request, so a difference between rows
    // comes from the header alone. Names and units are matched exactly: "Bytes" and "bytes=" are
    // refused.
    struct Case {
        std::string contentRange;
        std::string error;  // empty: accepted
    } cases[] = {
        {"bytes 400-599/1000", ""},
        {"bytes 400-599/1000 ", ""},                // surrounding blanks are not part of the value
        {"bytes 000000000000000400-599/1000", ""},  // 18 digits
        {"bytes 400-500/1000", "Il server ha mandato più byte del previsto"},
        {"bytes 401-599/1000", kMismatch},
        {"bytes 399-599/1000", kMismatch},
        {"bytes 400-600/1000", kMismatch},
        {"bytes 400-599/1001", kMismatch},
        {"bytes 400-599/*", kMismatch},
        {"bytes 400-599/1000x", kMismatch},
        {"bytes 400-599", kMismatch},
        {"bytes 599-400/1000", kMismatch},
        {"bytes 400-1000/1000", kMismatch},
        {"bytes=400-599/1000", kMismatch},
        {"Bytes 400-599/1000", kMismatch},
        {"bytes 0000000000000000400-599/1000", kMismatch},  // 19 digits
        {"bytes -599/1000", kMismatch},
        {"", kMismatch},
    };
    for (const Case& c : cases) {
        const std::string part = dir_ / "range.part";
        // The filler is not the real content, which does not matter here because the rows check
        // the handling of ranges and not the resulting file. The matching tag makes the server
        // answer with a part.
        WriteFile(part, std::string(400, 'a'));
        server_.Fault("{\"contentRange\":\"" + c.contentRange + "\"}");
        std::string tag = "\"v1\"", error;
        auto options = Options(kSize, 200);
        std::atomic<bool> stop{false};
        options.stopFlag = &stop;
        // Stopping at 600 ends the call after the one chunk under test. Without it the client
        // would go on to ask for the rest, and an accepted row would not end in the stopped state
        // with 600 bytes.
        options.progress = [&](uint64_t done, uint64_t) { stop = done >= 600; };
        const int result =
            HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error);
        if (c.error.empty()) {
            EXPECT_EQ(result, kResumableStopped) << c.contentRange << ": " << error;
            EXPECT_EQ(std::filesystem::file_size(part), 600u) << c.contentRange;
        } else {
            // A refused answer must leave the file at 400 bytes. This includes the row "400-500",
            // which announces 101 bytes while 200 arrive: none of them may stay.
            EXPECT_EQ(result, kResumableFailed) << c.contentRange;
            EXPECT_EQ(error, c.error) << c.contentRange;
            EXPECT_EQ(std::filesystem::file_size(part), 400u) << c.contentRange;
        }
    }
}

TEST_F(DownloadTest, ResumableEdgeCases) {
    constexpr size_t kSize = 5000;
    server_.Put("pkg", kSize, 10, kTagV1);
    const std::string url = server_.Url("/f/pkg");
    const std::string part = dir_ / "edge.part";
    std::string tag, error;

    // Already complete: no request at all.
    WriteFile(part, ReadFile(server_.Reference("pkg", dir_)));
    // Reference has just made a logged request, so the log must be cleared after it for the count
    // of zero to mean anything.
    server_.ClearLog();
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(kSize), &error), kResumableComplete);
    EXPECT_EQ(JsonElementCount(server_.Log()), 0u);

    // Longer than expected: cut to 0 and the tag forgotten.
    WriteFile(part, std::string(kSize + 1, 'z'));
    // If this tag were kept and sent, it would describe a file that has been thrown away. The
    // request from 0 must replace it with the server's tag.
    tag = "\"stale\"";
    server_.ClearLog();
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(kSize), &error), kResumableComplete);
    // The whole file fits into one chunk, so the range runs to the last byte, 5000 - 1 = 4999.
    EXPECT_EQ(JsonGetString(JsonItemAt(server_.Log(), 0), "range", ""), "bytes=0-4999");
    EXPECT_EQ(tag, "\"v1\"");
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(dir_ / "reference-pkg"));

    // A weak tag is never sent as If-Range.
    WriteFile(part, std::string(100, 'a'));
    tag = "W/\"weak\"";
    server_.ClearLog();
    // The result is not checked, since the 100 filler bytes do not belong to the served file. The
    // test looks at the request that was sent.
    HttpDownloadResumable(url, part, &tag, Options(kSize), &error);
    EXPECT_EQ(JsonGetString(JsonItemAt(server_.Log(), 0), "range", ""), "bytes=100-4999");
    EXPECT_TRUE(JsonIsNull(JsonGet(JsonItemAt(server_.Log(), 0), "ifRange")));

    // More bytes than the range holds.
    WriteFile(part, "");
    server_.Fault("{\"extra\":10}");
    // The part file is empty, so the range covers all 5000 bytes, and the ten extra ones exceed
    // it.
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(kSize), &error), kResumableFailed);
    EXPECT_EQ(error, "Il server ha mandato più byte del previsto");

    // 416 on a resume starts again from 0, once.
    WriteFile(part, std::string(1000, 'a'));
    tag = "\"v1\"";
    server_.Fault("{\"status\":416}");
    // The part began with 1000 filler bytes, so a matching digest shows that they were dropped by
    // the restart and not kept as a prefix.
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(kSize), &error), kResumableComplete)
        << error;
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(dir_ / "reference-pkg"));
    // ... but from 0 it is an ordinary failure.
    WriteFile(part, "");
    server_.Fault("{\"status\":416}");
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(kSize), &error), kResumableFailed);
    EXPECT_EQ(error, "HTTP 416");
    // Redirects are not followed here.
    EXPECT_EQ(HttpDownloadResumable(server_.Url("/redirect?code=301&to=/f/pkg"), part, &tag,
                                    Options(kSize), &error),
              kResumableFailed);
    EXPECT_EQ(error, "HTTP 301");
    // An expected size of 0 is refused, since without a size there is no last byte to ask for and
    // no way to know when the file is complete.
    EXPECT_EQ(HttpDownloadResumable(url, part, &tag, Options(0), &error), kResumableFailed);
    EXPECT_EQ(error, "Dimensione attesa non valida");
    EXPECT_EQ(HttpDownloadResumable("gopher://x/", part, &tag, Options(kSize), &error),
              kResumableFailed);
    EXPECT_EQ(error, "Invalid URL");
}

TEST_F(DownloadTest, TheThirdRestartInOneCallFails) {
    constexpr size_t kSize = 5000;
    server_.Put("pkg", kSize, 11, kTagV1);
    const std::string part = dir_ / "restart.part";
    // Resumed at 1000 in chunks of 2000: 416 restarts, a chunk arrives, 416
    // restarts again, a chunk arrives; the third restart is refused.
    struct Case {
        // The fault used for the third restart, which also decides the error text. Restarts are
        // counted together whatever their cause: an answer that ignores the range is refused here
        // after two restarts caused by 416.
        std::string third;
        std::string error;
    } cases[] = {
        {"{\"status\":416}", "HTTP 416"},
        {"{\"ignoreRange\":true}", "Il server non accetta il download a pezzi"},
    };
    for (const Case& c : cases) {
        WriteFile(part, std::string(1000, 'a'));
        // The file length goes 1000, 0, 2000, 0, 2000. Each chunk in between makes the position
        // greater than 0 again, so the next 416 counts as a failed resume and not as an ordinary
        // failure from 0.
        for (const std::string& fault :
             {std::string("{\"status\":416}"), std::string("{}"), std::string("{\"status\":416}"),
              std::string("{}"), c.third}) {
            server_.Fault(fault);
        }
        std::string tag = "\"v1\"", error;
        EXPECT_EQ(
            HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, Options(kSize, 2000), &error),
            kResumableFailed);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(DownloadTest, StopAndPause) {
    constexpr size_t kSize = 400000;
    server_.Put("pkg", kSize, 12, kTagV1);
    const std::string part = dir_ / "stop.part";
    std::string tag, error;
    std::atomic<bool> stop{false};
    auto options = Options(kSize, 100000);
    options.stopFlag = &stop;
    // The flag is set when the second chunk of 100000 is complete, so the file must end at exactly
    // 200000.
    options.progress = [&](uint64_t done, uint64_t) { stop = done >= 200000; };
    EXPECT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error),
              kResumableStopped);
    EXPECT_EQ(std::filesystem::file_size(part), 200000u);
    int pauses = 0;
    // The options hold a pointer to this flag, so it must be cleared or the second call would stop
    // as well.
    stop = false;
    options.progress = {};
    // Returns true on the first call and false after that. A count of at least 2 shows that the
    // client asked again while paused and went on once the answer changed.
    options.pause = [&] { return pauses++ == 0; };
    EXPECT_EQ(HttpDownloadResumable(server_.Url("/f/pkg"), part, &tag, options, &error),
              kResumableComplete);
    EXPECT_GE(pauses, 2);
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(server_.Reference("pkg", dir_)));
}

// nginx answers ranges, If-Range and ETags as a real server does.
class NginxDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GT(nginx_.port(), 0); }
    TempDir dir_;
    // Declared after dir_, because its directory is built from dir_. Members are destroyed in
    // reverse order, so the server goes before the directory it works in.
    testing_support::NginxServer nginx_{dir_ / "nginx"};
};

TEST_F(NginxDownloadTest, ResumesAndRestartsOnAChangedFile) {
    // Three chunks of 1 MiB and a last one of 123 bytes, so the final range is shorter than the
    // others.
    constexpr size_t kSize = 3 * 1048576 + 123;
    const std::string served = nginx_.www() + "/update.bin";
    RunCommand("head -c " + std::to_string(kSize) + " /dev/urandom > '" + served + "'");
    const std::string part = dir_ / "update.part";
    std::string tag, error;
    std::atomic<bool> stop{false};
    ResumableDownloadOptions options;
    options.expectedSize = kSize;
    options.chunkSize = 1048576;
    options.userAgent = kAgent;
    options.timeoutMs = 10000;
    options.receiveTimeoutMs = 30000;
    options.stopFlag = &stop;
    options.progress = [&](uint64_t done, uint64_t) { stop = done >= 1048576; };
    ASSERT_EQ(HttpDownloadResumable(nginx_.Url("/update.bin"), part, &tag, options, &error),
              kResumableStopped);
    EXPECT_EQ(std::filesystem::file_size(part), 1048576u);
    EXPECT_FALSE(tag.empty());
    // compare gives 0 for a tag that starts with W/, which marks a weak one. If-Range needs a
    // strong tag, so a weak one here would make the rest of the test meaningless.
    EXPECT_NE(tag.compare(0, 2, "W/"), 0);

    stop = false;
    options.progress = {};
    ASSERT_EQ(HttpDownloadResumable(nginx_.Url("/update.bin"), part, &tag, options, &error),
              kResumableComplete)
        << error;
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(served));

    // The file changes under a partial download: If-Range no longer
    // matches, nginx sends the whole new file and the download restarts.
    const std::string oldTag = tag;
    // Cuts the finished file back to its first MiB, which together with the old tag looks like a
    // download interrupted before the file changed.
    std::filesystem::resize_file(part, 1048576);
    // nginx builds its tag from the modification time and the size. The size stays the same and
    // the rewrite may fall within the same second, so the time is moved by an hour to make the tag
    // differ.
    RunCommand("head -c " + std::to_string(kSize) + " /dev/urandom > '" + served +
               "' && touch -d '+1 hour' '" + served + "'");
    ASSERT_EQ(HttpDownloadResumable(nginx_.Url("/update.bin"), part, &tag, options, &error),
              kResumableComplete)
        << error;
    EXPECT_NE(tag, oldTag);
    // The digest of the new file shows that the first MiB of the old one was not reused.
    EXPECT_EQ(Sha256Sum(part), Sha256Sum(served));
}

TEST_F(NginxDownloadTest, AShorterFileThanTheManifestSays) {
    const std::string served = nginx_.www() + "/short.bin";
    RunCommand("head -c 1000 /dev/urandom > '" + served + "'");
    const std::string part = dir_ / "short.part";
    // 1500 lies between the real size of 1000 and the expected 2000: the client believes it can
    // resume, while the server has nothing at that position.
    WriteFile(part, std::string(1500, 'a'));
    std::string tag, error;
    ResumableDownloadOptions options;
    options.expectedSize = 2000;
    options.chunkSize = 4096;
    options.userAgent = kAgent;
    options.timeoutMs = 5000;
    options.receiveTimeoutMs = 5000;
    // From 1500 nginx answers 416; from 0 its total is 1000, not 2000.
    EXPECT_EQ(HttpDownloadResumable(nginx_.Url("/short.bin"), part, &tag, options, &error),
              kResumableFailed);
    EXPECT_EQ(error, "Risposta parziale non coerente con il manifest");
    // The bytes of the refused answer are not kept, and the 1500 filler bytes went with the
    // restart, so nothing wrong is left to resume from.
    EXPECT_EQ(std::filesystem::file_size(part), 0u);
}

TEST(HttpsDownloadTest, NeverFollowsARedirectFromHttpsToHttp) {
    TempDir dir;
    // Creates an authority for this test alone. The secure server presents a certificate signed by
    // it, so trust can be switched on and off during the test.
    const testing_support::TestCa ca = testing_support::MakeTestCa(dir.path());
    ASSERT_TRUE(ca.ok);
    FixtureServer secure(&ca);
    FixtureServer plain;
    ASSERT_GT(secure.port(), 0);
    // Preparing the files works before the authority is trusted, because the fixture's own curl
    // calls do not check certificates.
    secure.Put("doc", 100, 1, kTagV1);
    plain.Put("doc", 100, 1, kTagV1);
    // Without the test authority the certificate is not trusted.
    EXPECT_TRUE(testing_support::FailedWith(
        HttpGetToMemory(secure.Url("/f/doc"), kAgent, "", 1000, 5000, 5000),
        "Network request failed (error 12175)"));

    // Applies to the whole process and not to one call, so it must be cleared at the end, or later
    // tests would go on using this authority.
    SetDownloadCaFile(ca.caCert);
    EXPECT_TRUE(testing_support::Succeeded(
        HttpGetToMemory(secure.Url("/f/doc"), kAgent, "", 1000, 5000, 5000)));
    // HTTPS to HTTPS is followed; HTTPS to HTTP is not, in both operations.
    EXPECT_TRUE(testing_support::Succeeded(HttpGetToMemory(
        secure.Url("/redirect?to=" + secure.Url("/f/doc")), kAgent, "", 1000, 5000, 5000)));
    // The target on the plain server exists and would answer, so a failure here comes from
    // refusing the step down to HTTP. The redirect's own status, 302, is reported as the error.
    const std::string down = secure.Url("/redirect?to=" + plain.Url("/f/doc"));
    EXPECT_TRUE(testing_support::FailedWith(HttpGetToMemory(down, kAgent, "", 1000, 5000, 5000),
                                            "HTTP 302"));
    EXPECT_TRUE(testing_support::FailedWith(
        HttpDownloadToFile(down, dir / "doc", kAgent, 1000, 5000), "HTTP 302"));
    // The refusal comes before any body, so the target file is not created.
    EXPECT_FALSE(Exists(dir / "doc"));
    // HTTP to HTTPS is an upgrade and is followed.
    EXPECT_TRUE(testing_support::Succeeded(HttpGetToMemory(
        plain.Url("/redirect?to=" + secure.Url("/f/doc")), kAgent, "", 1000, 5000, 5000)));
    // Read after the upgrade request, whose /redirect is the one expected entry. Following the
    // refused redirect in either operation would have added a request for /f/doc.
    JsonValue log = plain.Log();
    EXPECT_EQ(JsonElementCount(log), 1u);  // the plain server never saw the refused request
    SetDownloadCaFile("");
}

}  // namespace
}  // namespace marlune
