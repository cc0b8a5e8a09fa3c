#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "stream/color/picture.h"

namespace marlune {

// Messages between the host's capture object and the tray's capture bridge,
// one socket message each, little-endian.
constexpr uint32_t kBridgeMagic = 0x32434757;  // "WGC2"
constexpr size_t kBridgeRequestSize = 92;
constexpr size_t kBridgeReplySize = 20;
constexpr size_t kBridgeCommandSize = 4;
constexpr int kBridgeMaxSide = 16384;
constexpr int kBridgeMaxConnections = 8;

enum BridgeReplyType : uint32_t {
    kBridgeAccepted = 0,
    kBridgeReady = 1,
    kBridgeUnavailable = 2,
    kBridgeReopen = 3,
    kBridgeFailed = 4,
};

enum BridgeCommand : uint32_t {
    kBridgeCursorOff = 0,
    kBridgeCursorOn = 1,
    kBridgeOpened = 2,
};

using BridgeGuid = std::array<uint8_t, 16>;

struct BridgeRequest {
    uint32_t magic = kBridgeMagic;
    uint32_t luidLow = 0;
    int32_t luidHigh = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cursorCapture = 0;
    uint32_t hdr = 0;
    std::array<uint16_t, 32> deviceName{};  // UTF-16, zero-filled, last unit 0

    uint64_t Luid() const {
        return (static_cast<uint64_t>(static_cast<uint32_t>(luidHigh)) << 32) | luidLow;
    }
};

void EncodeBridgeRequest(const BridgeRequest& r, uint8_t out[kBridgeRequestSize]);
BridgeRequest DecodeBridgeRequest(const uint8_t in[kBridgeRequestSize]);
// The checks of the server: magic, sizes 1..16384, flags 0 or 1, a final zero unit.
bool ValidBridgeRequest(const BridgeRequest& r);
// UTF-8 device name into the request's 32 units; false when it needs 32 or more.
bool SetBridgeDeviceName(BridgeRequest* r, const std::string& name);
std::string BridgeDeviceName(const BridgeRequest& r);

void EncodeBridgeReply(uint32_t type, const BridgeGuid* guid, uint8_t out[kBridgeReplySize]);

// Monotonic milliseconds and a plain sleep, for both ends' polling loops.
uint64_t BridgeNowMs();
void BridgeSleepMs(int ms);

// One socket message without waiting: its size in *size when there is one.
enum class BridgeRead { Message, NoData, Closed };
BridgeRead ReadBridgeMessage(int fd, uint8_t* buf, size_t capacity, size_t* size);
bool SendBridgeMessage(int fd, const uint8_t* data, size_t size);
// A 4-byte message: a client command (the first word of a reply is its type).
bool SendBridgeWord(int fd, uint32_t value);
uint32_t BridgeWord(const uint8_t* p);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a binary GUID.
std::string FormatGuid(const BridgeGuid& g);
BridgeGuid RandomGuid();

// The names: the socket "Marlune.WgcBridge.<session>", a named object of that
// session (in its runtime folder, whose owner is checked; empty when there is
// no such folder to trust), the shared frame "Marlune.WgcBridge.{GUID}" and
// its event (".Frame").
std::string BridgeSocketPath(uint32_t session);
std::string BridgeSharedName(const BridgeGuid& g);
// The executable of a process.
std::string ProcessImagePath(int pid);

// The shared picture: a header with a two-key lock, then the pixels. The
// writer takes key 0 and gives key 1; the reader takes key 1 and gives key 0.
// Its size and format are fixed for its life (a change of the captured size
// ends the connection), so both ends keep the geometry they created or
// checked against the mapping: the other process can still write the header,
// and what it writes there later must not move our reads or writes.
class SharedFrame {
  public:
    static std::unique_ptr<SharedFrame> Create(const std::string& name, int width, int height,
                                               PixelFormat format);
    static std::unique_ptr<SharedFrame> Open(const std::string& name);
    ~SharedFrame();

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int stride() const { return stride_; }
    uint8_t* pixels();

    enum class Acquire { Acquired, Timeout, Failed };
    Acquire AcquireKey(uint32_t key, int timeoutMs);
    bool ReleaseKey(uint32_t key);

  private:
    SharedFrame() = default;
    struct Header;
    Header* header_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    bool owner_ = false;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    PixelFormat format_ = PixelFormat::Bgra8;
};

// An auto-reset event in shared memory: one signal wakes one wait.
class SharedEvent {
  public:
    // Null with existed set when the name is taken.
    static std::unique_ptr<SharedEvent> Create(const std::string& name, bool* existed);
    static std::unique_ptr<SharedEvent> Open(const std::string& name);
    ~SharedEvent();
    bool Set();
    // True when signalled within the timeout.
    bool Wait(int timeoutMs);

  private:
    SharedEvent() = default;
    std::atomic<uint32_t>* word_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    bool owner_ = false;
};

}  // namespace marlune
