// Byte helpers shared by the engine's tests: hex text both ways and random
// buffers from the engine's own generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/crypto/rtc_crypto.h"

namespace marlune {

namespace rtc_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

inline Bytes RandomBytes(size_t n) {
    Bytes v(n);
    EXPECT_EQ(rtc_random_bytes(nullptr, v.data(), n), 0);
    return v;
}

}  // namespace rtc_test

}  // namespace marlune
