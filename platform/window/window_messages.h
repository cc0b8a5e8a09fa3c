#pragma once
// Window message numbers, virtual keys and parameter packing as the design
// numbers them, so that a message posted across processes means the same
// in every front-end.

#include <cstdint>

namespace marlune::platform {

inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmActivate = 0x0006;
inline constexpr uint32_t kWmSetFocus = 0x0007;
inline constexpr uint32_t kWmKillFocus = 0x0008;
inline constexpr uint32_t kWmPaint = 0x000F;
inline constexpr uint32_t kWmClose = 0x0010;
// The process is asked to end (SIGTERM, SIGINT): the window closes without
// asking anything; DefaultProc destroys it.
inline constexpr uint32_t kWmEndSession = 0x0016;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmChar = 0x0102;  // w: the character's code point (one per character)
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmTimer = 0x0113;  // w: the timer's id
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmMouseWheel = 0x020A;  // high word of w: +-120 per notch
inline constexpr uint32_t kWmMouseLeave = 0x02A3;
inline constexpr uint32_t kWmDpiChanged = 0x02E0;  // w: the new dpi in both 16-bit halves
inline constexpr uint32_t kWmApp = 0x8000;

// kWmActivate's w.
inline constexpr uintptr_t kWaInactive = 0;
inline constexpr uintptr_t kWaActive = 1;

// Virtual keys of kWmKeyDown.
inline constexpr uint32_t kVkBack = 0x08;
inline constexpr uint32_t kVkTab = 0x09;
inline constexpr uint32_t kVkReturn = 0x0D;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkSpace = 0x20;
inline constexpr uint32_t kVkEnd = 0x23;
inline constexpr uint32_t kVkHome = 0x24;
inline constexpr uint32_t kVkLeft = 0x25;
inline constexpr uint32_t kVkUp = 0x26;
inline constexpr uint32_t kVkRight = 0x27;
inline constexpr uint32_t kVkDown = 0x28;
inline constexpr uint32_t kVkDelete = 0x2E;
inline constexpr uint32_t kVkF5 = 0x74;
inline constexpr uint32_t kVkF12 = 0x7B;

// kWmKeyDown's l: the modifiers held with the key.
inline constexpr intptr_t kKeyShift = 0x1;
inline constexpr intptr_t kKeyControl = 0x2;
// The button messages' w: the modifiers held, as MK_SHIFT and MK_CONTROL.
inline constexpr uintptr_t kMkShift = 0x4;
inline constexpr uintptr_t kMkControl = 0x8;

// A point in l: x in the low 16 bits, y in the next 16, both signed.
inline intptr_t MakePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                 static_cast<uint16_t>(x));
}
inline int PointParamX(intptr_t l) {
    return static_cast<int16_t>(l & 0xFFFF);
}
inline int PointParamY(intptr_t l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}

}  // namespace marlune::platform
