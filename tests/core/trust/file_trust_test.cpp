// Detached CMS signatures made by `openssl cms -sign -binary`, verified
// against the roots of the trust folder; the signer text against
// `openssl x509 -subject`.

#include "core/trust/file_trust.h"

#include <gtest/gtest.h>

#include "platform/folders/known_folders.h"
#include "tests/testing/temp_dir.h"

namespace marlune {
namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

class FileTrust : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetKnownFolderRoot(platform::KnownFolder::ProgramData, dir_ / "pd");
        ASSERT_EQ(Shell("mkdir -p pd/trusted-publishers other"), 0);
        MakeRoot("root");
        MakeRoot("other/root");
        ASSERT_EQ(Shell("cp root.pem pd/trusted-publishers/"), 0);
        MakeLeaf("signer", "root", "/CN=Marlune Publisher/O=Marlune Software");
        MakeLeaf("noorg", "root", "/CN=Solo Publisher");
        MakeLeaf("stranger", "other/root", "/CN=Marlune Publisher/O=Marlune Software");
        ASSERT_TRUE(testing_support::WriteFile(dir_ / "program", std::string(100000, 'p')));
    }
    void TearDown() override { platform::ResetKnownFolderRoots(); }

    int Shell(const std::string& script) {
        return std::system(
            ("cd '" + dir_.path() + "' && (" + script + ") >/dev/null 2>&1").c_str());
    }
    void MakeRoot(const std::string& name) {
        ASSERT_EQ(Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                        "-keyout " +
                        name + ".key -out " + name +
                        ".pem -days 2 -subj /CN=Root "
                        "-addext basicConstraints=critical,CA:TRUE"),
                  0);
    }
    void MakeLeaf(const std::string& name, const std::string& root, const std::string& subject) {
        ASSERT_EQ(Shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                        name + ".key -out " + name + ".csr -subj '" + subject +
                        "' && openssl x509 -req -in " + name + ".csr -CA " + root + ".pem -CAkey " +
                        root + ".key -CAcreateserial -days 2 -out " + name + ".pem"),
                  0);
    }
    void Sign(const std::string& file, const std::string& signer, const std::string& form = "DER") {
        ASSERT_EQ(
            Shell("openssl cms -sign -binary -in " + file + " -signer " + signer + ".pem -inkey " +
                  signer + ".key -outform " + form + " -out " + file + ".p7s"),
            0);
    }
    // "CN|O" as the openssl command line prints the subject.
    std::string OpensslSigner(const std::string& cert) {
        const std::string subject =
            RunCommand("openssl x509 -noout -subject -nameopt multiline -in '" + dir_ / cert + "'");
        auto field = [&](const std::string& key) {
            const size_t at = subject.find(key + " ");
            if (at == std::string::npos)
                return std::string();
            const size_t eq = subject.find("= ", at) + 2;
            return subject.substr(eq, subject.find('\n', eq) - eq);
        };
        return field("commonName") + "|" + field("organizationName");
    }
    TempDir dir_;
};

TEST_F(FileTrust, ASignatureFromATrustedRootNamesItsSigner) {
    Sign("program", "signer");
    EXPECT_TRUE(IsAuthenticodeTrusted(dir_ / "program"));
    EXPECT_EQ(AuthenticodeSigner(dir_ / "program"), OpensslSigner("signer.pem"));
    EXPECT_EQ(AuthenticodeSigner(dir_ / "program"), "Marlune Publisher|Marlune Software");
    Sign("program", "noorg", "PEM");
    EXPECT_EQ(AuthenticodeSigner(dir_ / "program"), "Solo Publisher|");
}

TEST_F(FileTrust, UntrustedOrAlteredFilesHaveNoSigner) {
    struct Case {
        const char* name;
        std::string prepare;
    };
    const Case table[] = {
        {"no signature", "rm -f program.p7s"},
        {"signer of another root",
         "openssl cms -sign -binary -in program -signer stranger.pem "
         "-inkey stranger.key -outform DER -out program.p7s"},
        {"file changed after signing", "printf x >> program"},
        {"signature of garbage", "printf garbage > program.p7s"},
        {"signature through a link", "mv program.p7s real.p7s && ln -s real.p7s program.p7s"},
        {"no trusted roots", "rm pd/trusted-publishers/root.pem"},
    };
    for (const Case& c : table) {
        ASSERT_TRUE(testing_support::WriteFile(dir_ / "program", std::string(100000, 'p')));
        Shell("rm -f real.p7s program.p7s; cp root.pem pd/trusted-publishers/");
        Sign("program", "signer");
        ASSERT_TRUE(IsAuthenticodeTrusted(dir_ / "program")) << c.name;
        ASSERT_EQ(Shell(c.prepare), 0) << c.name;
        EXPECT_FALSE(IsAuthenticodeTrusted(dir_ / "program")) << c.name;
        EXPECT_EQ(AuthenticodeSigner(dir_ / "program"), "") << c.name;
    }
}

TEST_F(FileTrust, DigestsMatchSha256sum) {
    EXPECT_EQ(FileSha256Hex(dir_ / "program"),
              RunCommand("sha256sum '" + dir_ / "program" + "'").substr(0, 64));
    EXPECT_EQ(FileSha256Hex(dir_ / "missing"), "");
    EXPECT_EQ(HandleSha256Hex(-1), "");
}

}  // namespace
}  // namespace marlune
