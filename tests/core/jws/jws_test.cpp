/*
 * Runs base64 decoding, compact JWS verification and public key import against tables of good and
 * bad input. The fixture holds two signers and a key list; a test has a signer build a token,
 * passes it through Verify with that list and compares the JwsResult. Broken tokens are made by
 * cutting up a good one as text, with B64Url putting changed bytes back into valid form. That
 * keeps a token that cannot be read (Malformed) apart from one that reads well but does not verify
 * (BadSignature).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json_value.h"
#include "core/jws/base64.h"
#include "core/jws/compact_jws.h"
#include "core/jws/es256.h"
#include "tests/testing/jws_signer.h"

namespace marlune {

namespace {

// Encodes without padding: three bytes give four characters, a tail of one byte gives two and a
// tail of two gives three. For "A" (0x41) v is 0x410000, so both v >> 18 and v >> 12 & 63 are 16,
// which gives "QQ".
std::string B64Url(const std::string& data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round to a huge number for data
    // shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // The uint8_t casts matter for bytes from 0x80 up: a negative char would set the upper
        // bits of v and push v >> 18 past the end of the alphabet. With them v stays below 2^24,
        // so its top index is at most 63 without a mask.
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]);
        out += a[v >> 18];
        out += a[v >> 12 & 63];
        out += a[v >> 6 & 63];
        out += a[v & 63];
    }
    if (data.size() - i == 1) {
        uint32_t v = uint8_t(data[i]) << 16;
        out += a[v >> 18];
        out += a[v >> 12 & 63];
    } else if (data.size() - i == 2) {
        // The two tail bytes fill 16 of the 18 bits in three characters, and the last two bits
        // stay zero. "\xfb\xff" gives the indexes 62, 63 and 60, which is "-_8".
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8;
        out += a[v >> 18];
        out += a[v >> 12 & 63];
        out += a[v >> 6 & 63];
    }
    return out;
}

TEST(Base64, DecodeTable) {
    struct Case {
        std::string in;
        bool url;
        bool ok;
        std::string out;
    };
    // "QR" is refused because two characters carry 12 bits for one byte and the four left over
    // must be zero; R is 17, which leaves 0001. "QUJDR" and "Q" end in a lone character, whose 6
    // bits cannot make a byte. "+/8" decodes with url off although it has no padding, so it is the
    // alphabet that gets "-_8" refused there.
    const std::vector<Case> cases = {
        {"QQ", true, true, "A"},      {"QR", true, false, ""},
        {"QQ==", false, true, "A"},   {"QUI=", false, true, "AB"},
        {"QUJD", false, true, "ABC"}, {"Q", true, false, ""},
        {"QUJDR", true, false, ""},   {"-_8", true, true, "\xfb\xff"},
        {"-_8", false, false, ""},    {"+/8", false, true, "\xfb\xff"},
        {"+/8", true, false, ""},     {"QU I", false, false, ""},
        {"", true, true, ""},
    };
    for (const auto& c : cases) {
        auto r = Base64Decode(c.in, c.url);
        EXPECT_EQ(r.has_value(), c.ok) << c.in;
        if (r && c.ok) {
            EXPECT_EQ(*r, c.out) << c.in;
        }
    }
    EXPECT_FALSE(DecodeJwsPart("QQ=="));
    EXPECT_FALSE(DecodeJwsPart("Q=Q"));
    EXPECT_TRUE(DecodeJwsPart("QQ"));
}

class JwsTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running. The key that signs is listed second,
    // so a lookup that just took the first entry would fail the Valid cases.
    void SetUp() override {
        ASSERT_TRUE(signer_.ok());
        keys_ = {{"other", other_.publicPem()}, {"k1", signer_.publicPem()}};
    }
    JwsResult Verify(const std::string& token, std::string* payload = nullptr,
                     const std::string& typ = "", size_t max = 4096) {
        return VerifyCompactJws(token, max, typ, keys_, payload);
    }

    testing_support::JwsSigner signer_;
    testing_support::JwsSigner other_;
    std::vector<JwsKey> keys_;
};

TEST_F(JwsTest, TokensSignedOutsideVerify) {
    const std::string payload = R"({"sub":"123456789","n":1})";
    std::string out;
    EXPECT_EQ(Verify(signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"k1"})", payload), &out),
              JwsResult::Valid);
    EXPECT_EQ(out, payload);
    // Emptied so that the next check cannot pass on the payload left by the first token.
    out.clear();
    EXPECT_EQ(Verify(signer_.SignWithPyJwt(R"({"kid":"k1"})", payload), &out), JwsResult::Valid);
    EXPECT_EQ(JsonGetString(ParseJson(out), "sub", ""), "123456789");
    // PyJWT writes "typ":"JWT", which an update manifest does not accept.
    EXPECT_EQ(Verify(signer_.SignWithPyJwt(R"({"kid":"k1"})", payload), nullptr, "marlune-update"),
              JwsResult::Malformed);
    EXPECT_EQ(Verify(signer_.SignWithPyJwt(R"({"kid":"k1","typ":"marlune-update"})", payload),
                     nullptr, "marlune-update"),
              JwsResult::Valid);
}

// The signature is made over the header as given, so the results come from the header rules. The
// exception is kid "other": that key is found, but it did not sign the token, hence BadSignature
// instead of UnknownKey. A null crit or typ counts as absent, while an empty crit array is
// refused. With no typ expected, "JWT" passes and "jwt" does not.
TEST_F(JwsTest, HeaderRulesTable) {
    struct Case {
        std::string header;
        std::string expectedTyp;
        JwsResult result;
    };
    const std::vector<Case> cases = {
        {R"({"alg":"ES256","kid":"k1","crit":null})", "", JwsResult::Valid},
        {R"({"alg":"ES256","kid":"k1","crit":[]})", "", JwsResult::AlgorithmRefused},
        {R"({"alg":"HS256","kid":"k1"})", "", JwsResult::AlgorithmRefused},
        {R"({"alg":"none","kid":"k1"})", "", JwsResult::AlgorithmRefused},
        {R"({"kid":"k1"})", "", JwsResult::AlgorithmRefused},
        {R"({"alg":"ES256","kid":"k1","typ":"jwt"})", "", JwsResult::Malformed},
        {R"({"alg":"ES256","kid":"k1","typ":"JWT"})", "", JwsResult::Valid},
        {R"({"alg":"ES256","kid":"k1","typ":null})", "", JwsResult::Valid},
        {R"({"alg":"ES256","kid":"k1"})", "marlune-update", JwsResult::Malformed},
        {R"({"alg":"ES256","kid":"k1","typ":"marlune-update"})", "marlune-update",
         JwsResult::Valid},
        {R"({"alg":"ES256"})", "", JwsResult::UnknownKey},
        {R"({"alg":"ES256","kid":7})", "", JwsResult::UnknownKey},
        {R"({"alg":"ES256","kid":"k2"})", "", JwsResult::UnknownKey},
        {R"({"alg":"ES256","kid":"other"})", "", JwsResult::BadSignature},
        {R"(["alg","ES256"])", "", JwsResult::Malformed},
        {R"({"alg":"ES256",)", "", JwsResult::Malformed},
    };
    for (const auto& c : cases) {
        const std::string token = signer_.SignWithOpenssl(c.header, R"({"a":1})");
        EXPECT_EQ(Verify(token, nullptr, c.expectedTyp), c.result) << c.header;
    }
}

// The key with the empty id is the one that signed, so the token would verify if the lookup
// matched it. UnknownKey shows that an empty kid is turned down before the signature counts.
TEST_F(JwsTest, EmptyKidNeverMatches) {
    keys_.push_back({"", signer_.publicPem()});
    EXPECT_EQ(Verify(signer_.SignWithOpenssl(R"({"alg":"ES256","kid":""})", "{}")),
              JwsResult::UnknownKey);
}

TEST_F(JwsTest, StructureAndSignatureTable) {
    const std::string good = signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"k1"})", R"({"a":1})");
    const size_t d1 = good.find('.');
    const size_t d2 = good.find('.', d1 + 1);
    // Holds header and payload without the second dot, so head + "." + sig is the good token
    // again.
    const std::string head = good.substr(0, d2);
    const std::string sig = good.substr(d2 + 1);
    std::string flipped = good;
    // Changes the second payload character, whose six bits all carry data, so the part still
    // decodes and only the signature can fail. In the last character, leftover bits could become
    // nonzero and make the token Malformed instead.
    flipped[d1 + 2] = flipped[d1 + 2] == 'A' ? 'B' : 'A';
    std::string rawSig = *DecodeJwsPart(sig);
    rawSig[5] ^= 1;
    struct Case {
        std::string name;
        std::string token;
        JwsResult result;
    };
    // A signature that is valid base64url but has the wrong length, 65 or 70 bytes where ES256
    // uses 64, is BadSignature. Padding or a character outside the alphabet is Malformed, since
    // the part cannot be decoded at all.
    const std::vector<Case> cases = {
        {"good", good, JwsResult::Valid},
        {"empty", "", JwsResult::Malformed},
        {"two parts", head, JwsResult::Malformed},
        {"four parts", good + ".x", JwsResult::Malformed},
        {"empty payload", good.substr(0, d1) + ".." + sig, JwsResult::Malformed},
        {"empty signature", head + ".", JwsResult::Malformed},
        {"padded signature", head + "." + sig + "==", JwsResult::Malformed},
        {"bad alphabet", head + "." + sig.substr(0, 10) + "+" + sig.substr(11),
         JwsResult::Malformed},
        {"payload changed", flipped, JwsResult::BadSignature},
        {"signature changed", head + "." + B64Url(rawSig), JwsResult::BadSignature},
        {"65-byte signature", head + "." + B64Url(*DecodeJwsPart(sig) + "x"),
         JwsResult::BadSignature},
        {"DER-sized signature", head + "." + B64Url(std::string(70, 'x')), JwsResult::BadSignature},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Verify(c.token), c.result) << c.name;
    }
    // The size limit is inclusive: a token of exactly max bytes passes, and one byte over is
    // Malformed.
    EXPECT_EQ(Verify(good, nullptr, "", good.size()), JwsResult::Valid);
    EXPECT_EQ(Verify(good, nullptr, "", good.size() - 1), JwsResult::Malformed);
}

TEST_F(JwsTest, KeysThatCannotBeImportedFailTheSignature) {
    const std::string token = signer_.SignWithOpenssl(R"({"alg":"ES256","kid":"k1"})", "{}");
    const std::string pem = signer_.publicPem();
    // Each text is stored under "k1", so the lookup succeeds and the import is what fails. "QUJD"
    // is sound base64 but decodes to "ABC", which is no key; the asterisks are not base64 at all.
    const std::vector<std::string> pems = {
        "",
        "-----END PUBLIC KEY-----\n" + pem,  // end marker before the begin marker
        pem.substr(0, pem.find("-----END")),
        "-----BEGIN PUBLIC KEY-----\nQUJD\n-----END PUBLIC KEY-----\n",
        "-----BEGIN PUBLIC KEY-----\n" + std::string(120, '*') + "\n-----END PUBLIC KEY-----\n",
    };
    for (const auto& p : pems) {
        keys_ = {{"k1", p}};
        EXPECT_EQ(Verify(token), JwsResult::BadSignature) << p;
    }
    // White space inside the body, and text around the block, are fine.
    std::string spaced = "junk\n" + pem;
    // The DER of a P-256 public key starts with the bytes 30 59, which base64 writes as "MF", so
    // this lands at the start of the body.
    spaced.insert(spaced.find("MF"), " \t");
    keys_ = {{"k1", spaced}};
    EXPECT_EQ(Verify(token), JwsResult::Valid);
}

TEST(Es256, PemOfAnotherCurveIsRefused) {
    testing_support::TempDir dir;
    testing_support::RunCommand("openssl ecparam -name secp384r1 -genkey -noout -out '" +
                                (dir / "k") + "' 2>/dev/null && openssl ec -in '" + (dir / "k") +
                                "' -pubout -out '" + (dir / "p") + "' 2>/dev/null");
    const std::string pem = testing_support::ReadFile(dir / "p");
    // Stops here if openssl wrote no key; otherwise the refusal below would also pass on empty
    // text.
    ASSERT_NE(pem.find("BEGIN PUBLIC KEY"), std::string::npos);
    // Unwrapping the PEM text does not look at the curve, so a P-384 key passes this step and is
    // refused only on import.
    EXPECT_TRUE(PemPublicKeyDer(pem));
    EXPECT_FALSE(ImportP256PublicKey(pem));
}

}  // namespace

}  // namespace marlune
