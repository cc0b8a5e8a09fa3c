// In-memory links between our association and usrsctp, or between two
// usrsctp endpoints, with loss, duplication and reordering chosen per
// direction by a seeded generator.
#pragma once

#include <usrsctp.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "rtc/sctp/rtc_sctp.h"

namespace marlune {

namespace sctp_test {

using Bytes = std::vector<uint8_t>;

struct Impairment {
    int drop_percent = 0;
    int duplicate_percent = 0;
    int reorder_percent = 0;  // held back and sent after the next packet
};

// One direction of the link: impairs and queues packets; thread-safe.
class Lane {
  public:
    explicit Lane(uint32_t seed) : rng_(seed) {}
    void SetImpairment(const Impairment& imp);
    void Push(const uint8_t* data, size_t length);
    std::deque<Bytes> Take();
    // Count of packets pushed whose first chunk has this type.
    int CountChunk(uint8_t type);

  private:
    bool Roll(int percent);
    std::mutex mutex_;
    std::mt19937 rng_;
    Impairment imp_;
    std::deque<Bytes> queue_;
    std::vector<Bytes> held_;
    std::map<uint8_t, int> chunk_counts_;
};

struct Received {
    uint16_t stream = 0;
    uint32_t ppid = 0;
    Bytes data;
};

// The usrsctp endpoint of a link: one socket speaking over AF_CONN.
class UsrsctpEndpoint {
  public:
    // usrsctp gives a received packet the same AF_CONN address as source
    // and destination, so two endpoints talking to each other share one
    // address and differ in port. The endpoint shared must outlive this one.
    explicit UsrsctpEndpoint(const UsrsctpEndpoint* share_address_of = nullptr);
    ~UsrsctpEndpoint();
    UsrsctpEndpoint(const UsrsctpEndpoint&) = delete;
    UsrsctpEndpoint& operator=(const UsrsctpEndpoint&) = delete;

    // Sets the socket options the tests rely on (MTU, timers, buffers).
    void Configure(uint32_t heartbeat_ms);
    // Connects to remote_port on the endpoint's address; 0 means its own
    // port, the one our association takes as both of its ports.
    bool Connect(uint16_t remote_port = 0);
    bool Listen();
    // Sends one message; false when the socket would block or fails.
    bool Send(uint16_t stream, uint32_t ppid, const Bytes& data, bool unordered,
              bool no_retransmit);
    void Shutdown();
    void Abort();

    Lane& outgoing() { return outgoing_; }  // packets usrsctp sent
    uint16_t port() const { return port_; }
    bool comm_up() const { return comm_up_; }
    bool shutdown_complete() const { return shutdown_complete_; }
    bool comm_lost() const { return comm_lost_; }
    std::vector<Received> TakeMessages();
    void Input(const Bytes& packet);
    // Reads what the socket has received.
    void Poll();

  private:
    static int OnReceive(struct socket* sock, union sctp_sockstore addr, void* data, size_t length,
                         struct sctp_rcvinfo info, int flags, void* user);
    friend int UsrsctpOutput(void* addr, void* buffer, size_t length, uint8_t tos, uint8_t set_df);
    void ApplyOptions(struct socket* s, uint32_t heartbeat_ms);
    // A socket with the options applied, bound to this endpoint's address.
    struct socket* OpenBound();

    Lane outgoing_;
    const UsrsctpEndpoint* address_;
    uint16_t port_;
    struct socket* listener_ = nullptr;
    struct socket* sock_ = nullptr;
    uint32_t heartbeat_ms_ = 0;
    std::atomic<bool> comm_up_{false};
    std::atomic<bool> shutdown_complete_{false};
    std::atomic<bool> comm_lost_{false};
    std::mutex mutex_;
    std::vector<Received> messages_;
    std::map<uint16_t, Received> partial_;
};

// Two ends of a link, pumped by the calling thread.
class Link {
  public:
    virtual ~Link() = default;
    // Moves packets both ways and runs the timers until done() holds or
    // timeout_ms passes; returns done(). Rests briefly when the link is
    // idle unless spin is set (for timing, where the rest would be counted).
    bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 20000, bool spin = false);
    // One round of moving packets and running timers; false when idle.
    virtual bool Step() = 0;
    virtual bool Establish() = 0;
};

// Our association wired to a usrsctp endpoint.
class SctpPair : public Link {
  public:
    explicit SctpPair(bool we_initiate = false, uint32_t heartbeat_ms = 0);
    ~SctpPair() override;

    RtcSctp* ours() { return ours_; }
    UsrsctpEndpoint& theirs() { return theirs_; }
    Lane& ours_out() { return ours_out_; }
    void Impair(const Impairment& from_ours, const Impairment& from_theirs);

    bool Step() override;
    bool Establish() override;
    // Opens a data channel the way a browser does (DCEP OPEN on stream).
    void OpenChannel(uint16_t stream, const std::string& label, bool ordered_reliable);

    std::vector<Received>& ours_received() { return ours_received_; }
    std::vector<std::pair<uint16_t, std::string>>& opened() { return opened_; }

  private:
    static int SendFromOurs(void* user, const uint8_t* packet, size_t length);
    static void OnChannel(void* user, uint16_t stream, const char* label);
    static void OnMessage(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                          size_t length);

    bool we_initiate_;
    UsrsctpEndpoint theirs_;
    Lane ours_out_{7};
    RtcSctp* ours_ = nullptr;
    std::vector<Received> ours_received_;
    std::vector<std::pair<uint16_t, std::string>> opened_;
};

// Two usrsctp endpoints on one link: the baseline our association is
// measured against. The first connects, the second listens.
class UsrsctpPair : public Link {
  public:
    UsrsctpEndpoint& connecting() { return connecting_; }
    UsrsctpEndpoint& listening() { return listening_; }

    bool Step() override;
    bool Establish() override;

  private:
    UsrsctpEndpoint connecting_;
    UsrsctpEndpoint listening_{&connecting_};
};

// A message body whose bytes depend on its index, so that a lost, swapped
// or damaged message is seen.
Bytes Pattern(size_t size, uint32_t index);
// Monotonic microseconds and milliseconds.
uint64_t NowUs();
uint64_t NowMs();
// The association's packet with its checksum filled in.
Bytes WithChecksum(Bytes packet);

}  // namespace sctp_test

}  // namespace marlune
