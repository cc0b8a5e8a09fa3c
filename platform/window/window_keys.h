#pragma once
// X key symbols as the design's virtual keys and characters.

#include <cstdint>

namespace marlune::platform {

// The wheel's step in kWmMouseWheel, as the design counts a notch.
inline constexpr int16_t kWheelDelta = 120;

// The virtual key of a key symbol; 0 for one the front-ends don't use.
uint32_t VirtualKeyForKeysym(unsigned long keysym);
// The character a key press types (Latin-1 and the keypad); 0 for none.
uint32_t CharacterForKeysym(unsigned long keysym, bool producedText);

}  // namespace marlune::platform
