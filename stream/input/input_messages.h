#pragma once
// The viewer's input messages as they arrive on the data channels: compact
// binary records (first byte 1 to 6) and JSON objects. Parsing is pure; a
// message that is malformed in any way parses to nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlune {

enum class InputMessageType : uint8_t {
    PointerMove,    // binary 1
    PointerButton,  // binary 2 and 3, JSON "pointer" with an action other than "move"
    Wheel,          // binary 4, JSON "wheel"
    Key,            // binary 5 and 6, JSON "key"
    Locks,          // JSON "locks"
    UnicodeText,    // JSON "text": typed at once, without the layout
    TypeText,       // JSON "type-text" with a text
    CancelTyping,   // JSON "type-text" with action "cancel"
};

// Binary message types (byte 0) as the browser client names them.
inline constexpr uint8_t kBinMouseMove = 1;
inline constexpr uint8_t kBinMouseDown = 2;
inline constexpr uint8_t kBinMouseUp = 3;
inline constexpr uint8_t kBinWheel = 4;
inline constexpr uint8_t kBinKeyDown = 5;
inline constexpr uint8_t kBinKeyUp = 6;

// Exact lengths of the fixed binary records, and the key record's header.
inline constexpr size_t kBinMoveLength = 10;
inline constexpr size_t kBinButtonLength = 11;
inline constexpr size_t kBinWheelLength = 15;
inline constexpr size_t kBinKeyHeaderLength = 4;

// JSON texts longer than this are not parsed at all.
inline constexpr size_t kMaxJsonInputBytes = 8192;

struct InputMessage {
    InputMessageType type = InputMessageType::PointerMove;
    bool hasPosition = false;  // x and y carry a position to move to first
    double x = 0;              // fraction 0..1 across the display (not yet clamped)
    double y = 0;
    uint32_t seq = 0;  // pointer sequence number, 0 for none
    // PointerButton: the button index (ignored above 2) and whether it goes
    // down. A JSON pointer whose action is neither "down" nor "up" moves only.
    uint64_t button = 0;
    bool down = false;
    bool moveOnly = false;
    double dx = 0;  // Wheel: the browser's deltas, finite
    double dy = 0;
    std::string code;                       // Key: KeyboardEvent code name
    std::optional<bool> num, caps, scroll;  // Locks
    std::string text;                       // UnicodeText, TypeText (UTF-8 as received)
};

std::optional<InputMessage> ParseBinaryInput(const uint8_t* data, size_t length);
std::optional<InputMessage> ParseJsonInput(std::string_view text);

}  // namespace marlune
