/*
 * Exercises the platform layer's random, clock, mutex, network and wiping functions, both on the
 * real system and with their sources replaced by fakes. A fake is a struct of static callbacks
 * that get the struct back through a user pointer. Setters install it for all later calls, so a
 * test has to pass null again before the next one relies on the system. The socket tests run over
 * loopback, where a wait returns the index of a readable socket, -1 on timeout or -2 for bad
 * arguments.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "rtc/platform/rtc_platform.h"

namespace marlune {

namespace {

// Feeds rtc_random a fixed byte pattern, or fails on demand.
struct ScriptedRandom {
    std::vector<uint8_t> bytes;
    bool fail = false;
    static int Fill(void* user, uint8_t* out, size_t n) {
        auto* self = static_cast<ScriptedRandom*>(user);
        if (self->fail) {
            return -1;
        }
        for (size_t i = 0; i < n; ++i) {
            // The pattern repeats when more bytes are asked for than it holds, and an empty
            // pattern yields zeros.
            out[i] = self->bytes.empty() ? 0 : self->bytes[i % self->bytes.size()];
        }
        return 0;
    }
};

class RandomSeam : public ::testing::Test {
  protected:
    // TearDown also runs after an ASSERT has left the test early, so the next test never draws
    // from a ScriptedRandom that was a local of this one.
    void TearDown() override { rtc_random_set_source(nullptr, nullptr); }
    void Use(ScriptedRandom* r) { rtc_random_set_source(&ScriptedRandom::Fill, r); }
};

TEST_F(RandomSeam, TokenMapsEachByteModulo62) {
    ScriptedRandom r;
    // The first six values are the edges of the three runs in the alphabet: 0 and 25 give 'A' and
    // 'Z', 26 and 51 give 'a' and 'z', 52 and 61 give '0' and '9'.
    r.bytes = {0, 25, 26, 51, 52, 61, 62, 255};
    Use(&r);
    // Eight characters and the terminator.
    char token[9];
    ASSERT_EQ(rtc_random_token(token, 8), 0);
    // 62 wraps to 'A', 255 % 62 = 7 -> 'H'.
    EXPECT_STREQ(token, "AZaz09AH");
}

TEST_F(RandomSeam, FailingSourceGivesEmptyTokenAndError) {
    ScriptedRandom r;
    r.fail = true;
    Use(&r);
    char token[25];
    // With the buffer full of 'x', an empty string afterwards proves that the failing call wrote a
    // terminator itself.
    std::memset(token, 'x', sizeof token);
    EXPECT_EQ(rtc_random_token(token, 24), -1);
    EXPECT_STREQ(token, "");
    uint8_t b[4];
    EXPECT_EQ(rtc_random(b, sizeof b), -1);
}

TEST(RandomToken, LengthsAndAlphabet) {
    struct Case {
        size_t n;
        int result;
    };
    // 64 is the longest token accepted and 65 the first length refused. A length of 0 is a success
    // that gives an empty string.
    const Case cases[] = {{0, 0}, {1, 0}, {8, 0}, {24, 0}, {64, 0}, {65, -1}};
    for (const Case& c : cases) {
        // Room for the refused length of 65 as well, so that a wrong acceptance would fail the
        // check without overrunning the buffer.
        char buf[80];
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(rtc_random_token(buf, c.n), c.result) << c.n;
        if (c.result == 0) {
            ASSERT_EQ(std::strlen(buf), c.n);
            for (size_t i = 0; i < c.n; ++i) {
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(buf[i]))) << buf;
            }
        } else {
            EXPECT_STREQ(buf, "");
        }
    }
    EXPECT_EQ(rtc_random_token(nullptr, 8), -1);
}

TEST(RandomBytes, SystemSourceFillsLargeBuffers) {
    // Two 4 KiB draws of the system generator never coincide and are never
    // left all zero.
    std::vector<uint8_t> a(4096, 0), b(4096, 0);
    ASSERT_EQ(rtc_random(a.data(), a.size()), 0);
    ASSERT_EQ(rtc_random(b.data(), b.size()), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(4096, 0));
    // A null buffer is accepted for zero bytes and refused as soon as one byte is wanted.
    EXPECT_EQ(rtc_random(nullptr, 0), 0);
    EXPECT_EQ(rtc_random(nullptr, 1), -1);
}

// Both callbacks read the same object through the user pointer, and time stands still until the
// test assigns a new value.
struct FakeClock {
    uint64_t mono = 0;
    uint64_t wall = 0;
    static uint64_t Mono(void* u) { return static_cast<FakeClock*>(u)->mono; }
    static uint64_t Wall(void* u) { return static_cast<FakeClock*>(u)->wall; }
};

TEST(Clock, ReplaceableSourceDrivesBothClocks) {
    FakeClock fake;
    RtcClockSource src{&FakeClock::Mono, &FakeClock::Wall, &fake};
    rtc_clock_set_source(&src);
    // The values are set after the source is installed, so the checks also show that the clock is
    // read at the call and not when the source is set.
    fake.mono = 5'999'999;
    fake.wall = 1'700'000'000'123'456ull;
    EXPECT_EQ(rtc_now_us(), 5'999'999u);
    EXPECT_EQ(rtc_wall_clock_us(), 1'700'000'000'123'456ull);
    // A table with only the monotonic clock leaves wall time to the system.
    RtcClockSource mono_only{&FakeClock::Mono, nullptr, &fake};
    rtc_clock_set_source(&mono_only);
    EXPECT_GT(rtc_wall_clock_us(), 1'600'000'000'000'000ull);
    // The system clock comes back before fake goes out of scope, as the installed source points at
    // it.
    rtc_clock_set_source(nullptr);
    EXPECT_NE(rtc_now_us(), 5'999'999u);
}

TEST(Clock, SystemClocksAreConsistent) {
    uint64_t a = rtc_now_us();
    uint64_t b = rtc_now_us();
    EXPECT_LE(a, b);
    // Wall clock agrees with time() to the second.
    uint64_t wall_s = rtc_wall_clock_us() / 1'000'000u;
    uint64_t t = static_cast<uint64_t>(std::time(nullptr));
    // The two clocks are read one after the other and a second may turn over in between, so one
    // second of difference is allowed each way.
    EXPECT_LE(wall_s, t + 1);
    EXPECT_GE(wall_s + 1, t);
}

TEST(Mutex, SerialisesThreads) {
    RtcMutex m;
    rtc_mutex_init(&m);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                rtc_mutex_lock(&m);
                // Reading and writing in separate steps lets an unprotected update get lost.
                // Without mutual exclusion the total could fall short of 4 * 20000 = 80000.
                long v = counter;
                counter = v + 1;
                rtc_mutex_unlock(&m);
            }
        });
    }
    // The joins come first, because no thread may still hold or want the mutex when it is
    // destroyed, and they make the final read of counter well defined.
    for (auto& th : threads) {
        th.join();
    }
    rtc_mutex_destroy(&m);
    EXPECT_EQ(counter, 80000);
}

TEST(NetStartup, OnceAndCached) {
    std::vector<std::thread> threads;
    int results[8] = {};
    for (int i = 0; i < 8; ++i) {
        // Eight threads race for the first call. Each writes its own slot, so results needs no
        // lock, and i is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { results[i] = rtc_net_startup(); });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int r : results) {
        EXPECT_EQ(r, 0);
    }
}

// Takes the port in host order; port 0 in a bind lets the system choose one.
sockaddr_in Loopback4(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// An IPv6 socket reports sockaddr_in6 and an IPv4 socket sockaddr_in, so the family decides which
// layout is read. The result is in host order.
uint16_t PortOf(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

TEST(UdpSocket, DualStackSocketTalksToIpv4Loopback) {
    rtc_socket_t v6 = rtc_udp_open(AF_INET6);
    if (v6 == RTC_INVALID_SOCKET) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    // The IPv4-mapped loopback address: only a dual-stack socket can bind it.
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &any6.sin6_addr), 1);
    ASSERT_EQ(rtc_udp_bind(v6, reinterpret_cast<sockaddr*>(&any6), sizeof any6), 0);
    sockaddr_storage local{};
    // Starts at 0, so the call must treat it as a pure output, unlike getsockname, which expects
    // the capacity here.
    socklen_t local_len = 0;
    ASSERT_EQ(rtc_udp_local_address(v6, &local, &local_len), 0);
    uint16_t port = PortOf(local);
    ASSERT_NE(port, 0);

    rtc_socket_t v4 = rtc_udp_open(AF_INET);
    ASSERT_NE(v4, RTC_INVALID_SOCKET);
    sockaddr_in any4 = Loopback4(0);
    ASSERT_EQ(rtc_udp_bind(v4, reinterpret_cast<sockaddr*>(&any4), sizeof any4), 0);

    char buf[64];
    // Nothing waiting: the non-blocking receive says so at once.
    EXPECT_EQ(rtc_udp_recv_from(v6, buf, sizeof buf, nullptr, nullptr), RTC_SOCKET_WOULD_BLOCK);

    sockaddr_in to = Loopback4(port);
    ASSERT_EQ(rtc_udp_send_to(v4, "hello", 5, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    // The receiver is placed second, so the expected 1 is its index; a function returning success
    // as 0 would not pass.
    rtc_socket_t both[2] = {v4, v6};
    ASSERT_EQ(rtc_udp_wait_readable(both, 2, 5000), 1);
    sockaddr_storage from{};
    socklen_t from_len = 0;
    ASSERT_EQ(rtc_udp_recv_from(v6, buf, sizeof buf, &from, &from_len), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The IPv4 sender shows up on the IPv6 socket as ::ffff:127.0.0.1. The answer below reuses
    // that address and its length unchanged.
    ASSERT_EQ(from.ss_family, AF_INET6);
    auto& from6 = reinterpret_cast<sockaddr_in6&>(from);
    EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&from6.sin6_addr));

    // Answer back to the mapped address from the dual-stack socket.
    ASSERT_EQ(rtc_udp_send_to(v6, "ok", 2, reinterpret_cast<sockaddr*>(&from), from_len), 2);
    ASSERT_EQ(rtc_udp_wait_readable(&v4, 1, 5000), 0);
    ASSERT_EQ(rtc_udp_recv_from(v4, buf, sizeof buf, nullptr, nullptr), 2);
    EXPECT_EQ(rtc_setsockopt_int(v6, SOL_SOCKET, SO_RCVBUF, 1 << 20), 0);
    EXPECT_EQ(rtc_socket_set_nonblocking(v6), 0);
    EXPECT_EQ(rtc_socket_disable_connreset(v6), 0);
    rtc_udp_close(v4);
    rtc_udp_close(v6);
}

TEST(UdpSocket, ConnectedWakeSocketSendsToItself) {
    rtc_socket_t s = rtc_udp_open(AF_INET);
    ASSERT_NE(s, RTC_INVALID_SOCKET);
    sockaddr_in a = Loopback4(0);
    ASSERT_EQ(rtc_udp_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_storage local{};
    socklen_t len = 0;
    ASSERT_EQ(rtc_udp_local_address(s, &local, &len), 0);
    // Once connected to its own bound address, the socket can send with no destination and
    // receives what it sent. The bind has to come first, since it fixes the port that is read back
    // and connected to.
    ASSERT_EQ(rtc_udp_connect(s, reinterpret_cast<sockaddr*>(&local), len), 0);
    const uint8_t one = 1;
    ASSERT_EQ(rtc_udp_send_to(s, &one, 1, nullptr, 0), 1);
    ASSERT_EQ(rtc_udp_wait_readable(&s, 1, 5000), 0);
    uint8_t got = 0;
    EXPECT_EQ(rtc_udp_recv_from(s, &got, 1, nullptr, nullptr), 1);
    EXPECT_EQ(got, 1);
    // Nothing more: a short wait times out.
    EXPECT_EQ(rtc_udp_wait_readable(&s, 1, 0), -1);
    rtc_udp_close(s);
}

TEST(UdpSocket, BadArguments) {
    char b[4];
    EXPECT_EQ(rtc_udp_open(AF_UNIX), RTC_INVALID_SOCKET);
    EXPECT_EQ(rtc_udp_send_to(RTC_INVALID_SOCKET, b, 1, nullptr, 0), RTC_SOCKET_ERROR);
    EXPECT_EQ(rtc_udp_recv_from(RTC_INVALID_SOCKET, b, 4, nullptr, nullptr), RTC_SOCKET_ERROR);
    EXPECT_EQ(rtc_udp_bind(RTC_INVALID_SOCKET, nullptr, 0), -1);
    // An empty set gives -2, which callers can tell from the -1 of a timeout.
    EXPECT_EQ(rtc_udp_wait_readable(nullptr, 0, 0), -2);
    EXPECT_EQ(rtc_setsockopt_int(RTC_INVALID_SOCKET, SOL_SOCKET, SO_SNDBUF, 1), -1);
    // Closing the invalid handle has no result to check; the call just has to return.
    rtc_udp_close(RTC_INVALID_SOCKET);
}

// A network of one queue: whatever is sent is what is next received.
struct LoopNet {
    std::vector<std::string> queue;
    int opened = 0, closed = 0;
    static LoopNet* Of(void* u) { return static_cast<LoopNet*>(u); }
    // Handles count up from 100 and belong to no real socket, so the operations under test must go
    // through the table.
    static rtc_socket_t Open(void* u, int) { return 100 + Of(u)->opened++; }
    static int Bind(void*, rtc_socket_t, const sockaddr*, socklen_t) { return 0; }
    static int Connect(void*, rtc_socket_t, const sockaddr*, socklen_t) { return 0; }
    static int Local(void*, rtc_socket_t, sockaddr_storage* a, socklen_t* l) {
        std::memset(a, 0, sizeof *a);
        *l = sizeof(sockaddr_in);
        return 0;
    }
    static long Send(void* u, rtc_socket_t, const void* d, size_t n, const sockaddr*, socklen_t) {
        Of(u)->queue.emplace_back(static_cast<const char*>(d), n);
        return static_cast<long>(n);
    }
    // Each call takes one whole entry, as with UDP: what does not fit in cap is lost with it. The
    // sender's address is left unwritten.
    static long Recv(void* u, rtc_socket_t, void* b, size_t cap, sockaddr_storage*, socklen_t*) {
        auto& q = Of(u)->queue;
        if (q.empty()) {
            return RTC_SOCKET_WOULD_BLOCK;
        }
        size_t n = std::min(cap, q.front().size());
        std::memcpy(b, q.front().data(), n);
        q.erase(q.begin());
        return static_cast<long>(n);
    }
    // Ignores the timeout and answers at once: index 0 when something is queued, otherwise -1 for
    // a timeout.
    static int Wait(void* u, const rtc_socket_t*, int, int) {
        return Of(u)->queue.empty() ? -1 : 0;
    }
    static int SetOpt(void*, rtc_socket_t, int, int, int) { return 0; }
    static void Close(void* u, rtc_socket_t) { Of(u)->closed++; }
};

TEST(UdpSocket, ReplaceableOperations) {
    LoopNet net;
    // The initialiser is positional: the callbacks stand in the table's order, with the user
    // pointer last.
    RtcSocketOps ops{
        &LoopNet::Open, &LoopNet::Bind, &LoopNet::Connect, &LoopNet::Local, &LoopNet::Send,
        &LoopNet::Recv, &LoopNet::Wait, &LoopNet::SetOpt,  &LoopNet::Close, &net};
    rtc_socket_set_ops(&ops);
    rtc_socket_t s = rtc_udp_open(AF_INET6);
    EXPECT_EQ(s, 100);
    EXPECT_EQ(rtc_socket_set_nonblocking(s), 0);  // never touches a real descriptor
    EXPECT_EQ(rtc_setsockopt_int(s, SOL_SOCKET, SO_SNDBUF, 1 << 20), 0);
    // The queue is empty, so the wait gives -1. After "abc" is sent it gives 0, the first receive
    // takes the 3 bytes, and the second finds nothing.
    EXPECT_EQ(rtc_udp_wait_readable(&s, 1, 0), -1);
    EXPECT_EQ(rtc_udp_send_to(s, "abc", 3, nullptr, 0), 3);
    EXPECT_EQ(rtc_udp_wait_readable(&s, 1, 0), 0);
    char b[8];
    EXPECT_EQ(rtc_udp_recv_from(s, b, sizeof b, nullptr, nullptr), 3);
    EXPECT_EQ(rtc_udp_recv_from(s, b, sizeof b, nullptr, nullptr), RTC_SOCKET_WOULD_BLOCK);
    rtc_udp_close(s);
    EXPECT_EQ(net.closed, 1);
    // Null brings the system operations back. The close of the real socket below must leave
    // net.closed at 1, which shows that the fake is no longer called.
    rtc_socket_set_ops(nullptr);
    rtc_socket_t real = rtc_udp_open(AF_INET);
    EXPECT_NE(real, RTC_INVALID_SOCKET);
    rtc_udp_close(real);
    EXPECT_EQ(net.closed, 1);
}

TEST(SecureZero, WipesBuffer) {
    uint8_t key[32];
    // A non-zero fill, so that zeros afterwards can only come from the wipe.
    std::memset(key, 0xAB, sizeof key);
    rtc_secure_zero(key, sizeof key);
    for (uint8_t b : key) {
        EXPECT_EQ(b, 0);
    }
    // A null pointer must be tolerated even with a non-zero length.
    rtc_secure_zero(nullptr, 4);
}

}  // namespace

}  // namespace marlune
