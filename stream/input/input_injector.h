#pragma once
// Replays one viewer's mouse and keyboard on this PC. The viewer session
// owns one injector and hands it every input message from its data
// channels; the injector keeps track of what it holds down so that nothing
// stays stuck, keeps the lock keys in step with the viewer's, and types
// whole texts on a worker thread through the PC's own keyboard layout.

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/input/input_backend.h"
#include "stream/displays/display_info.h"
#include "stream/input/input_clock.h"
#include "stream/input/input_messages.h"

namespace marlune {

// The pauses a viewer session types with: after a character and after a
// line break.
inline constexpr std::chrono::milliseconds kTypingCharPause{12};
inline constexpr std::chrono::milliseconds kTypingNewlinePause{60};

// At most this many UTF-16 units wait to be typed; what does not fit is dropped.
inline constexpr size_t kTypeQueueLimit = 32768;

class InputInjector {
  public:
    // Receives "typing", "done" and "cancelled", on the typing worker.
    using TypingStateCallback = std::function<void(const std::string& state)>;

    // rect: the streamed display in virtual-screen pixels (right and bottom
    // exclusive). The backend defaults to the window system's.
    InputInjector(DisplayRect rect, std::chrono::milliseconds perCharDelay,
                  std::chrono::milliseconds newlineDelay,
                  std::unique_ptr<platform::InputBackend> backend = platform::OpenInputBackend(),
                  std::shared_ptr<InputClock> clock = SystemInputClock());
    // Stops typing and releases everything still held.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    void SetDisplayRect(DisplayRect rect);
    void SetTypingStateCallback(TypingStateCallback callback);

    // One message from the data channels; malformed ones are dropped.
    void OnBinaryMessage(const uint8_t* data, size_t length);
    void OnJsonMessage(std::string_view text);

    // Ends the typing worker and joins it; later texts are ignored. Not to
    // be called from the typing-state callback.
    void StopTyping();
    // Releases every key and button this injector still holds.
    void ReleaseAll();

  private:
    struct LockCacheEntry {
        uint8_t key = 0;
        bool wanted = false;
        int64_t setAtMs = 0;
    };

    void Handle(const InputMessage& m);
    void HandlePointerMove(const InputMessage& m);
    void HandleButton(const InputMessage& m);
    void HandleWheel(const InputMessage& m);
    void HandleLocks(const InputMessage& m);
    void TypeUnicodeNow(std::string_view text);

    void AttachInputDesktopThrottled(bool force);
    void Inject(std::span<const platform::InputAction> actions);
    void MoveTo(double fx, double fy);
    void Scroll(double dx, double dy);
    bool StoreSeqIfNewer(uint32_t seq);
    void PressButton(uint8_t button);
    void ReleaseButton(uint8_t button);
    void KeyByScanCode(uint8_t key, bool up);
    void KeyEvent(std::string_view code, bool down);
    void SetLockState(platform::LockKey lock, std::string_view code, bool wanted);
    void ReleaseAllKeys();
    void CancelTyping();

    void TypeText(std::string_view text);
    void TypeTextWorker();
    std::chrono::milliseconds TypeNextChar();
    bool TypeCharWithLayout(char16_t c);
    void TypeUnicodeUnits(std::span<const char16_t> units);
    void ReportTypingState(std::unique_lock<std::mutex>& lock, const char* state);
    void PauseTyping(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds pause);

    const std::unique_ptr<platform::InputBackend> backend_;
    const std::shared_ptr<InputClock> clock_;
    const std::chrono::milliseconds perCharDelay_;
    const std::chrono::milliseconds newlineDelay_;

    std::mutex mutex_;  // every field below; held for a whole message
    DisplayRect rect_;
    std::bitset<256> pressedKeys_;
    LockCacheEntry lockCache_[3];  // NumLock, CapsLock, ScrollLock
    uint8_t buttons_ = 0;          // bit 0 left, 1 middle, 2 right
    int32_t lastSeq_ = 0;
    bool hasSeq_ = false;
    std::u16string typeQueue_;
    uint64_t typePos_ = 0;
    bool typingActive_ = false;
    bool newText_ = false;
    bool cancelRequested_ = false;
    bool shuttingDown_ = false;
    bool capsAtStart_ = false;
    std::condition_variable wake_;
    std::thread worker_;
    TypingStateCallback onTypingState_;
};

}  // namespace marlune
