#pragma once
// One registered (or registering) relay connection, shared by the client
// thread that receives on it, its keepalive thread and the threads of its
// relay streams; and the timings the relay client works by.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/websocket/websocket_connection.h"

namespace marlune {

struct BridgeTimings {
    int64_t tickMs = 1000;                // the keepalive's check interval
    int64_t pingIntervalMs = 25000;       // while registered
    int64_t silenceLimitMs = 75000;       // registered, nothing received
    int64_t registrationLimitMs = 20000;  // hello sent, no welcome
    int64_t finishWaitMs = 10000;         // for the receive loop, then the handle
    int64_t streamDrainMs = 10000;        // for the stream threads at teardown
    int64_t backoffFirstMs = 1000;
    int64_t backoffMaxMs = 60000;
    int64_t longSessionMs = 60000;    // a session this long restarts the backoff
    int64_t idleRecheckMs = 3600000;  // disabled client: re-read the settings
    int64_t activityIntervalMs = 60000;
    int handshakeTimeoutMs = 15000;  // resolve, connect, TLS, upgrade

    // Every interval divided by the factor (tests run the clock faster).
    BridgeTimings Scaled(int64_t factor) const;
};

BridgeTimings CurrentBridgeTimings();
// Tests only, before the client starts.
void SetBridgeTimings(const BridgeTimings& timings);

struct RelayStream;

struct RelayStreamTable {
    static constexpr size_t kMaxStreams = 48;

    RelayStreamTable() = default;
    RelayStreamTable(const RelayStreamTable&) = delete;
    RelayStreamTable& operator=(const RelayStreamTable&) = delete;
    // A session that never went through the teardown still joins its
    // threads; the last one may be the thread that frees the session.
    ~RelayStreamTable();

    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<RelayStream>> streams;
    // Every stream thread is started, and later joined, through the table:
    // a thread that ends leaves its id in ended, and the next stream opened
    // joins it; the teardown waits for running to reach 0, then joins all.
    std::mutex threadMutex;
    std::condition_variable allEnded;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ended;
    int running = 0;
};

struct BridgeSession {
    explicit BridgeSession(std::unique_ptr<platform::WebSocketConnection> connection)
        : socket(std::move(connection)) {}

    // Freed with the session, after every thread that may send on it.
    const std::unique_ptr<platform::WebSocketConnection> socket;
    std::mutex sendMutex;  // every send holds it
    std::atomic<bool> closed{false};
    std::atomic<bool> registered{false};
    std::atomic<int64_t> lastReceiveMs{0};

    std::mutex finishMutex;
    std::condition_variable finishChanged;
    bool finished = false;      // the receive loop has ended
    bool handleClosed = false;  // the keepalive shut the connection down

    RelayStreamTable streams;
};

// One binary frame or one text message; false once the session is closed
// or when the send fails (which closes it).
bool SendRelayFrame(BridgeSession& session, uint8_t type, uint32_t streamId,
                    std::string_view payload = {});
bool SendRelayText(BridgeSession& session, std::string_view text);
// The closing frame with status 1000, only when no send is under way.
void CloseIfSendMutexFree(BridgeSession& session);

}  // namespace marlune
