/*
 * The constructor writes the two header pages, then each Add appends one audio page to an
 * in-memory buffer that bytes() exposes. Page does the framing for both and numbers the pages in
 * sequence. The last packet must be added with last set, which marks the end of the stream.
 */
#pragma once

// A minimal Ogg Opus file writer, so that other decoders can read the
// encoder's packets as a file.

#include <cstdint>
#include <string>
#include <vector>

namespace marlune::testing {

class OggOpusWriter {
  public:
    OggOpusWriter() {
        std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
        Put16(head, 0);      // pre-skip
        Put32(head, 48000);  // input rate
        Put16(head, 0);      // output gain
        head.push_back(0);   // mapping family
        Page(head, 0x02, 0);
        std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
        Put32(tags, 4);
        tags.insert(tags.end(), {'t', 'e', 's', 't'});
        Put32(tags, 0);
        Page(tags, 0, 0);
    }

    // One packet per page keeps the lacing simple.
    void Add(const std::vector<uint8_t>& packet, bool last) {
        // Advanced before the page is written, because the position counts samples up to the
        // packet's end: the first packet gets 960. Every packet must therefore hold 960 samples.
        granule_ += 960;
        Page(packet, last ? 0x04 : 0, granule_);
    }

    const std::vector<uint8_t>& bytes() const { return out_; }

  private:
    static void Put16(std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(x & 0xFF);
        v.push_back((x >> 8) & 0xFF);
    }
    static void Put32(std::vector<uint8_t>& v, uint32_t x) {
        Put16(v, x & 0xFFFF);
        Put16(v, x >> 16);
    }

    static uint32_t Crc(const std::vector<uint8_t>& data) {
        uint32_t crc = 0;
        for (uint8_t b : data) {
            crc ^= static_cast<uint32_t>(b) << 24;
            for (int i = 0; i < 8; i++) {
                crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            }
        }
        return crc;
    }

    void Page(const std::vector<uint8_t>& packet, uint8_t flags, uint64_t granule) {
        std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
        Put32(page, static_cast<uint32_t>(granule));
        Put32(page, static_cast<uint32_t>(granule >> 32));
        Put32(page, 0x4D524C4E);  // serial
        Put32(page, sequence_++);
        Put32(page, 0);  // CRC, filled below
        // A value below 255 ends the packet, so 321 bytes give 255, 66 and 510 bytes give 255,
        // 255, 0. The count must fit in one byte, which limits a packet to 65024 bytes.
        std::vector<uint8_t> lacing;
        size_t left = packet.size();
        while (left >= 255) {
            lacing.push_back(255);
            left -= 255;
        }
        lacing.push_back(static_cast<uint8_t>(left));
        page.push_back(static_cast<uint8_t>(lacing.size()));
        page.insert(page.end(), lacing.begin(), lacing.end());
        page.insert(page.end(), packet.begin(), packet.end());
        // The checksum covers the whole page with its own field still zero, then goes in low byte
        // first at offset 22, after 4 + 1 + 1 + 8 + 4 + 4 bytes.
        uint32_t crc = Crc(page);
        for (int i = 0; i < 4; i++) {
            page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
        out_.insert(out_.end(), page.begin(), page.end());
    }

    std::vector<uint8_t> out_;
    uint32_t sequence_ = 0;
    uint64_t granule_ = 0;
};

}  // namespace marlune::testing
