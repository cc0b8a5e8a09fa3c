#pragma once
// Binary input messages as the browser client builds them.

#include <cstdint>
#include <vector>

namespace marlune {

inline std::vector<uint8_t> BinMove(uint16_t x, uint16_t y, uint32_t seq) {
    return {1,
            0,
            uint8_t(x),
            uint8_t(x >> 8),
            uint8_t(y),
            uint8_t(y >> 8),
            uint8_t(seq),
            uint8_t(seq >> 8),
            uint8_t(seq >> 16),
            uint8_t(seq >> 24)};
}

inline std::vector<uint8_t> BinButton(bool down, uint8_t button, uint32_t seq) {
    return {uint8_t(down ? 2 : 3),
            0,
            button,
            0,
            0,
            0,
            0,
            uint8_t(seq),
            uint8_t(seq >> 8),
            uint8_t(seq >> 16),
            uint8_t(seq >> 24)};
}

}  // namespace marlune
