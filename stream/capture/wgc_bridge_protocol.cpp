/*
 * Holds what both ends of the capture bridge share: message coding, non-blocking socket calls,
 * object names, and the frame and event in shared memory. Messages are written byte by byte in
 * little-endian order, so their layout doesn't depend on struct padding. Frame and event both rest
 * on a 32-bit futex word that TakeWord moves from an expected value to a new one: the frame's word
 * goes 0, held, 1, held and round again, while the event's flips between 0 and 1. The side that
 * creates an object removes its name on destruction; the side that opens it just unmaps.
 */
#include "stream/capture/wgc_bridge_protocol.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/clock/host_clock.h"
#include "platform/ipc/ipc_names.h"

namespace marlune {

namespace {

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

timespec Millis(uint64_t ms) {
    return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

// POSIX names have one leading slash and no other.
std::string ShmName(const std::string& name) {
    return "/" + name;
}

// With O_CREAT the object is given the length in size; otherwise size is ignored and the object's
// real length is used, which the caller must check before reading. Returns null on failure and
// writes *mapped only on success.
void* MapShared(const std::string& name, int flags, size_t size, size_t* mapped) {
    const int fd = shm_open(ShmName(name).c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (flags & O_CREAT) {
        // A new object has length 0 and must be sized before it is mapped. On failure the name is
        // removed again, or a later O_EXCL create would find it taken.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            shm_unlink(ShmName(name).c_str());
            return nullptr;
        }
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size <= 0) {
            close(fd);
            return nullptr;
        }
        size = static_cast<size_t>(st.st_size);
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    *mapped = size;
    return p;
}

// Moves a shared word from `from` to `to`, waiting up to timeoutMs for the
// other process to store `from`: 1 when taken, 0 on timeout, -1 when the
// word holds a value above maxValid (the other side is not ours).
int TakeWord(std::atomic<uint32_t>* word, uint32_t from, uint32_t to, int timeoutMs,
             uint32_t maxValid) {
    const uint64_t deadline = BridgeNowMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // A failed exchange stores the current value in seen, which then drives the range check
        // and the futex wait below.
        uint32_t seen = from;
        if (word->compare_exchange_strong(seen, to))
            return 1;
        if (seen > maxValid)
            return -1;
        const uint64_t now = BridgeNowMs();
        // With timeoutMs 0 or less the word is tried once, without sleeping.
        if (now >= deadline)
            return 0;
        const timespec ts = Millis(deadline - now);
        // The kernel sleeps only if the word still equals seen, so a store made between the
        // exchange and this call isn't missed. Early wakes just go round the loop, with the
        // remaining time worked out afresh.
        Futex(word, FUTEX_WAIT, seen, &ts);
    }
}

int BytesPerPixel(PixelFormat f) {
    return f == PixelFormat::Rgba16Float ? 8 : 4;
}

}  // namespace

uint64_t BridgeNowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

void BridgeSleepMs(int ms) {
    const timespec ts = Millis(static_cast<uint64_t>(ms > 0 ? ms : 0));
    nanosleep(&ts, nullptr);
}

BridgeRead ReadBridgeMessage(int fd, uint8_t* buf, size_t capacity, size_t* size) {
    // MSG_TRUNC reports the whole message size, so an oversized one is seen.
    const ssize_t n = recv(fd, buf, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? BridgeRead::NoData
                                                                         : BridgeRead::Closed;
    }
    if (n == 0)
        return BridgeRead::Closed;
    *size = static_cast<size_t>(n);
    return BridgeRead::Message;
}

bool SendBridgeMessage(int fd, const uint8_t* data, size_t size) {
    // A full send buffer counts as failure rather than a wait, and MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE.
    return send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

bool SendBridgeWord(int fd, uint32_t value) {
    uint8_t b[4];
    Put32(b, value);
    return SendBridgeMessage(fd, b, sizeof b);
}

uint32_t BridgeWord(const uint8_t* p) {
    return Get32(p);
}

// Seven words fill bytes 0 to 27 and the 32 name units fill bytes 28 to 91, exactly the 92 of
// kBridgeRequestSize.
void EncodeBridgeRequest(const BridgeRequest& r, uint8_t out[kBridgeRequestSize]) {
    Put32(out + 0, r.magic);
    Put32(out + 4, r.luidLow);
    Put32(out + 8, static_cast<uint32_t>(r.luidHigh));
    Put32(out + 12, r.width);
    Put32(out + 16, r.height);
    Put32(out + 20, r.cursorCapture);
    Put32(out + 24, r.hdr);
    for (size_t i = 0; i < r.deviceName.size(); ++i) {
        out[28 + 2 * i] = static_cast<uint8_t>(r.deviceName[i]);
        out[29 + 2 * i] = static_cast<uint8_t>(r.deviceName[i] >> 8);
    }
}

BridgeRequest DecodeBridgeRequest(const uint8_t in[kBridgeRequestSize]) {
    BridgeRequest r;
    r.magic = Get32(in + 0);
    r.luidLow = Get32(in + 4);
    r.luidHigh = static_cast<int32_t>(Get32(in + 8));
    r.width = Get32(in + 12);
    r.height = Get32(in + 16);
    r.cursorCapture = Get32(in + 20);
    r.hdr = Get32(in + 24);
    for (size_t i = 0; i < r.deviceName.size(); ++i) {
        r.deviceName[i] = static_cast<uint16_t>(in[28 + 2 * i] | (in[29 + 2 * i] << 8));
    }
    return r;
}

bool ValidBridgeRequest(const BridgeRequest& r) {
    return r.magic == kBridgeMagic && r.width != 0 && r.width <= kBridgeMaxSide && r.height != 0 &&
           r.height <= kBridgeMaxSide && r.deviceName.back() == 0 && r.cursorCapture <= 1 &&
           r.hdr <= 1;
}

bool SetBridgeDeviceName(BridgeRequest* r, const std::string& name) {
    std::u16string units;
    // The lead byte gives the sequence length. A sequence cut off by the end of the string falls
    // through to a shorter form, so the loop doesn't read past the end.
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0 && i + 3 < name.size() + 0) {
            cp = ((c & 0x07u) << 18) | ((name[i + 1] & 0x3Fu) << 12) |
                 ((name[i + 2] & 0x3Fu) << 6) | (name[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < name.size()) {
            cp = ((c & 0x0Fu) << 12) | ((name[i + 1] & 0x3Fu) << 6) | (name[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < name.size()) {
            cp = ((c & 0x1Fu) << 6) | (name[i + 1] & 0x3Fu);
            len = 2;
        }
        // Code points beyond 16 bits need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    // At most 31 units fit, so the last one stays zero as ValidBridgeRequest demands; on failure r
    // is left untouched.
    if (units.size() >= r->deviceName.size())
        return false;
    r->deviceName.fill(0);
    for (size_t i = 0; i < units.size(); ++i)
        r->deviceName[i] = units[i];
    return true;
}

std::string BridgeDeviceName(const BridgeRequest& r) {
    // Device names are ASCII; each unit is narrowed to its low byte.
    std::string s;
    for (uint16_t u : r.deviceName) {
        if (u == 0)
            break;
        s.push_back(static_cast<char>(u & 0xFF));
    }
    return s;
}

void EncodeBridgeReply(uint32_t type, const BridgeGuid* guid, uint8_t out[kBridgeReplySize]) {
    // Cleared first, so a reply without a GUID carries zeros in its last 16 bytes rather than
    // whatever the buffer held.
    std::memset(out, 0, kBridgeReplySize);
    Put32(out, type);
    if (type == kBridgeReady && guid)
        std::memcpy(out + 4, guid->data(), 16);
}

std::string FormatGuid(const BridgeGuid& g) {
    char buf[40];
    // The first three fields are read as little-endian numbers and the last eight bytes in order:
    // a GUID starting with bytes 01 02 03 04 prints as 04030201.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  Get32(g.data()), g[4] | (g[5] << 8), g[6] | (g[7] << 8), g[8], g[9], g[10], g[11],
                  g[12], g[13], g[14], g[15]);
    return buf;
}

BridgeGuid RandomGuid() {
    BridgeGuid g{};
    size_t done = 0;
    while (done < g.size()) {
        const ssize_t n = getrandom(g.data() + done, g.size() - done, 0);
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, the variant that goes with the version: 0xFF turns into 0xBF.
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
    return g;
}

std::string BridgeSocketPath(uint32_t session) {
    const std::string id = std::to_string(session);
    return platform::IpcObjectPath("Local\\Marlune.WgcBridge." + id, session);
}

std::string BridgeSharedName(const BridgeGuid& g) {
    return "Marlune.WgcBridge." + FormatGuid(g);
}

std::string ProcessImagePath(int pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length comes from n. An empty result means the
    // link couldn't be read.
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// --- shared frame ---

struct SharedFrame::Header {
    // Both processes map this layout. The ten words of padding bring it to 64 bytes, where
    // kPixelOffset starts the pixels, so neither can change alone.
    uint32_t magic;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t stride;
    std::atomic<uint32_t> key;  // 0 or 1: released with that key; 2: held
    uint32_t pad[10];
};
static_assert(sizeof(std::atomic<uint32_t>) == 4, "futex word");

namespace {
constexpr uint32_t kHeld = 2;
constexpr size_t kPixelOffset = 64;
}  // namespace

std::unique_ptr<SharedFrame> SharedFrame::Create(const std::string& name, int width, int height,
                                                 PixelFormat format) {
    if (width <= 0 || height <= 0)
        return nullptr;
    const size_t stride = static_cast<size_t>(width) * BytesPerPixel(format);
    const size_t size = kPixelOffset + stride * static_cast<size_t>(height);
    size_t mapped = 0;
    void* p = MapShared(name, O_CREAT | O_EXCL | O_RDWR, size, &mapped);
    if (!p)
        return nullptr;
    std::unique_ptr<SharedFrame> f(new SharedFrame);
    f->header_ = static_cast<Header*>(p);
    f->size_ = mapped;
    f->name_ = name;
    f->owner_ = true;
    f->header_->width = static_cast<uint32_t>(width);
    f->header_->height = static_cast<uint32_t>(height);
    f->header_->format = static_cast<uint32_t>(format);
    f->header_->stride = static_cast<uint32_t>(stride);
    // Key 0 gives the writer the first turn; a reader asking for key 1 waits until the writer has
    // released with 1.
    f->header_->key.store(0);
    f->header_->magic = kBridgeMagic;
    f->width_ = width;
    f->height_ = height;
    f->stride_ = static_cast<int>(stride);
    f->format_ = format;
    return f;
}

std::unique_ptr<SharedFrame> SharedFrame::Open(const std::string& name) {
    size_t mapped = 0;
    void* p = MapShared(name, O_RDWR, 0, &mapped);
    if (!p)
        return nullptr;
    std::unique_ptr<SharedFrame> f(new SharedFrame);
    // The object owns the mapping before any check, so each null return below unmaps it; owner_
    // stays false and the name survives.
    f->header_ = static_cast<Header*>(p);
    f->size_ = mapped;
    f->name_ = name;
    if (mapped < kPixelOffset)
        return nullptr;
    // One read of each field: what is checked is what is kept.
    const Header& h = *f->header_;
    const uint32_t magic = h.magic, width = h.width, height = h.height, format = h.format,
                   stride = h.stride;
    // The header must describe no more than what is mapped.
    const bool sane = magic == kBridgeMagic && format <= 2 && width > 0 &&
                      width <= kBridgeMaxSide && height > 0 && height <= kBridgeMaxSide &&
                      stride >= width * BytesPerPixel(static_cast<PixelFormat>(format)) &&
                      stride <= static_cast<uint32_t>(kBridgeMaxSide) * 8 &&
                      kPixelOffset + static_cast<size_t>(stride) * height <= mapped;
    // For example, a 1920 x 1080 Bgra8 frame needs a stride of at least 7680 and, at that stride,
    // 64 + 7680 * 1080 = 8294464 mapped bytes.
    if (!sane)
        return nullptr;
    f->width_ = static_cast<int>(width);
    f->height_ = static_cast<int>(height);
    f->stride_ = static_cast<int>(stride);
    f->format_ = static_cast<PixelFormat>(format);
    return f;
}

SharedFrame::~SharedFrame() {
    if (header_)
        munmap(header_, size_);
    if (owner_)
        shm_unlink(ShmName(name_).c_str());
}

uint8_t* SharedFrame::pixels() {
    return reinterpret_cast<uint8_t*>(header_) + kPixelOffset;
}

SharedFrame::Acquire SharedFrame::AcquireKey(uint32_t key, int timeoutMs) {
    const int r = TakeWord(&header_->key, key, kHeld, timeoutMs, kHeld);
    return r > 0 ? Acquire::Acquired : (r == 0 ? Acquire::Timeout : Acquire::Failed);
}

bool SharedFrame::ReleaseKey(uint32_t key) {
    uint32_t expected = kHeld;
    // Fails when the word isn't held, so releasing twice or without acquiring changes nothing.
    if (!header_->key.compare_exchange_strong(expected, key))
        return false;
    // Waiters for either key share this word, so all are woken; one whose key wasn't given goes
    // back to sleep.
    Futex(&header_->key, FUTEX_WAKE, INT_MAX, nullptr);
    return true;
}

// --- shared event ---

std::unique_ptr<SharedEvent> SharedEvent::Create(const std::string& name, bool* existed) {
    *existed = false;
    size_t mapped = 0;
    void* p = MapShared(name, O_CREAT | O_EXCL | O_RDWR, sizeof(uint32_t) * 16, &mapped);
    if (!p) {
        *existed = errno == EEXIST;
        return nullptr;
    }
    std::unique_ptr<SharedEvent> e(new SharedEvent);
    e->word_ = static_cast<std::atomic<uint32_t>*>(p);
    e->size_ = mapped;
    e->word_->store(0);
    e->name_ = name;
    e->owner_ = true;
    return e;
}

std::unique_ptr<SharedEvent> SharedEvent::Open(const std::string& name) {
    size_t mapped = 0;
    void* p = MapShared(name, O_RDWR, 0, &mapped);
    if (!p)
        return nullptr;
    // No object owns the mapping yet, so one too small for the word has to be unmapped by hand.
    if (mapped < sizeof(uint32_t)) {
        munmap(p, mapped);
        return nullptr;
    }
    std::unique_ptr<SharedEvent> e(new SharedEvent);
    e->word_ = static_cast<std::atomic<uint32_t>*>(p);
    e->size_ = mapped;
    e->name_ = name;
    return e;
}

SharedEvent::~SharedEvent() {
    if (word_)
        munmap(word_, size_);
    if (owner_)
        shm_unlink(ShmName(name_).c_str());
}

bool SharedEvent::Set() {
    // Setting an event that is already set changes nothing: two signals before a wait count as
    // one. The store must precede the wake, or the woken waiter could still see 0 and sleep again.
    word_->store(1);
    Futex(word_, FUTEX_WAKE, 1, nullptr);
    return true;
}

bool SharedEvent::Wait(int timeoutMs) {
    // Taking 1 and leaving 0 is what resets the event. With UINT32_MAX as the limit no value
    // counts as invalid, so an unexpected one just waits for the next Set.
    return TakeWord(word_, 1, 0, timeoutMs, UINT32_MAX) > 0;
}

}  // namespace marlune
