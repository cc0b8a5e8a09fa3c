/*
 * Runs SCTP associations in memory, between rtc_sctp and usrsctp or between two usrsctp endpoints.
 * Whatever a side sends lands in a Lane, which can drop, duplicate or reorder it; Step carries the
 * packets across and then collects what has arrived. PumpUntil repeats Step until a condition
 * holds or time runs out, and Establish uses it to wait for the handshake, so channels and
 * messages come after Establish. usrsctp can call in from its own timer thread, which is why the
 * lanes and the set of live endpoints are guarded by mutexes.
 */
#include "tests/rtc/sctp/sctp_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace marlune {

#ifndef SCTP_DEBUG
// Declared by usrsctp.h only when built with SCTP_DEBUG; Debian's library has it.
extern "C" int usrsctp_sysctl_set_sctp_debug_on(uint32_t value);
#endif

namespace sctp_test {

// The monotonic clock does not jump when the system time is set, so deadlines and protocol timers
// stay correct.
uint64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t NowMs() {
    return NowUs() / 1000;
}

// Makes test data that can be told apart by index. The i >> 8 term keeps a block from repeating
// every 256 bytes, and from 4 bytes up the index itself is stored in front, big-endian: indexes 0
// and 256 would otherwise give equal data, as 256 * 7 is 0 modulo 256.
Bytes Pattern(size_t size, uint32_t index) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) {
        b[i] = static_cast<uint8_t>((i * 131 + index * 7 + (i >> 8)) & 0xFF);
    }
    if (size >= 4) {
        b[0] = static_cast<uint8_t>(index >> 24);
        b[1] = static_cast<uint8_t>(index >> 16);
        b[2] = static_cast<uint8_t>(index >> 8);
        b[3] = static_cast<uint8_t>(index);
    }
    return b;
}

// Works on its own copy, which must have at least the 12 bytes of the common header. The checksum
// is computed with its field set to zero and stored lowest byte first: 0x11223344 becomes 44 33 22
// 11.
Bytes WithChecksum(Bytes packet) {
    packet[8] = packet[9] = packet[10] = packet[11] = 0;
    uint32_t crc = rtc_crc32c(packet.data(), packet.size());
    packet[8] = static_cast<uint8_t>(crc);
    packet[9] = static_cast<uint8_t>(crc >> 8);
    packet[10] = static_cast<uint8_t>(crc >> 16);
    packet[11] = static_cast<uint8_t>(crc >> 24);
    return packet;
}

// ---- Lane ----

void Lane::SetImpairment(const Impairment& imp) {
    // Applies to later pushes; packets already queued or held are not affected.
    std::lock_guard<std::mutex> lock(mutex_);
    imp_ = imp;
}

// The remainder is 0 to 99, so 100 percent always hits. At 0 the generator is not advanced. The
// caller holds mutex_, which also guards rng_.
bool Lane::Roll(int percent) {
    return percent > 0 && static_cast<int>(rng_() % 100) < percent;
}

void Lane::Push(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (length > 12) {
        // Byte 12, right after the common header, is the type of the first chunk; chunks bundled
        // behind it are not counted. Counting comes before the drop, so lost packets count as
        // well.
        chunk_counts_[data[12]]++;
    }
    if (Roll(imp_.drop_percent)) {
        return;
    }
    Bytes packet(data, data + length);
    int copies = Roll(imp_.duplicate_percent) ? 2 : 1;
    // A held packet leaves after the next one that is neither dropped nor held: A held, then B,
    // gives B, A. It is held once, even if it was picked for duplication.
    if (Roll(imp_.reorder_percent)) {
        held_.push_back(packet);
        return;
    }
    for (int i = 0; i < copies; i++) {
        queue_.push_back(packet);
    }
    for (auto& h : held_) {
        queue_.push_back(std::move(h));
    }
    held_.clear();
}

std::deque<Bytes> Lane::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Bytes> out;
    out.swap(queue_);
    // Nothing stays held for ever: a held packet goes out with the next
    // batch even when no later packet overtook it.
    if (out.empty()) {
        for (auto& h : held_) {
            out.push_back(std::move(h));
        }
        held_.clear();
    }
    return out;
}

int Lane::CountChunk(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunk_counts_[type];
}

// ---- usrsctp ----

// usrsctp's timer thread may still send for an association whose endpoint
// the test has already destroyed; such packets are dropped.
static std::mutex live_mutex;
// Guarded by live_mutex and consulted both for outgoing packets and for received data.
static std::set<UsrsctpEndpoint*> live_endpoints;

// usrsctp calls this for each packet it sends, with the address it was given at registration. It
// returns 0 even when no endpoint matches, so a discarded packet looks like one lost on the way.
int UsrsctpOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
    if (length < 12) {
        return 0;
    }
    // Endpoints sharing an address are told apart by the source port.
    const auto* packet = static_cast<const uint8_t*>(buffer);
    uint16_t from_port = static_cast<uint16_t>(packet[0] << 8 | packet[1]);
    std::lock_guard<std::mutex> lock(live_mutex);
    for (UsrsctpEndpoint* e : live_endpoints) {
        // Push takes the lane's own lock while live_mutex is held; taking the two in the opposite
        // order elsewhere could deadlock.
        if (e->address_ == addr && e->port_ == from_port) {
            e->outgoing_.Push(packet, length);
            break;
        }
    }
    return 0;
}

static void DebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

// usrsctp is set up once per process, however many endpoints there are. Port 0 means no UDP
// encapsulation; packets leave through UsrsctpOutput.
static void StartUsrsctp() {
    static std::once_flag once;
    std::call_once(once, [] {
        static bool debug = getenv("SCTP_USRSCTP_DEBUG") != nullptr;
        usrsctp_init(0, UsrsctpOutput, debug ? DebugPrint : nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        if (debug) {
            usrsctp_sysctl_set_sctp_debug_on(0xffffffffu);
        }
    });
}

// Each endpoint has its own port: usrsctp keeps a closed association's
// port a while after the test is done with it.
static uint16_t NextPort() {
    static std::atomic<uint16_t> next{5000};
    return next++;
}

// An endpoint either is its own usrsctp address or borrows that of another, and only the owner
// registers it. Two endpoints that are to talk to each other share one, because Connect uses the
// same address for both ends and only the ports differ.
UsrsctpEndpoint::UsrsctpEndpoint(const UsrsctpEndpoint* share_address_of)
    : outgoing_(11),
      address_(share_address_of ? share_address_of->address_ : this),
      port_(NextPort()) {
    StartUsrsctp();
    std::lock_guard<std::mutex> lock(live_mutex);
    live_endpoints.insert(this);
    if (address_ == this) {
        usrsctp_register_address(this);
    }
}

// Closing the sockets may still send packets, so the endpoint stays in the live set until the end.
// live_mutex is taken only after the closes, because UsrsctpOutput locks it too and would
// deadlock.
UsrsctpEndpoint::~UsrsctpEndpoint() {
    if (sock_) {
        usrsctp_close(sock_);
    }
    if (listener_) {
        usrsctp_close(listener_);
    }
    if (address_ == this) {
        usrsctp_deregister_address(this);
    }
    std::lock_guard<std::mutex> lock(live_mutex);
    live_endpoints.erase(this);
}

// For AF_CONN the address is an opaque pointer that usrsctp hands back to the output callback;
// only the port is in network order.
static sockaddr_conn ConnAddress(const void* address, uint16_t port) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(port);
    a.sconn_addr = const_cast<void*>(address);
    return a;
}

// Called before bind, so that associations made later on this socket start with these settings.
void UsrsctpEndpoint::ApplyOptions(struct socket* s, uint32_t heartbeat_ms) {
    usrsctp_set_non_blocking(s, 1);
    int on = 1;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
    // Makes usrsctp_recvv report the stream and the payload protocol id with each message.
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
    int buffer = 1 << 21;
    usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // Without this event no association change would be reported, comm_up_ would stay false and
    // Establish would time out.
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = SCTP_ASSOC_CHANGE;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
    sctp_initmsg init{};
    init.sinit_num_ostreams = 1024;
    init.sinit_max_instreams = 1024;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
    // Milliseconds: the first timeout is 200, later ones stay between 100 and 1000, so lost
    // packets are repeated quickly and lossy tests stay short.
    sctp_rtoinfo rto{};
    rto.srto_initial = 200;
    rto.srto_min = 100;
    rto.srto_max = 1000;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof rto);
    sctp_paddrparams params{};
    params.spp_assoc_id = SCTP_FUTURE_ASSOC;
    // The packet size is fixed at 1200 and path MTU discovery is switched off, so no probing takes
    // place. A heartbeat interval of 0 turns heartbeats off.
    params.spp_pathmtu = 1200;
    params.spp_hbinterval = heartbeat_ms;
    params.spp_flags = SPP_PMTUD_DISABLE | (heartbeat_ms ? SPP_HB_ENABLE : SPP_HB_DISABLE);
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
}

// Read by OpenBound, so it must be called before Connect or Listen to have an effect.
void UsrsctpEndpoint::Configure(uint32_t heartbeat_ms) {
    heartbeat_ms_ = heartbeat_ms;
}

// No receive callback is given to the socket; messages are fetched by Poll instead. The caller
// owns the result, and null means that nothing was left open.
struct socket* UsrsctpEndpoint::OpenBound() {
    struct socket* s =
        usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!s) {
        return nullptr;
    }
    ApplyOptions(s, heartbeat_ms_);
    sockaddr_conn local = ConnAddress(address_, port_);
    if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        usrsctp_close(s);
        return nullptr;
    }
    return s;
}

bool UsrsctpEndpoint::Connect(uint16_t remote_port) {
    sock_ = OpenBound();
    if (!sock_) {
        return false;
    }
    // Port 0 stands for the endpoint's own port number, which suits SctpPair, where both sides use
    // the same one.
    sockaddr_conn remote = ConnAddress(address_, remote_port ? remote_port : port_);
    int r = usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    // The socket is non-blocking, so EINPROGRESS is the normal start of a handshake; its end is
    // seen through comm_up_.
    return r == 0 || errno == EINPROGRESS;
}

bool UsrsctpEndpoint::Listen() {
    listener_ = OpenBound();
    return listener_ && usrsctp_listen(listener_, 1) == 0;
}

// Returns true only when usrsctp has taken the whole message; with a full send buffer it returns
// false, and the caller has to pump and try again.
bool UsrsctpEndpoint::Send(uint16_t stream, uint32_t ppid, const Bytes& data, bool unordered,
                           bool no_retransmit) {
    if (!sock_) {
        return false;
    }
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (unordered ? SCTP_UNORDERED : 0);
    // A limit of zero retransmissions sends the message once and gives it up if it is lost.
    if (no_retransmit) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = 0;
    }
    ssize_t n = usrsctp_sendv(sock_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa,
                              SCTP_SENDV_SPA, 0);
    return n == static_cast<ssize_t>(data.size());
}

void UsrsctpEndpoint::Shutdown() {
    usrsctp_shutdown(sock_, SHUT_WR);
}

// Lingering for zero seconds makes the close send an ABORT instead of shutting down in order.
// sock_ is cleared so that the destructor does not close it again.
void UsrsctpEndpoint::Abort() {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    usrsctp_setsockopt(sock_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    usrsctp_close(sock_);
    sock_ = nullptr;
}

void UsrsctpEndpoint::Input(const Bytes& packet) {
    if (listener_ && !sock_) {
        // Accepting is polled: the listener is non-blocking.
        usrsctp_conninput(const_cast<UsrsctpEndpoint*>(address_), packet.data(), packet.size(), 0);
        // Yields null until the handshake is complete, so it is tried after every packet. From
        // then on sock_ is set and packets take the short path below.
        struct socket* s = usrsctp_accept(listener_, nullptr, nullptr);
        if (s) {
            // Poll reads until nothing is left and would hang on a blocking socket.
            usrsctp_set_non_blocking(s, 1);
            int on = 1;
            usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
            sock_ = s;
        }
        return;
    }
    usrsctp_conninput(const_cast<UsrsctpEndpoint*>(address_), packet.data(), packet.size(), 0);
}

void UsrsctpEndpoint::Poll() {
    if (!sock_) {
        return;
    }
    // A message beyond 512 KiB arrives in several reads, which OnReceive joins.
    static thread_local std::vector<uint8_t> buffer(1 << 19);
    for (;;) {
        sctp_rcvinfo info{};
        socklen_t info_length = sizeof info;
        unsigned int info_type = 0;
        int flags = 0;
        sockaddr_conn from{};
        socklen_t from_length = sizeof from;
        ssize_t n =
            usrsctp_recvv(sock_, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from),
                          &from_length, &info, &info_length, &info_type, &flags);
        // Mostly this means that nothing more is waiting, the normal way out of the loop.
        if (n < 0) {
            return;
        }
        if (n == 0 && !(flags & MSG_NOTIFICATION)) {
            return;
        }
        // OnReceive takes ownership and calls free, so it gets a heap copy. The extra byte keeps
        // malloc from being asked for zero bytes.
        void* copy = malloc(static_cast<size_t>(n) + 1);
        memcpy(copy, buffer.data(), static_cast<size_t>(n));
        OnReceive(sock_, {}, copy, static_cast<size_t>(n), info, flags, this);
    }
}

std::vector<Received> UsrsctpEndpoint::TakeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    out.swap(messages_);
    return out;
}

// Sorts what Poll has read into association events and message data, and frees the data on each
// path. A null pointer carries nothing and is ignored.
int UsrsctpEndpoint::OnReceive(struct socket*, union sctp_sockstore, void* data, size_t length,
                               struct sctp_rcvinfo info, int flags, void* user) {
    auto* self = static_cast<UsrsctpEndpoint*>(user);
    if (!data) {
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(live_mutex);
        if (!live_endpoints.count(self)) {
            free(data);
            return 1;
        }
    }
    if (flags & MSG_NOTIFICATION) {
        auto* n = static_cast<const sctp_notification*>(data);
        if (n->sn_header.sn_type == SCTP_ASSOC_CHANGE) {
            switch (n->sn_assoc_change.sac_state) {
                case SCTP_COMM_UP:
                    self->comm_up_ = true;
                    break;
                case SCTP_SHUTDOWN_COMP:
                    self->shutdown_complete_ = true;
                    break;
                case SCTP_COMM_LOST:
                    self->comm_lost_ = true;
                    break;
                default:
                    break;
            }
        }
    } else {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Pieces are collected per stream until one carries MSG_EOR. The entry is then erased, so
        // that the next message on the stream starts empty.
        Received& r = self->partial_[info.rcv_sid];
        r.stream = info.rcv_sid;
        r.ppid = ntohl(info.rcv_ppid);
        const auto* p = static_cast<const uint8_t*>(data);
        r.data.insert(r.data.end(), p, p + length);
        if (flags & MSG_EOR) {
            self->messages_.push_back(std::move(r));
            self->partial_.erase(info.rcv_sid);
        }
    }
    free(data);
    return 1;
}

// ---- SctpPair ----

SctpPair::SctpPair(bool we_initiate, uint32_t heartbeat_ms) : we_initiate_(we_initiate) {
    theirs_.Configure(heartbeat_ms);
    RtcSctpConfig config{};
    config.initiator = we_initiate_ ? 1 : 0;
    // Both sides use one port number, as Connect without an argument goes to the endpoint's own.
    // The callbacks get this object as their user pointer, so it must not move while ours_ exists.
    config.local_port = theirs_.port();
    config.remote_port = theirs_.port();
    config.user = this;
    config.send_packet = SendFromOurs;
    config.on_channel_open = OnChannel;
    config.on_message = OnMessage;
    ours_ = rtc_sctp_create(&config);
}

SctpPair::~SctpPair() {
    rtc_sctp_destroy(ours_);
}

void SctpPair::Impair(const Impairment& from_ours, const Impairment& from_theirs) {
    ours_out_.SetImpairment(from_ours);
    theirs_.outgoing().SetImpairment(from_theirs);
}

int SctpPair::SendFromOurs(void* user, const uint8_t* packet, size_t length) {
    static_cast<SctpPair*>(user)->ours_out_.Push(packet, length);
    // Reports success even when the lane drops the packet: as on a real network, the sender learns
    // of a loss only through the protocol.
    return static_cast<int>(length);
}

void SctpPair::OnChannel(void* user, uint16_t stream, const char* label) {
    static_cast<SctpPair*>(user)->opened_.emplace_back(stream, label);
}

void SctpPair::OnMessage(void* user, uint16_t stream, uint32_t ppid, const uint8_t* data,
                         size_t length) {
    Received r;
    r.stream = stream;
    r.ppid = ppid;
    r.data.assign(data, data + length);
    static_cast<SctpPair*>(user)->ours_received_.push_back(std::move(r));
}

// ---- Link ----

bool Link::PumpUntil(const std::function<bool()>& done, int timeout_ms, bool spin) {
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        // Tested before the deadline, so a condition met by the very last step still counts.
        if (done()) {
            return true;
        }
        if (NowMs() > deadline) {
            return false;
        }
        // Sleeps only when no packet moved, giving the timers, which run on real time, a chance to
        // expire. With spin set it keeps stepping without a pause.
        if (!Step() && !spin) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
}

// One round trip: packets for our side go in first, so its replies reach the other side in the
// same step, while the answers to those wait for the next. Our timer is run even when no packet
// moved, since retransmissions depend on it. The result tells whether any packet was carried, not
// whether a message arrived.
bool SctpPair::Step() {
    auto to_ours = theirs_.outgoing().Take();
    // SCTP_TRACE=1 prints every packet's chunks, for debugging a stall.
    static bool trace = getenv("SCTP_TRACE") != nullptr;
    auto dump = [&](const char* dir, const Bytes& p) {
        if (!trace)
            return;
        fprintf(stderr, "%llu %s", (unsigned long long)NowMs(), dir);
        size_t off = 12;
        while (off + 4 <= p.size()) {
            unsigned len = p[off + 2] << 8 | p[off + 3];
            fprintf(stderr, " [%u len %u", p[off], len);
            // DATA (0), SACK (3) and FORWARD-TSN (192) all have a TSN right after the chunk
            // header.
            if ((p[off] == 0 || p[off] == 3 || p[off] == 192) && len >= 8)
                fprintf(
                    stderr, " tsn %u",
                    (unsigned)(p[off + 4] << 24 | p[off + 5] << 16 | p[off + 6] << 8 | p[off + 7]));
            if (p[off] == 3 && len >= 16)
                fprintf(stderr, " rwnd %u gaps %u",
                        (unsigned)(p[off + 8] << 24 | p[off + 9] << 16 | p[off + 10] << 8 |
                                   p[off + 11]),
                        p[off + 12] << 8 | p[off + 13]);
            if (p[off] == 0)
                fprintf(stderr, " f %x s %u", p[off + 1], p[off + 8] << 8 | p[off + 9]);
            fprintf(stderr, "]");
            if (len < 4)
                break;
            // Chunks are padded to four bytes, but their length leaves the padding out: 17
            // advances by 20.
            off += (len + 3) & ~3u;
        }
        fprintf(stderr, "\n");
    };
    for (const auto& p : to_ours) {
        dump("->us", p);
        rtc_sctp_input(ours_, p.data(), p.size(), NowUs());
    }
    auto to_theirs = ours_out_.Take();
    for (const auto& p : to_theirs) {
        dump("<-us", p);
        theirs_.Input(p);
    }
    theirs_.Poll();
    rtc_sctp_on_timer(ours_, NowUs());
    return !to_ours.empty() || !to_theirs.empty();
}

bool SctpPair::Establish() {
    if (!ours_) {
        return false;
    }
    // The listener has to exist before the first packet of the handshake is delivered. In the
    // other direction ours_ gets no call and simply answers.
    if (we_initiate_) {
        if (!theirs_.Listen()) {
            return false;
        }
        rtc_sctp_connect(ours_, NowUs());
    } else if (!theirs_.Connect()) {
        return false;
    }
    // Each side reports the association at its own moment, so both are awaited.
    return PumpUntil([&] { return rtc_sctp_is_established(ours_) && theirs_.comm_up(); });
}

// Builds a DCEP open message: 12 fixed bytes followed by the label, whose length goes into bytes 8
// and 9. The label "chat" gives 16 bytes with open[9] = 4; fields not set stay zero. The message
// itself is sent ordered and reliable, whatever kind of channel it opens.
void SctpPair::OpenChannel(uint16_t stream, const std::string& label, bool ordered_reliable) {
    Bytes open(12 + label.size());
    open[0] = 3;
    open[1] = ordered_reliable ? 0x00 : 0x81;  // reliable, or unordered with a retransmit limit
    open[8] = static_cast<uint8_t>(label.size() >> 8);
    open[9] = static_cast<uint8_t>(label.size());
    memcpy(open.data() + 12, label.data(), label.size());
    theirs_.Send(stream, RTC_SCTP_PPID_DCEP, open, false, false);
}

// ---- UsrsctpPair ----

bool UsrsctpPair::Step() {
    auto to_listening = connecting_.outgoing().Take();
    for (const auto& p : to_listening) {
        listening_.Input(p);
    }
    auto to_connecting = listening_.outgoing().Take();
    for (const auto& p : to_connecting) {
        connecting_.Input(p);
    }
    connecting_.Poll();
    listening_.Poll();
    return !to_listening.empty() || !to_connecting.empty();
}

bool UsrsctpPair::Establish() {
    // Listening comes first, and the port is passed on because each endpoint has a number of its
    // own.
    if (!listening_.Listen() || !connecting_.Connect(listening_.port())) {
        return false;
    }
    return PumpUntil([&] { return connecting_.comm_up() && listening_.comm_up(); });
}

}  // namespace sctp_test

}  // namespace marlune
