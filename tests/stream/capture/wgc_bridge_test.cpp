// The capture bridge between two real processes: this test binary runs the
// tray's server in a child process of its own (--bridge-server).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/ipc_names.h"
#include "stream/capture/desktop_capture.h"
#include "stream/capture/wgc_bridge_client.h"
#include "stream/capture/wgc_bridge_protocol.h"
#include "stream/capture/wgc_bridge_server.h"
#include "stream/capture/x11_capture_system.h"
#include "tests/fakes/fake_session_provider.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

namespace fs = std::filesystem;
constexpr int kW = 64, kH = 48;
constexpr uint64_t kLuid = 0x0000000500000042ull;
const char* const kDevice = "\\\\.\\DISPLAY1";

// Every 32-bit word of frame n holds n mixed with its index, so a picture
// made of two frames shows at once.
uint32_t Word(uint32_t n, size_t i) {
    return (n * 2654435761u) ^ static_cast<uint32_t>(i * 40503u);
}

// Frames of a counter pattern; in "resize" mode the content grows after 20.
class PatternRuntime : public WgcRuntime {
  public:
    PatternRuntime(bool controls, bool resize, int w = kW, int h = kH)
        : controls_(controls), resize_(resize), w_(w), h_(h) {}
    platform::HResult Create(uint64_t, uint64_t, bool, const char** step) override {
        *step = "WGC create capture item";
        return platform::kSOk;
    }
    bool HasCursorControl() override { return controls_; }
    bool HasBorderControl() override { return controls_; }
    platform::HResult SetCursorCaptureEnabled(bool) override { return platform::kSOk; }
    platform::HResult SetBorderRequired(bool) override { return platform::kSOk; }
    platform::HResult Start() override { return platform::kSOk; }
    platform::HResult TryGetNextFrame(std::optional<Frame>* frame) override {
        // One new frame per pull: every other call finds the queue empty.
        if ((calls_++ & 1) != 0)
            return platform::kSOk;
        Frame f;
        const int w = resize_ && n_ >= 20 ? w_ + 16 : w_;
        f.picture.Reset(w, h_);
        f.contentWidth = w;
        f.contentHeight = h_;
        auto* words = reinterpret_cast<uint32_t*>(f.picture.pixels.data());
        for (size_t i = 0; i < f.picture.pixels.size() / 4; ++i)
            words[i] = Word(n_, i);
        ++n_;
        *frame = std::move(f);
        return platform::kSOk;
    }
    bool WaitFrameEvent(int) override {
        usleep(500);
        return true;
    }
    void Close() override {}

  private:
    bool controls_, resize_;
    int w_, h_;
    uint32_t n_ = 0;
    uint64_t calls_ = 0;
};

std::atomic<bool> g_stop{false};

int RunServer(const char* runtimeRoot, const std::string& mode, const char* session) {
    signal(SIGTERM, [](int) { g_stop.store(true); });
    platform::SetIpcRoots(runtimeRoot, "");
    BridgeServerOptions o;
    o.session = static_cast<uint32_t>(std::stoul(session));
    if (mode == "x11") {
        // The displays of the test X server, a pattern of the first one's size.
        o.runtime = []() -> std::unique_ptr<WgcRuntime> {
            return std::make_unique<PatternRuntime>(true, false, 1920, 1080);
        };
    } else {
        o.findDisplay = [](const std::string& name, uint64_t luid, uint64_t* monitor) {
            *monitor = 7;
            return name == kDevice && luid == kLuid;
        };
        o.runtime = [mode]() -> std::unique_ptr<WgcRuntime> {
            return std::make_unique<PatternRuntime>(mode != "noborder", mode == "resize");
        };
    }
    WgcBridgeServer(g_stop, o);
    return 0;
}

// The login session the host captures for, as the injected sessions tell:
// the tray runs in it as the session's user (the test user when the test
// runs as root, as CI does; the test's own account otherwise).
constexpr uint32_t kSession = 5;

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bridge-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        chmod(folder_.c_str(), 01777);  // the runtime root: the tray may run as another account
        tray_ = TrayAccount();
        sessions_ = std::make_shared<platform::FakeSessionProvider>();
        sessions_->Add(SessionOf(kSession, tray_));
        platform::SetSessionProvider(sessions_);
        platform::SetIpcRoots(folder_, "");
        path_ = BridgeSocketPath(kSession);
    }
    void TearDown() override {
        StopServer();
        platform::SetIpcRoots("", "");
        platform::SetSessionProvider(nullptr);
        fs::remove_all(folder_);
    }

    static platform::UserAccount TrayAccount() {
        std::optional<platform::UserAccount> a;
        if (geteuid() == 0)
            a = platform::LookupUserByName("marlune-test");
        if (!a)
            a = platform::LookupUser(geteuid());
        return a.value_or(platform::UserAccount{});
    }
    static platform::SessionRecord SessionOf(uint32_t id, const platform::UserAccount& user) {
        platform::SessionRecord r;
        r.id = id;
        r.userName = user.name;
        r.uid = user.uid;
        return r;
    }

    // The tray's server for a session, run as the tray account; the injected
    // sessions place it in serverSession.
    void StartServer(const std::string& mode, const std::string& binary = "/proc/self/exe",
                     uint32_t session = kSession, uint32_t serverSession = kSession) {
        std::string exe = binary;
        if (exe == "/proc/self/exe")
            exe = ProcessImagePath(getpid());
        const std::string id = std::to_string(session);
        // The host side makes the session's folder, as a root host would.
        serverPath_ = BridgeSocketPath(session);
        pid_ = fork();
        if (pid_ == 0) {
            if (tray_.uid != geteuid() &&
                (setgroups(0, nullptr) != 0 || setgid(tray_.gid) != 0 || setuid(tray_.uid) != 0))
                _exit(126);
            execl(exe.c_str(), exe.c_str(), "--bridge-server", folder_.c_str(), mode.c_str(),
                  id.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        sessions_->SetProcessSession(pid_, serverSession);
        for (int i = 0; i < 500 && !fs::exists(serverPath_); ++i)
            usleep(10000);
        ASSERT_TRUE(fs::exists(serverPath_)) << "server did not start";
    }
    void StopServer() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::unique_ptr<WgcBridgeClient> Connect(const BridgeRequestParams& p,
                                             BridgeConnectStatus* status,
                                             uint32_t session = kSession) {
        return WgcBridgeClient::Connect(p, session, status);
    }

    BridgeRequestParams Params() const {
        BridgeRequestParams p;
        p.adapterLuid = kLuid;
        p.deviceName = kDevice;
        p.width = kW;
        p.height = kH;
        return p;
    }

    // A listening socket of the test's own at path, -1 when it cannot be made.
    static int ListenAt(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int RawConnect() {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static BridgeRequest ValidRequest() {
        BridgeRequest r;
        r.luidLow = static_cast<uint32_t>(kLuid);
        r.luidHigh = static_cast<int32_t>(kLuid >> 32);
        r.width = kW;
        r.height = kH;
        SetBridgeDeviceName(&r, kDevice);
        return r;
    }
    // The next message within ms: its first word, -1 for none, -2 for closed.
    static int64_t NextReply(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        uint8_t buf[64];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return -2;
        return buf[0] | (buf[1] << 8) | (buf[2] << 16) | (int64_t(buf[3]) << 24);
    }

    std::string folder_, path_, serverPath_;
    platform::UserAccount tray_;
    std::shared_ptr<platform::FakeSessionProvider> sessions_;
    pid_t pid_ = -1;
};

TEST_F(BridgeTest, ThousandFramesArriveWhole) {
    StartServer("pattern");
    BridgeConnectStatus status{};
    auto client = Connect(Params(), &status);
    ASSERT_TRUE(client);
    EXPECT_EQ(status, BridgeConnectStatus::kConnected);
    int frames = 0, torn = 0;
    uint32_t last = 0;
    bool first = true;
    for (int i = 0; i < 20000 && frames < 1000; ++i) {
        const int r = client->Capture(100, (i / 100) % 2 == 1, [&](const Picture& p) {
            const auto* words = reinterpret_cast<const uint32_t*>(p.pixels.data());
            const uint32_t n0 = words[0];
            // Recover n from word 0 (index 0): n * k = word; k is odd, so invert it.
            uint32_t inv = 2654435761u;
            for (int k = 0; k < 5; ++k)
                inv *= 2 - 2654435761u * inv;
            const uint32_t n = n0 * inv;
            for (size_t j = 0; j < p.pixels.size() / 4; ++j) {
                if (words[j] != Word(n, j)) {
                    ++torn;
                    break;
                }
            }
            if (!first && n <= last)
                ++torn;
            first = false;
            last = n;
            return true;
        });
        ASSERT_NE(r, BridgeClient::kError);
        ASSERT_NE(r, BridgeClient::kReopen);
        if (r == BridgeClient::kFrame)
            ++frames;
    }
    EXPECT_EQ(frames, 1000);
    EXPECT_EQ(torn, 0);
}

TEST_F(BridgeTest, MalformedRequestsGetNoReply) {
    StartServer("pattern");
    struct Case {
        const char* name;
        void (*edit)(BridgeRequest&);
        size_t size;
    } cases[] = {
        {"valid", [](BridgeRequest&) {}, kBridgeRequestSize},
        {"width_16385", [](BridgeRequest& r) { r.width = 16385; }, kBridgeRequestSize},
        {"height_0", [](BridgeRequest& r) { r.height = 0; }, kBridgeRequestSize},
        {"cursor_2", [](BridgeRequest& r) { r.cursorCapture = 2; }, kBridgeRequestSize},
        {"hdr_2", [](BridgeRequest& r) { r.hdr = 2; }, kBridgeRequestSize},
        {"magic", [](BridgeRequest& r) { r.magic = 0x31434757; }, kBridgeRequestSize},
        {"unterminated_name", [](BridgeRequest& r) { r.deviceName.fill('A'); }, kBridgeRequestSize},
        {"short", [](BridgeRequest&) {}, kBridgeRequestSize - 1},
        {"long", [](BridgeRequest&) {}, kBridgeRequestSize + 1},
    };
    for (const auto& c : cases) {
        const int fd = RawConnect();
        ASSERT_GE(fd, 0) << c.name;
        BridgeRequest r = ValidRequest();
        c.edit(r);
        uint8_t buf[kBridgeRequestSize + 1] = {};
        EncodeBridgeRequest(r, buf);
        ASSERT_EQ(send(fd, buf, c.size, MSG_NOSIGNAL), static_cast<ssize_t>(c.size));
        const bool valid = std::string(c.name) == "valid";
        const int64_t reply = NextReply(fd, valid ? 2000 : 300);
        if (valid) {
            EXPECT_EQ(reply, kBridgeAccepted) << c.name;
            EXPECT_EQ(NextReply(fd, 2000), kBridgeReady) << c.name;
        } else {
            EXPECT_TRUE(reply == -1 || reply == -2) << c.name << " got " << reply;
        }
        close(fd);
    }
}

TEST_F(BridgeTest, ClientThatNeverOpensIsDroppedAfterASecond) {
    StartServer("pattern");
    const int fd = RawConnect();
    ASSERT_GE(fd, 0);
    uint8_t buf[kBridgeRequestSize];
    EncodeBridgeRequest(ValidRequest(), buf);
    ASSERT_EQ(send(fd, buf, sizeof buf, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof buf));
    EXPECT_EQ(NextReply(fd, 1000), kBridgeAccepted);
    EXPECT_EQ(NextReply(fd, 1000), kBridgeReady);
    EXPECT_EQ(NextReply(fd, 3000), -2);  // closed by the server
    close(fd);
}

TEST_F(BridgeTest, ResizeGivesReopen) {
    StartServer("resize");
    BridgeConnectStatus status{};
    auto client = Connect(Params(), &status);
    ASSERT_TRUE(client);
    int r = BridgeClient::kTimeout;
    int frames = 0;
    for (int i = 0; i < 2000 && (r == BridgeClient::kTimeout || r == BridgeClient::kFrame); ++i) {
        r = client->Capture(50, false, [](const Picture&) { return true; });
        frames += r == BridgeClient::kFrame;
    }
    EXPECT_EQ(r, BridgeClient::kReopen);
    EXPECT_GT(frames, 0);
}

TEST_F(BridgeTest, TrayWithoutBorderControlIsUnavailable) {
    StartServer("noborder");
    BridgeConnectStatus status{};
    EXPECT_FALSE(Connect(Params(), &status));
    EXPECT_EQ(status, BridgeConnectStatus::kNoWindowCapture);
}

TEST_F(BridgeTest, UntrustedServerBinaryIsRefused) {
    const std::string copy = folder_ + "/other-binary";
    fs::copy_file(ProcessImagePath(getpid()), copy);
    chmod(copy.c_str(), 0755);
    StartServer("pattern", copy);
    BridgeConnectStatus status{};
    EXPECT_FALSE(Connect(Params(), &status));
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
}

// Only a tray of the session the host captures for, run by root or by that
// session's user, is asked for frames; a session nobody knows is never asked.
TEST_F(BridgeTest, TrustFollowsTheCapturedSession) {
    constexpr uint32_t kRootsSession = 7;
    sessions_->Add(SessionOf(kRootsSession, platform::LookupUser(0).value()));
    const struct Case {
        const char* name;
        uint32_t captured;  // the host's session, also the one the tray serves
        uint32_t serverIn;  // where the sessions place the tray
        bool trusted;
    } cases[] = {
        {"tray of the session's user", kSession, kSession, true},
        {"tray in another session", kSession, kSession + 1, false},
        {"tray of another user", kRootsSession, kRootsSession, false},
        {"session zero", 0, 0, false},
        {"no session", platform::kNoSession, platform::kNoSession, false},
    };
    for (const Case& c : cases) {
        if (c.captured == kRootsSession && tray_.uid == 0)
            continue;  // root's tray is trusted in every session
        StartServer("pattern", "/proc/self/exe", c.captured, c.serverIn);
        BridgeConnectStatus status{};
        auto client = Connect(Params(), &status, c.captured);
        EXPECT_EQ(client != nullptr, c.trusted) << c.name;
        EXPECT_EQ(status,
                  c.trusted ? BridgeConnectStatus::kConnected : BridgeConnectStatus::kNoBridge)
            << c.name;
        client.reset();
        StopServer();
    }
}

// The socket is a named object of the session, in its runtime folder; a
// folder another account made there is not used at all.
TEST_F(BridgeTest, SocketLivesInTheSessionsOwnFolder) {
    EXPECT_EQ(path_, folder_ + "/session-5/Marlune.WgcBridge.5");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another account";
    constexpr uint32_t kSquatted = 9;
    sessions_->Add(SessionOf(kSquatted, tray_));
    sessions_->SetProcessSession(getpid(), kSquatted);
    const std::string squatted = folder_ + "/session-9";
    ASSERT_EQ(mkdir(squatted.c_str(), 01777), 0);
    ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(BridgeSocketPath(kSquatted), "");
    // A server of ours listening in that folder is not even connected to.
    const int listener = ListenAt(squatted + "/Marlune.WgcBridge.9");
    ASSERT_GE(listener, 0);
    BridgeConnectStatus status{};
    EXPECT_FALSE(Connect(Params(), &status, kSquatted));
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "connected through a folder of another account";
    close(listener);
}

TEST_F(BridgeTest, LongDeviceNameAndNoServerGiveNoBridge) {
    BridgeConnectStatus status{};
    EXPECT_FALSE(Connect(Params(), &status));  // nobody listens
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
    StartServer("pattern");
    BridgeRequestParams p = Params();
    p.deviceName = "\\\\.\\DISPLAY" + std::string(21, '9');  // 32 characters
    EXPECT_FALSE(Connect(p, &status));
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
    p.deviceName = "\\\\.\\DISPLAY9";  // a display the tray does not have
    EXPECT_FALSE(Connect(p, &status));
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
}

TEST_F(BridgeTest, NinthConnectionIsRefusedAtOnce) {
    StartServer("pattern");
    std::vector<std::unique_ptr<WgcBridgeClient>> clients;
    for (int i = 0; i < 8; ++i) {
        BridgeConnectStatus status{};
        auto c = Connect(Params(), &status);
        ASSERT_TRUE(c) << i;
        clients.push_back(std::move(c));
    }
    BridgeConnectStatus status{};
    EXPECT_FALSE(Connect(Params(), &status));
    EXPECT_EQ(status, BridgeConnectStatus::kNoBridge);
    clients.pop_back();
    // A freed place serves again once the server has seen it end.
    std::unique_ptr<WgcBridgeClient> again;
    for (int i = 0; i < 100 && !again; ++i) {
        again = Connect(Params(), &status);
        if (!again)
            usleep(20000);
    }
    EXPECT_TRUE(again);
}

// The capture object on the test X server takes the bridge first, from the
// tray of the session it captures.
TEST_F(BridgeTest, CaptureObjectUsesTheTraysBridge) {
    if (!xtest::HaveXServer())
        GTEST_SKIP() << "DISPLAY is not set: no test X server running";
    xtest::XLayoutGuard layout;
    // A host the service started: no session of its own, the console's tray.
    sessions_->ownId = platform::kNoSession;
    sessions_->consoleId = kSession;
    StartServer("x11");
    auto system = X11CaptureSystem::Open();
    ASSERT_TRUE(system);
    DisplayInfo target;
    for (const auto& d : EnumerateDisplays()) {
        if (d.id == "DISPLAY1")
            target = d;
    }
    ASSERT_EQ(target.rect, (DisplayRect{0, 0, 1920, 1080}));
    std::string error;
    auto created = CreateDesktopCapture(target, system);
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<DesktopCapture> cap = std::move(created).value();
    EXPECT_STREQ(cap->CaptureMode(), "wgc_bridge");
    int frames = 0;
    for (int i = 0; i < 200 && frames < 5; ++i) {
        const CaptureResult r = cap->Acquire(50, false, &error);
        ASSERT_TRUE(r == CaptureResult::NewFrame || r == CaptureResult::NoFrame)
            << CaptureResultName(r) << " " << error;
        frames += r == CaptureResult::NewFrame;
    }
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(cap->Frame().width, 1920);
    // The tray going away drops the bridge; duplication takes over.
    StopServer();
    CaptureResult r = CaptureResult::NoFrame;
    for (int i = 0; i < 100 && std::string(cap->CaptureMode()) == "wgc_bridge"; ++i) {
        r = cap->Acquire(20, false, &error);
    }
    EXPECT_NE(r, CaptureResult::Error) << error;
    EXPECT_STREQ(cap->CaptureMode(), "dxgi");
}

// A tray that rewrites the shared header after the host opened the frame:
// the host keeps reading the size it checked against the mapping.
TEST_F(BridgeTest, HeaderRewrittenAfterOpenIsIgnored) {
    const int listener = ListenAt(path_);
    ASSERT_GE(listener, 0);
    sessions_->SetProcessSession(getpid(), kSession);
    std::atomic<bool> served{false};
    std::thread tray([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (NextReply(fd, 2000) < 0)  // the request
            return;
        const BridgeGuid guid = RandomGuid();
        const std::string name = BridgeSharedName(guid);
        auto frame = SharedFrame::Create(name, kW, kH, PixelFormat::Bgra8);
        bool existed = false;
        auto event = SharedEvent::Create(name + ".Frame", &existed);
        uint8_t reply[kBridgeReplySize];
        EncodeBridgeReply(kBridgeAccepted, nullptr, reply);
        send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        EncodeBridgeReply(kBridgeReady, &guid, reply);
        send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        if (NextReply(fd, 2000) != kBridgeOpened ||
            frame->AcquireKey(0, 1000) != SharedFrame::Acquire::Acquired)
            return;
        auto* words = reinterpret_cast<uint32_t*>(frame->pixels());
        for (size_t i = 0; i < size_t{kW} * kH; ++i)
            words[i] = Word(7, i);
        // Width, height and stride of the header as the largest frame there is.
        const int shm = shm_open(("/" + name).c_str(), O_RDWR, 0);
        void* map = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
        close(shm);
        auto* header = static_cast<uint32_t*>(map);
        header[1] = kBridgeMaxSide;
        header[2] = kBridgeMaxSide;
        header[4] = kBridgeMaxSide * 4;
        munmap(map, 64);
        frame->ReleaseKey(1);
        event->Set();
        served.store(true);
        NextReply(fd, 5000);  // until the host hangs up
        close(fd);
    });
    BridgeConnectStatus status{};
    auto client = Connect(Params(), &status);
    ASSERT_TRUE(client);
    int r = BridgeClient::kTimeout;
    bool whole = false;
    for (int i = 0; i < 100 && r == BridgeClient::kTimeout; ++i) {
        r = client->Capture(50, false, [&](const Picture& p) {
            const auto* words = reinterpret_cast<const uint32_t*>(p.pixels.data());
            whole = p.width == kW && p.height == kH;
            for (size_t j = 0; whole && j < size_t{kW} * kH; ++j)
                whole = words[j] == Word(7, j);
            return true;
        });
    }
    EXPECT_EQ(r, BridgeClient::kFrame);
    EXPECT_TRUE(whole);
    client.reset();
    tray.join();
    close(listener);
    EXPECT_TRUE(served.load());
}

TEST(BridgeProtocol, NamesAndEncoding) {
    BridgeGuid g{};
    for (int i = 0; i < 16; ++i)
        g[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(FormatGuid(g), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(FormatGuid(g).size(), 38u);
    EXPECT_EQ(BridgeSharedName(g), "Marlune.WgcBridge.{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    BridgeRequest r;
    r.luidLow = 0x11223344;
    r.luidHigh = 0x55;
    r.width = 1920;
    r.height = 1080;
    r.cursorCapture = 1;
    ASSERT_TRUE(SetBridgeDeviceName(&r, "\\\\.\\DISPLAY2"));
    uint8_t buf[kBridgeRequestSize];
    EncodeBridgeRequest(r, buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "WGC2");
    const BridgeRequest back = DecodeBridgeRequest(buf);
    EXPECT_EQ(back.Luid(), 0x5511223344ull);
    EXPECT_EQ(BridgeDeviceName(back), "\\\\.\\DISPLAY2");
    EXPECT_TRUE(ValidBridgeRequest(back));
    EXPECT_FALSE(SetBridgeDeviceName(&r, std::string(32, 'x')));
    EXPECT_TRUE(SetBridgeDeviceName(&r, std::string(31, 'x')));
}

TEST(SharedFrame, KeysAlternateWriterAndReader) {
    const std::string name = "Marlune.WgcBridge.test." + std::to_string(getpid());
    auto w = SharedFrame::Create(name, 4, 4, PixelFormat::Bgra8);
    ASSERT_TRUE(w);
    auto r = SharedFrame::Open(name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AcquireKey(1, 0), SharedFrame::Acquire::Timeout);  // nothing written yet
    ASSERT_EQ(w->AcquireKey(0, 0), SharedFrame::Acquire::Acquired);
    EXPECT_EQ(w->AcquireKey(0, 10), SharedFrame::Acquire::Timeout);  // held
    EXPECT_TRUE(w->ReleaseKey(1));
    EXPECT_EQ(w->AcquireKey(0, 0), SharedFrame::Acquire::Timeout);  // the reader's turn
    ASSERT_EQ(r->AcquireKey(1, 0), SharedFrame::Acquire::Acquired);
    EXPECT_TRUE(r->ReleaseKey(0));
    EXPECT_FALSE(r->ReleaseKey(0));  // not held
    bool existed = false;
    auto e = SharedEvent::Create(name + ".Frame", &existed);
    ASSERT_TRUE(e);
    EXPECT_FALSE(SharedEvent::Create(name + ".Frame", &existed));
    EXPECT_TRUE(existed);
    auto e2 = SharedEvent::Open(name + ".Frame");
    ASSERT_TRUE(e2);
    EXPECT_FALSE(e2->Wait(0));
    e->Set();
    EXPECT_TRUE(e2->Wait(0));
    EXPECT_FALSE(e2->Wait(0));  // auto-reset
}

}  // namespace
}  // namespace marlune

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--bridge-server") == 0) {
        return marlune::RunServer(argv[2], argv[3], argv[4]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
