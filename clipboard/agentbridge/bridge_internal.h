#pragma once
// The bridge's records, shared by its two source files. Every field is
// guarded by the bridge's main lock except where a comment says otherwise.

#include <time.h>

#include "clipboard/agentbridge/clipboard_agent_bridge.h"
#include "platform/clock/host_clock.h"

namespace marlune {

inline uint64_t BridgeNowMs() {
    return static_cast<uint64_t>(platform::host_clock::MonotonicMs());
}

struct ClipboardAgentBridge::AgentProcess {
    StartedAgent process;  // its descriptors are used by the agent's own threads
    uint64_t generation = 0;
    std::thread writer;
    std::thread reader;
    std::deque<std::string> queue;
    std::condition_variable queueCv;
    bool closing = false;
    bool dead = false;
    bool helloReceived = false;
    std::atomic<bool> writerFinished{false};
    std::atomic<bool> readerFinished{false};
    // When its accepted Pull requests came (the rate window).
    std::deque<uint64_t> pullStamps;
};

struct ClipboardAgentBridge::VirtualList {
    std::string id;
    std::string session;
    std::vector<VirtualFileItem> items;
    bool active = true;
    bool lost = false;
};

struct ClipboardAgentBridge::VirtualPull {
    std::string id;
    std::string list;
    std::string session;
    uint32_t req = 0;
    uint32_t index = 0;
    uint64_t offset = 0;
    uint64_t expected = 0;
    uint64_t created = 0;
    uint64_t lastActivity = 0;
    uint64_t fed = 0;
    uint64_t unacknowledged = 0;
    uint64_t generation = 0;
    bool claimed = false;
    bool finished = false;
    bool agentGone = false;
};

// Work gathered under the main lock and carried out after it is released.
struct ClipboardAgentBridge::Outbox {
    std::vector<std::pair<std::string, std::string>> messages;  // session, text
    std::vector<std::shared_ptr<VirtualPull>> announce;
    std::vector<std::pair<std::shared_ptr<AgentProcess>, std::string>> clears;
    bool hold = false;
};

// A message for the agent as a frame.
inline std::string AgentFrame(JsonValue message) {
    return EncodeJsonFrame(JsonToString(message, false));
}

}  // namespace marlune
