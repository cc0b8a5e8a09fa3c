// The manifest rules against tokens signed by the openssl command line, the
// version rules, the rollout bucket against sha256sum, and the fetch against
// nginx over HTTPS.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "core/download/curl_transfer.h"
#include "core/json/json_value.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/nginx_server.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_ca.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/release_config.h"
#include "update/manifest/update_manifest.h"
#include "update/manifest/version_text.h"

namespace marlune {
namespace {

using testing_support::JwsSigner;
using testing_support::RunCommand;

// Checks the rules for signed manifests with payloads that openssl signs on the spot, then the
// version, notes and rollout rules, and lastly the fetches over the network. ValidPayload passes
// each rule, and a test changes one thing in it, signs it and compares the code from
// ValidateUpdateManifest, where 0 means accepted. The rule tests pass in this fixed time as the
// clock, so their limits can be hit to the second. The fetch tests change process-wide keys,
// addresses and the CA file, and reset them at their end.
constexpr int64_t kNow = 1800000000;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
// Ends in a slash, so a file's address is simply this text with a path added; the base alone is
// refused.
const std::string kReleases = "https://releases.test/releases/";
const UpdateTarget kTarget{"host", "stable", "linux-x64"};
// The kid has to match the name that Keys gives the signer's public key.
const std::string kHeader = R"({"alg":"ES256","typ":"marlune-update","kid":"k1"})";

// The digest starts in capitals on purpose: it is valid as it stands, and the accepted manifest
// must hold it in lower case.
JsonValue ValidPayload() {
    JsonValue p = ParseJson(R"({"product":"host","channel":"stable","platform":"linux-x64",
        "seq":5,"version":"2.0.0","notes":{"en":"New","it":"Nuovo"},
        "file":{"url":"https://releases.test/releases/host/marlune-2.0.0","size":1000,
                "sha256":"ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789"}})");
    // Issued an hour ago and valid for another week, well inside the limits on age and on length
    // of validity.
    JsonSetInt64(p, "iat", kNow - kHour);
    JsonSetInt64(p, "exp", kNow + 7 * kDay);
    return p;
}

class Manifest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(signer_.ok()); }
    std::vector<JwsKey> Keys() const { return {{"k1", signer_.publicPem()}}; }
    // Signs whatever it is given, so a payload that breaks a rule still carries a good signature
    // and is refused for the rule alone.
    std::string Sign(JsonRef payload, const std::string& header = kHeader) const {
        return signer_.SignWithOpenssl(header, JsonToString(payload, false));
    }
    // The last sequence number defaults to 5, the same as in ValidPayload, since an equal number
    // is still accepted. The manifest may be null when only the code matters.
    int Validate(const std::string& jws, int64_t lastSeq = 5, UpdateManifest* m = nullptr) const {
        return ValidateUpdateManifest(jws, kTarget, kNow, lastSeq, Keys(), kReleases, m);
    }
    JwsSigner signer_;
};

struct Mutation {
    const char* name;
    std::function<void(JsonRef)> change;
    int code;
    // Cases that change only the payload leave this out and get the valid header.
    std::string header = kHeader;
};

TEST_F(Manifest, EachRuleRefusesWithItsCode) {
    // The cases with a header of their own leave the payload alone, and the others do the reverse,
    // so each has a single fault. 9007199254740993 is 2^53 + 1 and 1099511627777 is 2^40 + 1, both
    // just past the limit that the case names.
    const std::vector<Mutation> table = {
        {"typ JWT", [](JsonRef) {}, 1, R"({"alg":"ES256","typ":"JWT","kid":"k1"})"},
        {"no typ", [](JsonRef) {}, 1, R"({"alg":"ES256","kid":"k1"})"},
        {"crit", [](JsonRef) {}, 2,
         R"({"alg":"ES256","typ":"marlune-update","kid":"k1","crit":["x"]})"},
        {"alg HS256", [](JsonRef) {}, 2, R"({"alg":"HS256","typ":"marlune-update","kid":"k1"})"},
        {"unknown kid", [](JsonRef) {}, 3, R"({"alg":"ES256","typ":"marlune-update","kid":"k9"})"},
        {"no kid", [](JsonRef) {}, 3, R"({"alg":"ES256","typ":"marlune-update"})"},
        {"file not an object", [](JsonRef p) { JsonSetString(p, "file", "x"); }, 1},
        {"version a number", [](JsonRef p) { JsonSetInt(p, "version", 2); }, 1},
        {"another product", [](JsonRef p) { JsonSetString(p, "product", "console"); }, 5},
        {"another platform", [](JsonRef p) { JsonSetString(p, "platform", "windows-x64"); }, 5},
        {"seq 0", [](JsonRef p) { JsonSetInt(p, "seq", 0); }, 1},
        {"seq above 2^53", [](JsonRef p) { JsonSetInt64(p, "seq", 9007199254740993); }, 1},
        {"seq a text", [](JsonRef p) { JsonSetString(p, "seq", "5"); }, 1},
        {"exp above 2^40", [](JsonRef p) { JsonSetInt64(p, "exp", 1099511627777); }, 1},
        {"seq below the last", [](JsonRef p) { JsonSetInt(p, "seq", 4); }, 9},
        {"iat equal to exp", [](JsonRef p) { JsonSetInt64(p, "iat", kNow + 7 * kDay); }, 8},
        {"validity of 180 days and a second",
         [](JsonRef p) {
             JsonSetInt64(p, "iat", kNow - kHour);
             // One second more than the longest validity: 180 x 86400 = 15552000 seconds are
             // accepted and 15552001 are not.
             JsonSetInt64(p, "exp", kNow - kHour + 180 * kDay + 1);
         },
         8},
        {"expired 25 h ago",
         [](JsonRef p) {
             // The issue time moves back as well, so that it stays before the expiry; otherwise
             // the case would break the rule behind code 8 too.
             JsonSetInt64(p, "iat", kNow - 30 * kHour);
             JsonSetInt64(p, "exp", kNow - 25 * kHour);
         },
         6},
        {"issued 25 h ahead",
         [](JsonRef p) {
             // The expiry is moved behind the new issue time, so that only the date ahead of the
             // clock is wrong.
             JsonSetInt64(p, "iat", kNow + 25 * kHour);
             JsonSetInt64(p, "exp", kNow + 30 * kHour);
         },
         7},
        {"version 1.2", [](JsonRef p) { JsonSetString(p, "version", "1.2"); }, 10},
        {"version v1.2.3", [](JsonRef p) { JsonSetString(p, "version", "v1.2.3"); }, 10},
        {"minVersion invalid", [](JsonRef p) { JsonSetString(p, "minVersion", "1.2.3+7"); }, 10},
        {"minVersion a number", [](JsonRef p) { JsonSetInt(p, "minVersion", 1); }, 10},
        {"rollout 101", [](JsonRef p) { JsonSetInt(p, "rollout", 101); }, 1},
        {"rollout a text", [](JsonRef p) { JsonSetString(p, "rollout", "50"); }, 1},
        {"eleven notes",
         [](JsonRef p) {
             JsonRef notes = JsonSetObject(p, "notes");
             // The keys run from "la" to "lk". They have the form of language codes, so only their
             // number can be refused.
             for (int i = 0; i < 11; ++i)
                 JsonSetString(notes, ("l" + std::string(1, char('a' + i))).c_str(), "x");
         },
         1},
        {"notes key EN", [](JsonRef p) { JsonSetString(JsonSetObject(p, "notes"), "EN", "x"); }, 1},
        {"notes of 4001 bytes",
         [](JsonRef p) { JsonSetString(JsonSetObject(p, "notes"), "en", std::string(4001, 'x')); },
         1},
        {"url ending in /",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "url", kReleases + "host/"); }, 11},
        {"url with %",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "url", kReleases + "a%2e"); }, 11},
        {"url with ..",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "url", kReleases + "a/../b"); }, 11},
        {"url with //",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "url", kReleases + "a//b"); }, 11},
        {"url the base alone",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "url", kReleases); }, 11},
        {"url elsewhere",
         [](JsonRef p) {
             // The path looks right but the host differs, so the address does not begin with the
             // release base.
             JsonSetString(JsonGet(p, "file"), "url", "https://evil.test/releases/a");
         },
         11},
        {"url 241 characters on",
         [](JsonRef p) {
             // Only plain letters follow the base, so nothing but the length can be the reason for
             // the refusal.
             JsonSetString(JsonGet(p, "file"), "url", kReleases + std::string(241, 'a'));
         },
         11},
        {"size 0", [](JsonRef p) { JsonSetInt(JsonGet(p, "file"), "size", 0); }, 12},
        {"size over 64 MiB",
         [](JsonRef p) { JsonSetInt64(JsonGet(p, "file"), "size", (64ll << 20) + 1); }, 12},
        {"sha256 of 63 digits",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "sha256", std::string(63, 'a')); }, 12},
        {"sha256 not hex",
         [](JsonRef p) { JsonSetString(JsonGet(p, "file"), "sha256", std::string(64, 'g')); }, 12},
    };
    for (const Mutation& m : table) {
        // Each case gets a fresh payload, so no change carries over into the next.
        JsonValue payload = ValidPayload();
        m.change(payload);
        EXPECT_EQ(Validate(Sign(payload, m.header)), m.code) << m.name;
    }
}

TEST_F(Manifest, AFlippedSignatureByteIsABadSignature) {
    JsonValue payload = ValidPayload();
    std::string jws = Sign(payload);
    // Shows that the token is good before it is damaged, so the code below can only come from the
    // changed character.
    ASSERT_EQ(Validate(jws), 0);
    // Five from the end lies inside the signature, the last part of the token. The very last
    // character would be a poor choice: 64 bytes take 86 base64url characters, and 4 bits of the
    // last one are unused.
    char& c = jws[jws.size() - 5];
    // Picks a letter that is certain to differ and still belongs to the alphabet, so the token
    // stays well formed.
    c = c == 'A' ? 'B' : 'A';
    EXPECT_EQ(Validate(jws), 4);
}

TEST_F(Manifest, TimeBoundsAndSequenceAtTheirEdges) {
    struct Case {
        const char* name;
        int64_t iat, exp, seq;
        int code;
    };
    // The clock may be off by 23 hours in either direction, while the table above refuses 25. The
    // length of validity has no such tolerance: one second over 180 days is refused.
    const Case table[] = {
        {"expired 23 h ago", kNow - 30 * kHour, kNow - 23 * kHour, 5, 0},
        {"issued 23 h ahead", kNow + 23 * kHour, kNow + 30 * kHour, 5, 0},
        {"180 days exactly", kNow - kHour, kNow - kHour + 180 * kDay, 5, 0},
        {"180 days and a second", kNow - kHour, kNow - kHour + 180 * kDay + 1, 5, 8},
        {"seq equal to the last", kNow - kHour, kNow + kDay, 5, 0},
        {"seq one less", kNow - kHour, kNow + kDay, 4, 9},
    };
    for (const Case& c : table) {
        JsonValue payload = ValidPayload();
        JsonSetInt64(payload, "iat", c.iat);
        JsonSetInt64(payload, "exp", c.exp);
        JsonSetInt64(payload, "seq", c.seq);
        EXPECT_EQ(Validate(Sign(payload)), c.code) << c.name;
    }
}

TEST_F(Manifest, AnAcceptedManifestIsFilledInDocumentOrderWithALowerCaseDigest) {
    JsonValue payload = ValidPayload();
    // A null rollout counts as not given, which means 100 percent.
    JsonSet(payload, "rollout", JsonMakeNull());
    JsonSetString(payload, "minVersion", "1.0.0");
    UpdateManifest m;
    // The manifest is filled only for this test of its contents; the assertion stops the test here
    // if the token was refused.
    ASSERT_EQ(Validate(Sign(payload), 5, &m), 0);
    EXPECT_EQ(m.version, "2.0.0");
    EXPECT_EQ(m.minVersion, "1.0.0");
    EXPECT_EQ(m.rollout, 100);
    EXPECT_EQ(m.seq, 5);
    EXPECT_EQ(m.file.size, 1000);
    EXPECT_EQ(m.file.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    ASSERT_EQ(m.notes.size(), 2u);
    EXPECT_EQ(m.notes[0].first, "en");
    EXPECT_EQ(m.notes[1].first, "it");
}

TEST_F(Manifest, EvaluationOffersANewerUnblockedVersionInsideTheRollout) {
    struct Case {
        const char* name;
        std::string current;
        UpdateCheckRequest request;
        int rollout;
        bool offered;
    };
    UpdateCheckRequest plain;
    plain.language = "en";
    UpdateCheckRequest bad = plain;
    // The offered version stands second, so looking at the first entry alone would miss it.
    bad.badVersions = {"1.9.0", "2.0.0"};
    UpdateCheckRequest skipped = plain;
    skipped.skippedVersion = "2.0.0";
    UpdateCheckRequest skippedManual = skipped;
    // A check that the user asks for offers a skipped version again; this is the only difference
    // from the request above.
    skippedManual.manual = true;
    UpdateCheckRequest device = plain;
    device.deviceId = "dev";
    // A device is served when its bucket is below the rollout. Without a device id the bucket is
    // 99, so a rollout of 100 serves it and 99 does not. A rollout of 0 serves nobody, as no
    // bucket is below 0.
    const Case table[] = {
        {"newer", "1.9.9", plain, 100, true},
        {"same version", "2.0.0", plain, 100, false},
        {"older than running", "2.0.1", plain, 100, false},
        {"on the bad list", "1.9.9", bad, 100, false},
        {"skipped", "1.9.9", skipped, 100, false},
        {"skipped but manual", "1.9.9", skippedManual, 100, true},
        {"no device id below 100", "1.9.9", plain, 99, false},
        {"rollout 0", "1.9.9", device, 0, false},
    };
    for (const Case& c : table) {
        JsonValue payload = ValidPayload();
        JsonSetInt(payload, "rollout", c.rollout);
        const std::string jws = Sign(payload);
        const UpdateCheckResult r =
            EvaluateManifest(jws, kTarget, c.request, kNow, c.current, Keys(), kReleases);
        // The result is ok even when nothing is offered: the flag says that the manifest was
        // accepted, and its sequence number is reported either way.
        EXPECT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.seq, 5) << c.name;
        EXPECT_EQ(r.updateAvailable, c.offered) << c.name;
        if (c.offered) {
            EXPECT_EQ(r.offer.version, "2.0.0");
            EXPECT_EQ(r.offer.notes, "New");
            // The offer carries the token exactly as signed, because it is stored with the package
            // and checked again later.
            EXPECT_EQ(r.offer.jws, jws);
        }
    }
}

TEST_F(Manifest, ARefusedManifestReportsItsReasonAfterThePrefix) {
    JsonValue payload = ValidPayload();
    JsonSetString(payload, "version", "1.2");
    // The version is wrong in form, so the manifest is refused before any comparison with the
    // running version.
    const UpdateCheckResult r =
        EvaluateManifest(Sign(payload), kTarget, {}, kNow, "1.0.0", Keys(), kReleases);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Manifest degli aggiornamenti rifiutato: versione non valida");
    // 99 is not a code of any rule, and such a number still gets a text.
    EXPECT_EQ(std::string(ManifestRejectionText(99)), "sconosciuto");
}

TEST(ReleaseNotes, LanguageThenItalianThenTheSmallestKey) {
    UpdateManifest m;
    // Spanish is missing from the notes, so "es" falls back to Italian although it stands last.
    m.notes = {{"fr", "Nouveau"}, {"de", "Neu"}, {"it", "Nuovo"}};
    EXPECT_EQ(PickReleaseNotes(m, "fr"), "Nouveau");
    EXPECT_EQ(PickReleaseNotes(m, "es"), "Nuovo");
    // Without Italian the smallest key wins: "de" sorts before "fr", although "fr" comes first in
    // the list.
    m.notes = {{"fr", "Nouveau"}, {"de", "Neu"}};
    EXPECT_EQ(PickReleaseNotes(m, "es"), "Neu");
    m.notes.clear();
    EXPECT_EQ(PickReleaseNotes(m, "es"), "");
}

TEST(VersionText, StrictFormForManifests) {
    // A number may have five digits, and a suffix may hold letters, digits and dots.
    for (const char* valid : {"1.2.3", "1.2.3-beta.1", "0.0.0", "12345.0.1", "1.2.3-rc10"})
        EXPECT_TRUE(IsValidVersionText(valid)) << valid;
    // Among the refused forms are six digits in one number, an empty suffix, an underscore, a
    // fourth number and a suffix that is too long.
    for (const char* invalid : {"", "1.2", "v1.2.3", "1.2.3+7", "123456.0.0", "1.2.3-", "1.2.3-a_b",
                                "1.2.3.4", "1.2.3-aaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_FALSE(IsValidVersionText(invalid)) << invalid;
}

TEST(VersionText, ComparisonIsNumericAndReleasesBeatPreReleases) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Numbers compare as numbers, so 1.10.0 is newer than 1.9.9, but suffixes compare as text, so
    // rc2 is newer than rc10. A missing part counts as 0, which makes 1.2 equal to 1.2.0. A
    // leading v and a +9 ending are tolerated here, though manifests may not use them, and a text
    // without a number is not newer than 1.0.0.
    const Case table[] = {
        {"1.10.0", "1.9.9", true},
        {"1.9.9", "1.10.0", false},
        {"2.0.0", "2.0.0-rc1", true},
        {"2.0.0-rc1", "2.0.0", false},
        {"1.2.3-rc2", "1.2.3-rc10", true},
        {"1.2.3", "1.2.3", false},
        {"1.2.1", "1.2", true},
        {"1.2", "1.2.0", false},
        {"v1.2.4", "1.2.3+9", true},
        {"x", "1.0.0", false},
        {"1.0.0", "1", false},
    };
    for (const Case& c : table)
        EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Rollout, BucketIsTheDigestHeadModulo100) {
    // The first 8 hex digits are the first 4 bytes of the digest, read as one number. The version
    // is part of the hashed text, so a device can fall into a different bucket with each release.
    const std::string hex = RunCommand("printf 'dev|1.2.3' | sha256sum").substr(0, 8);
    EXPECT_EQ(RolloutBucket("dev", "1.2.3"), static_cast<int>(std::stoul(hex, nullptr, 16) % 100));
    // Without an id the device gets the highest bucket and is served only by a full rollout.
    EXPECT_EQ(RolloutBucket("", "1.2.3"), 99);
}

// The fetch against nginx over HTTPS: a published line, a line without a
// manifest (404) and a failing server (500).
TEST_F(Manifest, FetchEvaluatesThePublishedManifest) {
    testing_support::TempDir dir;
    const auto ca = testing_support::MakeTestCa(dir / "ca");
    ASSERT_TRUE(ca.ok);
    // The extra location makes the beta line fail on the server's side, while a line without a
    // file gives an ordinary 404.
    testing_support::NginxOptions options{ca.serverCert, ca.serverKey,
                                          "    location /v2/host/beta/ { return 500; }\n"};
    testing_support::NginxServer server(dir / "nginx", options);
    ASSERT_GT(server.port(), 0);
    SetDownloadCaFile(ca.caCert);
    SetUpdateKeysForTesting(Keys());
    SetUpdateEndpointsForTesting({server.Url("/v2/"), kReleases, "https://example.test/"});

    JsonValue payload = ValidPayload();
    // The fetch reads the system clock itself, so the fixed time of the other tests would not do
    // here.
    JsonSetInt64(payload, "iat", time(nullptr) - kHour);
    JsonSetInt64(payload, "exp", time(nullptr) + kDay);
    std::filesystem::create_directories(server.www() + "/v2/host/stable");
    // The blank characters around the token have to be dropped before it is checked.
    ASSERT_TRUE(testing_support::WriteFile(server.www() + "/v2/host/stable/linux-x64.json",
                                           "\r\n " + Sign(payload) + "\n"));
    UpdateCheckRequest request;
    request.manual = true;
    const UpdateCheckResult published = fetch_update_manifest(kTarget, request);
    EXPECT_TRUE(published.ok) << published.error;
    EXPECT_EQ(published.seq, 5);
    // The running version depends on the build, so the expected answer is worked out from it.
    EXPECT_EQ(published.updateAvailable, IsNewerVersion("2.0.0", published.currentVersion));

    // A 404 means that nothing has been published for this line: the check succeeds, offers
    // nothing and reports no error.
    const UpdateCheckResult missing = fetch_update_manifest({"console", "stable", "linux-x64"}, {});
    EXPECT_TRUE(missing.ok);
    EXPECT_FALSE(missing.updateAvailable);
    EXPECT_EQ(missing.error, "");

    // A 500 says nothing about what is published, so unlike the 404 it makes the check fail.
    const UpdateCheckResult failing = fetch_update_manifest({"host", "beta", "linux-x64"}, {});
    EXPECT_FALSE(failing.ok);
    EXPECT_EQ(failing.error, "HTTP 500");

    // A channel outside the known ones is refused by its name, with a message of its own and no
    // HTTP status.
    EXPECT_EQ(fetch_update_manifest({"host", "nightly", "linux-x64"}, {}).error,
              "Canale o piattaforma non validi");
    // Without a key no manifest could be verified, so the fetch fails with a text that says so,
    // although the file is still on the server.
    SetUpdateKeysForTesting({});
    EXPECT_EQ(fetch_update_manifest(kTarget, {}).error,
              "Questa versione non ha le chiavi per verificare gli aggiornamenti");
    ResetReleaseConfigForTesting();
    SetDownloadCaFile("");
}

TEST(ReleaseManifest, LivesAtTheRootOfTheUpdateEndpoint) {
    struct Case {
        const char* base;
        const char* url;
    } cases[] = {
        {"https://updates.test:8443/v2/", "https://updates.test:8443/latest.json"},
        {"https://updates.test/v2/", "https://updates.test:443/latest.json"},
        {"ftp://updates.test/v2/", ""},
    };
    // The path of the endpoint is replaced, not extended, and the port is written out even when it
    // is the default 443. An address that is not HTTPS gives an empty text.
    for (const Case& c : cases) {
        SetUpdateEndpointsForTesting({c.base, kReleases, "https://example.test/"});
        EXPECT_EQ(ReleaseManifestUrl(), c.url) << c.base;
    }
    ResetReleaseConfigForTesting();
}

// The release manifest from nginx over HTTPS: only a document signed by one
// of the build's keys gives its payload.
TEST_F(Manifest, ReleaseManifestGivesItsPayloadOnlyWhenSigned) {
    testing_support::TempDir dir;
    const auto ca = testing_support::MakeTestCa(dir / "ca");
    ASSERT_TRUE(ca.ok);
    testing_support::NginxServer server(dir / "nginx", {ca.serverCert, ca.serverKey, ""});
    ASSERT_GT(server.port(), 0);
    SetDownloadCaFile(ca.caCert);
    SetUpdateKeysForTesting(Keys());
    SetUpdateEndpointsForTesting({server.Url("/v2/"), kReleases, "https://example.test/"});

    // This is not an update manifest: it has no product, version or file. The fetch checks the
    // header and the signature and hands the payload back without applying the update rules.
    const std::string payload =
        R"({"drivers":{"windows-x64-vdd":{"urls":["https://a.test/x.zip"],"sha256":"ab"}}})";
    const std::string signed_ = signer_.SignWithOpenssl(kHeader, payload);
    // Signs under the same kid, so the key is found and the signature itself is what fails.
    const JwsSigner stranger;
    ASSERT_TRUE(stranger.ok());
    // 2097152 bytes. The padded bodies hold a good token, so only their size separates the
    // accepted one from the refused one.
    constexpr size_t kLimit = 2u << 20;
    // Blank lines around a signed document are dropped, but count against
    // the size limit.
    auto padded = [&](size_t total) { return signed_ + std::string(total - signed_.size(), '\n'); };
    const std::string refused = "Manifest degli aggiornamenti rifiutato: ";
    struct Case {
        const char* what;
        std::string body;  // what /latest.json holds; empty: nothing there
        std::string error;
    } cases[] = {
        {"signed", "\r\n " + signed_ + "\n", ""},
        {"signed, exactly 2 MiB", padded(kLimit), ""},
        {"signed, 2 MiB and a byte", padded(kLimit + 1), "Response exceeds size limit"},
        {"unsigned", payload, refused + "formato non valido"},
        {"signed by another key", stranger.SignWithOpenssl(kHeader, payload),
         refused + "firma non valida"},
        {"signed for another use",
         signer_.SignWithOpenssl(R"({"alg":"ES256","typ":"JWT","kid":"k1"})", payload),
         refused + "formato non valido"},
        {"missing", "", "HTTP 404"},
    };
    for (const Case& c : cases) {
        const std::string file = server.www() + "/latest.json";
        // Removes the file of the case before, or the case with nothing on the server would still
        // be answered with it.
        unlink(file.c_str());
        if (!c.body.empty())
            ASSERT_TRUE(testing_support::WriteFile(file, c.body));
        const platform::Result<std::string> got = FetchSignedReleaseManifest("Marlune-VDD/1.0");
        EXPECT_EQ(got.error(), c.error) << c.what;
        // The value exists only on success, so it is read only after the result has been tested.
        if (c.error.empty() && got)
            EXPECT_EQ(got.value(), payload) << c.what;
    }

    SetUpdateKeysForTesting({});
    EXPECT_EQ(FetchSignedReleaseManifest("Marlune-VDD/1.0").error(),
              "Questa versione non ha le chiavi per verificare gli aggiornamenti");
    ResetReleaseConfigForTesting();
    SetDownloadCaFile("");
}

// A server that takes the connection and never answers: the fetch gives up
// after its 3000 ms time-out instead of holding the installer.
TEST_F(Manifest, ReleaseManifestFromASilentServerTimesOut) {
    // Nothing ever calls accept. The kernel completes the TCP connection from the backlog by
    // itself, so the client connects, starts TLS and waits for an answer that does not come.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port is still 0 here, so the system picks a free one; getsockname below reads back
    // which.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    SetUpdateKeysForTesting(Keys());
    // No CA file is set in this test, because the exchange does not get as far as a certificate.
    SetUpdateEndpointsForTesting(
        {"https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v2/", kReleases,
         "https://example.test/"});
    EXPECT_EQ(FetchSignedReleaseManifest("Marlune-VDD/1.0").error(),
              "Network request failed (error 12002)");
    ResetReleaseConfigForTesting();
    // Closed only after the fetch has given up; an earlier close would end the connection and
    // produce a different error.
    close(fd);
}

}  // namespace
}  // namespace marlune
