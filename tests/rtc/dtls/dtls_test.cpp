// The DTLS endpoint against OpenSSL: its command-line client over a real
// UDP loopback socket, its x509 tool on our certificate, and libcrypto's
// certificate parser.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "openssl_peer.h"
#include "rtc/dtls/rtc_dtls.h"
#include "rtc/dtls/rtc_dtls_cert.h"
#include "rtc/platform/rtc_platform.h"
#include "tests/rtc/crypto/test_bytes.h"

namespace marlune {

namespace {

using namespace std::chrono_literals;
using rtc_test::AfterMarker;
using rtc_test::Bytes;
using rtc_test::ToHex;

// Works on its own copy of the argument, so the caller's fingerprint keeps its case.
std::string Lower(std::string s) {
    for (char& c : s) {
        // std::tolower takes only values of unsigned char or EOF, so a negative char has to be
        // converted first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Our endpoint serving one s_client over a loopback UDP socket.
class DtlsServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        client_ = rtc_test::MakeClientIdentity(dir_, "browser");
        // A SHA-256 fingerprint is 32 bytes as two hex digits each with 31 colons between them: 64
        // + 31 = 95 characters.
        ASSERT_EQ(client_.fingerprint.size(), 95u) << "openssl could not make a certificate";
        ep_ = rtc_dtls_create();
        ASSERT_NE(ep_, nullptr);
    }
    void TearDown() override {
        child_.reset();
        rtc_dtls_destroy(ep_);
        // A test may have installed a clock that lives in its own body, so the source is cleared
        // before the next test runs.
        rtc_clock_set_source(nullptr);
    }

    // The endpoint's send callback, static because it is passed as a plain function pointer; ctx
    // brings the fixture back. A refused datagram returns before it is counted, while one dropped
    // on purpose is counted and reported as sent, so datagrams_sent_ tells what the endpoint
    // believes has gone out.
    static int SendThunk(void* ctx, const uint8_t* data, size_t n) {
        auto* self = static_cast<DtlsServer*>(ctx);
        if (self->refuse_sends_) {
            return -1;  // the socket would block
        }
        // The first datagram is kept even when it is then dropped, so its record header can be
        // examined afterwards.
        if (self->datagrams_sent_++ == 0) {
            self->first_sent_.assign(data, data + n);
        }
        if (self->drop_sends_ > 0) {
            --self->drop_sends_;
            return static_cast<int>(n);  // lost on the way
        }
        return self->udp_->Send(data, n);
    }

    int SetupEndpoint(const std::string& fingerprint) {
        // The fixture itself is the callback context, and SendThunk looks up udp_ on each call. A
        // test may therefore replace the socket after setup, as long as it does so before
        // StartClient reads the port.
        return rtc_dtls_setup(ep_, 1, fingerprint.c_str(), &SendThunk, this);
    }

    void StartClient(const std::vector<std::string>& extra, bool with_cert = true,
                     const std::string& profile = "SRTP_AES128_CM_SHA1_80") {
        // The client exports 60 bytes under the DTLS-SRTP label and prints them after "Keying
        // material: ", which the tests compare with ExportedHex(). 60 is two 16-byte keys plus two
        // 14-byte salts.
        std::vector<std::string> argv = {"openssl",
                                         "s_client",
                                         "-dtls1_2",
                                         "-connect",
                                         "127.0.0.1:" + std::to_string(udp_->port()),
                                         "-use_srtp",
                                         profile,
                                         "-keymatexport",
                                         "EXTRACTOR-dtls_srtp",
                                         "-keymatexportlen",
                                         "60",
                                         "-showcerts"};
        if (with_cert) {
            argv.insert(argv.end(), {"-cert", client_.cert, "-key", client_.key});
        }
        // Arguments of the single test go last, after the common ones and the optional
        // certificate.
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<rtc_test::Child>(argv);
        ASSERT_TRUE(child_->ok());
    }

    void Feed(const Bytes& datagram) {
        SrtpKeys keys{};
        int r = rtc_dtls_input(ep_, datagram.data(), datagram.size(), rtc_now_us(), &keys);
        Note(r, keys);
    }

    // Sorts one result from input or timer. Keys are copied only on RTC_DTLS_CONNECTED, since
    // other results leave nothing to keep. A plain -1 is listed in results_ but does not count as
    // a handshake failure, so Pump goes on; anything lower is kept in failure_ and stops it.
    void Note(int r, const SrtpKeys& keys) {
        results_.push_back(r);
        if (r == RTC_DTLS_CONNECTED) {
            keys_ = keys;
            done_ = true;
        } else if (r < -1) {
            failure_ = r;
        }
    }

    // Runs the server until until() holds, the handshake fails, or 20 s pass.
    bool Pump(const std::function<bool()>& until) {
        // The limit runs on steady_clock and not on the engine's clock, so it still expires when a
        // test has frozen rtc_now_us().
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            // The condition is evaluated again for the return value, so a failed handshake still
            // gives true if the condition holds. Callers waiting for the failure itself read
            // failure_.
            if (until() || failure_ != 0) {
                return until();
            }
            Bytes dg = udp_->Receive(10);
            if (!dg.empty()) {
                // The rewrite applies to one datagram, the first to arrive after it was set. It is
                // cleared before the pieces are fed, and later flights and retransmissions pass
                // through unchanged.
                if (transform_) {
                    auto pieces = transform_(dg);
                    transform_ = nullptr;
                    for (const Bytes& piece : pieces) {
                        Feed(piece);
                    }
                } else {
                    Feed(dg);
                }
            }
            SrtpKeys keys{};
            // The timer runs in every round, with or without input, because a lost flight brings
            // no datagram to react to. Pending results are left out of results_, so the results of
            // the first inputs stay at its front.
            int t = rtc_dtls_on_timer(ep_, rtc_now_us(), &keys);
            if (t != RTC_DTLS_PENDING) {
                Note(t, keys);
            }
            // Reading starts once the handshake is done and stops for good at the first negative
            // result. Without the second check the next round would read again and RTC_DTLS_CLOSED
            // would be overwritten by the -1 that follows it.
            if (done_ && read_result_ == 0) {
                uint8_t buf[RTC_DTLS_READ_BUFFER];
                int n;
                // Each call returns one record, so the loop empties everything queued; 0 means
                // nothing is left for now.
                while ((n = rtc_dtls_read(ep_, buf)) > 0) {
                    app_data_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
                }
                if (n < 0) {
                    read_result_ = n;
                }
            }
            if (child_) {
                child_->Output();
            }
        }
        return until();
    }

    // A plain handshake with a client that has the offered certificate.
    void Handshake() {
        // The endpoint is set up before the client starts, so it is ready for the first
        // ClientHello.
        ASSERT_EQ(SetupEndpoint(client_.fingerprint), 0);
        StartClient({});
        // Both sides are awaited: the endpoint can be connected before the client has printed its
        // keying material, which the callers go on to read.
        ASSERT_TRUE(Pump([&] {
            return done_ && ClientOutput().find("Keying material: ") != std::string::npos;
        })) << ClientOutput();
    }

    // The 60 bytes of RFC 5764 keying material rebuilt from our keys.
    std::string ExportedHex() const {
        uint8_t m[60];
        // Each side's material in SrtpKeys is a 16-byte key followed by its 14-byte salt, whereas
        // the exporter puts both keys before both salts. The endpoint is the server, so the remote
        // half is the client's and comes first in each pair. The offsets 0, 16, 32 and 46 fill the
        // 60 bytes exactly.
        std::memcpy(m, keys_.remote_key_material, 16);            // client key
        std::memcpy(m + 16, keys_.local_key_material, 16);        // server key
        std::memcpy(m + 32, keys_.remote_key_material + 16, 14);  // client salt
        std::memcpy(m + 46, keys_.local_key_material + 16, 14);   // server salt
        return ToHex(m, sizeof m);
    }

    // Gives an empty string when no client is running, so conditions and failure messages can call
    // it at any point.
    std::string ClientOutput() { return child_ ? child_->Output() : std::string(); }

    rtc_test::TempDir dir_;
    rtc_test::ClientIdentity client_;
    std::unique_ptr<rtc_test::LoopbackUdp> udp_ = std::make_unique<rtc_test::LoopbackUdp>();
    std::unique_ptr<rtc_test::Child> child_;
    RtcDtls* ep_ = nullptr;
    // Optional rewrite of an incoming datagram into several, used up by Pump after one datagram.
    std::function<std::vector<Bytes>(const Bytes&)> transform_;
    // Results of Feed and of timer calls that were not pending, in order of arrival.
    std::vector<int> results_;
    // Last result below -1, or 0. It stays set, so a test that runs several handshakes must clear
    // it.
    int failure_ = 0;
    bool done_ = false;
    SrtpKeys keys_{};
    // 0 while the connection can be read, then the negative result that ended it.
    int read_result_ = 0;
    std::string app_data_;
    // Number of coming datagrams to lose while telling the endpoint they were sent.
    int drop_sends_ = 0;
    // Makes SendThunk return -1, so the endpoint has to hold on to its record.
    bool refuse_sends_ = false;
    int datagrams_sent_ = 0;
    Bytes first_sent_;
};

TEST_F(DtlsServer, HandshakeKeysAndApplicationDataWithOpensslClient) {
    // The offer's fingerprint in lower case still matches.
    ASSERT_EQ(SetupEndpoint(Lower(client_.fingerprint)), 0);
    // The client offers more than the endpoint takes; the endpoint picks its
    // one suite, group and signature algorithm.
    StartClient({"-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256",
                 "-curves", "X25519:P-384:P-256", "-sigalgs", "ECDSA+SHA384:ECDSA+SHA256"});
    ASSERT_TRUE(Pump([&] {
        return done_ && ClientOutput().find("Keying material: ") != std::string::npos;
    })) << "results "
        << results_.size() << " failure " << failure_ << "\n"
        << ClientOutput();

    std::string out = ClientOutput();
    // The client names AES256, X25519 and SHA384 ahead of the accepted choices, so these lines
    // show that the endpoint's own restriction decided and not the client's order.
    EXPECT_NE(out.find("Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos) << out;
    EXPECT_NE(out.find("Server Temp Key: ECDH, prime256v1, 256 bits"), std::string::npos) << out;
    EXPECT_NE(out.find("Peer signing digest: SHA256"), std::string::npos) << out;
    EXPECT_NE(out.find("Peer signature type: ECDSA"), std::string::npos) << out;
    EXPECT_NE(out.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"),
              std::string::npos)
        << out;
    EXPECT_EQ(keys_.profile, RTC_SRTP_PROFILE_AES128_CM_SHA1_80);
    // 16 bytes of key and 14 of salt for each direction.
    EXPECT_EQ(keys_.local_length, 30u);
    EXPECT_EQ(keys_.remote_length, 30u);
    EXPECT_EQ(AfterMarker(out, "Keying material: "), ExportedHex());

    // Application data both ways.
    child_->Write("from the browser\n");
    ASSERT_TRUE(Pump([&] { return app_data_.find("from the browser\n") != std::string::npos; }));
    const std::string reply = "from the host\n";
    ASSERT_EQ(rtc_dtls_write(ep_, reinterpret_cast<const uint8_t*>(reply.data()), reply.size()),
              static_cast<int>(reply.size()));
    // 1 means no record is waiting to be sent; 0 would mean the socket still refuses one.
    EXPECT_EQ(rtc_dtls_flush(ep_), 1);
    ASSERT_TRUE(Pump([&] { return ClientOutput().find("from the host") != std::string::npos; }));

    // The browser's close_notify ends the connection.
    child_->CloseStdin();
    // Pump does the reading here, so the close appears in read_result_ and not in a return value
    // of this test.
    ASSERT_TRUE(Pump([&] { return read_result_ != 0; }));
    EXPECT_EQ(read_result_, RTC_DTLS_CLOSED);
    uint8_t buf[RTC_DTLS_READ_BUFFER];
    // The close is reported once. After it, reads and writes both give the plain -1.
    EXPECT_EQ(rtc_dtls_read(ep_, buf), -1);
    EXPECT_EQ(rtc_dtls_write(ep_, buf, 10), -1);
    EXPECT_TRUE(child_->WaitExit(10s));
}

TEST_F(DtlsServer, RecordTheSocketRefusedIsSentLater) {
    // A fatal assertion in a helper only leaves the helper, so the wrapper is needed to stop this
    // test when the handshake fails.
    ASSERT_NO_FATAL_FAILURE(Handshake());
    auto write = [&](const std::string& s) {
        return rtc_dtls_write(ep_, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    refuse_sends_ = true;
    // Taken and kept while the socket refuses it.
    EXPECT_EQ(write("first record\n"), 13);
    EXPECT_EQ(rtc_dtls_flush(ep_), 0);
    // The kept record blocks the next one, which is not taken.
    EXPECT_EQ(write("second record\n"), 0);
    refuse_sends_ = false;
    // The flush sends the kept record and frees the place, so the same write that just returned 0
    // now succeeds.
    EXPECT_EQ(rtc_dtls_flush(ep_), 1);
    EXPECT_EQ(write("second record\n"), 14);
    ASSERT_TRUE(Pump([&] { return ClientOutput().find("second record") != std::string::npos; }));
    std::string out = ClientOutput();
    size_t first = out.find("first record");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(first, out.find("second record"));
    // Searching from one past the first hit finds a second copy. A record sent both at the write
    // and at the flush would show up here.
    EXPECT_EQ(out.find("first record", first + 1), std::string::npos) << "sent twice";
    // Too long for one record.
    std::vector<uint8_t> big(RTC_DTLS_MAX_WRITE + 1, 'x');
    EXPECT_EQ(rtc_dtls_write(ep_, big.data(), big.size()), -1);
    EXPECT_EQ(rtc_dtls_write(ep_, big.data(), 0), -1);
}

// The receive ring keeps 32 unread datagrams: a 33rd queued before any is
// read drops the oldest.
TEST_F(DtlsServer, FullRingDropsTheOldestUnreadDatagram) {
    // The datagrams are taken straight from the socket after this, not through Pump, which would
    // feed and read each one at once and never let the ring fill.
    ASSERT_NO_FATAL_FAILURE(Handshake());
    // One line at a time, so each is its own record and datagram; held back
    // from the endpoint until all 33 have arrived.
    std::vector<Bytes> held;
    for (int i = 0; i < RTC_DTLS_RING_SLOTS + 1; ++i) {
        // The next line is written only after the previous datagram has arrived; otherwise the
        // client could read two lines together and put them into one record.
        child_->Write("line " + std::to_string(i) + "\n");
        Bytes dg;
        for (int tries = 0; tries < 500 && dg.empty(); ++tries) {
            dg = udp_->Receive(10);
        }
        ASSERT_FALSE(dg.empty()) << "no datagram for line " << i;
        held.push_back(dg);
    }
    for (const Bytes& dg : held) {
        // The 33rd input also reports RTC_DTLS_DATA: dropping the oldest datagram is not signalled
        // to the caller. No keys are expected after the handshake, so a null pointer is passed for
        // them.
        EXPECT_EQ(rtc_dtls_input(ep_, dg.data(), dg.size(), rtc_now_us(), nullptr), RTC_DTLS_DATA);
    }
    std::string got;
    uint8_t buf[RTC_DTLS_READ_BUFFER];
    int n;
    int records = 0;
    while ((n = rtc_dtls_read(ep_, buf)) > 0) {
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        ++records;
    }
    // The loop must end because the ring is empty, not because the connection failed, which would
    // be negative.
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(rtc_dtls_has_input(ep_));
    EXPECT_EQ(records, RTC_DTLS_RING_SLOTS);
    std::string want;
    for (int i = 1; i < RTC_DTLS_RING_SLOTS + 1; ++i) {
        want += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(got, want);
}

TEST_F(DtlsServer, CertificateOnTheWireParsesInOpenssl) {
    ASSERT_NO_FATAL_FAILURE(Handshake());
    std::string out = ClientOutput();
    size_t b = out.find("-----BEGIN CERTIFICATE-----");
    size_t e = out.find("-----END CERTIFICATE-----");
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    // 25 is the length of the END marker, so the cut includes it; the newline completes the PEM
    // text.
    std::string pem = out.substr(b, e - b + 25) + "\n";
    std::string path = dir_ / "server.pem";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(pem.c_str(), f);
    std::fclose(f);

    std::string fp =
        rtc_test::RunCapture("openssl x509 -in " + path + " -noout -fingerprint -sha256 2>&1");
    // The tool prints a label, '=' and then the 95 characters. If there is no '=', npos + 1 wraps
    // to 0 and the comparison fails on the error text instead of throwing.
    EXPECT_EQ(fp.substr(fp.find('=') + 1, 95), rtc_dtls_local_fingerprint(ep_)) << fp;
    std::string text = rtc_test::RunCapture("openssl x509 -in " + path + " -noout -text 2>&1");
    EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Larkvex"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = Larkvex"), std::string::npos) << text;
    EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 2020 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("Not After : Dec 31 23:59:59 2049 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
    // Self-signed: the signature checks out under its own key.
    std::string verify =
        rtc_test::RunCapture("openssl verify -check_ss_sig -CAfile " + path + " " + path + " 2>&1");
    // By default the verifier does not check the signature of a self-signed root, so -check_ss_sig
    // is what gives this result its meaning. The same file serves as trust anchor and as
    // certificate under test.
    EXPECT_NE(verify.find(": OK"), std::string::npos) << verify;
}

TEST_F(DtlsServer, RefusalsGiveTheirOwnResult) {
    struct Case {
        const char* name;
        bool wrong_fingerprint;
        bool with_cert;
        const char* profile;
        std::vector<std::string> extra;
        int expect;
        const char* alert;  // what the client reports, when the library refused
    };
    const char* kHandshakeFailure = "alert handshake failure";
    const char* kProfile = "SRTP_AES128_CM_SHA1_80";
    const Case cases[] = {
        {"wrong fingerprint", true, true, kProfile, {}, RTC_DTLS_ERR_FINGERPRINT, nullptr},
        {"no client certificate", false, false, kProfile, {}, RTC_DTLS_ERR_NO_CERT, nullptr},
        {"other SRTP profile",
         false,
         true,
         "SRTP_AES128_CM_SHA1_32",
         {},
         RTC_DTLS_ERR_PROFILE,
         nullptr},
        // The one suite, group and signature algorithm are all that is offered.
        {"other cipher suite",
         false,
         true,
         kProfile,
         {"-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
         RTC_DTLS_ERR_TLS,
         kHandshakeFailure},
        {"other signature algorithm",
         false,
         true,
         kProfile,
         {"-sigalgs", "ECDSA+SHA384"},
         RTC_DTLS_ERR_TLS,
         kHandshakeFailure},
        // Without a common group no ECDHE suite can be chosen.
        {"no P-256 group",
         false,
         true,
         kProfile,
         {"-groups", "X25519"},
         RTC_DTLS_ERR_TLS,
         kHandshakeFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new endpoint, since one that has failed accepts no further input. The
        // old one, at first the one from SetUp, is released before its pointer is overwritten.
        rtc_dtls_destroy(ep_);
        ep_ = rtc_dtls_create();
        ASSERT_NE(ep_, nullptr);
        results_.clear();
        // With the previous case's failure still recorded, Pump would return at once and the new
        // case would be judged by the old result.
        failure_ = 0;
        done_ = false;
        // Any other well-formed fingerprint: our own.
        std::string fp =
            c.wrong_fingerprint ? rtc_dtls_local_fingerprint(ep_) : client_.fingerprint;
        ASSERT_EQ(SetupEndpoint(fp), 0);
        // A new socket keeps late datagrams of the previous client away from this endpoint. It
        // must exist before StartClient, which puts its port on the command line.
        udp_ = std::make_unique<rtc_test::LoopbackUdp>();
        StartClient(c.extra, c.with_cert, c.profile);
        // The condition does not become true, so this runs until a failure is recorded or the time
        // limit passes; the checks below tell the two apart.
        Pump([] { return false; });
        EXPECT_EQ(failure_, c.expect) << ClientOutput();
        EXPECT_FALSE(done_);
        // Only the refusals made by the TLS library are checked on the client's side.
        if (c.alert != nullptr) {
            // The client hears why: the library's fatal alert reached it.
            EXPECT_TRUE(child_->WaitExit(5s));
            EXPECT_NE(ClientOutput().find(c.alert), std::string::npos) << ClientOutput();
        }
        // A failed endpoint takes nothing more.
        uint8_t b[32] = {22};
        EXPECT_EQ(rtc_dtls_input(ep_, b, sizeof b, rtc_now_us(), nullptr), RTC_DTLS_ERR);
        child_.reset();
    }
}

// Splits s_client's ClientHello into three fragments in three records and
// delivers them as three datagrams: the last fragment, then the middle one
// together with a second copy of the last, then the first.
// The record sequence number the fragments start from.
constexpr uint64_t kFragmentSeq = 5;

// Reads the 48-bit big-endian sequence number that follows type, version and epoch in a DTLS
// record header. Bytes 0 0 0 0 0 5 give 5; a record cut short gives just the bytes present, and an
// empty one gives 0.
uint64_t RecordSeq(const Bytes& record) {
    uint64_t seq = 0;
    for (int i = 5; i < 11 && i < static_cast<int>(record.size()); ++i) {
        seq = (seq << 8) | record[i];
    }
    return seq;
}

std::vector<Bytes> FragmentClientHello(const Bytes& dg) {
    const size_t kRec = 13, kHs = 12;
    // Anything but a handshake record (22) that starts with a ClientHello (1) is passed on whole
    // as the single piece.
    if (dg.size() < kRec + kHs || dg[0] != 22 || dg[kRec] != 1) {
        return {dg};
    }
    size_t total = (size_t(dg[kRec + 1]) << 16) | (size_t(dg[kRec + 2]) << 8) | dg[kRec + 3];
    const uint8_t* body = dg.data() + kRec + kHs;
    // Integer division leaves a remainder, so the lengths are taken as differences between the
    // cuts. A 200-byte body is cut at 66 and 133, giving pieces of 66, 67 and 67 bytes.
    size_t cut1 = total / 3, cut2 = 2 * total / 3;
    auto record = [&](uint64_t seq, size_t off, size_t len) {
        // Both headers are copied, so version, epoch, message sequence and total length stay equal
        // in all fragments, as reassembly needs. Only the record's sequence number and length and
        // the fragment's offset and length are rewritten.
        Bytes r(dg.begin(), dg.begin() + kRec + kHs);
        for (int i = 0; i < 6; ++i) {
            // The shift runs from 40 down to 0, so sequence number 5 ends up in the last of the
            // six bytes.
            r[5 + i] = static_cast<uint8_t>(seq >> (40 - 8 * i));
        }
        // The record length covers the handshake header too: a 67-byte piece gives 79.
        size_t rlen = kHs + len;
        r[11] = static_cast<uint8_t>(rlen >> 8);
        r[12] = static_cast<uint8_t>(rlen);
        r[kRec + 6] = static_cast<uint8_t>(off >> 16);
        r[kRec + 7] = static_cast<uint8_t>(off >> 8);
        r[kRec + 8] = static_cast<uint8_t>(off);
        r[kRec + 9] = static_cast<uint8_t>(len >> 16);
        r[kRec + 10] = static_cast<uint8_t>(len >> 8);
        r[kRec + 11] = static_cast<uint8_t>(len);
        r.insert(r.end(), body + off, body + off + len);
        return r;
    };
    Bytes first = record(kFragmentSeq, 0, cut1);
    Bytes middle = record(kFragmentSeq + 1, cut1, cut2 - cut1);
    Bytes last = record(kFragmentSeq + 2, cut2, total - cut2);
    Bytes two = middle;
    // The copy keeps the sequence number of the original, so the datagram holds two records of
    // which the second is an exact repeat.
    two.insert(two.end(), last.begin(), last.end());
    return {last, two, first};
}

TEST_F(DtlsServer, FragmentedClientHelloOutOfOrderWithDuplicate) {
    ASSERT_EQ(SetupEndpoint(client_.fingerprint), 0);
    // Set before the client starts, so that its first ClientHello is the datagram that gets split.
    transform_ = FragmentClientHello;
    StartClient({});
    ASSERT_TRUE(Pump([&] {
        return done_ && ClientOutput().find("Keying material: ") != std::string::npos;
    })) << "failure "
        << failure_ << "\n"
        << ClientOutput();
    // The three pieces were absorbed (0) until the last one completed it.
    ASSERT_GE(results_.size(), 3u);
    EXPECT_EQ(results_[0], 0);
    EXPECT_EQ(results_[1], 0);
    EXPECT_EQ(AfterMarker(ClientOutput(), "Keying material: "), ExportedHex());
    // The rebuilt record carries the smallest sequence number of its
    // fragments, which the library answers with in its first record.
    EXPECT_EQ(RecordSeq(first_sent_), kFragmentSeq);
}

struct ManualClock {
    uint64_t us = 1'000'000'000;
    // Static, so it fits the clock source's function pointer; u is the ManualClock itself, and
    // time moves only when the test changes us.
    static uint64_t Now(void* u) { return static_cast<ManualClock*>(u)->us; }
};

TEST_F(DtlsServer, LostFlightIsRetransmittedOnTheTimer) {
    ManualClock clock;
    RtcClockSource source{&ManualClock::Now, nullptr, &clock};
    // Installed before setup, so that the endpoint's timer is measured on this clock from the
    // beginning.
    rtc_clock_set_source(&source);
    ASSERT_EQ(SetupEndpoint(client_.fingerprint), 0);
    StartClient({});
    // Our whole first flight is lost.
    drop_sends_ = 1000;
    // Dropped datagrams are counted as well, so this ends once the endpoint has answered. The
    // clock stands still meanwhile, so Pump's timer calls cannot trigger the retransmission early.
    ASSERT_TRUE(Pump([&] { return datagrams_sent_ > 0; }));
    drop_sends_ = 0;
    int before = datagrams_sent_;
    SrtpKeys keys{};
    // Not yet due: nothing happens.
    clock.us += 100'000;
    EXPECT_EQ(rtc_dtls_on_timer(ep_, clock.us, &keys), RTC_DTLS_PENDING);
    EXPECT_EQ(datagrams_sent_, before);
    // After the first time-out of 250 ms the flight goes out again.
    clock.us += 200'000;
    // The two steps add up to 300 ms, past the 250 ms limit. Resending is still reported as
    // pending, so only the datagram count shows it.
    EXPECT_EQ(rtc_dtls_on_timer(ep_, clock.us, &keys), RTC_DTLS_PENDING);
    EXPECT_GT(datagrams_sent_, before);
    ASSERT_TRUE(Pump([&] {
        return done_ && ClientOutput().find("Keying material: ") != std::string::npos;
    })) << ClientOutput();
    EXPECT_EQ(AfterMarker(ClientOutput(), "Keying material: "), ExportedHex());
}

// Record and handshake headers of a ClientHello fragment, then its bytes.
Bytes ClientHelloFragment(uint32_t total, uint32_t offset, uint32_t length) {
    // Type 22, version bytes FE FD for DTLS 1.2, then zero epoch and sequence number; the last two
    // bytes are the length filled in below. A fragment of 40 bytes gives a record length of 52 and
    // a datagram of 65 bytes.
    Bytes r = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t rlen = 12 + length;
    r[11] = static_cast<uint8_t>(rlen >> 8);
    r[12] = static_cast<uint8_t>(rlen);
    auto u24 = [&](uint32_t v) {
        r.push_back(static_cast<uint8_t>(v >> 16));
        r.push_back(static_cast<uint8_t>(v >> 8));
        r.push_back(static_cast<uint8_t>(v));
    };
    r.push_back(1);
    u24(total);
    r.push_back(0);
    r.push_back(0);
    u24(offset);
    u24(length);
    // The body is filler and not a valid hello, so a message that is reassembled completely must
    // be rejected by the library.
    r.insert(r.end(), length, 0xAB);
    return r;
}

// An endpoint set up as a server whose output goes nowhere.
class DtlsInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ep = rtc_dtls_create();
        ASSERT_NE(ep, nullptr);
        // The short fingerprint is enough, because these tests stop long before a client
        // certificate is compared.
        ASSERT_EQ(rtc_dtls_setup(ep, 1, "AA", &Discard, nullptr), 0);
    }
    void TearDown() override { rtc_dtls_destroy(ep); }
    // Claims that everything was sent, so the endpoint does not hold anything back for a later
    // flush.
    static int Discard(void*, const uint8_t*, size_t n) { return static_cast<int>(n); }
    RtcDtls* ep = nullptr;
};

TEST_F(DtlsInput, DatagramsThatAreIgnoredOrDropped) {
    struct Case {
        const char* name;
        Bytes datagram;
    };
    const Case cases[] = {
        {"empty", Bytes{}},
        {"above 2,048 bytes", Bytes(2049, 22)},
        {"fragment of a 9,000-byte ClientHello", ClientHelloFragment(9000, 0, 100)},
        {"fragment beyond its total", ClientHelloFragment(100, 95, 10)},
        {"first fragment only", ClientHelloFragment(100, 0, 40)},
    };
    for (const Case& c : cases) {
        uint8_t dummy = 0;
        // An empty vector may have a null data(), and null input is refused with an error; the
        // dummy byte keeps this case about the length alone.
        const uint8_t* data = c.datagram.empty() ? &dummy : c.datagram.data();
        EXPECT_EQ(rtc_dtls_input(ep, data, c.datagram.size(), rtc_now_us(), nullptr),
                  RTC_DTLS_PENDING)
            << c.name;
        EXPECT_FALSE(rtc_dtls_has_input(ep)) << c.name;
    }
    // The rest of that fragmented hello, as garbage, reaches the library,
    // which refuses it.
    Bytes rest = ClientHelloFragment(100, 40, 60);
    EXPECT_EQ(rtc_dtls_input(ep, rest.data(), rest.size(), rtc_now_us(), nullptr),
              RTC_DTLS_ERR_TLS);
    // The first error names the cause; after that the endpoint has failed and gives the general
    // error for the same datagram.
    EXPECT_EQ(rtc_dtls_input(ep, rest.data(), rest.size(), rtc_now_us(), nullptr), RTC_DTLS_ERR);
}

TEST_F(DtlsInput, UnfragmentedClientHelloGoesToTheLibrary) {
    // Whole but meaningless: it passes the reassembly untouched and the
    // library refuses it.
    Bytes hello = ClientHelloFragment(50, 0, 50);
    EXPECT_EQ(rtc_dtls_input(ep, hello.data(), hello.size(), rtc_now_us(), nullptr),
              RTC_DTLS_ERR_TLS);
}

TEST(DtlsSetup, ArgumentsAndState) {
    // Without an endpoint the result is an empty string and not null.
    EXPECT_STREQ(rtc_dtls_local_fingerprint(nullptr), "");
    EXPECT_EQ(rtc_dtls_setup(nullptr, 1, "AA", nullptr, nullptr), -1);
    RtcDtls* ep = rtc_dtls_create();
    ASSERT_NE(ep, nullptr);
    uint8_t b[RTC_DTLS_READ_BUFFER] = {};
    // Nothing works before setup; the client role is not offered.
    EXPECT_EQ(rtc_dtls_input(ep, b, 40, rtc_now_us(), nullptr), RTC_DTLS_ERR);
    EXPECT_EQ(rtc_dtls_on_timer(ep, rtc_now_us(), nullptr), RTC_DTLS_PENDING);
    EXPECT_EQ(rtc_dtls_setup(ep, 0, "AA", nullptr, nullptr), -1);
    // The refused setup must not leave the endpoint half ready, so input still fails as before.
    EXPECT_EQ(rtc_dtls_input(ep, b, 40, rtc_now_us(), nullptr), RTC_DTLS_ERR);
    EXPECT_EQ(rtc_dtls_setup(ep, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rtc_dtls_setup(ep, 1, "", nullptr, nullptr), 0);
    // Set up but not connected: reading and writing fail, while a flush with nothing held reports
    // success.
    EXPECT_EQ(rtc_dtls_read(ep, b), -1);
    EXPECT_EQ(rtc_dtls_write(ep, b, 10), -1);
    EXPECT_EQ(rtc_dtls_flush(ep), 1);
    EXPECT_EQ(rtc_dtls_input(ep, nullptr, 40, rtc_now_us(), nullptr), RTC_DTLS_ERR);
    rtc_dtls_destroy(ep);
    rtc_dtls_destroy(nullptr);
}

TEST(DtlsCertificate, FreshCertificatesParseInLibcrypto) {
    // Every endpoint gets its own key and certificate; each is a valid,
    // self-signed v3 certificate whose fingerprint OpenSSL agrees with.
    std::vector<std::string> seen;
    for (int i = 0; i < 12; ++i) {
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        uint8_t der[RTC_DTLS_CERT_CAPACITY];
        size_t len = 0;
        ASSERT_EQ(rtc_dtls_make_certificate(&key, der, &len), 0);
        mbedtls_pk_free(&key);
        const unsigned char* p = der;
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(len));
        ASSERT_NE(x, nullptr);
        // Parsing advances p past what it consumed, so this shows that len covers the certificate
        // exactly, with no trailing bytes.
        EXPECT_EQ(p, der + len);
        EXPECT_EQ(X509_get_version(x), 2);  // v3
        // Borrowed from x and released with it, so it is not freed separately.
        EVP_PKEY* pub = X509_get0_pubkey(x);
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(X509_verify(x, pub), 1);
        char cn[32] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, "Larkvex");
        const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
        ASSERT_EQ(serial->length, 8);
        // The range keeps the serial positive and its first byte nonzero, so DER neither adds a
        // padding byte nor drops one and the length stays 8. An odd first byte can never be zero.
        EXPECT_GE(serial->data[0], 0x01);
        EXPECT_LE(serial->data[0], 0x7F);
        EXPECT_EQ(serial->data[0] & 1, 1);
        EXPECT_EQ(X509_get_ext_count(x), 0);
        unsigned char md[32];
        unsigned md_len = 0;
        ASSERT_EQ(X509_digest(x, EVP_sha256(), md, &md_len), 1);
        std::string theirs;
        for (unsigned k = 0; k < md_len; ++k) {
            char h[4];
            // The colon goes before each byte but the first; with it, two digits and the
            // terminator fill the four characters of h.
            std::snprintf(h, sizeof h, k ? ":%02X" : "%02X", md[k]);
            theirs += h;
        }
        char ours[96];
        ASSERT_EQ(rtc_dtls_fingerprint(der, len, ours), 0);
        EXPECT_EQ(std::strlen(ours), 95u);
        EXPECT_EQ(theirs, ours);
        seen.push_back(ours);
        X509_free(x);
    }
    // std::unique only finds equal neighbours, so the list is sorted first. Reaching the end
    // unchanged means all 12 fingerprints differ.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace

}  // namespace marlune
