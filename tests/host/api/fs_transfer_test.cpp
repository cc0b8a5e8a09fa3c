// Downloads and uploads of the file browser over real HTTP, with curl and
// Python as the peers.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "host/api/fs_routes.h"
#include "core/http/http_server.h"
#include "tests/host/api/curl_client.h"
#include "tests/files/fs/fs_fixture.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The same seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low part of one generator output.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen());
    }
    return bytes;
}

class FsTransferTest : public testing_support::FsFixture {
  protected:
    void SetUp() override {
        FsFixture::SetUp();
        // A skip in the base set-up only leaves that function, so this one has to check for it
        // before starting a server.
        if (IsSkipped()) {
            return;
        }
        Serve();
        work_ = dir_ / "work";
        fs::create_directories(work_);
    }
    // A new server, started on a thread made now (it and its connection
    // threads see the mounts of the thread that calls this).
    void Serve() {
        // The old runner refers to the old server, so it has to go before server_ is replaced.
        runner_.reset();
        server_ = std::make_unique<HttpServer>();
        RegisterFsRoutes(*server_, true);
        runner_.emplace(*server_);
    }
    int port() const { return runner_->Port(); }

    // A GET of the download route into a file: the status, the headers
    // and the body's path.
    struct Fetched {
        int status = 0;
        std::string headers;
        std::string body;  // path of the file holding it
    };
    // Each call writes to the same two files, so the body of one download has to be read before
    // the next one starts.
    Fetched Download(const std::string& drivePath, const std::string& range = "") {
        Fetched f;
        f.body = work_ + "/body";
        const std::string headers = work_ + "/headers";
        std::string args = "-D " + headers + " -o " + f.body;
        // An empty range sends no Range header at all, which is how the tests ask for the whole
        // file.
        if (!range.empty()) {
            args += " -H 'Range: " + range + "'";
        }
        f.status = Curl(port(), args, "/api/fs/download?path=" + Escape(drivePath)).status;
        f.headers = ReadFile(headers);
        return f;
    }
    CurlReply Upload(const std::string& dir, const std::string& name, const std::string& source,
                     const std::string& extra = "") {
        // With -T curl would send a PUT, so -X POST sets the method the route expects. The source
        // is a regular file, so its size goes out as Content-Length unless extra asks for chunks.
        return Curl(port(), "-X POST -T " + source + " " + extra,
                    "/api/fs/upload?dir=" + Escape(dir) + "&name=" + Escape(name));
    }
    // Escapes all but letters, digits, dot and dash, so "C:\" becomes "C%3A%5C" and a slash
    // becomes "%2F". The bytes are taken as unsigned: a negative char would be invalid for isalnum
    // and would not fit two hex digits.
    static std::string Escape(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += std::isalnum(c) || c == '.' || c == '-' ? std::string(1, static_cast<char>(c))
                                                           : std::string(hex);
        }
        return out;
    }
    static std::string HeaderValue(const std::string& headers, const std::string& name) {
        // The leading line break ties the name to the start of a line, so it cannot match inside a
        // value or a longer name. The status line comes first, so the first header has one before
        // it too.
        const std::string key = "\r\n" + name + ": ";
        const size_t at = headers.find(key);
        if (at == std::string::npos) {
            return "<none>";
        }
        const size_t start = at + key.size();
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
    // The temporary files an upload may leave behind in a folder.
    static size_t PartFiles(const std::string& folder) {
        // Looks through all subfolders, since an upload may also create folders on its way. The
        // comparison adds 1 for a name that starts with the prefix.
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            n += e.path().filename().string().rfind(".marlune-", 0) == 0;
        }
        return n;
    }

    std::unique_ptr<HttpServer> server_;
    // Declared after server_, so it is destroyed first and the server outlives the runner that
    // uses it.
    std::optional<ServerRunner> runner_;
    std::string work_;
};

TEST_F(FsTransferTest, RangesEqualPythonSlices) {
    // 1048583 is 1 MiB plus 7 bytes, so the file does not end on a round block size.
    const std::string data = RandomBytes(1048583, 1);
    ASSERT_TRUE(WriteFile(c_ + "/blob.bin", data));
    ASSERT_TRUE(WriteFile(c_ + "/ten", "0123456789"));
    GiveToUser(c_);
    // The suffix range -70000 starts at 1048583 - 70000 = 978583. A suffix longer than the file
    // gives all of it, still as 206, and an end past the last byte is cut to 1048582. Several
    // ranges at once and a reversed one are ignored, so the whole file comes with 200.
    struct Case {
        const char* file;
        const char* range;
        int status;
        const char* slice;  // Python slice of the file's bytes
        const char* contentRange;
    } cases[] = {
        {"blob.bin", "", 200, "[:]", "<none>"},
        {"blob.bin", "bytes=0-0", 206, "[0:1]", "bytes 0-0/1048583"},
        {"blob.bin", "bytes=1048582-", 206, "[-1:]", "bytes 1048582-1048582/1048583"},
        {"blob.bin", "bytes=1000-524287", 206, "[1000:524288]", "bytes 1000-524287/1048583"},
        {"blob.bin", "bytes=-70000", 206, "[-70000:]", "bytes 978583-1048582/1048583"},
        {"blob.bin", "bytes=-2000000", 206, "[:]", "bytes 0-1048582/1048583"},
        {"blob.bin", "bytes=1048000-9999999", 206, "[1048000:]", "bytes 1048000-1048582/1048583"},
        {"ten", "bytes=-5", 206, "[5:]", "bytes 5-9/10"},
        {"ten", "bytes=3-", 206, "[3:]", "bytes 3-9/10"},
        {"ten", "bytes=0-1,3-4", 200, "[:]", "<none>"},
        {"ten", "bytes=5-2", 200, "[:]", "<none>"},
    };
    for (const Case& c : cases) {
        Fetched f = Download(std::string("C:\\") + c.file, c.range);
        EXPECT_EQ(f.status, c.status) << c.range;
        EXPECT_EQ(HeaderValue(f.headers, "Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(HeaderValue(f.headers, "Accept-Ranges"), "bytes");
        EXPECT_EQ(HeaderValue(f.headers, "Content-Type"), "application/octet-stream");
        int rc = 0;
        // Python cuts the slice out of the original and compares it with the body, so the expected
        // bytes do not come from the code under test. For "[5:]" it evaluates d[5:]==b.
        const std::string verdict = RunCommand(
            "python3 -c 'import sys\nd=open(sys.argv[1],\"rb\").read()\n"
            "b=open(sys.argv[2],\"rb\").read()\nprint(eval(\"d\"+sys.argv[3])==b)' " +
                c_ + "/" + c.file + " " + f.body + " '" + c.slice + "'",
            &rc);
        EXPECT_EQ(verdict, "True\n") << c.file << " " << c.range;
    }
    // Headers in the order the client expects.
    Fetched partial = Download("C:\\ten", "bytes=0-0");
    const size_t range = partial.headers.find("Content-Range:");
    const size_t type = partial.headers.find("Content-Type:");
    const size_t accept = partial.headers.find("Accept-Ranges:");
    const size_t disposition = partial.headers.find("Content-Disposition:");
    EXPECT_TRUE(range < type && type < accept && accept < disposition) << partial.headers;
}

TEST_F(FsTransferTest, RangesBeyondTheEnd) {
    ASSERT_TRUE(WriteFile(c_ + "/ten", "0123456789"));
    ASSERT_TRUE(WriteFile(c_ + "/empty", ""));
    GiveToUser(c_);
    struct Case {
        const char* file;
        const char* range;
        const char* size;
    } cases[] = {{"ten", "bytes=10-", "10"},
                 {"ten", "bytes=-0", "10"},
                 {"empty", "bytes=0-", "0"},
                 {"empty", "bytes=-1", "0"}};
    for (const Case& c : cases) {
        Fetched f = Download(std::string("C:\\") + c.file, c.range);
        EXPECT_EQ(f.status, 416) << c.range;
        EXPECT_EQ(HeaderValue(f.headers, "Content-Range"), std::string("bytes */") + c.size);
        EXPECT_EQ(ReadFile(f.body),
                  "{\"error\":\"Intervallo oltre la fine del file.\",\"code\":\"bad-range\"}");
    }
    Fetched whole = Download("C:\\empty");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(ReadFile(whole.body), "");
}

TEST_F(FsTransferTest, DownloadNamesAndRefusals) {
    // Holds a quote, a percent sign, spaces, and two characters of two and three UTF-8 bytes. The
    // plain filename gets one underscore for each of those five bytes; filename* carries them
    // percent-encoded.
    const std::string name = "o'te 100% \xC3\xA8\xE6\x97\xA5.txt";
    ASSERT_TRUE(WriteFile(c_ + "/" + name, "n"));
    fs::create_directories(c_ + "/folder");
    // Opening a pipe for reading normally blocks until a writer comes, and there is none here. An
    // answer of 400 therefore also shows that the route does not wait on it.
    ASSERT_EQ(mkfifo((c_ + "/pipe").c_str(), 0666), 0);
    GiveToUser(c_);
    Fetched named = Download("C:\\" + name);
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(HeaderValue(named.headers, "Content-Disposition"),
              "attachment; filename=\"o'te 100% _____.txt\"; "
              "filename*=UTF-8''o%27te%20100%25%20%C3%A8%E6%97%A5.txt");
    Fetched folder = Download("C:\\folder");
    EXPECT_EQ(folder.status, 400);
    EXPECT_EQ(
        ReadFile(folder.body),
        "{\"error\":\"È una cartella: usa /api/fs/walk per scaricarla.\",\"code\":\"bad-path\"}");
    Fetched pipe = Download("C:\\pipe");
    EXPECT_EQ(pipe.status, 400);
    EXPECT_EQ(ReadFile(pipe.body), "{\"error\":\"Non è un file normale.\",\"code\":\"bad-path\"}");
    EXPECT_EQ(Download("C:\\missing").status, 404);
}

TEST_F(FsTransferTest, UploadCreatesFoldersAndActsAsTheUser) {
    const std::string bytes = RandomBytes(300000, 2);
    ASSERT_TRUE(WriteFile(work_ + "/src", bytes));
    fs::create_directories(c_ + "/in");
    GiveToUser(c_);
    // Neither a nor a/b exists yet; the upload has to make both below the destination.
    CurlReply reply = Upload("C:\\in", "a/b/c.txt", work_ + "/src");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true,\"path\":\"C:\\\\in\\\\a\\\\b\\\\c.txt\",\"size\":300000}");
    EXPECT_EQ(ReadFile(c_ + "/in/a/b/c.txt"), bytes);
    struct stat st;
    ASSERT_EQ(stat((c_ + "/in/a/b/c.txt").c_str(), &st), 0);
    // The owner tells under whose identity the file was written. The folder made on the way is
    // checked as well, since it is created separately.
    EXPECT_EQ(st.st_uid, machine_.user->uid);
    ASSERT_EQ(stat((c_ + "/in/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine_.user->uid);
    // Chunked bodies too.
    CurlReply chunked =
        Upload("C:\\in", "chunked.bin", work_ + "/src", "-H 'Transfer-Encoding: chunked'");
    EXPECT_EQ(chunked.status, 200) << chunked.body;
    EXPECT_EQ(ReadFile(c_ + "/in/chunked.bin"), bytes);
    // The temporary files must be gone after a success too.
    EXPECT_EQ(PartFiles(c_), 0u);
}

TEST_F(FsTransferTest, UploadNeverReplacesUnlessAsked) {
    ASSERT_TRUE(WriteFile(c_ + "/f.txt", "old"));
    ASSERT_TRUE(WriteFile(work_ + "/new", "new"));
    fs::create_directories(c_ + "/dir");
    ASSERT_TRUE(WriteFile(c_ + "/plain", "p"));
    GiveToUser(c_);
    struct Case {
        const char* dir;
        const char* name;
        const char* extra;
        int status;
        // Looked for in the raw JSON body, so a backslash in the message appears doubled. The row
        // with drive Q: and name "a//b" expects 400, not 404, so a bad name is reported before the
        // missing drive.
        const char* error;
    } cases[] = {
        {"C:\\", "f.txt", "", 409, "Il file esiste già."},
        {"C:\\", "dir", "", 409, "Esiste già una cartella con questo nome."},
        {"C:\\", "plain/x", "", 409, "Esiste già un file con il nome di una delle cartelle."},
        {"C:\\plain", "x", "", 400, "La destinazione non è una cartella."},
        {"C:\\", "a//b", "", 400, "Nome del file non valido."},
        {"C:\\", "a/", "", 400, "Nome del file non valido."},
        {"C:\\", "a\\b", "", 400, "Nome del file non valido."},
        {"C:\\", "nul", "", 400, "Nome del file non valido."},
        {"Q:\\", "a//b", "", 400, "Nome del file non valido."},
        {"Q:\\", "x", "", 404, "File o cartella non trovati."},
        {"relative", "x", "", 400,
         "Percorso non valido: serve un percorso assoluto su un'unità (C:\\\\...)."},
    };
    for (const Case& c : cases) {
        CurlReply reply = Upload(c.dir, c.name, work_ + "/new", c.extra);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_NE(reply.body.find(c.error), std::string::npos) << reply.body;
    }
    // The refused uploads sent "new", so "old" shows that the file was left alone.
    EXPECT_EQ(ReadFile(c_ + "/f.txt"), "old");
    EXPECT_EQ(PartFiles(c_), 0u);
    for (const char* flag : {"true", "1"}) {
        // The content is the flag itself, so each round proves its own replacement and the second
        // cannot pass on the first one's result.
        ASSERT_TRUE(WriteFile(work_ + "/new", flag));
        EXPECT_EQ(Curl(port(), "-X POST -T " + work_ + "/new",
                       std::string("/api/fs/upload?dir=C:%5C&name=f.txt&overwrite=") + flag)
                      .status,
                  200);
        EXPECT_EQ(ReadFile(c_ + "/f.txt"), flag);
    }
}

TEST_F(FsTransferTest, UploadNamesHoldAtMost64Components) {
    ASSERT_TRUE(WriteFile(work_ + "/src", "deep"));
    GiveToUser(c_);
    std::string name;
    // 63 folders and the file name make 64 components, which is still allowed. The second upload
    // puts x in between, makes 65 and is refused.
    for (int i = 0; i < 63; ++i) {
        name += "d" + std::to_string(i) + "/";
    }
    EXPECT_EQ(Upload("C:\\", name + "f", work_ + "/src").status, 200);
    EXPECT_EQ(ReadFile(c_ + "/" + name + "f"), "deep");
    EXPECT_EQ(Upload("C:\\", name + "x/f", work_ + "/src").status, 400);
}

TEST_F(FsTransferTest, UploadCutByTheClientLeavesNothing) {
    GiveToUser(c_);
    const std::string head =
        "POST /api/fs/upload?dir=C:%5C&name=cut.bin HTTP/1.1\r\nHost: x\r\n"
        "Content-Length: 10485760\r\n\r\n";
    // The header promises 10485760 bytes and only 1048576 follow, so the server has written part
    // of the file when the data ends.
    const std::string raw = RawExchange(port(), head + std::string(1048576, 'x'), true);
    auto responses = ParseResponses(raw);
    ASSERT_EQ(responses.size(), 1u) << raw.substr(0, 200);
    // The cut is still answered, with an error of its own, and neither the target nor a temporary
    // file stays.
    EXPECT_EQ(responses[0].status, 500);
    EXPECT_EQ(responses[0].body, "{\"error\":\"Caricamento interrotto.\",\"code\":\"io\"}");
    EXPECT_FALSE(fs::exists(c_ + "/cut.bin"));
    EXPECT_EQ(PartFiles(c_), 0u);
}

TEST_F(FsTransferTest, TooLargeForTheDrive) {
    GiveToUser(c_);
    ASSERT_TRUE(WriteFile(work_ + "/big", std::string(200000, 'b')));
    // A drive that takes no file above 100 kB.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // The server runs in this process, so the limit applies to its writes. With SIGXFSZ ignored a
    // write past it fails with an error; otherwise the signal would end the whole test program.
    // Only the soft limit is lowered, so it can be raised again.
    limit.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &limit);
    CurlReply reply = Upload("C:\\", "big", work_ + "/big");
    // Put back before the checks, so that no later write of the process runs into it.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body,
              "{\"error\":\"File troppo grande per questa unità.\",\"code\":\"too-large\"}");
    EXPECT_FALSE(fs::exists(c_ + "/big"));
    EXPECT_EQ(PartFiles(c_), 0u);
}

TEST_F(FsTransferTest, FullDrive) {
    // A small RAM disk over drive C:, in a mount namespace of this thread
    // and of the server started from it.
    runner_.reset();
    // The three steps depend on their order. unshare gives this thread its own mount table, making
    // it private keeps the new mount from spreading to the rest of the system, and only then does
    // the 256 KiB disk go over the drive folder. Mode 0777 lets the user write there.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", c_.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    // Must follow the mounts: threads started earlier would still see the folder below the RAM
    // disk.
    Serve();
    // 1 MiB against 256 KiB, so it cannot fit.
    ASSERT_TRUE(WriteFile(work_ + "/big", std::string(1048576, 'b')));
    const char* full = "{\"error\":\"Spazio su disco insufficiente.\",\"code\":\"too-large\"}";
    // Refused from its Content-Length before any byte is written...
    CurlReply declared = Upload("C:\\", "declared", work_ + "/big");
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.body, full);
    // ... and, without one, when the drive fills up.
    CurlReply chunked =
        Upload("C:\\", "chunked", work_ + "/big", "-H 'Transfer-Encoding: chunked'");
    EXPECT_EQ(chunked.status, 413);
    EXPECT_EQ(chunked.body, full);
    // Covers the temporary files of both uploads as well as the targets.
    EXPECT_TRUE(fs::is_empty(c_));
}

// Reads VmRSS of this process in KiB.
long RssKib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; atol passes over the blanks and stops at the
            // unit. If no such line is found, the result is 0.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

TEST_F(FsTransferTest, HalfAGigabyteUploadKeepsMemoryBounded) {
    constexpr uint64_t kSize = 512ull << 20;
    // In KiB, so 65536 or 64 MiB, an eighth of the file. A server that held the whole body in
    // memory would go far beyond it.
    constexpr long kMaxGrowthKib = 64 << 10;
    const std::string source = work_ + "/half-gig";
    // The comma first writes a one-byte file and then yields its path for truncate, which
    // stretches it to the full size. The stretched part reads as zeros, so no 512 MiB have to be
    // generated.
    ASSERT_EQ(truncate((WriteFile(source, "x"), source).c_str(), kSize), 0);
    GiveToUser(c_);
    const long before = RssKib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    // Samples every 5 ms while the upload runs. It sees the server's memory because the server
    // lives in this process, while curl is a process of its own.
    std::thread sampler([&] {
        while (!done) {
            // Only this thread writes peak while it runs, so reading and then storing it loses no
            // value.
            peak = std::max(peak.load(), RssKib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    CurlReply reply = Upload("C:\\", "half-gig", source);
    done = true;
    // Joined before peak is read, so the last sample is in.
    sampler.join();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(fs::file_size(c_ + "/half-gig"), kSize);
    EXPECT_LT(peak - before, kMaxGrowthKib) << "RSS grew from " << before << " KiB to " << peak;
    fs::remove(c_ + "/half-gig");
}

TEST_F(FsTransferTest, FolderOfAThousandFilesLandsByteExact) {
    constexpr int kFiles = 1000;
    fs::create_directories(c_ + "/dest");
    GiveToUser(c_);
    // One curl run with a transfer per file, as a browser sends a folder.
    std::ofstream config(work_ + "/curl.conf");
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i) {
        // Spreads the files over 17 folders, so many uploads find their folder already made by an
        // earlier one.
        const std::string rel = "tree/d" + std::to_string(i % 17) + "/f" + std::to_string(i);
        const std::string src = work_ + "/src" + std::to_string(i);
        // The sizes run from 0 for the first file to 999 * 37 = 36963 for the last. The empty
        // upload is thus covered too, and the seed gives each file its own content.
        ASSERT_TRUE(WriteFile(src, RandomBytes(static_cast<size_t>(i * 37 % 70001), i)));
        files.emplace_back(rel, src);
        // In a curl config "next" begins a new transfer with its own options, so it goes between
        // the files and not before the first.
        if (i > 0) {
            config << "next\n";
        }
        config << "url = \"" << Url(port(), "/api/fs/upload?dir=C:%5Cdest&name=" + Escape(rel))
               << "\"\nupload-file = \"" << src << "\"\nrequest = \"POST\"\n"
               << "output = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n";
    }
    // Flushes the file; curl would otherwise read a config that lacks its end.
    config.close();
    int rc = 0;
    const std::string codes = RunCommand("curl -s -g -K " + work_ + "/curl.conf", &rc);
    // Each transfer writes its status on a line of its own, so the number of lines shows that none
    // was left out. The next check finds a digit such as the 4 of 409 or the 5 of 500.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), kFiles);
    EXPECT_EQ(codes.find_first_not_of("200\n"), std::string::npos) << codes.substr(0, 200);
    for (const auto& [rel, src] : files) {
        ASSERT_EQ(ReadFile(c_ + "/dest/" + rel), ReadFile(src)) << rel;
    }
    EXPECT_EQ(PartFiles(c_), 0u);
}

TEST_F(FsTransferTest, RefusedWhenTheHostCannotActAsTheUser) {
    ASSERT_TRUE(WriteFile(c_ + "/f", "f"));
    ASSERT_TRUE(WriteFile(work_ + "/src", "s"));
    GiveToUser(c_);
    // Comes after the files are in place, so the refusals are due to the missing user and not to a
    // missing file.
    NobodyLoggedOn();
    const char* denied = "{\"error\":\"Accesso negato.\",\"code\":\"denied\"}";
    Fetched down = Download("C:\\f");
    EXPECT_EQ(down.status, 403);
    EXPECT_EQ(ReadFile(down.body), denied);
    CurlReply up = Upload("C:\\", "g", work_ + "/src");
    EXPECT_EQ(up.status, 403);
    EXPECT_EQ(up.body, denied);
    // The upload must not fall back to writing under the host's own identity.
    EXPECT_FALSE(fs::exists(c_ + "/g"));
}

}  // namespace
}  // namespace marlune
