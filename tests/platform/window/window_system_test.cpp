#include "platform/window/window_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window_keys.h"
#include "tests/testing/private_x_server.h"
#include "tests/testing/result_assertions.h"

namespace marlune::platform {
namespace {

class WindowSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "no X display (scripts/test starts one)";
        }
        Result<std::unique_ptr<WindowSystem>> opened = WindowSystem::Open();
        ASSERT_TRUE(testing_support::Succeeded(opened));
        system_ = std::move(opened).value();
    }

    // A small window whose procedure records what it gets.
    WindowId Recording(const std::string& className, std::vector<Message>* log,
                       bool visible = false) {
        WindowStyle style;
        style.className = className;
        style.rect = Rect{10, 10, 40, 30};
        style.visible = visible;
        return system_->CreateWindow(
            style, [this, log](WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
                if (log && m != kWmPaint && m != kWmSize) {
                    log->push_back(Message{w, m, wp, lp});
                }
                return system_->DefaultProc(w, m, wp, lp);
            });
    }

    // Runs the loop until done() or the time is up.
    void RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        WindowStyle style;
        style.className = "Marlune.TestDeadline";
        style.visible = false;
        bool expired = false;
        const WindowId deadline =
            system_->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t, intptr_t) {
                if (m == kWmTimer) {
                    expired = true;
                }
                return intptr_t{0};
            });
        system_->SetTimer(deadline, 1, static_cast<uint32_t>(timeoutMs), false);
        system_->RunModalLoop(deadline, [&] { return expired || done(); });
        system_->DestroyWindow(deadline);
    }

    std::unique_ptr<WindowSystem> system_;
};

std::string UniqueClass(const char* base) {
    return std::string(base) + "." + std::to_string(getpid());
}

TEST_F(WindowSystemTest, AnotherProcessFindsTheWindowByClassAndPostsToIt) {
    std::vector<Message> log;
    const std::string cls = UniqueClass("Marlune.TestTarget");
    const WindowId window = Recording(cls, &log);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(FindWindowByClass(cls), window);
    EXPECT_EQ(FindWindowByClass(cls + ".none"), 0u);
    // An independent reader of WM_CLASS finds it too.
    const std::string found = [&] {
        std::string out;
        FILE* p = popen(("xdotool search --classname '^" + cls + "$' 2>/dev/null").c_str(), "r");
        char buf[64];
        while (p && fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        if (p) {
            pclose(p);
        }
        return out;
    }();
    EXPECT_EQ(std::strtoul(found.c_str(), nullptr, 10), window);

    std::atomic<int> helperStatus{-1};
    std::thread helper([&] {
        const std::string command = std::string(MARLUNE_POST_HELPER) + " '" + cls + "' 0x8006 3 77";
        helperStatus = std::system(command.c_str());
        std::system((std::string(MARLUNE_POST_HELPER) + " '" + cls + "' 0x0010 0 0").c_str());
    });
    RunUntil([&] { return !system_->IsWindow(window); });
    helper.join();
    EXPECT_EQ(helperStatus, 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 3].message, kWmApp + 6);
    EXPECT_EQ(log[log.size() - 3].w, 3u);
    EXPECT_EQ(log[log.size() - 3].l, 77);
    EXPECT_EQ(log[log.size() - 2].message, kWmClose);  // the default closes the window
    EXPECT_EQ(log.back().message, kWmDestroy);
    EXPECT_EQ(std::system((std::string(MARLUNE_POST_HELPER) + " '" + cls + "' 0x8006 0 0").c_str()),
              1 << 8)
        << "a destroyed window is not found";
}

// Without the window's taking them these signals would end the test.
TEST_F(WindowSystemTest, ATerminationSignalClosesTheWindowThatTakesIt) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::vector<Message> log;
        const WindowId window = Recording(UniqueClass("Marlune.TestSignal"), &log);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(system_->DeliverTerminationSignals(window));
        ASSERT_EQ(raise(signal), 0);
        RunUntil([&] { return !system_->IsWindow(window); });
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].message, kWmEndSession);
        EXPECT_EQ(log.back().message, kWmDestroy);
        // With the window gone the signal's default is back.
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

struct Counted {
    static std::atomic<int> live;
    explicit Counted(int v) : value(v) { ++live; }
    ~Counted() { --live; }
    int value;
};
std::atomic<int> Counted::live{0};

TEST_F(WindowSystemTest, PayloadsAreDeliveredOrFreedExactlyOnce) {
    std::vector<int> delivered;
    WindowStyle style;
    style.className = UniqueClass("Marlune.TestPayload");
    style.visible = false;
    WindowId window = 0;
    window = system_->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t, intptr_t l) {
        if (m == kWmApp + 10) {
            delivered.push_back(PayloadOf<Counted>(l)->value);
        }
        return intptr_t{0};
    });
    ASSERT_NE(window, 0u);
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(
                    PostPayload(window, kWmApp + 10, 0, std::make_unique<Counted>(t * kEach + i)));
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    // Half of them are dispatched; the window then goes with the rest queued.
    Message message;
    int dispatched = 0;
    while (dispatched < kThreads * kEach / 2 && system_->GetMessage(message)) {
        if (message.window == window && message.message == kWmApp + 10) {
            ++dispatched;
        }
        system_->DispatchMessage(message);
    }
    EXPECT_EQ(delivered.size(), static_cast<size_t>(dispatched));
    EXPECT_EQ(Counted::live, kThreads * kEach - dispatched);
    system_->DestroyWindow(window);
    EXPECT_EQ(Counted::live, 0);
    // A post to a window that is gone fails and frees its payload.
    EXPECT_FALSE(PostPayload(window, kWmApp + 10, 0, std::make_unique<Counted>(-1)));
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(WindowSystemTest, TimersFireInOrderAndANestedLoopKeepsTheOuterOnesRunning) {
    std::vector<uintptr_t> fired;
    WindowStyle style;
    style.className = UniqueClass("Marlune.TestTimers");
    style.visible = false;
    int outerTicks = 0;
    int ticksDuringModal = 0;
    bool modalDone = false;
    WindowId outer = 0, modal = 0;
    outer = system_->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t id, intptr_t) {
        if (m == kWmTimer) {
            if (id == 100) {
                ++outerTicks;
            } else {
                fired.push_back(id);
            }
        }
        return intptr_t{0};
    });
    system_->SetTimer(outer, 3, 90, false);
    system_->SetTimer(outer, 1, 30, false);
    system_->SetTimer(outer, 2, 60, false);
    RunUntil([&] { return fired.size() == 3; });
    EXPECT_EQ(fired, (std::vector<uintptr_t>{1, 2, 3}));

    // A periodic timer of the outer window goes on while a modal loop runs.
    system_->SetTimer(outer, 100, 20);
    style.className = UniqueClass("Marlune.TestModal");
    modal = system_->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t, intptr_t) {
        if (m == kWmTimer) {
            modalDone = true;
        }
        return intptr_t{0};
    });
    system_->SetTimer(modal, 7, 300, false);
    const int before = outerTicks;
    EXPECT_TRUE(system_->RunModalLoop(modal, [&] { return modalDone; }));
    ticksDuringModal = outerTicks - before;
    EXPECT_GE(ticksDuringModal, 5);
    EXPECT_TRUE(system_->KillTimer(outer, 100));
    EXPECT_FALSE(system_->KillTimer(outer, 100));
    system_->DestroyWindow(modal);
    system_->DestroyWindow(outer);
}

TEST_F(WindowSystemTest, AQuitEndsTheModalLoopAndStaysForTheOuterOne) {
    WindowStyle style;
    style.className = UniqueClass("Marlune.TestQuit");
    style.visible = false;
    const WindowId window =
        system_->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t, intptr_t) {
            if (m == kWmApp + 1) {
                system_->PostQuitMessage(4);
            }
            return intptr_t{0};
        });
    ASSERT_TRUE(PostMessage(window, kWmApp + 1, 0, 0));
    EXPECT_FALSE(system_->RunModalLoop(window, [] { return false; }));
    Message message;
    int code = 0;
    EXPECT_FALSE(system_->GetMessage(message, &code));
    EXPECT_EQ(code, 4);
    system_->DestroyWindow(window);
}

TEST_F(WindowSystemTest, WorkAreaAndDpiComeFromTheServer) {
    const Rect area = system_->WorkAreaNear(5, 5);
    EXPECT_GT(area.width, 0);
    EXPECT_GT(area.height, 0);
    EXPECT_TRUE(area.Contains(5, 5) || area.x > 5 || area.y > 5);
    const int dpi = system_->Dpi();
    EXPECT_GE(dpi, 48);
    EXPECT_LE(dpi, 480);
}

// A settings change of Xft.dpi reaches every window, on a server of the
// test's own (the shared one's resources belong to every test).
TEST(WindowSystemDpi, AChangedXftDpiReachesTheWindows) {
    if (const char* why = testing_support::PrivateXServer::WhyUnavailable()) {
        GTEST_SKIP() << why;
    }
    testing_support::PrivateXServer server;
    const std::string display = server.Start();
    ASSERT_FALSE(display.empty());
    const char* saved = std::getenv("DISPLAY");
    const std::string old = saved ? saved : "";
    setenv("DISPLAY", display.c_str(), 1);
    const auto setDpi = [&](int dpi) {
        return std::system(
            ("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -display " + display + " -merge")
                .c_str());
    };
    ASSERT_EQ(setDpi(96), 0);
    {
        Result<std::unique_ptr<WindowSystem>> opened = WindowSystem::Open();
        ASSERT_TRUE(testing_support::Succeeded(opened));
        std::unique_ptr<WindowSystem> system = std::move(opened).value();
        EXPECT_EQ(system->Dpi(), 96);
        std::vector<uintptr_t> changes;
        bool expired = false;
        WindowStyle style;
        style.className = "Marlune.TestDpi";
        style.visible = false;
        const WindowId window =
            system->CreateWindow(style, [&](WindowId, uint32_t m, uintptr_t w, intptr_t) {
                if (m == kWmDpiChanged) {
                    changes.push_back(w);
                }
                expired |= m == kWmTimer;
                return intptr_t{0};
            });
        ASSERT_TRUE(system->SetTimer(window, 1, 5000, false));
        std::thread settings([&] { setDpi(192); });
        system->RunModalLoop(window, [&] { return !changes.empty() || expired; });
        settings.join();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0], (192u << 16) | 192u);
        EXPECT_EQ(system->Dpi(), 192);
    }
    if (saved) {
        setenv("DISPLAY", old.c_str(), 1);
    }
}

TEST(WindowKeys, AnInputMethodsTextBecomesItsCharacters) {
    struct Case {
        const char* what;
        std::string utf8;
        std::vector<uint32_t> characters;
    } cases[] = {
        {"ASCII and Latin-1", "a\xC3\xA9", {'a', 0xE9}},
        {"beyond Latin-1, a composed one and four bytes",
         "\xCE\xA9\xC4\x8D\xF0\x9F\x98\x80",
         {0x3A9, 0x10D, 0x1F600}},
        {"control characters are no text",
         "\r\t\x01\x7F"
         "b",
         {'b'}},
        {"a cut sequence and a stray byte are skipped",
         "\xCE"
         "a\x80\xF0\x9F",
         {'a'}},
        {"an overlong form and a surrogate are no characters",
         "\xC0\xAF\xED\xA0\x80"
         "c",
         {'c'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypedCharacters(c.utf8), c.characters) << c.what;
    }
}

TEST(WindowMessages, PointsPackSigned) {
    for (auto [x, y] : {std::pair{0, 0}, {5, 9}, {-3, 40}, {1919, -1}, {32767, -32768}}) {
        const intptr_t l = MakePointParam(x, y);
        EXPECT_EQ(PointParamX(l), x);
        EXPECT_EQ(PointParamY(l), y);
    }
}

}  // namespace
}  // namespace marlune::platform
