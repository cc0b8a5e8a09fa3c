// A UDP forwarder on loopback between a browser and a peer, for tests that
// need a bad network: it can drop every n-th RTP packet of one payload type
// on the way to the browser, and lose, delay and reorder the data channels'
// records both ways.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace marlune {

class UdpForwarder {
  public:
    // What happens to each DTLS application record (the data channels'
    // SCTP packets); handshakes, STUN and media pass untouched.
    struct RecordRule {
        int drop_percent = 0;
        int delay_ms = 0;         // every record is held this long
        int reorder_percent = 0;  // held reorder_ms longer, so later ones overtake
        int reorder_ms = 0;
    };

    UdpForwarder() = default;
    ~UdpForwarder();
    UdpForwarder(const UdpForwarder&) = delete;
    UdpForwarder& operator=(const UdpForwarder&) = delete;

    // Listens on 127.0.0.1 for the browser and forwards to the peer's port
    // on 127.0.0.1. The port the browser is to use, or 0 on failure.
    uint16_t Start(uint16_t peer_port);
    // From now on drop every n-th RTP packet of payload type pt (0: none).
    void DropEvery(int n, uint8_t pt) {
        drop_pt_ = pt;
        drop_every_ = n;
    }
    uint64_t dropped() const { return dropped_; }
    // From now on impair records by the rule; chosen by a seeded generator.
    void ImpairRecords(const RecordRule& rule);
    uint64_t records_dropped() const { return records_dropped_; }
    uint64_t records_reordered() const { return records_reordered_; }

  private:
    void Run();

    int front_ = -1;  // the browser's side
    int back_ = -1;   // the peer's side
    sockaddr_in peer_ = {};
    std::atomic<bool> stop_{false};
    std::atomic<int> drop_every_{0};
    std::atomic<uint8_t> drop_pt_{0};
    std::atomic<uint64_t> dropped_{0};
    std::mutex rule_mutex_;
    RecordRule rule_;
    std::atomic<uint64_t> records_dropped_{0};
    std::atomic<uint64_t> records_reordered_{0};
    std::thread thread_;
};

}  // namespace marlune
