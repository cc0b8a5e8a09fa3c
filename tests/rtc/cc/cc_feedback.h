// Builds transport-wide feedback packets for the controller tests.
#ifndef TESTS_RTC_CC_CC_FEEDBACK_H
#define TESTS_RTC_CC_CC_FEEDBACK_H

#include <cstdint>
#include <vector>

namespace marlune {

namespace cctest {

using Bytes = std::vector<uint8_t>;

// One reported packet: received with its arrival (µs on the receiver's
// clock) or lost.
struct Report {
    bool received;
    int64_t arrival_us;
};

// Status vectors of seven 2-bit symbols, 1-byte deltas where they fit and
// 2-byte ones where not. The reference time is the first arrival rounded
// down to 64 ms.
inline Bytes BuildFeedback(uint16_t base, const std::vector<Report>& reports, uint8_t count = 0) {
    int64_t first = -1;
    for (const Report& r : reports) {
        if (r.received) {
            first = r.arrival_us;
            break;
        }
    }
    int64_t reference = first < 0 ? 0 : first / 64000;
    Bytes p = {0x8F, 205, 0, 0, 0x22, 0x22, 0x22, 0x22, 0x0A, 0x0B, 0x0C, 0x0D};
    p.push_back(static_cast<uint8_t>(base >> 8));
    p.push_back(static_cast<uint8_t>(base));
    p.push_back(static_cast<uint8_t>(reports.size() >> 8));
    p.push_back(static_cast<uint8_t>(reports.size()));
    p.push_back(static_cast<uint8_t>(reference >> 16));
    p.push_back(static_cast<uint8_t>(reference >> 8));
    p.push_back(static_cast<uint8_t>(reference));
    p.push_back(count);
    std::vector<int> symbols;
    Bytes deltas;
    int64_t last = reference * 64000;
    for (const Report& r : reports) {
        if (!r.received) {
            symbols.push_back(0);
            continue;
        }
        int64_t d = (r.arrival_us - last) / 250;
        last += d * 250;
        if (d >= 0 && d <= 255) {
            symbols.push_back(1);
            deltas.push_back(static_cast<uint8_t>(d));
        } else {
            symbols.push_back(2);
            auto v = static_cast<uint16_t>(static_cast<int16_t>(d));
            deltas.push_back(static_cast<uint8_t>(v >> 8));
            deltas.push_back(static_cast<uint8_t>(v));
        }
    }
    for (size_t i = 0; i < symbols.size(); i += 7) {
        uint16_t chunk = 0xC000;
        for (size_t j = 0; j < 7 && i + j < symbols.size(); j++) {
            chunk |= static_cast<uint16_t>(symbols[i + j] << (12 - 2 * j));
        }
        p.push_back(static_cast<uint8_t>(chunk >> 8));
        p.push_back(static_cast<uint8_t>(chunk));
    }
    p.insert(p.end(), deltas.begin(), deltas.end());
    while (p.size() % 4) {
        p.push_back(0);
    }
    p[2] = static_cast<uint8_t>((p.size() / 4 - 1) >> 8);
    p[3] = static_cast<uint8_t>(p.size() / 4 - 1);
    return p;
}

}  // namespace cctest

}  // namespace marlune

#endif
