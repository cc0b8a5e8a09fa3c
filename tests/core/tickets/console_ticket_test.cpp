#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/tickets/console_ticket.h"
#include "tests/core/settings/settings_fixture.h"
#include "tests/testing/jws_signer.h"
#include "tests/testing/settings_helpers.h"

namespace marlune {

namespace {

constexpr int64_t kNow = 1800000000;
const std::string kMachine = "123456789";
const std::string kIssuer = "console.test.invalid";

class TicketTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(signer_.ok());
        ASSERT_TRUE(testing_support::TrustTicketKey(signer_.publicPem(), kIssuer));
    }

    struct Claims {
        std::string iss = kIssuer;
        std::string aud = "marlune-host";
        std::string sub = kMachine;
        std::string jti = "ticket-0001";
        std::string iat = std::to_string(kNow - 10);
        std::string exp = std::to_string(kNow + 50);
        std::string extra;
    };
    static std::string Payload(const Claims& c) {
        std::string p = "{";
        auto add = [&p](const std::string& k, const std::string& v) {
            if (v.empty())
                return;
            if (p.size() > 1)
                p += ",";
            p += "\"" + k + "\":" + v;
        };
        add("iss", c.iss.empty() ? "" : (c.iss[0] == '#' ? c.iss.substr(1) : "\"" + c.iss + "\""));
        add("aud", c.aud.empty() ? "" : (c.aud[0] == '#' ? c.aud.substr(1) : "\"" + c.aud + "\""));
        add("sub", c.sub.empty() ? "" : "\"" + c.sub + "\"");
        add("jti", c.jti.empty() ? "" : "\"" + c.jti + "\"");
        add("iat", c.iat);
        add("exp", c.exp);
        if (!c.extra.empty())
            p += "," + c.extra;
        return p + "}";
    }
    std::string Sign(const Claims& c,
                     const std::string& header = R"({"alg":"ES256","kid":"crm-brenvik"})") {
        return signer_.SignWithOpenssl(header, Payload(c));
    }
    TicketStatus Verify(const std::string& ticket, TicketClaims* claims = nullptr,
                        int64_t now = kNow, const std::string& machine = kMachine) {
        return VerifyCrmTicket(ticket, machine, now, CrmTicketKeys(), claims);
    }

    testing_support::JwsSigner signer_;
};

TEST_F(TicketTest, StatusTexts) {
    const std::vector<std::pair<int, std::string>> texts = {
        {0, "ok"},
        {1, "formato non valido"},
        {2, "algoritmo non ammesso"},
        {3, "chiave sconosciuta"},
        {4, "firma non valida"},
        {5, "emittente errato"},
        {6, "destinatario errato"},
        {7, "biglietto per un altro PC"},
        {8, "scaduto"},
        {9, "non ancora valido"},
        {10, "durata eccessiva"},
        {11, "già usato"},
        {12, "sconosciuto"},
        {-1, "sconosciuto"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(TicketStatusText(code), text);
    }
}

TEST_F(TicketTest, ValidTicketsFromBothSignersFillTheClaims) {
    Claims c;
    c.extra = "\"name\":\"" + std::string(100, 'n') + "\",\"uid\":\"" + std::string(70, 'u') + "\"";
    TicketClaims claims;
    ASSERT_EQ(Verify(Sign(c), &claims), TicketStatus::Ok);
    EXPECT_EQ(claims.sub, kMachine);
    EXPECT_EQ(claims.jti, "ticket-0001");
    EXPECT_EQ(claims.name, std::string(80, 'n'));
    EXPECT_EQ(claims.uid, std::string(64, 'u'));
    EXPECT_EQ(claims.iat, kNow - 10);
    EXPECT_EQ(claims.exp, kNow + 50);
    const std::string pyjwt = signer_.SignWithPyJwt(R"({"kid":"crm-brenvik"})", Payload(Claims{}));
    EXPECT_EQ(Verify(pyjwt), TicketStatus::Ok);
}

TEST_F(TicketTest, LongNamesAreCutWithoutSplittingACharacter) {
    // 79 ASCII bytes and then a 2-byte character: the 80-byte cut would fall
    // inside it, so the name ends before it; the uid likewise at 64.
    Claims c;
    c.extra = "\"name\":\"" + std::string(79, 'n') + "\u00e9tienne\",\"uid\":\"" +
              std::string(62, 'u') + "\u20ac\"";
    TicketClaims claims;
    ASSERT_EQ(Verify(Sign(c), &claims), TicketStatus::Ok);
    EXPECT_EQ(claims.name, std::string(79, 'n'));
    EXPECT_EQ(claims.uid, std::string(62, 'u'));
}

TEST_F(TicketTest, RefusalTable) {
    struct Row {
        std::string name;
        Claims claims;
        std::string header;
        TicketStatus status;
    };
    const std::string es = R"({"alg":"ES256","kid":"crm-brenvik"})";
    auto with = [](auto f) {
        Claims c;
        f(c);
        return c;
    };
    const std::vector<Row> rows = {
        {"wrong algorithm", Claims{}, R"({"alg":"RS256","kid":"crm-brenvik"})",
         TicketStatus::AlgorithmRefused},
        {"unknown key", Claims{}, R"({"alg":"ES256","kid":"crm-other"})", TicketStatus::UnknownKey},
        {"iat as double", with([](Claims& c) { c.iat = std::to_string(kNow - 10) + ".0"; }), es,
         TicketStatus::Malformed},
        {"exp as exponent", with([](Claims& c) { c.exp = "1.8e9"; }), es, TicketStatus::Malformed},
        {"exp beyond int64", with([](Claims& c) { c.exp = "18446744073709551615"; }), es,
         TicketStatus::Malformed},
        {"no jti", with([](Claims& c) { c.jti = ""; }), es, TicketStatus::Malformed},
        {"no sub", with([](Claims& c) { c.sub = ""; }), es, TicketStatus::Malformed},
        {"wrong issuer", with([](Claims& c) { c.iss = "other.invalid"; }), es,
         TicketStatus::WrongIssuer},
        {"issuer not a string", with([](Claims& c) { c.iss = "#1"; }), es,
         TicketStatus::WrongIssuer},
        {"no issuer", with([](Claims& c) { c.iss = ""; }), es, TicketStatus::WrongIssuer},
        {"wrong audience", with([](Claims& c) { c.aud = "marlune-hosts"; }), es,
         TicketStatus::WrongAudience},
        {"audience array", with([](Claims& c) { c.aud = "#[\"marlune-host\"]"; }), es,
         TicketStatus::WrongAudience},
        {"other machine", with([](Claims& c) { c.sub = "987654321"; }), es,
         TicketStatus::OtherMachine},
        {"other machine and expired", with([](Claims& c) {
             c.sub = "987654321";
             c.iat = std::to_string(kNow - 500);
             c.exp = std::to_string(kNow - 400);
         }),
         es, TicketStatus::OtherMachine},
        {"jti of 7", with([](Claims& c) { c.jti = "1234567"; }), es, TicketStatus::Malformed},
        {"jti of 65", with([](Claims& c) { c.jti = std::string(65, 'j'); }), es,
         TicketStatus::Malformed},
        {"jti of 8", with([](Claims& c) { c.jti = "12345678"; }), es, TicketStatus::Ok},
        {"jti of 64", with([](Claims& c) { c.jti = std::string(64, 'j'); }), es, TicketStatus::Ok},
        {"lifetime 121", with([](Claims& c) {
             c.iat = std::to_string(kNow - 60);
             c.exp = std::to_string(kNow + 61);
         }),
         es, TicketStatus::LifetimeTooLong},
        {"lifetime 120", with([](Claims& c) {
             c.iat = std::to_string(kNow - 60);
             c.exp = std::to_string(kNow + 60);
         }),
         es, TicketStatus::Ok},
        {"iat equals exp", with([](Claims& c) { c.iat = c.exp; }), es,
         TicketStatus::LifetimeTooLong},
        {"extreme lifetime", with([](Claims& c) {
             c.iat = "-9223372036854775808";
             c.exp = "9223372036854775807";
         }),
         es, TicketStatus::LifetimeTooLong},
        {"expired 30 s ago", with([](Claims& c) {
             c.iat = std::to_string(kNow - 90);
             c.exp = std::to_string(kNow - 30);
         }),
         es, TicketStatus::Ok},
        {"expired 31 s ago", with([](Claims& c) {
             c.iat = std::to_string(kNow - 91);
             c.exp = std::to_string(kNow - 31);
         }),
         es, TicketStatus::Expired},
        {"issued 30 s ahead", with([](Claims& c) {
             c.iat = std::to_string(kNow + 30);
             c.exp = std::to_string(kNow + 90);
         }),
         es, TicketStatus::Ok},
        {"issued 31 s ahead", with([](Claims& c) {
             c.iat = std::to_string(kNow + 31);
             c.exp = std::to_string(kNow + 91);
         }),
         es, TicketStatus::NotYetValid},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Verify(Sign(r.claims, r.header)), r.status) << r.name;
    }
    EXPECT_EQ(Verify(Sign(Claims{}), nullptr, kNow, ""), TicketStatus::Malformed);
    std::string bad = Sign(Claims{});
    bad[bad.size() - 3] = bad[bad.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Verify(bad), TicketStatus::BadSignature);
}

TEST_F(TicketTest, ClockAndClaimsAtTheEndsOfTheRange) {
    // The checking time comes from the relay; neither it nor the claims may
    // overflow the tolerance arithmetic.
    struct Row {
        const char* name;
        int64_t now;
        std::string iat;
        std::string exp;
        TicketStatus status;
    };
    const std::string max = std::to_string(INT64_MAX);
    const std::string min = std::to_string(INT64_MIN);
    const std::vector<Row> rows = {
        {"fresh at the top", INT64_MAX - 10, std::to_string(INT64_MAX - 100),
         std::to_string(INT64_MAX - 20), TicketStatus::Ok},
        {"exp at the top", INT64_MAX, std::to_string(INT64_MAX - 60), max, TicketStatus::Ok},
        {"issued ahead at the top", INT64_MAX - 100, std::to_string(INT64_MAX - 60), max,
         TicketStatus::NotYetValid},
        {"expired at the bottom", INT64_MAX, min, std::to_string(INT64_MIN + 60),
         TicketStatus::Expired},
        {"fresh at the bottom", INT64_MIN, min, std::to_string(INT64_MIN + 60), TicketStatus::Ok},
        {"ahead at the bottom", INT64_MIN, std::to_string(INT64_MIN + 31),
         std::to_string(INT64_MIN + 90), TicketStatus::NotYetValid},
    };
    for (const Row& r : rows) {
        Claims c;
        c.iat = r.iat;
        c.exp = r.exp;
        EXPECT_EQ(Verify(Sign(c), nullptr, r.now), r.status) << r.name;
    }
}

TEST_F(TicketTest, TheBuiltInKeyRefusesOurTickets) {
    // Without the setting, the key this program was built with applies, and
    // a ticket signed by any other key is refused.
    ASSERT_TRUE(SaveSettings([](JsonValue& s) { JsonRemove(s, "consoleTicket"); }));
    std::vector<JwsKey> keys = CrmTicketKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].kid, "crm-brenvik");
    EXPECT_NE(keys[0].pem.find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_NE(CrmTicketIssuer(), kIssuer);
    Claims c;
    c.iss = CrmTicketIssuer();
    EXPECT_EQ(Verify(Sign(c)), TicketStatus::BadSignature);
}

TEST(TicketReplay, SixteenConcurrentPresentationsOneWins) {
    std::atomic<int> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            if (TicketReplayCache::Insert("concurrent-ticket", kNow + 60, kNow)) {
                accepted++;
            }
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(accepted.load(), 1);
}

TEST(TicketReplay, FullCacheRefusesUntilEntriesExpire) {
    for (size_t i = 0; i < TicketReplayCache::kMaxEntries; ++i) {
        ASSERT_TRUE(TicketReplayCache::Insert("fill-" + std::to_string(i), kNow + 60, kNow));
    }
    EXPECT_FALSE(TicketReplayCache::Insert("one-more", kNow + 60, kNow));
    // 30 s of tolerance after expiry keeps the ids; one second more frees them.
    EXPECT_FALSE(TicketReplayCache::Insert("one-more", kNow + 60, kNow + 90));
    EXPECT_TRUE(TicketReplayCache::Insert("one-more", kNow + 200, kNow + 91));
    EXPECT_FALSE(TicketReplayCache::Insert("one-more", kNow + 200, kNow + 91));
}

}  // namespace

}  // namespace marlune
