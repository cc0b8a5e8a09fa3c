/*
 * Follows a login from ticket link to working session, over a real server with DirectGate in
 * front. A ticket is traded once for a cookie; if a PIN or password is set, the session stays
 * incomplete until a POST to /api/auth supplies it and hands out a new cookie. The tests then
 * probe /api/status to see what a cookie is worth. Failed attempts are counted per client and for
 * the whole host, and tests stay below those limits or use separate loopback addresses where the
 * count isn't the subject. Time comes from the fixture's wallMs_ and tickMs_, so waiting means
 * adding to them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/identity.h"
#include "platform/crypto/crypto.h"
#include "tests/core/auth/auth_fixture.h"

namespace marlune {

namespace {

// Returns a connected socket that the caller must close, or -1 when the socket can't be made or
// connected. ExchangeStatus closes it in the tests below.
int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first condition skips connect when socket() failed; the -1 in fd is then returned as it
    // is.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the request, reads until the server closes and closes the socket;
// the answer's status, 0 when none came.
int ExchangeStatus(int fd, const std::string& request) {
    std::string raw;
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; without it
    // SIGPIPE would end the whole test program. A short or failed send skips the reading and
    // yields 0.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        // At most 30 s for each read, so a silent server can't hang the test; recv then returns -1
        // and the loop ends.
        timeval tv{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        // Runs until the server closes (0) or a read fails (-1). The request must therefore ask
        // for "Connection: close", or the loop waits for the timeout.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // rfind with position 0 tests just the start of the text. The prefix is 9 characters long, and
    // atoi stops at the space after the number: "HTTP/1.1 401 Unauthorized" gives 401.
    return raw.rfind("HTTP/1.1 ", 0) == 0 ? atoi(raw.c_str() + 9) : 0;
}

class LoginFlowTest : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        StartServer(DirectGate);
    }
    // The probe for what a cookie is worth: 200 for a complete session, otherwise a 401 whose code
    // names the missing step.
    CurlResult ApiStatus(const std::string& cookie) const {
        return Curl("-H " + Quote("Cookie: lv_direct=" + cookie) + " " + Quote(Url("/api/status")));
    }
};

// A first use of the ticket redirects to the same path without the query and sets the cookie; a
// second use of the very same link is refused.
TEST_F(LoginFlowTest, TicketGivesCookieAndReplayIsRefused) {
    const std::string ticket = Ticket("ticket-replay-1");
    CurlResult first = Curl(Quote(Url("/display/2?ticket=" + ticket)));
    // ASSERT, because the token read from this answer is the base of all that follows.
    ASSERT_EQ(first.status, 302) << first.body;
    EXPECT_EQ(first.Header("location"), "/display/2");
    const std::string token = CookieOf(first);
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(first.Header("set-cookie"),
              "lv_direct=" + token + "; HttpOnly; SameSite=Lax; Path=/");
    EXPECT_EQ(first.Header("cache-control"), "no-store");
    EXPECT_EQ(first.Header("referrer-policy"), "no-referrer");
    EXPECT_EQ(first.Header("x-frame-options"), "DENY");
    EXPECT_EQ(first.body, "");
    // Neither PIN nor password is required here, so the ticket alone makes a complete session.
    EXPECT_EQ(ApiStatus(token).status, 200);

    CurlResult again = Curl(Quote(Url("/display/2?ticket=" + ticket)));
    EXPECT_EQ(again.status, 401);
    // Ticket links are opened by a person in a browser, so the refusal is a readable page and not
    // the JSON of the API.
    EXPECT_EQ(again.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(again.body.find("Il collegamento dal CRM non è valido (già usato)."),
              std::string::npos)
        << again.body;
    EXPECT_FALSE(again.Has("set-cookie"));

    // Neither the token nor the ticket reaches a file.
    const std::string sessions =
        testing_support::ReadFile(dir_ / "programdata/Marlune/sessions.json");
    EXPECT_EQ(sessions.find(token), std::string::npos);
    // Finding the hash also proves that the file was written and read; the search for the token
    // above would succeed on an empty string too.
    EXPECT_NE(sessions.find(Sha256Hex(token)), std::string::npos);
}

TEST_F(LoginFlowTest, RefusedTicketsShowTheirText) {
    std::string bad = Ticket("ticket-bad-sig");
    // Swapping A and B guarantees a real change whatever the character was. The very last
    // character is avoided because, in the base64url form of a 64-byte signature, some of its bits
    // carry no data, and a change there could go unnoticed.
    bad[bad.size() - 4] = bad[bad.size() - 4] == 'A' ? 'B' : 'A';
    struct Case {
        std::string name;
        std::string ticket;
        std::string text;
    };
    // Each case fails at a different check, and the text in brackets tells which one. Refusals can
    // count against the client, which is cut off after five; this test sends four from one
    // address, so take care when adding more.
    const std::vector<Case> cases = {
        {"bad signature", bad, "(firma non valida)"},
        {"other machine", Ticket("ticket-other-pc", "987654321"), "(biglietto per un altro PC)"},
        {"garbage", "abc", "(formato non valido)"},
    };
    for (const auto& c : cases) {
        CurlResult r = Curl(Quote(Url("/?ticket=" + c.ticket)));
        EXPECT_EQ(r.status, 401) << c.name;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << c.name << ": " << r.body;
    }
    // Without the relay identity no ticket can be checked.
    ResetBridgeStatusForTesting();
    // The ticket is well formed and has an unused id; with no identity to compare it with, it is
    // refused as meant for another PC.
    CurlResult r = Curl(Quote(Url("/?ticket=" + Ticket("ticket-no-identity"))));
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.body.find("(biglietto per un altro PC)"), std::string::npos);
}

TEST_F(LoginFlowTest, TicketTimesFollowTheRelayClock) {
    // The local clock is an hour off; the relay's clock decides.
    wallMs_ = kWallMs + 3600000;
    // No relay time is known yet, so the shifted local clock is used and the ticket is outside its
    // time.
    EXPECT_EQ(Curl(Quote(Url("/?ticket=" + Ticket("ticket-clock-1")))).status, 401);
    SetRelayServerTime(kWallMs);
    // A new ticket id, so that the first attempt can't influence this one.
    EXPECT_EQ(Curl(Quote(Url("/?ticket=" + Ticket("ticket-clock-2")))).status, 302);
}

// Looking a ticket up and marking it used must be one step. If two requests could both find it
// unused, more than one would be redirected.
TEST_F(LoginFlowTest, SixteenConcurrentPresentationsOneLogsIn) {
    const std::string ticket = Ticket("ticket-concurrent");
    std::atomic<int> redirects{0}, refusals{0};
    std::vector<std::thread> threads;
    // Each from its own address, so that the per-client limit stays out of
    // the way.
    for (int i = 0; i < 16; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            CurlResult r = Curl("--interface 127.0.1." + std::to_string(i + 1) + " " +
                                Quote(Url("/?ticket=" + ticket)));
            if (r.status == 302 && !CookieOf(r).empty()) {
                redirects++;
            } else if (r.status == 401 && r.body.find("già usato") != std::string::npos) {
                // Counts just the "already used" text; a 429 or any other answer lands in neither
                // counter and makes the sums below fall short of 16.
                refusals++;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(redirects.load(), 1);
    EXPECT_EQ(refusals.load(), 15);
}

TEST_F(LoginFlowTest, PinCompletesTheSession) {
    // Set before the login, so that the ticket gives an incomplete session.
    SetPinRequired(true);
    const std::string cookie = LoginWithTicket("ticket-pin-0001");
    CurlResult status = ApiStatus(cookie);
    EXPECT_EQ(status.status, 401);
    EXPECT_NE(status.body.find("\"code\":\"pin-required\""), std::string::npos);

    struct Step {
        std::string body;
        int status;
        std::string expect;
    };
    // The first three bodies hold no usable PIN (missing, blank after trimming, not JSON) and get
    // 400. The last sends the right digits under "password": it counts as a wrong PIN, not as a
    // missing one. That makes two failed attempts, below the limit for one client.
    const std::vector<Step> steps = {
        {"{}", 400, R"({"error":"Inserisci il PIN di questo dispositivo.","authRequired":true})"},
        {R"({"token":" \t"})", 400, "Inserisci il PIN di questo dispositivo."},
        {"not json", 400, "Inserisci il PIN di questo dispositivo."},
        {R"({"token":"654321"})", 401,
         R"({"error":"PIN errato.","authRequired":true,"code":"pin-required"})"},
        {R"({"password":"123456"})", 401, "PIN errato."},
    };
    for (const auto& s : steps) {
        CurlResult r = PostAuth(cookie, s.body);
        EXPECT_EQ(r.status, s.status) << s.body;
        EXPECT_NE(r.body.find(s.expect), std::string::npos) << s.body << ": " << r.body;
    }
    // The space and the newline around the PIN are trimmed before it is compared.
    CurlResult ok = PostAuth(cookie, R"({"token":" 123456\n"})");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, R"({"ok":true,"passwordRequired":false})");
    const std::string upgraded = CookieOf(ok);
    ASSERT_EQ(upgraded.size(), 64u);
    // Completing the login replaces the token. The old one is then unknown and gets
    // ticket-required, no longer pin-required.
    EXPECT_NE(upgraded, cookie);
    EXPECT_EQ(ApiStatus(upgraded).status, 200);
    EXPECT_NE(ApiStatus(cookie).body.find("ticket-required"), std::string::npos);
    // A complete session posting again keeps its token.
    CurlResult again = PostAuth(upgraded, R"({"token":"x"})");
    // "x" is not the PIN, yet the answer is 200: a complete session isn't checked again.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(CookieOf(again), upgraded);
    // Without a session, auth always asks for a ticket.
    CurlResult none = PostAuth("", R"({"token":"123456"})");
    // The right PIN without a session is worth nothing; it completes a login and can't start one.
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.body.find("ticket-required"), std::string::npos);
}

// A genuine ticket or PIN whose session cannot be made (no random token)
// answers 500 and hands out no cookie; the old session keeps working.
TEST_F(LoginFlowTest, SessionThatCannotBeCreatedAnswers500WithoutACookie) {
    // Switches random numbers off for as long as the object lives. The destructor switches them on
    // again on every way out of the block, so later steps aren't affected. The server runs in this
    // process, so the switch reaches it.
    struct RandomFails {
        RandomFails() { platform::SetRandomFailureForTesting(true); }
        ~RandomFails() { platform::SetRandomFailureForTesting(false); }
    };
    // Declared outside the block, so the answer can be examined once random numbers work again.
    CurlResult ticket;
    {
        RandomFails fails;
        ticket = Curl(Quote(Url("/display/2?ticket=" + Ticket("ticket-no-random"))));
    }
    EXPECT_EQ(ticket.status, 500);
    EXPECT_EQ(ticket.body, R"({"error":"Could not create session"})");
    EXPECT_FALSE(ticket.Has("set-cookie"));

    SetPinRequired(true);
    // Needs working random numbers, so it stands between the two failing blocks.
    const std::string cookie = LoginWithTicket("ticket-no-random-pin");
    CurlResult pin;
    {
        RandomFails fails;
        pin = PostAuth(cookie, R"({"token":"123456"})");
    }
    EXPECT_EQ(pin.status, 500);
    EXPECT_EQ(pin.body, R"({"error":"Could not create session"})");
    EXPECT_FALSE(pin.Has("set-cookie"));
    EXPECT_NE(ApiStatus(cookie).body.find("pin-required"), std::string::npos);
    // The same cookie and PIN succeed now, so the failed attempt used up neither.
    EXPECT_EQ(PostAuth(cookie, R"({"token":"123456"})").status, 200);
}

TEST_F(LoginFlowTest, PasswordCompletesTheSession) {
    ASSERT_TRUE(SetAccessPassword("correct horse"));
    const std::string cookie = LoginWithTicket("ticket-password-1");
    EXPECT_NE(ApiStatus(cookie).body.find("password-required"), std::string::npos);
    CurlResult empty = PostAuth(cookie, "{}");
    EXPECT_EQ(empty.status, 400);
    EXPECT_NE(empty.body.find("Inserisci la password di accesso di questo PC."), std::string::npos);
    // Unlike the PIN, a password isn't trimmed: the added space makes it wrong.
    CurlResult wrong = PostAuth(cookie, R"({"password":"correct horse "})");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(
        wrong.body,
        R"({"error":"Password di accesso errata.","authRequired":true,"code":"password-required"})");
    // With a password set, a PIN isn't accepted in its place, and sending one is answered as a
    // failed attempt.
    CurlResult pinInstead = PostAuth(cookie, R"({"token":"123456"})");
    EXPECT_EQ(pinInstead.status, 401);
    CurlResult ok = PostAuth(cookie, R"({"password":"correct horse"})");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, R"({"ok":true,"passwordRequired":false})");
    EXPECT_EQ(ApiStatus(CookieOf(ok)).status, 200);
    EXPECT_EQ(testing_support::ReadFile(MainPath()).find("correct horse"), std::string::npos);
}

TEST_F(LoginFlowTest, OneClientIsLockedOutForAMinute) {
    SetPinRequired(true);
    const std::string cookie = LoginWithTicket("ticket-lockout-1");
    // All five wrong PINs, the fifth included, are still checked and answered 401; the lock shows
    // from the sixth request on.
    for (int i = 0; i < 5; ++i) {
        CurlResult r = PostAuth(cookie, R"({"token":"000000"})", "127.0.0.2");
        EXPECT_EQ(r.status, 401) << i;
        EXPECT_NE(r.body.find("PIN errato."), std::string::npos);
    }
    // This is the right PIN. It gets 429, so the lock is tested before the PIN and a locked client
    // can't learn whether it guessed well.
    CurlResult locked = PostAuth(cookie, R"({"token":"123456"})", "127.0.0.2");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(
        locked.body,
        R"({"error":"Too many failed attempts. Try again in a minute.","authRequired":true})");
    EXPECT_FALSE(locked.Has("retry-after"));
    // Tickets from that client are refused as well; other clients are not.
    EXPECT_EQ(Curl("--interface 127.0.0.2 " + Quote(Url("/?ticket=" + Ticket("ticket-lockout-2"))))
                  .status,
              429);
    // A wrong PIN from another address gets 401 and not 429: it was checked, so the count is kept
    // per client even though the cookie is the same.
    EXPECT_EQ(PostAuth(cookie, R"({"token":"000000"})", "127.0.0.3").status, 401);
    // Moves the test clock on by one minute, after which the failures no longer count.
    tickMs_ += 60000;
    CurlResult ok = PostAuth(cookie, R"({"token":"123456"})", "127.0.0.2");
    EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST_F(LoginFlowTest, BadTicketsCountAsFailures) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Curl("--interface 127.0.0.4 " + Quote(Url("/?ticket=bad"))).status, 401);
    }
    // A genuine ticket is refused while the client is locked. The ticket made with the same id
    // works a minute later, so the refusal did not use it up.
    CurlResult r =
        Curl("--interface 127.0.0.4 " + Quote(Url("/?ticket=" + Ticket("ticket-after-bad"))));
    EXPECT_EQ(r.status, 429);
    EXPECT_NE(r.body.find("Too many failed attempts."), std::string::npos);
    tickMs_ += 60000;
    EXPECT_EQ(Curl("--interface 127.0.0.4 " + Quote(Url("/?ticket=" + Ticket("ticket-after-bad"))))
                  .status,
              302);
}

// Wrong secrets sent at one moment, each on its own relay stream (so that
// no limit on connections per address gets in the way), for clients named
// by the relay. The limits must count every attempt before it is checked:
// at most the limit is verified (each verification answers 401), the rest
// get 429.
TEST_F(LoginFlowTest, ParallelGuessesAreCheckedOnlyUpToTheLimits) {
    struct Case {
        const char* name;
        bool password;  // guess the access password, else the PIN
        int clients;    // the 64 attempts are spread over this many clients
        int limit;      // attempts that may be verified
    };
    // The last case sends 64 / 16 = 4 attempts per client, below the five a client may fail, so
    // the host-wide limit is the one that must stop them.
    const Case cases[] = {
        {"PINs from one client", false, 1, DirectAccessState::kMaxClientFailures},
        {"passwords from one client", true, 1, DirectAccessState::kMaxClientFailures},
        {"PINs from 16 clients", false, 16, LoginLimiter::kMaxFailures},
    };
    constexpr int kAttempts = 64;
    // Treats every connection as coming from the relay, so that the address in X-Forwarded-For is
    // taken as the client.
    SetRelayConnectionCheck([](const std::string&, int) { return true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tickMs_ += LoginLimiter::kWindowMs;  // the last case's failures age out
        InitCredentials(true);
        // Exactly one of PIN and password is in force per case, so a 401 means that this one was
        // checked.
        SetPinRequired(!c.password);
        if (c.password) {
            ASSERT_TRUE(SetAccessPassword("correct horse"));
        }
        // The id differs per case (pin-1, pw-1, pin-16), since a ticket can be used once.
        const std::string cookie =
            LoginWithTicket(std::string("ticket-parallel-") + (c.password ? "pw-" : "pin-") +
                            std::to_string(c.clients));
        ASSERT_FALSE(cookie.empty());
        const std::string body =
            c.password ? R"({"password":"wrong horse"})" : R"({"token":"000000"})";
        // Sized before the threads start and not resized afterwards, so each thread can write its
        // own element without a lock. 0 stands for no answer.
        std::vector<int> statuses(kAttempts, 0);
        std::vector<int> sockets;
        // All connections are opened before any thread exists. That keeps connection time out of
        // the race, and a failing ASSERT can't return past running threads, which would end the
        // program.
        for (int i = 0; i < kAttempts; ++i) {
            sockets.push_back(ConnectLoopback(port_));
            ASSERT_GE(sockets.back(), 0);
        }
        // The count must equal the number of threads; with fewer arrivals they would all wait
        // forever.
        std::latch start(kAttempts);
        std::vector<std::thread> threads;
        for (int i = 0; i < kAttempts; ++i) {
            const std::string client = "203.0.113." + std::to_string(i % c.clients + 1);
            const std::string request =
                "POST /api/auth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nOrigin: " + Origin() + "\r\nCookie: lv_direct=" + cookie +
                "\r\nX-Forwarded-For: " + client +
                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            // i and request are copied because both are gone or changed by the time the thread
            // sends; the rest outlives the threads, which are joined below.
            threads.emplace_back([&, i, request] {
                start.arrive_and_wait();
                statuses[i] = ExchangeStatus(sockets[i], request);
            });
        }
        for (auto& t : threads)
            t.join();
        int verified = 0, refused = 0, unanswered = 0;
        for (int status : statuses) {
            verified += status == 401;
            refused += status == 429;
            unanswered += status == 0;
        }
        // An upper bound and not an exact number, since some connections may close unanswered. The
        // check for at least one keeps the test from passing when everything is refused.
        EXPECT_LE(verified, c.limit);
        EXPECT_GE(verified, 1);
        // Any other status, such as a 200 or a 500, would make this sum too small.
        EXPECT_EQ(verified + refused + unanswered, kAttempts);
        // Relay streams past a client's share of connections, none of them
        // idle, close unanswered; the share itself is always answered.
        const int share = std::min(
            kAttempts, c.clients * static_cast<int>(HttpServer::kMaxConnectionsPerPeer));
        EXPECT_GE(verified + refused, share);
    }
    // The check outlives this test's server, so it is removed for the tests that follow.
    SetRelayConnectionCheck(nullptr);
}

// Ten failures from different clients lock the whole host, even for a client that has not failed
// yet and sends the right PIN.
TEST_F(LoginFlowTest, HostWideLimiterAnswersLocked) {
    SetPinRequired(true);
    const std::string cookie = LoginWithTicket("ticket-limiter-1");
    int source = 10;
    for (int i = 0; i < 10; ++i) {
        if (i == 5) {
            tickMs_ += 10000;
            source++;
        }
        EXPECT_EQ(
            PostAuth(cookie, R"({"token":"000000"})", "127.0.0." + std::to_string(source)).status,
            401);
    }
    CurlResult locked = PostAuth(cookie, R"({"token":"123456"})", "127.0.0.20");
    EXPECT_EQ(locked.status, 429);
    EXPECT_NE(locked.body.find("\"code\":\"locked\""), std::string::npos) << locked.body;
    // The oldest failure is 10 s old: 590 s to wait, plus one.
    EXPECT_EQ(locked.Header("retry-after"), "591");
    // A request without any secret is answered before the limiter.
    EXPECT_EQ(PostAuth(cookie, "{}", "127.0.0.20").status, 400);
    // The first five failures are now 10 + 590 = 600 s old and drop out. The other five are 590 s
    // old and still count, but are too few to lock the host.
    tickMs_ += 590000;
    EXPECT_EQ(PostAuth(cookie, R"({"token":"123456"})", "127.0.0.20").status, 200);
}

}  // namespace

}  // namespace marlune
