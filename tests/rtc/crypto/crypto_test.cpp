// The crypto seam checked against published vectors and against OpenSSL's
// libcrypto on random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"
#include "rtc/platform/rtc_platform.h"
#include "tests/rtc/crypto/test_bytes.h"

namespace marlune {

namespace {

using rtc_test::Hex;
using rtc_test::RandomBytes;

// OpenSSL's AES-128-CTR over the whole buffer from a starting counter.
std::vector<uint8_t> OpensslCtr(const std::vector<uint8_t>& key, const uint8_t iv[16],
                                const std::vector<uint8_t>& in) {
    // The 16 spare bytes leave room for a block beyond the input; the resize below trims the
    // buffer to what was really written.
    std::vector<uint8_t> out(in.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // Lengths other than 16 and 24 fall through to AES-256, so a caller must pass 16, 24 or 32 key
    // bytes.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                               : key.size() == 24 ? EVP_aes_192_ctr()
                                                  : EVP_aes_256_ctr();
    EXPECT_EQ(EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), iv), 1);
    int len = 0, fin = 0;
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + len, &fin), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

// Each test gets its own context, initialised but without a key, so a test that encrypts has to
// set one first. TearDown also runs after a failed ASSERT, so the context is freed on that path
// too.
struct AesFixture : ::testing::Test {
    RtcAes aes;
    void SetUp() override { rtc_aes_init(&aes); }
    void TearDown() override { rtc_aes_free(&aes); }
};

TEST_F(AesFixture, KeyLengths) {
    // The array is 64 bytes long so that even the 512-bit request points at enough memory, should
    // the length check come late.
    const uint8_t key[64] = {};
    struct Case {
        unsigned bits;
        int rc;
    };
    // The refused lengths come last on purpose: the context holds a working 256-bit key by then,
    // and the check after the loop shows that a refusal drops it.
    for (Case c : {Case{128, 0}, Case{192, 0}, Case{256, 0}, Case{64, RTC_CRYPTO_ERR_AES_KEY},
                   Case{320, RTC_CRYPTO_ERR_AES_KEY}, Case{512, RTC_CRYPTO_ERR_AES_KEY}}) {
        EXPECT_EQ(rtc_aes_setkey_enc(&aes, key, c.bits), c.rc) << c.bits;
    }
    // A refused key leaves no usable key behind.
    uint8_t block[16] = {};
    EXPECT_EQ(rtc_aes_encrypt_block(&aes, block, block), RTC_CRYPTO_ERR_AES_INPUT);
}

TEST_F(AesFixture, Sp80038aCounterModeVector) {
    // NIST SP 800-38A F.5.1, CTR-AES128.Encrypt.
    auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto iv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    auto pt =
        Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    auto ct =
        Hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
            "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
    ASSERT_EQ(rtc_aes_setkey_enc(&aes, key.data(), 128), 0);
    // ctr, stream and off together are the running state. The call advances the counter in place,
    // hence the copy of the IV.
    uint8_t ctr[16], stream[16] = {};
    std::memcpy(ctr, iv.data(), 16);
    size_t off = 0;
    std::vector<uint8_t> out(pt.size());
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, pt.size(), &off, ctr, stream, pt.data(), out.data()), 0);
    EXPECT_EQ(out, ct);
    // The 64 bytes are four whole blocks, so no keystream is left over and the offset is back at
    // 0.
    EXPECT_EQ(off, 0u);
}

TEST_F(AesFixture, CounterModeMatchesOpensslAcrossSplits) {
    // Lengths that exercise partial blocks, exact blocks and more than one
    // 16-block batch, each split at several points and done in two calls.
    const size_t lengths[] = {1, 15, 16, 17, 49, 255, 256, 257, 1180, 4099};
    for (unsigned bits : {128u, 192u, 256u}) {
        auto key = RandomBytes(bits / 8);
        ASSERT_EQ(rtc_aes_setkey_enc(&aes, key.data(), bits), 0);
        for (size_t len : lengths) {
            auto in = RandomBytes(len);
            uint8_t iv[16];
            ASSERT_EQ(rtc_random_bytes(nullptr, iv, 16), 0);
            auto expect = OpensslCtr(key, iv, in);
            // Splits of 0 and len make one of the two calls empty, and len - 1 leaves a single
            // byte for the second.
            for (size_t split : {size_t{0}, size_t{1}, len / 3, len - 1, len}) {
                // The state starts afresh for each split and is then carried from the first call
                // into the second. If the leftover keystream or offset were lost in between, the
                // output would differ after any split inside a block.
                uint8_t ctr[16], stream[16] = {};
                std::memcpy(ctr, iv, 16);
                size_t off = 0;
                std::vector<uint8_t> out(len);
                ASSERT_EQ(rtc_aes_crypt_ctr(&aes, split, &off, ctr, stream, in.data(), out.data()),
                          0);
                ASSERT_EQ(rtc_aes_crypt_ctr(&aes, len - split, &off, ctr, stream, in.data() + split,
                                            out.data() + split),
                          0);
                ASSERT_EQ(out, expect) << bits << " " << len << " split " << split;
                // The offset is the number of keystream bytes used in the last block: for 1,180
                // bytes that is 1,180 - 73 * 16 = 12.
                EXPECT_EQ(off, len % 16);
            }
        }
    }
}

TEST_F(AesFixture, CounterModeInPlaceAndOffsets) {
    auto key = RandomBytes(16);
    ASSERT_EQ(rtc_aes_setkey_enc(&aes, key.data(), 128), 0);
    uint8_t iv[16] = {};
    auto in = RandomBytes(49);
    auto expect = OpensslCtr(key, iv, in);
    uint8_t ctr[16] = {}, stream[16] = {};
    size_t off = 0;
    std::vector<uint8_t> buf = in;
    // Input and output are the same buffer, so each byte must be read before it is overwritten.
    // Forty bytes are two blocks and 8 bytes, which makes the next call start in the middle of the
    // third block.
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, 40, &off, ctr, stream, buf.data(), buf.data()), 0);
    EXPECT_EQ(off, 8u);
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, 9, &off, ctr, stream, buf.data() + 40, buf.data() + 40), 0);
    // 8 + 9 = 17, one byte into the fourth block.
    EXPECT_EQ(off, 1u);
    EXPECT_EQ(buf, expect);

    // Length 0 changes nothing, even from the middle of a block.
    uint8_t ctr_before[16], stream_before[16];
    std::memcpy(ctr_before, ctr, 16);
    std::memcpy(stream_before, stream, 16);
    // Null buffers are accepted here because the length is 0; with a length of 1 they are refused,
    // as CounterModeBadArguments checks.
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, 0, &off, ctr, stream, nullptr, nullptr), 0);
    EXPECT_EQ(off, 1u);
    EXPECT_EQ(0, std::memcmp(ctr, ctr_before, 16));
    EXPECT_EQ(0, std::memcmp(stream, stream_before, 16));
}

TEST_F(AesFixture, CounterWrapsAt128Bits) {
    auto key = RandomBytes(16);
    ASSERT_EQ(rtc_aes_setkey_enc(&aes, key.data(), 128), 0);
    uint8_t ctr[16], stream[16] = {};
    // One increment from all ones must carry through all 16 bytes. A counter only 32 or 64 bits
    // wide would leave the upper bytes at 0xFF.
    std::memset(ctr, 0xFF, 16);
    // XOR with a block of zeros leaves the keystream itself in out, which can then be compared
    // with a plain block encryption.
    uint8_t block[16] = {}, out[16];
    size_t off = 0;
    ASSERT_EQ(rtc_aes_crypt_ctr(&aes, 16, &off, ctr, stream, block, out), 0);
    for (uint8_t b : ctr) {
        EXPECT_EQ(b, 0);
    }
    // The keystream is E(all ones).
    uint8_t ones[16], expect[16];
    std::memset(ones, 0xFF, 16);
    ASSERT_EQ(rtc_aes_encrypt_block(&aes, ones, expect), 0);
    EXPECT_EQ(0, std::memcmp(out, expect, 16));
}

TEST_F(AesFixture, CounterModeBadArguments) {
    uint8_t ctr[16] = {}, stream[16] = {}, buf[16] = {};
    size_t off = 0;
    // No key yet.
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 16, &off, ctr, stream, buf, buf), RTC_CRYPTO_ERR_AES_INPUT);
    // A key is set so that the refusals from here on come from the one bad argument in each call
    // and not from a missing key.
    ASSERT_EQ(rtc_aes_setkey_enc(&aes, buf, 128), 0);
    // The offset is a position inside a 16-byte block, so 15 is the highest valid value.
    off = 16;
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 1, &off, ctr, stream, buf, buf), RTC_CRYPTO_ERR_AES_INPUT);
    // The offset goes back to a valid value, or the null checks below would pass for the wrong
    // reason.
    off = 0;
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 1, nullptr, ctr, stream, buf, buf), RTC_CRYPTO_ERR_AES_INPUT);
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 1, &off, nullptr, stream, buf, buf),
              RTC_CRYPTO_ERR_AES_INPUT);
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 1, &off, ctr, nullptr, buf, buf), RTC_CRYPTO_ERR_AES_INPUT);
    EXPECT_EQ(rtc_aes_crypt_ctr(&aes, 1, &off, ctr, stream, nullptr, buf),
              RTC_CRYPTO_ERR_AES_INPUT);
    EXPECT_EQ(rtc_aes_crypt_ctr(nullptr, 1, &off, ctr, stream, buf, buf), RTC_CRYPTO_ERR_AES_INPUT);
}

TEST(Hash, PublishedVectors) {
    uint8_t d1[20], d2[32];
    ASSERT_EQ(rtc_sha1("abc", 3, d1), 0);
    EXPECT_EQ(std::vector<uint8_t>(d1, d1 + 20), Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    ASSERT_EQ(rtc_sha256("abc", 3, d2), 0);
    EXPECT_EQ(std::vector<uint8_t>(d2, d2 + 32),
              Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Null data with length 0 is the empty message and has a digest of its own; null with a length
    // above 0 is an error, for which each hash has its own code.
    ASSERT_EQ(rtc_sha256(nullptr, 0, d2), 0);
    EXPECT_EQ(std::vector<uint8_t>(d2, d2 + 32),
              Hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(rtc_sha256(nullptr, 1, d2), RTC_CRYPTO_ERR_SHA256);
    EXPECT_EQ(rtc_sha1(nullptr, 1, d1), RTC_CRYPTO_ERR_SHA1);
}

TEST(Hmac, PublishedVectors) {
    struct Case {
        RtcHashKind kind;
        std::string key, data, mac;
    };
    const Case cases[] = {
        // RFC 2202 test cases 1 and 2, RFC 4231 test cases 1 and 2.
        {RTC_HASH_SHA1, std::string(20, '\x0b'), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {RTC_HASH_SHA1, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {RTC_HASH_SHA256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {RTC_HASH_SHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const Case& c : cases) {
        // The buffer fits the larger hash. SHA-1 fills 20 bytes, so the comparison below stops at
        // rtc_hash_size and never reads the unwritten rest.
        uint8_t out[32];
        const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
        int rc = c.kind == RTC_HASH_SHA1
                     ? rtc_hmac_sha1(key, c.key.size(), c.data.data(), c.data.size(), out)
                     : rtc_hmac_sha256(key, c.key.size(), c.data.data(), c.data.size(), out);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + rtc_hash_size(c.kind)), Hex(c.mac)) << c.data;
    }
}

TEST(Hmac, ReusableContextMatchesOpenssl) {
    // One keyed context restarted per message, as SRTP and STUN use it,
    // against OpenSSL's one-shot HMAC, for both hashes and long keys.
    for (RtcHashKind kind : {RTC_HASH_SHA1, RTC_HASH_SHA256}) {
        // HMAC treats keys longer than the hash's 64-byte block differently: they are hashed
        // first. Length 100 takes that path for both hashes, 0 and 20 are padded instead.
        for (size_t key_len : {size_t{0}, size_t{20}, size_t{100}}) {
            auto key = RandomBytes(key_len);
            RtcHmac h;
            rtc_hmac_init(&h);
            ASSERT_EQ(rtc_hmac_setup(&h, kind, key.data(), key.size()), 0);
            // Length 0 makes both updates empty, and length 1 splits into 0 and 1 bytes. 64 is
            // exactly one hash block, 1,210 spans many.
            for (size_t len : {0, 1, 64, 1210}) {
                auto data = RandomBytes(len);
                // The reset brings the context back to its keyed start without another setup.
                // Without it the second message would continue from the finished first one.
                ASSERT_EQ(rtc_hmac_reset(&h), 0);
                // Two updates, as SRTP appends the roll-over counter.
                ASSERT_EQ(rtc_hmac_update(&h, data.data(), len / 2), 0);
                ASSERT_EQ(rtc_hmac_update(&h, data.data() + len / 2, len - len / 2), 0);
                uint8_t ours[32];
                ASSERT_EQ(rtc_hmac_finish(&h, ours), 0);
                uint8_t theirs[64];
                unsigned theirs_len = 0;
                // data() of an empty vector may be null, so the empty key is passed as a real
                // pointer with length 0.
                static const uint8_t kNoKey = 0;
                HMAC(kind == RTC_HASH_SHA1 ? EVP_sha1() : EVP_sha256(),
                     key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(),
                     data.size(), theirs, &theirs_len);
                ASSERT_EQ(theirs_len, rtc_hash_size(kind));
                EXPECT_EQ(0, std::memcmp(ours, theirs, theirs_len)) << kind << " " << len;
            }
            rtc_hmac_free(&h);
        }
    }
}

TEST(Hmac, UnsetContextRefused) {
    RtcHmac h;
    rtc_hmac_init(&h);
    uint8_t out[32];
    // Between init and a successful setup there is no hash chosen, so all three steps have to
    // report an error instead of working on unset state.
    EXPECT_NE(rtc_hmac_reset(&h), 0);
    EXPECT_NE(rtc_hmac_update(&h, "x", 1), 0);
    EXPECT_NE(rtc_hmac_finish(&h, out), 0);
    // The value 9 names no hash kind, so setup must check the kind before it uses it.
    EXPECT_NE(rtc_hmac_setup(&h, static_cast<RtcHashKind>(9), out, 4), 0);
    rtc_hmac_free(&h);
    // Freeing works on a context whose setup failed as well as on null, so cleanup code needs no
    // checks of its own.
    rtc_hmac_free(nullptr);
}

TEST(Random, CallbackContractAndFailure) {
    uint8_t b[64] = {};
    // The first argument is a pointer that cannot be read, so the call succeeds only if that
    // context is ignored. It exists to fit a callback signature.
    EXPECT_EQ(rtc_random_bytes(reinterpret_cast<void*>(0x1), b, sizeof b), 0);
    EXPECT_EQ(rtc_random_bytes(nullptr, nullptr, 0), 0);
    // The source reports failure by a nonzero return, and the caller must see
    // RTC_CRYPTO_ERR_RANDOM rather than a buffer of stale bytes.
    rtc_random_set_source([](void*, uint8_t*, size_t) { return -1; }, nullptr);
    EXPECT_EQ(rtc_random_bytes(nullptr, b, sizeof b), RTC_CRYPTO_ERR_RANDOM);
    // The source is shared by the whole process. A null restores the default one; if the failing
    // source stayed, later users of random bytes would fail too.
    rtc_random_set_source(nullptr, nullptr);
    EXPECT_EQ(rtc_random_bytes(nullptr, b, sizeof b), 0);
    EXPECT_EQ(rtc_crypto_init(), 0);
    // The second call checks that initialising again is allowed and also returns 0.
    EXPECT_EQ(rtc_crypto_init(), 0);
}

}  // namespace

}  // namespace marlune
