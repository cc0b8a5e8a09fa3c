// The injector on the test X server: typed text as a client window reads
// it, pointer coordinates on the second monitor, release on teardown and
// the lock keys.

#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/input/xtest_input_backend.h"
#include "stream/input/input_injector.h"
#include "tests/testing/x_event_log.h"
#include "tests/testing/x_server.h"

namespace marlune {
namespace {

using namespace std::chrono_literals;

std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
        out.append(buf.data(), n);
    }
    pclose(p);
    return out;
}

std::string KeymapDump() {
    return Capture("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null");
}

std::string JsonText(const std::string& type, const std::string& escaped) {
    return R"({"type":")" + type + R"(","text":")" + escaped + "\"}";
}

class X11Input : public ::testing::Test {
  protected:
    void SetUp() override {
        MARLUNE_REQUIRE_X();
        layout_ = std::make_unique<xtest::XLayoutGuard>();
        xtest::Shell("setxkbmap us");
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_) {
            XCloseDisplay(display_);
        }
        xtest::Shell("setxkbmap us");
    }
    std::unique_ptr<InputInjector> MakeInjector(DisplayRect rect = {0, 0, 1920, 1080},
                                                std::chrono::milliseconds perChar = 2ms) {
        return std::make_unique<InputInjector>(rect, perChar, 5ms,
                                               std::make_unique<platform::XTestInputBackend>());
    }
    std::unique_ptr<xtest::XLayoutGuard> layout_;
    Display* display_ = nullptr;
};

TEST_F(X11Input, TypedTextArrivesExactlyUnderEachLayout) {
    // "Hello é€ ß", then a line with a tab, as the browser escapes them.
    const std::string escaped = "Hello \\u00e9\\u20ac \\u00df\\none\\ttwo";
    const std::string want = "Hello é€ ß\rone\ttwo";
    for (const char* layout : {"us", "de"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(xtest::Shell(std::string("setxkbmap ") + layout), 0);
        const std::string before = KeymapDump();
        ASSERT_FALSE(before.empty());
        auto log = xtest::XEventLog::Open();
        ASSERT_NE(log, nullptr);
        {
            auto injector = MakeInjector();
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            injector->SetTypingStateCallback([&](const std::string& s) {
                std::lock_guard<std::mutex> lock(m);
                done = done || s == "done";
                cv.notify_all();
            });
            injector->OnJsonMessage(JsonText("type-text", escaped));
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return done; }));
            lock.unlock();
            EXPECT_EQ(log->WaitText(want.size(), 5s), want);
        }
        EXPECT_EQ(KeymapDump(), before) << "the layout's key map changed";
    }
}

// CapsLock changes neither the Unicode presses nor what typing gives.
TEST_F(X11Input, CapsLockLeavesTypedTextAsItIs) {
    const std::string before = KeymapDump();
    auto log = xtest::XEventLog::Open();
    ASSERT_NE(log, nullptr);
    {
        auto injector = MakeInjector();
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        injector->SetTypingStateCallback([&](const std::string& s) {
            std::lock_guard<std::mutex> lock(m);
            done = done || s == "done";
            cv.notify_all();
        });
        injector->OnJsonMessage(R"({"type":"locks","caps":true})");
        injector->OnJsonMessage(JsonText("text", "\\u00e9a"));
        injector->OnJsonMessage(JsonText("type-text", "\\u00e9aA"));
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return done; }));
        }
        const std::string want = "éaéaA";
        EXPECT_EQ(log->WaitText(want.size(), 5s), want);
        injector->OnJsonMessage(R"({"type":"locks","caps":false})");
    }
    EXPECT_EQ(KeymapDump(), before) << "the layout's key map changed";
}

TEST_F(X11Input, UnicodeTextMessageArrives) {
    auto log = xtest::XEventLog::Open();
    ASSERT_NE(log, nullptr);
    auto injector = MakeInjector();
    const std::string want = "aé😀";
    injector->OnJsonMessage(JsonText("text", "a\\u00e9\\ud83d\\ude00"));
    EXPECT_EQ(log->WaitText(want.size(), 5s), want);
}

// The keys whose X key codes differ between keycode sets reach clients as
// the keys they are.
TEST_F(X11Input, NamedKeysArriveAsThemselves) {
    struct Case {
        const char* code;
        unsigned long keysym;
    } cases[] = {
        {"ArrowUp", XK_Up},
        {"ArrowLeft", XK_Left},
        {"Home", XK_Home},
        {"PageDown", XK_Next},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadDivide", XK_KP_Divide},
        {"ControlRight", XK_Control_R},
        {"Pause", XK_Pause},
        {"F11", XK_F11},
        {"KeyQ", XK_q},
        {"Digit1", XK_1},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
    };
    auto log = xtest::XEventLog::Open();
    ASSERT_NE(log, nullptr);
    auto injector = MakeInjector();
    for (const Case& c : cases) {
        for (const char* action : {"down", "up"}) {
            injector->OnJsonMessage(std::string(R"({"type":"key","action":")") + action +
                                    R"(","code":")" + c.code + "\"}");
        }
    }
    ASSERT_TRUE(log->WaitKeysyms(std::size(cases), 5s));
    const auto syms = log->Keysyms();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(syms[i], cases[i].keysym) << cases[i].code;
    }
}

TEST_F(X11Input, BinaryCoordinatesReachTheSecondMonitorsEdges) {
    // The second monitor of the test server's layout: DUMMY1 right of DUMMY0.
    const DisplayRect second{1920, 0, 1920 + 1280, 1024};
    auto injector = MakeInjector(second);
    auto pointerAt = [&](uint16_t x, uint16_t y) {
        const uint8_t move[10] = {1, 0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), 0,
                                  0, 0, 0};
        injector->OnBinaryMessage(move, sizeof move);
        return Capture("xdotool getmouselocation --shell | head -2 | tr '\\n' ' '");
    };
    EXPECT_EQ(pointerAt(0, 0), "X=1920 Y=0 ");
    EXPECT_EQ(pointerAt(65535, 65535), "X=3199 Y=1023 ");
    // The second monitor goes away: the desktop shrinks, and the pointer
    // stays on it.
    ASSERT_EQ(xtest::Shell("xrandr --output DUMMY1 --off"), 0);
    EXPECT_EQ(pointerAt(65535, 65535), "X=1919 Y=1023 ");
}

// Wheel units add up to whole notches, one X wheel button click each.
TEST_F(X11Input, WheelNotchesBecomeButtonsFourToSeven) {
    auto log = xtest::XEventLog::Open();
    ASSERT_NE(log, nullptr);
    auto injector = MakeInjector();
    const char* wheel = R"({"type":"wheel","x":0.2,"y":0.2,"dx":%s,"dy":%s})";
    auto send = [&](const char* dx, const char* dy) {
        char buf[128];
        std::snprintf(buf, sizeof buf, wheel, dx, dy);
        injector->OnJsonMessage(buf);
    };
    send("0", "-60");   // half a notch up: nothing yet
    send("0", "-60");   // the other half: one click of button 4
    send("250", "0");   // two notches right, 10 units kept
    send("0", "130");   // one notch down
    send("-130", "0");  // 10 - 130 = -120: one notch left
    // A last click to wait for: everything before it has arrived too.
    injector->OnJsonMessage(R"({"type":"pointer","action":"down","x":0.2,"y":0.2,"button":2})");
    injector->OnJsonMessage(R"({"type":"pointer","action":"up","x":0.2,"y":0.2,"button":2})");
    std::vector<unsigned> buttons;
    for (int i = 0; i < 100 && (buttons.empty() || buttons.back() != 3); ++i) {
        std::this_thread::sleep_for(20ms);
        buttons = log->Buttons();
    }
    EXPECT_EQ(buttons, (std::vector<unsigned>{4, 7, 7, 5, 6, 3}));
}

TEST_F(X11Input, TeardownLeavesNoKeyOrButtonDown) {
    auto injector = MakeInjector();
    injector->OnJsonMessage(R"({"type":"key","action":"down","code":"ShiftLeft"})");
    injector->OnJsonMessage(R"({"type":"pointer","action":"down","x":0.5,"y":0.5,"button":0})");
    auto state = [&](bool* shiftDown, unsigned* mask) {
        char keys[32];
        XQueryKeymap(display_, keys);
        const int shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        *shiftDown = keys[shiftCode / 8] & (1 << (shiftCode % 8));
        Window root, child;
        int rx, ry, wx, wy;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                      mask);
    };
    bool shift = false;
    unsigned mask = 0;
    // The presses go on the injector's connection, which this test's
    // requests do not wait for: the state shows them once the server has
    // handled them.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        state(&shift, &mask);
        if ((shift && (mask & Button1Mask)) || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(shift);
    ASSERT_TRUE(mask & Button1Mask);
    injector->StopTyping();
    injector->ReleaseAll();
    injector.reset();
    state(&shift, &mask);
    EXPECT_FALSE(shift);
    EXPECT_FALSE(mask & (Button1Mask | ShiftMask));
}

TEST_F(X11Input, CapsLockFollowsTheLocksMessage) {
    auto capsOn = [&] {
        unsigned state = 0;
        XkbGetIndicatorState(display_, XkbUseCoreKbd, &state);
        XkbStateRec s{};
        XkbGetState(display_, XkbUseCoreKbd, &s);
        return (s.locked_mods & LockMask) != 0;
    };
    ASSERT_FALSE(capsOn());
    auto log = xtest::XEventLog::Open();
    ASSERT_NE(log, nullptr);
    auto injector = MakeInjector();
    // The injector has a connection of its own, which this test's requests
    // do not wait for: a Shift tap it sends that reaches the log window
    // shows that the server has handled everything it sent before.
    size_t taps = 0;
    auto handled = [&] {
        injector->OnJsonMessage(R"({"type":"key","action":"down","code":"ShiftLeft"})");
        injector->OnJsonMessage(R"({"type":"key","action":"up","code":"ShiftLeft"})");
        return log->WaitKeysyms(++taps, 5s);
    };
    injector->OnJsonMessage(R"({"type":"locks","caps":true})");
    ASSERT_TRUE(handled());
    EXPECT_TRUE(capsOn());
    injector->OnJsonMessage(R"({"type":"locks","caps":true})");  // already on
    ASSERT_TRUE(handled());
    EXPECT_TRUE(capsOn());
    injector->OnJsonMessage(R"({"type":"locks","caps":false})");
    ASSERT_TRUE(handled());
    EXPECT_FALSE(capsOn());
}

}  // namespace
}  // namespace marlune
