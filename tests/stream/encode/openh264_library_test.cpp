// The OpenH264 library is only ever loaded from bytes whose digest was
// checked: a tampered file is refused, a file changed after the check cannot
// reach the loader, and a bad download is deleted.

#include "stream/encode/openh264_library.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <wels/codec_api.h>

#include "platform/folders/known_folders.h"
#include "tests/stream/encode/test_media.h"
#include "tests/testing/result_assertions.h"

// POSIX leaves this declaration to the program. It must stay at global scope, since inside the
// namespace it would name a different variable.
extern char** environ;

namespace marlune {
namespace {

using test::TempDir;

// The genuine library's bytes, from a path set by the build. Their digest is the one
// PackagedDigest returns, which FileNameCarriesTheExpectedDigest checks.
std::vector<uint8_t> Packaged() {
    return test::ReadFile(MARLUNE_OPENH264_PACKAGED_PATH);
}

// Changes one byte in the middle. Size and header stay as they were, so only the digest can tell
// the two apart.
std::vector<uint8_t> Tampered() {
    auto bytes = Packaged();
    bytes[bytes.size() / 2] ^= 0x5a;
    return bytes;
}

// Mappings of modules made from sealed copies in this process.
int VerifiedModuleMappings() {
    // One module usually takes several lines here, one per mapped segment. Use the result as zero
    // or more, or compare it before and after; it is not a number of modules.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        count += line.find("verified-module") != std::string::npos;
    return count;
}

// Makes and destroys a real encoder, which proves that the loaded code runs and not only that its
// symbols were found. Returns false when nothing is loaded, because the function pointers are then
// null.
bool CanCreateEncoder(OpenH264Library& library) {
    const OpenH264Functions f = library.Functions();
    if (!f.create || !f.destroy)
        return false;
    ISVCEncoder* encoder = nullptr;
    if (f.create(&encoder) != 0 || !encoder)
        return false;
    f.destroy(encoder);
    return true;
}

class OpenH264LibraryTest : public ::testing::Test {
  protected:
    // library_ is built from dir_'s path, so dir_ has to be declared first.
    OpenH264LibraryTest() : library_(dir_.Path(), OpenH264Library::PackagedDigest()) {}
    std::string Installed() const { return dir_.File(library_.FileName()); }

    TempDir dir_;
    OpenH264Library library_;
};

// The digest is also computed afresh from the packaged file, so replacing that file without
// updating the built-in digest fails here.
TEST_F(OpenH264LibraryTest, FileNameCarriesTheExpectedDigest) {
    ASSERT_EQ(OpenH264Library::PackagedDigest().size(), 64u);
    EXPECT_EQ(library_.FileName(), "openh264-x64-" + OpenH264Library::PackagedDigest() + ".dll");
    std::string hex;
    FILE* f = std::fopen(MARLUNE_OPENH264_PACKAGED_PATH, "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(platform::FileSha256Hex(fileno(f), &hex));
    std::fclose(f);
    EXPECT_EQ(hex, OpenH264Library::PackagedDigest());
}

// The codec folder follows the machine data folder wherever the known-folder
// layer puts it, inside the product folder beside the settings and the logs.
TEST_F(OpenH264LibraryTest, TheDefaultFolderIsTheCodecFolderOfTheMachineData) {
    struct Case {
        const char* name;
        std::string root;
        std::string folder;
    };
    const Case cases[] = {
        {"machine default", "", "/var/lib/marlune/Marlune/codec"},
        {"root set by the caller", dir_.Path(), dir_.Path() + "/Marlune/codec"},
        {"root with a trailing slash", dir_.Path() + "/", dir_.Path() + "/Marlune/codec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is set for the whole process, not for one library object.
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, c.root);
        EXPECT_EQ(OpenH264Library::DefaultFolder(), c.folder);
    }

    // Fetched into the default folder, the library is found there again.
    platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_.Path());
    {
        // The inner scope destroys this library before the next one is made, so the second can
        // only find what was left on disk.
        OpenH264Library library(OpenH264Library::DefaultFolder(),
                                OpenH264Library::PackagedDigest());
        ASSERT_TRUE(testing_support::Succeeded(
            FetchOpenH264(library, std::string("file://") + MARLUNE_OPENH264_PACKAGED_PATH)));
        EXPECT_TRUE(
            std::filesystem::is_regular_file(dir_.Path() + "/Marlune/codec/" + library.FileName()));
    }
    OpenH264Library again(OpenH264Library::DefaultFolder(), OpenH264Library::PackagedDigest());
    EXPECT_TRUE(again.Load());
    // Later tests in the same process would otherwise look in this test's temporary folder.
    platform::ResetKnownFolderRoots();

    // Without a folder nothing is looked for and nothing is written.
    OpenH264Library none("", OpenH264Library::PackagedDigest());
    EXPECT_FALSE(none.Load());
    EXPECT_FALSE(FetchOpenH264(none, std::string("file://") + MARLUNE_OPENH264_PACKAGED_PATH));
    // Looks in the working directory, which is where a bare file name would have put the download.
    EXPECT_FALSE(std::filesystem::exists(none.FileName() + ".download"));
}

TEST_F(OpenH264LibraryTest, LoadsThePackagedLibrary) {
    test::WriteFile(Installed(), Packaged());
    EXPECT_FALSE(library_.Loaded());
    ASSERT_TRUE(library_.Load());
    EXPECT_TRUE(library_.Load()) << "a second load is a no-op";
    EXPECT_TRUE(CanCreateEncoder(library_));
    // Shows that the module was mapped from a sealed copy and not straight from the file in the
    // folder.
    EXPECT_GT(VerifiedModuleMappings(), 0);
}

// The file name carries the digest but proves nothing about the contents: tampered bytes under the
// right name are refused. Genuine bytes are refused too when there is no digest to compare them
// with.
TEST_F(OpenH264LibraryTest, RefusesWhatFailsTheCheck) {
    struct Case {
        const char* name;
        bool write;
        std::vector<uint8_t> bytes;
        std::string digest;
    };
    const Case cases[] = {
        {"missing file", false, {}, OpenH264Library::PackagedDigest()},
        {"right name, other bytes", true, Tampered(), OpenH264Library::PackagedDigest()},
        {"empty file", true, {}, OpenH264Library::PackagedDigest()},
        {"no expected digest", true, Packaged(), ""},
    };
    // Earlier tests in the same process may have left mappings behind, so the count is compared
    // with its starting value and not with zero.
    const int mappedBefore = VerifiedModuleMappings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OpenH264Library library(dir.Path(), c.digest);
        if (c.write)
            test::WriteFile(dir.File(library.FileName()), c.bytes);
        EXPECT_FALSE(library.Load());
        // A refused load must not leave the library looking loaded, which would turn the second
        // call into a successful no-op.
        EXPECT_FALSE(library.Load()) << "keeps refusing";
        EXPECT_EQ(library.Functions().create, nullptr);
    }
    EXPECT_EQ(VerifiedModuleMappings(), mappedBefore) << "nothing refused was ever mapped";
}

// Whatever sits under the library's name, the check returns at once: a FIFO
// would block the open and a device would be read without end.
TEST_F(OpenH264LibraryTest, ANameThatIsNoRegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"link to an endless device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OpenH264Library library(dir.Path(), OpenH264Library::PackagedDigest());
        c.make(dir.File(library.FileName()));
        // Load, OpenVerified and Install each have to refuse by themselves. Install comes last
        // because it deletes downloads it rejects.
        EXPECT_FALSE(library.Load());
        EXPECT_EQ(library.OpenVerified(dir.File(library.FileName())), nullptr);
        EXPECT_FALSE(library.Install(dir.File(library.FileName())));
    }
}

// The hook runs between the check and the load and damages the file in two ways. Rewriting in
// place would catch a loader that still reads the checked file, and the rename one that opens the
// path again. Loading succeeds only if the checked bytes were copied first.
TEST_F(OpenH264LibraryTest, AFileChangedAfterTheCheckDoesNotReachTheLoader) {
    struct Case {
        const char* name;
        bool inPlace;  // rewrite the same inode rather than rename over it
    };
    for (const Case c : {Case{"rewritten in place", true}, Case{"swapped by rename", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OpenH264Library library(dir.Path(), OpenH264Library::PackagedDigest());
        const std::string path = dir.File(library.FileName());
        test::WriteFile(path, Packaged());
        library.SetAfterVerifyHook([&] {
            if (c.inPlace) {
                // Opening for both reading and writing avoids truncation, so inode and length stay
                // the same and only the first 4096 bytes change.
                std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                const std::string junk(4096, '\x7f');
                out.seekp(0);
                out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            } else {
                // The replacement is written beside the library and renamed over it, so the name
                // switches to a new inode in one step.
                test::WriteFile(path + ".new", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
                std::filesystem::rename(path + ".new", path);
            }
        });
        // Had the changed file been loaded the loader would fail on its header.
        ASSERT_TRUE(library.Load());
        EXPECT_TRUE(CanCreateEncoder(library));
    }
}

// The download is moved, not copied: it disappears from its old path, and the installed file then
// passes the check made by Load.
TEST_F(OpenH264LibraryTest, InstallMovesACheckedDownloadIntoPlace) {
    const std::string good = dir_.File("good.download");
    test::WriteFile(good, Packaged());
    ASSERT_TRUE(testing_support::Succeeded(library_.Install(good)));
    EXPECT_FALSE(std::filesystem::exists(good));
    EXPECT_TRUE(std::filesystem::exists(Installed()));
    EXPECT_TRUE(library_.Load());
}

TEST_F(OpenH264LibraryTest, InstallDeletesABadDownload) {
    const std::string bad = dir_.File("bad.download");
    test::WriteFile(bad, Tampered());
    EXPECT_TRUE(testing_support::FailedWith(
        library_.Install(bad), "OpenH264: file scaricato non valido (SHA-256 diverso)"));
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_FALSE(std::filesystem::exists(Installed()));

    // A good download into a folder that is gone cannot be saved.
    TempDir other;
    OpenH264Library gone(other.File("missing/folder"), OpenH264Library::PackagedDigest());
    const std::string good = other.File("good.download");
    test::WriteFile(good, Packaged());
    EXPECT_TRUE(
        testing_support::FailedWith(gone.Install(good), "OpenH264: impossibile salvare la DLL"));
    EXPECT_FALSE(std::filesystem::exists(good));
}

// python3's http.server on an ephemeral loopback port, serving one folder.
class LocalHttpServer {
  public:
    // Returns once the server has printed its first line, which carries the port. If any step
    // fails the port stays 0, so callers must check it before using Url.
    explicit LocalHttpServer(const std::string& root) {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its standard output into the pipe and has no use for the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Without -u Python would buffer its output to a pipe, and the read below would wait for a
        // line that never comes. Port 0 lets the system choose a free port, so parallel runs do
        // not collide.
        const char* argv[] = {"python3", "-u",        "-m",          "http.server", "0",
                              "--bind",  "127.0.0.1", "--directory", root.c_str(),  nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or a child that exits without printing would leave
        // fgets waiting for an end of file.
        close(out[1]);
        // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        FILE* in = fdopen(out[0], "r");
        char line[256] = {};
        if (in && std::fgets(line, sizeof(line), in)) {
            const char* at = std::strstr(line, " port ");
            if (at)
                port_ = std::atoi(at + 6);
        }
        if (in)
            std::fclose(in);
    }
    ~LocalHttpServer() {
        // The test for a positive pid matters: kill with -1 would signal every process this user
        // may signal. Waiting afterwards reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    std::string Url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The cases share one library and the successful one must come last, because from then on the
// library is loaded and its file installed, which the failing rows expect not to be so. The
// tampered file downloads without an HTTP error and is stopped by its digest.
TEST_F(OpenH264LibraryTest, FetchDownloadsInstallsAndLoads) {
    // Declared before the server, so the folder outlives the process serving it.
    TempDir served;
    test::WriteFile(served.File(library_.FileName()), Packaged());
    test::WriteFile(served.File("tampered.dll"), Tampered());
    LocalHttpServer server(served.Path());
    ASSERT_GT(server.Port(), 0);

    struct Case {
        const char* name;
        std::string file;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"not found", "absent.dll", false, "download non riuscito: HTTP 404"},
        {"tampered", "tampered.dll", false,
         "OpenH264: file scaricato non valido (SHA-256 diverso)"},
        {"the library", library_.FileName(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Result<void> fetched = FetchOpenH264(library_, server.Url(c.file));
        EXPECT_EQ(fetched.ok(), c.ok);
        EXPECT_EQ(fetched.error(), c.error);
        // The temporary download must be gone after every outcome, success included.
        EXPECT_FALSE(std::filesystem::exists(Installed() + ".download"));
        // Load is not called here: a successful fetch also loads the library.
        EXPECT_EQ(library_.Loaded(), c.ok);
        EXPECT_EQ(std::filesystem::exists(Installed()), c.ok);
    }
    EXPECT_TRUE(CanCreateEncoder(library_));
}

// The expected digest comes from the settings and names a file in the codec
// folder; a value that is not a digest must not lead a download (which
// truncates its target and removes it when the check fails) out of the folder.
TEST_F(OpenH264LibraryTest, ADigestThatIsNoDigestKeepsEverythingInTheFolder) {
    // Pads the crafted value to 64 characters, the length of a real digest, so that a check of the
    // length alone would let it through.
    const std::string pad(64, '0');
    struct Case {
        const char* name;
        std::string digest;
        std::string victim;  // where the download would land, relative to the root
    };
    const Case cases[] = {
        {"climbs out of the folder", ("/../../victim" + pad).substr(0, 64),
         ("/../../victim" + pad).substr(7, 57) + ".dll.download"},
        {"upper-case digest",
         [] {
             std::string d = OpenH264Library::PackagedDigest();
             for (char& c : d)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return d;
         }(),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string folder = root.File("codec");
        // A folder the crafted name passes through, so that it resolves.
        std::filesystem::create_directories(folder + "/openh264-x64-");
        const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
        if (!c.victim.empty())
            test::WriteFile(root.File(c.victim), kept);

        OpenH264Library library(folder, c.digest);
        // A value that fails the check is dropped and not repaired. The file name then holds no
        // separator, and both fetch and load refuse.
        EXPECT_EQ(library.ExpectedDigest(), "");
        EXPECT_EQ(library.FileName().find('/'), std::string::npos) << library.FileName();
        // The source is the genuine library, so the refusal comes from the digest setting and not
        // from the bytes.
        const platform::Result<void> fetched =
            FetchOpenH264(library, std::string("file://") + MARLUNE_OPENH264_PACKAGED_PATH);
        EXPECT_FALSE(fetched);
        EXPECT_FALSE(fetched.error().empty());
        EXPECT_FALSE(library.Load());
        if (!c.victim.empty()) {
            // The file must still exist with its old contents: a download led here would have
            // truncated it first and then removed it.
            ASSERT_TRUE(std::filesystem::exists(root.File(c.victim)));
            EXPECT_EQ(test::ReadFile(root.File(c.victim)), kept);
        }
    }
}

}  // namespace
}  // namespace marlune
