#include "stream/input/input_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/recording_input_backend.h"
#include "tests/stream/input/input_test_messages.h"
#include "tests/testing/fake_input_clock.h"

namespace marlune {
namespace {

using platform::InputAction;
using platform::InputKind;
using platform::LockKey;
using platform::RecordingInputBackend;
using testing_support::FakeInputClock;

InputAction Move(int x, int y) {
    return platform::MoveAction(x, y);
}
InputAction Key(uint8_t key, bool down) {
    return platform::KeyAction(key, down);
}
InputAction Button(uint8_t b, bool down) {
    return platform::ButtonAction(b, down);
}
InputAction Unicode(char16_t u, bool down) {
    return platform::UnicodeAction(u, down);
}
InputAction WheelOf(InputKind kind, int amount) {
    return platform::WheelAction(kind, amount);
}

// An injector over the recording backend with a fake clock.
struct Rig {
    std::shared_ptr<RecordingInputBackend::State> state =
        std::make_shared<RecordingInputBackend::State>();
    std::shared_ptr<FakeInputClock> clock = std::make_shared<FakeInputClock>();
    std::unique_ptr<InputInjector> injector;
    std::mutex statesMutex;
    std::condition_variable statesChanged;
    std::vector<std::string> states;

    explicit Rig(DisplayRect rect = {0, 0, 1920, 1080}) {
        RecordingInputBackend::FillUsLayout(*state);
        injector =
            std::make_unique<InputInjector>(rect, kTypingCharPause, kTypingNewlinePause,
                                            std::make_unique<RecordingInputBackend>(state), clock);
        injector->SetTypingStateCallback([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(statesMutex);
            states.push_back(s);
            statesChanged.notify_all();
        });
    }
    void Bin(const std::vector<uint8_t>& m) { injector->OnBinaryMessage(m.data(), m.size()); }
    void Json(const std::string& j) { injector->OnJsonMessage(j); }
    // Waits until the typing worker has reported the state (n-th time).
    bool WaitState(const std::string& s, size_t count = 1) {
        std::unique_lock<std::mutex> lock(statesMutex);
        return statesChanged.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::count(states.begin(), states.end(), s) >= static_cast<long>(count);
        });
    }
    std::vector<InputAction> Actions() { return state->Actions(); }
};

TEST(InputInjector, CoordinatesReachTheDisplayEdges) {
    struct Case {
        const char* what;
        DisplayRect rect;
        platform::VirtualScreen screen;
    } cases[] = {
        {"second monitor right of the first", {1920, 0, 3200, 1024}, {0, 0, 3200, 1080}},
        {"secondary monitor left of the primary", {-1280, 0, 0, 1024}, {-1280, 0, 3200, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.rect);
        rig.state->screen = c.screen;
        rig.Bin(BinMove(0, 0, 0));
        rig.Bin(BinMove(65535, 65535, 0));
        rig.Json(R"({"type":"pointer","action":"move","x":0,"y":0})");
        rig.Json(R"({"type":"pointer","action":"move","x":1,"y":1})");
        rig.Json(R"({"type":"pointer","action":"move","x":-3,"y":7.5})");
        const int lastX = c.rect.right - 1, lastY = c.rect.bottom - 1;
        EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Move(c.rect.left, 0), Move(lastX, lastY),
                                                           Move(c.rect.left, 0), Move(lastX, lastY),
                                                           Move(c.rect.left, lastY)}));
    }
}

TEST(InputInjector, StaleMovesAreDroppedButButtonsNever) {
    Rig rig;
    rig.Bin(BinMove(0, 0, 7));
    rig.Bin(BinMove(65535, 0, 5));      // older: dropped
    rig.Bin(BinButton(true, 0, 5));     // older, but a button: executed
    rig.Bin(BinMove(0, 65535, 6));      // still older than 7
    rig.Bin(BinMove(65535, 65535, 0));  // no seq: always moves
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Move(0, 0), Move(0, 0), Button(0, true),
                                                       Move(1919, 1079)}));
}

TEST(InputInjector, SequenceNumbersWrap) {
    Rig rig;
    rig.Bin(BinMove(0, 0, 0xFFFFFFFEu));
    rig.Bin(BinMove(65535, 0, 1));            // after the wrap: newer
    rig.Bin(BinMove(0, 65535, 0xFFFFFFFFu));  // before the wrap: older now
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Move(0, 0), Move(1919, 0)}));
}

TEST(InputInjector, KeysAreTrackedSoOneUpReleases) {
    Rig rig;
    auto key = [&](const char* action, const char* code) {
        rig.Json(std::string(R"({"type":"key","action":")") + action + R"(","code":")" + code +
                 "\"}");
    };
    key("up", "KeyA");  // never pressed: nothing
    key("down", "KeyA");
    key("down", "KeyA");  // auto-repeat: sent again
    key("up", "KeyA");
    key("up", "KeyA");  // already released: nothing
    key("down", "Unknown");
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Key(0x1E, true), Key(0x1E, true), Key(0x1E, false)}));
}

TEST(InputInjector, ReleaseAllLiftsKeysInOrderThenButtons) {
    Rig rig;
    const std::vector<uint8_t> shift = {5, 0, 0, 9, 'S', 'h', 'i', 'f', 't', 'L', 'e', 'f', 't'};
    rig.Bin(shift);
    rig.Json(R"({"type":"key","action":"down","code":"ArrowUp"})");
    rig.Json(R"({"type":"key","action":"down","code":"KeyQ"})");
    rig.Bin(BinButton(true, 2, 0));
    rig.Bin(BinButton(true, 0, 0));
    rig.Bin(BinButton(true, 0, 0));  // already held: not pressed twice
    rig.state->Clear();
    rig.injector->StopTyping();
    rig.injector->ReleaseAll();
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Key(0x10, false), Key(0x2A, false), Key(0xC8, false),
                                        Button(0, false), Button(2, false)}));
    rig.state->Clear();
    rig.injector.reset();  // nothing is held any more
    EXPECT_TRUE(rig.Actions().empty());
}

TEST(InputInjector, DestroyingTheInjectorReleasesWhatItHolds) {
    Rig rig;
    rig.Json(R"({"type":"key","action":"down","code":"ShiftLeft"})");
    rig.Json(R"({"type":"pointer","action":"down","x":0,"y":0,"button":0})");
    rig.state->Clear();
    rig.injector.reset();
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Key(0x2A, false), Button(0, false)}));
}

TEST(InputInjector, WheelIsClampedAndVerticalFirst) {
    Rig rig;
    rig.Json(R"({"type":"wheel","x":0,"y":0,"dx":30.7,"dy":240})");
    rig.Json(R"({"type":"wheel","x":1,"y":1,"dy":-1e9})");
    rig.Json(R"({"type":"wheel","x":1,"y":1})");  // moves, scrolls nothing
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Move(0, 0), WheelOf(InputKind::Wheel, -240),
                                        WheelOf(InputKind::HorizontalWheel, 30), Move(1919, 1079),
                                        WheelOf(InputKind::Wheel, 2000), Move(1919, 1079)}));
}

TEST(InputInjector, LockKeysFollowTheViewer) {
    Rig rig;
    rig.state->locks[LockKey::Caps] = true;
    rig.state->locksFollowKeys = false;           // the PC is slow to take the toggle
    rig.Json(R"({"type":"locks","caps":true})");  // already on: nothing
    EXPECT_TRUE(rig.Actions().empty());
    rig.Json(R"({"type":"locks","caps":false})");
    rig.clock->Advance(100);
    // Within 500 ms the injector trusts its own toggle, not the PC's state.
    rig.Json(R"({"type":"locks","caps":true})");
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Key(0x3A, true), Key(0x3A, false),
                                                       Key(0x3A, true), Key(0x3A, false)}));
    rig.state->Clear();
    rig.clock->Advance(500);
    rig.Json(R"({"type":"locks","caps":true})");  // the PC's state again: on
    EXPECT_TRUE(rig.Actions().empty());

    // A lock whose state cannot be read is left alone, in the order num, caps, scroll.
    rig.state->locks.erase(LockKey::Caps);
    rig.state->locks[LockKey::Num] = false;
    rig.state->locks[LockKey::Scroll] = false;
    rig.Json(R"({"type":"locks","scroll":true,"caps":false,"num":true})");
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Key(0xC5, true), Key(0xC5, false),
                                                       Key(0x46, true), Key(0x46, false)}));
}

TEST(InputInjector, LockKeyHeldOrToggledByHand) {
    Rig rig;
    rig.state->locks[LockKey::Caps] = false;
    rig.state->locksFollowKeys = false;
    rig.Json(R"({"type":"key","action":"down","code":"CapsLock"})");
    rig.Json(R"({"type":"locks","caps":true})");  // held: left alone
    rig.Json(R"({"type":"key","action":"up","code":"CapsLock"})");
    rig.Json(R"({"type":"locks","caps":true})");
    // Pressed by hand: the cached wish is forgotten, the PC's state counts.
    rig.Json(R"({"type":"key","action":"down","code":"CapsLock"})");
    rig.Json(R"({"type":"key","action":"up","code":"CapsLock"})");
    rig.Json(R"({"type":"locks","caps":true})");
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Key(0x3A, true), Key(0x3A, false), Key(0x3A, true),
                                        Key(0x3A, false), Key(0x3A, true), Key(0x3A, false),
                                        Key(0x3A, true), Key(0x3A, false)}));
}

TEST(InputInjector, UnicodeTextIsTypedAtOnce) {
    Rig rig;
    rig.Json(R"({"type":"text","text":"a\u00e9\ud83d\ude00"})");
    rig.Json("{\"type\":\"text\",\"text\":\"\xC3\"}");  // invalid UTF-8: nothing
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Unicode(u'a', true), Unicode(u'a', false),
                                        Unicode(u'é', true), Unicode(u'é', false),
                                        Unicode(0xD83D, true), Unicode(0xD83D, false),
                                        Unicode(0xDE00, true), Unicode(0xDE00, false)}));
    EXPECT_EQ(rig.state->batches.size(), 4u);
}

TEST(InputInjector, FailedInjectionReattachesAndRetriesOnce) {
    Rig rig;
    rig.state->failSends = 1;
    rig.Bin(BinMove(0, 0, 0));
    EXPECT_EQ(rig.state->reattaches, 1);
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Move(0, 0)}));
    rig.state->failSends = 2;
    rig.Bin(BinMove(0, 0, 0));  // a second failure is ignored
    EXPECT_EQ(rig.state->reattaches, 2);
    EXPECT_EQ(rig.Actions().size(), 1u);
}

TEST(InputInjector, TypingUsesTheLayoutWithPauses) {
    Rig rig;
    rig.Json(R"({"type":"type-text","text":"a\r\nb"})");
    ASSERT_TRUE(rig.WaitState("done"));
    EXPECT_EQ(rig.Actions(),
              (std::vector<InputAction>{Key(0x1E, true), Key(0x1E, false), Key(0x1C, true),
                                        Key(0x1C, false), Key(0x30, true), Key(0x30, false)}));
    // 50 ms before the first character, 12 after a, 60 after Enter, none after b.
    EXPECT_EQ(rig.clock->Waits(), (std::vector<int64_t>{50, 12, 60}));
    EXPECT_EQ(rig.states, (std::vector<std::string>{"typing", "done"}));
}

TEST(InputInjector, TypedCharactersTakeModifiersOrFallBack) {
    struct Case {
        const char* what;
        const char* text;
        bool caps;
        std::vector<InputAction> want;
    } cases[] = {
        {"tab", "\\t", false, {Key(0x0F, true), Key(0x0F, false)}},
        {"capital",
         "A",
         false,
         {Key(0x2A, true), Key(0x1E, true), Key(0x1E, false), Key(0x2A, false)}},
        {"capital under CapsLock", "A", true, {Key(0x1E, true), Key(0x1E, false)}},
        {"small under CapsLock",
         "a",
         true,
         {Key(0x2A, true), Key(0x1E, true), Key(0x1E, false), Key(0x2A, false)}},
        {"AltGr",
         "@",
         false,
         {Key(0xB8, true), Key(0x10, true), Key(0x10, false), Key(0xB8, false)}},
        {"Shift and AltGr",
         "Ω",
         false,
         {Key(0x2A, true), Key(0xB8, true), Key(0x10, true), Key(0x10, false), Key(0xB8, false),
          Key(0x2A, false)}},
        {"not in the layout", "é", false, {Unicode(u'é', true), Unicode(u'é', false)}},
        {"surrogate pair",
         "😀",
         false,
         {Unicode(0xD83D, true), Unicode(0xD83D, false), Unicode(0xDE00, true),
          Unicode(0xDE00, false)}},
        {"control characters are skipped", "\\u0001\x7f", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.state->locks[LockKey::Caps] = c.caps;
        rig.Json(std::string(R"({"type":"type-text","text":")") + c.text + "\"}");
        ASSERT_TRUE(rig.WaitState("done"));
        EXPECT_EQ(rig.Actions(), c.want);
    }
}

TEST(InputInjector, TypingStartsWithEveryKeyReleased) {
    Rig rig;
    rig.Json(R"({"type":"key","action":"down","code":"ShiftRight"})");
    rig.Json(R"({"type":"type-text","text":"b"})");
    ASSERT_TRUE(rig.WaitState("done"));
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Key(0x36, true), Key(0x36, false),
                                                       Key(0x30, true), Key(0x30, false)}));
}

TEST(InputInjector, TypeQueueHoldsAtMostItsLimitWithoutSplittingPairs) {
    struct Case {
        const char* what;
        std::string filler;  // repeated in 1024-character messages
        size_t total;
        size_t wantA;
        size_t wantPairs;
    } cases[] = {
        {"40000 characters", "a", 40000, kTypeQueueLimit, 0},
        // 32767 units of a, then a pair that would cross the limit.
        {"pair at the limit", "a", kTypeQueueLimit - 1, kTypeQueueLimit - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.clock->CloseGate();  // the worker waits in its start pause meanwhile
        size_t sent = 0;
        while (sent < c.total) {
            const size_t n = std::min<size_t>(1024, c.total - sent);
            std::string chunk;
            for (size_t i = 0; i < n; ++i) {
                chunk += c.filler;
            }
            rig.Json(R"({"type":"type-text","text":")" + chunk + "\"}");
            sent += n;
        }
        rig.Json(R"({"type":"type-text","text":"😀b"})");
        rig.clock->OpenGate();
        ASSERT_TRUE(rig.WaitState("done"));
        size_t a = 0, units = 0, other = 0;
        for (const InputAction& x : rig.Actions()) {
            if (x.kind == InputKind::KeyDown && x.key == 0x1E) {
                ++a;
            } else if (x.kind == InputKind::UnicodeDown) {
                ++units;
            } else if (x.kind == InputKind::KeyDown) {
                ++other;
            }
        }
        EXPECT_EQ(a, c.wantA);
        EXPECT_EQ(units, c.wantPairs * 2);
        EXPECT_EQ(other, 0u);  // no b: nothing after the dropped pair fits either
    }
}

TEST(InputInjector, AKeyPressCancelsTyping) {
    Rig rig;
    rig.clock->CloseGate();
    rig.Json(R"({"type":"type-text","text":"abc"})");
    ASSERT_TRUE(rig.WaitState("typing"));
    rig.Json(R"({"type":"key","action":"down","code":"Escape"})");
    rig.clock->OpenGate();
    ASSERT_TRUE(rig.WaitState("cancelled"));
    EXPECT_EQ(rig.Actions(), (std::vector<InputAction>{Key(0x01, true)}));

    // A new text after the cancel is a new run.
    rig.Json(R"({"type":"type-text","text":"b"})");
    ASSERT_TRUE(rig.WaitState("done"));
    rig.Json(R"({"type":"type-text","action":"cancel"})");  // nothing to cancel
    rig.injector->StopTyping();
    EXPECT_EQ(rig.states, (std::vector<std::string>{"typing", "cancelled", "typing", "done"}));
}

TEST(InputInjector, TextAfterStopTypingIsIgnored) {
    Rig rig;
    rig.injector->StopTyping();
    rig.Json(R"({"type":"type-text","text":"abc"})");
    rig.injector->StopTyping();  // twice is harmless
    EXPECT_TRUE(rig.Actions().empty());
    EXPECT_TRUE(rig.states.empty());
}

}  // namespace
}  // namespace marlune
