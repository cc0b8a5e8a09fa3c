/*
 * Drives the host's clipboard agent bridge against a fake agent, a real child process on two
 * pipes, and checks both what the agent receives and what the owning session is told. A publish
 * starts an agent when there is none, waits for its Hello, sends a Set and returns once the agent
 * answers. The agent then asks for bytes with Pull, the session is told a pull id, and whoever
 * claims that id gets a sink that feeds the bytes back. Bridge callbacks arrive on other threads,
 * so the fixture collects them under locks and the tests wait for messages instead of assuming
 * they have arrived.
 */
#include "clipboard/agentbridge/clipboard_agent_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/clipboard/agentbridge/fake_agent.h"
#include "tests/fakes/fake_session_provider.h"

namespace marlune {
namespace {

using testing_support::FakeAgent;

// Each list id has 32 characters, and no id is contained in another, so finding one in a frame or
// message identifies the list without doubt.
const std::string kA = std::string(31, 'a') + "1";
const std::string kB = std::string(31, 'b') + "2";
const std::string kC = std::string(31, 'c') + "3";

// The positions matter to the pull tests: index 0 is a directory and cannot be read, index 1 is a
// file of the chosen size, and index 2 is a file of 5 bytes. Index 3 is the first one out of
// range.
std::vector<VirtualFileItem> Items(uint64_t size = 100) {
    return {{"dir", true, 0, 0}, {"dir/f.bin", false, size, 7}, {"g.bin", false, 5, 0}};
}

// Each test calls Make itself, after changing settings_ where it needs to, because Make hands the
// settings to the bridge. The starter reads hello_ and the session id later, each time an agent
// starts.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sessions_ = std::make_shared<platform::FakeSessionProvider>();
        sessions_->ownId = 1;
        platform::SetSessionProvider(sessions_);
        settings_.helloTimeoutMs = 1000;
        settings_.setTimeoutMs = 1000;
        settings_.starter = [this] {
            // The lock is held through Start, so a thread that sees the new entry in agents_ under
            // the same mutex sees an agent whose pipes and process exist.
            std::lock_guard<std::mutex> lock(agentsMutex_);
            agents_.push_back(std::make_unique<FakeAgent>());
            // Both fields are set before Start, which reads them: one decides whether a Hello is
            // sent, the other is the session reported to the bridge.
            agents_.back()->sayHello = hello_;
            agents_.back()->session = sessions_->ownId;
            return agents_.back()->Start();
        };
    }
    void TearDown() override {
        if (bridge_) {
            // The bridge goes first, while the agents still hold their pipe ends and the session
            // provider is still set. Clearing agents_ afterwards closes each agent and joins its
            // reader thread.
            bridge_->ShutdownBridge();
            bridge_.reset();
        }
        agents_.clear();
        platform::SetSessionProvider(nullptr);
    }

    void Make() {
        ClipboardAgentBridge::HostClipboardLink link;
        // These two vectors have no lock, so the tests read them only after a publish or a
        // shutdown has returned.
        link.noteAgentWrite = [this](uint32_t seq) { noted_.push_back(seq); };
        link.setPollPause = [this](uint64_t ms) { pauses_.push_back(ms); };
        bridge_ = ClipboardAgentBridge::Create(
            std::move(link),
            [this](const std::string& session, const std::string& text) {
                std::lock_guard<std::mutex> lock(toldMutex_);
                told_.push_back(session + " " + text);
                toldCv_.notify_all();
                // False tells the bridge that the message reached no session. The text is recorded
                // either way.
                return sessionOpen_.load();
            },
            settings_);
    }

    // The reference outlives the lock because the vector holds pointers: a later push_back moves
    // the pointers and leaves the agents where they are. An index with no agent throws from at().
    FakeAgent& Agent(size_t i = 0) {
        std::lock_guard<std::mutex> lock(agentsMutex_);
        return *agents_.at(i);
    }

    // Publishes on another thread; the agent answers the Set with Ready.
    PublishResult Publish(const std::string& session, const std::string& list,
                          std::vector<VirtualFileItem> items = Items(), size_t agent = 0,
                          const char* answer = "Ready") {
        // The publish blocks until the agent answers, so it runs on its own thread while this one
        // plays the agent. The strings are captured by reference, which holds because the future
        // is finished before this function returns.
        auto f = std::async(std::launch::async, [&, items] {
            return bridge_->PublishVirtualList(session, list, items);
        });
        // The Set goes to the newest agent.
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(agentsMutex_);
                if (agents_.size() > agent) {
                    break;
                }
            }
            usleep(10000);
        }
        // Next removes the frame it returns, so when the same list is published twice, the second
        // call waits for the second Set.
        auto set = Agent(agent).Next(R"("op":"Set")");
        EXPECT_TRUE(set.has_value());
        // A null answer leaves the Set unanswered and lets the publish run into its timeout.
        // Otherwise the same fields go out for each answer, so SetFailed carries a seq of 77 as
        // well.
        if (set && answer != nullptr) {
            Agent(agent).Send(std::string(R"({"op":")") + answer + R"(","list":")" + list +
                              R"(","seq":77,"hr":2147500037})");
        }
        return f.get();
    }

    // The agent asks for bytes; the pull id announced to the session.
    std::string Pull(uint32_t req, const std::string& list, uint32_t index, uint64_t offset,
                     size_t agent = 0) {
        Agent(agent).Send(R"({"op":"Pull","req":)" + std::to_string(req) + R"(,"list":")" + list +
                          R"(","index":)" + std::to_string(index) + R"(,"offset":)" +
                          std::to_string(offset) + "}");
        // The closing quote is part of the search: without it the text would also match
        // clipboard-pull-cancel.
        const std::string text = WaitTold("clipboard-pull\"");
        // A recorded message is the session, a space and the JSON, so the JSON starts after the
        // first space.
        JsonValue v = ParseJson(text.substr(text.find(' ') + 1));
        return JsonGetString(v, "pull", "");
    }

    // Takes the first message holding the text and removes it, leaving the others in place and in
    // order. Two waits for the same text therefore need two messages, and Told() shows what no
    // test step has consumed. A timeout gives an empty string, which tests also use to prove
    // silence.
    std::string WaitTold(const std::string& containing, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(toldMutex_);
        std::string found;
        toldCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto it = told_.begin(); it != told_.end(); ++it) {
                if (it->find(containing) != std::string::npos) {
                    found = *it;
                    told_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> Told() {
        std::lock_guard<std::mutex> lock(toldMutex_);
        return told_;
    }

    std::shared_ptr<platform::FakeSessionProvider> sessions_;
    AgentBridgeSettings settings_;
    std::shared_ptr<ClipboardAgentBridge> bridge_;
    std::mutex agentsMutex_;
    std::vector<std::unique_ptr<FakeAgent>> agents_;
    bool hello_ = true;
    std::vector<uint32_t> noted_;
    std::vector<uint64_t> pauses_;
    std::mutex toldMutex_;
    std::condition_variable toldCv_;
    std::vector<std::string> told_;
    std::atomic<bool> sessionOpen_{true};
};

TEST_F(BridgeTest, PublishWaitsForReadyAndHoldsTheClipboardPoll) {
    Make();
    const PublishResult r = Publish("S1", kA);
    EXPECT_EQ(r.status, 200) << r.message;
    EXPECT_EQ(noted_, std::vector<uint32_t>{77});
    // Asserted before front() and back() are used. One call starts the pause and a later one with
    // 0 lifts it, so there must be at least two.
    ASSERT_GE(pauses_.size(), 2u);
    EXPECT_GT(pauses_.front(), 0u);  // held while the Set was out
    EXPECT_LE(pauses_.front(), settings_.setTimeoutMs);
    EXPECT_EQ(pauses_.back(), 0u);
    EXPECT_EQ(bridge_->ListCount(), 1u);
    // The same list again: the same record, Set again, nobody told.
    EXPECT_EQ(Publish("S1", kA).status, 200);
    EXPECT_EQ(bridge_->ListCount(), 1u);
    EXPECT_TRUE(Told().empty());
    EXPECT_EQ(Agent().starts, 1);
}

TEST_F(BridgeTest, AnAgentWithoutHelloIsEnded) {
    hello_ = false;
    Make();
    // Called directly instead of through Publish, which would wait for a Set that cannot come
    // before a Hello.
    const PublishResult r = bridge_->PublishVirtualList("S1", kA, Items());
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.code, "agent-unavailable");
    EXPECT_EQ(r.message, "agente appunti non disponibile: nessun Hello dall'agente entro 5 s");
    EXPECT_TRUE(Agent().Ended());
    EXPECT_EQ(bridge_->AgentPid(), 0);
}

TEST_F(BridgeTest, SetAnswersAndTheirOutcomes) {
    Make();
    PublishResult r = Publish("S1", kA, Items(), 0, "SetFailed");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.message, "Set non riuscito");
    EXPECT_EQ(bridge_->ListCount(), 0u);
    // The failed list is cleared off the clipboard.
    auto clear = Agent().Next(R"("op":"Clear")");
    ASSERT_TRUE(clear);
    EXPECT_NE(clear->json.find(kA), std::string::npos);
    // The answer to the Clear carries a clipboard sequence number of its own, 80, which must be
    // noted just like the one in Ready.
    Agent().Send(R"({"op":"Cleared","list":")" + kA + R"(","seq":80})");
    // A Release for the list a publish still waits for changes nothing.
    auto f = std::async(std::launch::async,
                        [&] { return bridge_->PublishVirtualList("S1", kB, Items()); });
    ASSERT_TRUE(Agent().Next(R"("op":"Set")"));
    // Release and Ready travel down the same pipe, so the bridge reads the Release first, while
    // the publish is still waiting.
    Agent().Send(R"({"op":"Release","list":")" + kB + "\"}");
    Agent().Send(R"({"op":"Ready","list":")" + kB + R"(","seq":81})");
    EXPECT_EQ(f.get().status, 200);
    EXPECT_EQ(bridge_->ListCount(), 1u);
    // The seq 77 of the SetFailed answer is absent: only Cleared and Ready report a write to be
    // noted.
    EXPECT_EQ(noted_, (std::vector<uint32_t>{80, 81}));
    // No answer at all: the agent is taken for dead.
    r = Publish("S1", kC, Items(), 0, nullptr);
    EXPECT_EQ(r.message, "l'agente non ha risposto a Set entro 5 s");
    EXPECT_TRUE(Agent().Ended());
    EXPECT_EQ(bridge_->AgentPid(), 0);
    // kB left when kC replaced it, in the same session: nobody is told.
    EXPECT_EQ(WaitTold("clipboard-virtual-lost", 100), "");
    // The next publish starts a new agent.
    EXPECT_EQ(Publish("S1", kA, Items(), 1).status, 200);
}

// A list leaves in one of two ways. Replaced by a new publish, it is dropped at once. Lost to
// another program, it stays readable until the agent sends Release.
TEST_F(BridgeTest, ReplacingLostAndReleasedLists) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    ASSERT_EQ(Publish("S2", kB).status, 200);
    // kA was replaced by another session's list: its session is told.
    EXPECT_EQ(WaitTold("clipboard-virtual-lost"),
              "S1 {\"type\":\"clipboard-virtual-lost\",\"list\":\"" + kA + "\"}");
    EXPECT_EQ(bridge_->ListCount(), 1u);
    Agent().Send(R"({"op":"Lost","list":")" + kB + "\"}");
    EXPECT_EQ(WaitTold("clipboard-virtual-lost"),
              "S2 {\"type\":\"clipboard-virtual-lost\",\"list\":\"" + kB + "\"}");
    // A lost list stays known while a paste may read it, until Release.
    ASSERT_EQ(Publish("S2", kC).status, 200);
    // The two are kB, lost but not yet released, and kC, the current list.
    EXPECT_EQ(bridge_->ListCount(), 2u);
    Agent().Send(R"({"op":"Release","list":")" + kB + "\"}");
    // Nothing is announced for this Release, so the count is polled, for about one second at most.
    for (int i = 0; i < 100 && bridge_->ListCount() != 1; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(bridge_->ListCount(), 1u);
    EXPECT_TRUE(Told().empty());  // it was lost already
    EXPECT_TRUE(bridge_->WithdrawVirtualList("S2", kC));
    // The first call removed the record, so a second one finds nothing to withdraw.
    EXPECT_FALSE(bridge_->WithdrawVirtualList("S2", kC));
    // The id is part of the search, so a Clear for another list would not satisfy it. The text
    // also depends on op coming directly before list in the frame.
    EXPECT_TRUE(Agent().Next(R"("op":"Clear","list":")" + kC));
}

// kA is lost but still readable while kB is current, which gives two lists to pull from. Four
// pulls may be open on each: req 5 is refused on kA with four open, yet kB still takes reqs 12 to
// 15 before req 16 is refused.
TEST_F(BridgeTest, PullLimitsAndAnswersAtOnce) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    Agent().Send(R"({"op":"Lost","list":")" + kA + "\"}");
    WaitTold("virtual-lost");
    ASSERT_EQ(Publish("S1", kB).status, 200);
    // A row's position is its req, counted from 1, and the expected answers spell that number out.
    // Inserting or moving a row means renumbering the answers after it. Offset 100 in a file of
    // 100 bytes is a valid end and gives Eof, while 101 is a bad request.
    struct Case {
        std::string pull;
        std::string answer;  // empty: a pull is announced
    } cases[] = {
        {R"("list":"LA","index":1,"offset":0)", ""},
        {R"("list":"LA","index":1,"offset":1)", ""},
        {R"("list":"LA","index":1,"offset":2)", ""},
        {R"("list":"LA","index":1,"offset":3)", ""},
        {R"("list":"LA","index":2,"offset":0)", R"("op":"Fail","req":5,"reason":"busy")"},
        {R"("list":"LB","index":1,"offset":100)", R"("op":"Eof","req":6)"},
        {R"("list":"LB","index":0,"offset":0)", R"("op":"Fail","req":7,"reason":"bad-request")"},
        {R"("list":"LB","index":3,"offset":0)", R"("op":"Fail","req":8,"reason":"bad-request")"},
        {R"("list":"LB","index":1,"offset":101)", R"("op":"Fail","req":9,"reason":"bad-request")"},
        {R"("list":"LB","index":"1","offset":0)", R"("op":"Fail","req":10,"reason":"bad-request")"},
        {R"("list":"LZ","index":1,"offset":0)", R"("op":"Fail","req":11,"reason":"list-gone")"},
        {R"("list":"LB","index":1,"offset":0)", ""},
        {R"("list":"LB","index":1,"offset":1)", ""},
        {R"("list":"LB","index":1,"offset":2)", ""},
        {R"("list":"LB","index":2,"offset":0)", ""},
        {R"("list":"LB","index":2,"offset":1)", R"("op":"Fail","req":16,"reason":"busy")"},
    };
    uint32_t req = 0;
    for (Case& c : cases) {
        ++req;
        std::string body = c.pull;
        // The two-letter marks stand for the real ids, which are no compile-time literals. kC is
        // never published here, so LZ is a list the bridge does not know.
        for (auto [from, to] : {std::pair{"LA", kA}, {"LB", kB}, {"LZ", kC}}) {
            if (size_t at = body.find(from); at != std::string::npos) {
                body.replace(at, 2, to);
            }
        }
        Agent().Send(R"({"op":"Pull","req":)" + std::to_string(req) + "," + body + "}");
        if (c.answer.empty()) {
            EXPECT_NE(WaitTold("clipboard-pull\""), "") << c.pull;
        } else {
            EXPECT_TRUE(Agent().Next(c.answer)) << c.pull;
        }
    }
    // Four announced pulls for each list. Those answered at once with Fail or Eof hold no place.
    EXPECT_EQ(bridge_->PullCount(), 8u);
    // A req in use again is a protocol error: the agent is ended.
    Agent().Send(R"({"op":"Pull","req":1,"list":")" + kB + R"(","index":1,"offset":0})");
    EXPECT_TRUE(Agent().Killed());
    // The process can be seen dead before the bridge has finished dropping its pulls, so the count
    // is polled.
    for (int i = 0; i < 100 && bridge_->PullCount() != 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(bridge_->PullCount(), 0u);
}

TEST_F(BridgeTest, AnUnclaimedPullTimesOut) {
    settings_.claimTimeoutMs = 300;
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    const std::string pull = Pull(1, kA, 1, 0);
    ASSERT_EQ(pull.size(), 32u);
    auto fail = Agent().Next(R"("op":"Fail")", 3000);
    ASSERT_TRUE(fail);
    // The whole frame is compared, so any added or reordered field fails here.
    EXPECT_EQ(fail->json, R"({"op":"Fail","req":1,"reason":"timeout"})");
    EXPECT_EQ(WaitTold("clipboard-pull-cancel"),
              "S1 {\"type\":\"clipboard-pull-cancel\",\"pull\":\"" + pull + "\"}");
    // After the timeout the id is no longer valid, even for the session it was announced to.
    EXPECT_EQ(bridge_->ClaimPull("S1", pull), nullptr);
}

TEST_F(BridgeTest, FeedWithinTheWindowThenEof) {
    Make();
    // 20 MiB is two and a half windows of 8 MiB, so the feed has to stop twice and still ends on a
    // partly filled window.
    const uint64_t size = 20 * 1024 * 1024;
    ASSERT_EQ(Publish("S1", kA, Items(size)).status, 200);
    // Set before the pull so that the agent's reader only counts the 20 MiB and does not store it.
    Agent().keepData = false;
    const std::string pull = Pull(1, kA, 1, 0);
    // The refused attempt must not use up the claim, since S1 claims the same id next.
    EXPECT_EQ(bridge_->ClaimPull("S2", pull), nullptr);  // another session's
    std::unique_ptr<PullFeedSink> sink = bridge_->ClaimPull("S1", pull);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(bridge_->ClaimPull("S1", pull), nullptr);  // claimed once
    EXPECT_EQ(sink->ExpectedLength(), size);
    const std::string bytes(size, 'z');
    // FeedBytes blocks while the window is full, so it runs on another thread while this one sends
    // the Acks.
    auto feed = std::async(std::launch::async,
                           [&] { return sink->FeedBytes(bytes.data(), bytes.size(), nullptr); });
    // Without Acks the host stops at the window.
    EXPECT_EQ(Agent().DataBytes(1, 8u << 20), 8u << 20);
    usleep(200000);
    // Wanting 0 bytes returns the current count without waiting, which shows that nothing passed
    // the window during the pause.
    EXPECT_EQ(Agent().DataBytes(1, 0, 0), 8u << 20);
    // An Ack larger than what is out only empties the window.
    Agent().Send(R"({"op":"Ack","req":1,"bytes":99999999999})");
    // Exactly one more window may follow. If the surplus of the Ack were kept as credit, all 20
    // MiB would arrive here.
    EXPECT_EQ(Agent().DataBytes(1, 16u << 20), 16u << 20);
    // This frees a whole window of 8 MiB, more than the 4 MiB left, so the feed can finish.
    Agent().Send(R"({"op":"Ack","req":1,"bytes":8388608})");
    EXPECT_TRUE(feed.get());
    EXPECT_EQ(Agent().DataBytes(1, size), size);
    sink->Finish(size);
    EXPECT_TRUE(Agent().Next(R"({"op":"Eof","req":1})"));
    // A Cancel after every byte was fed needs no notice.
    Agent().Send(R"({"op":"Cancel","req":1})");
    usleep(100000);
    EXPECT_EQ(WaitTold("pull-cancel", 100), "");
}

TEST_F(BridgeTest, FeedsThatEndBadly) {
    Make();
    ASSERT_EQ(Publish("S1", kA, Items(10)).status, 200);
    // One byte more than the pull asked for.
    std::string pull = Pull(1, kA, 1, 0);
    auto sink = bridge_->ClaimPull("S1", pull);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->FeedBytes("0123456789", 10, nullptr));
    // The file has 10 bytes and the pull began at offset 0, so the eleventh byte is over the
    // length. The sink refuses it and the pull fails.
    EXPECT_FALSE(sink->FeedBytes("x", 1, nullptr));
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":1,"reason":"feed-aborted"})"));
    // Tells a feed that broke the rules from one whose agent is gone. Both make FeedBytes return
    // false.
    EXPECT_FALSE(sink->AgentGone());
    // A sink let go unfinished aborts its pull; the technician is not told.
    pull = Pull(2, kA, 1, 0);
    sink = bridge_->ClaimPull("S1", pull);
    sink.reset();
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":2,"reason":"feed-aborted"})"));
    // The agent cancels a pull before its bytes came: the technician is told.
    pull = Pull(3, kA, 1, 0);
    Agent().Send(R"({"op":"Cancel","req":3})");
    EXPECT_NE(WaitTold("clipboard-pull-cancel"), "");
    // The technician refuses one.
    pull = Pull(4, kA, 1, 0);
    // A refusal from another session changes nothing: the pull is still there for S1 to refuse on
    // the next line.
    EXPECT_FALSE(bridge_->RefusePull("S2", pull, "gone"));
    EXPECT_TRUE(bridge_->RefusePull("S1", pull, "gone"));
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":4,"reason":"gone"})"));
    // An announcement that reaches no session ends the pull.
    sessionOpen_ = false;
    Agent().Send(R"({"op":"Pull","req":5,"list":")" + kA + R"(","index":1,"offset":0})");
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":5,"reason":"session-closed"})"));
}

TEST_F(BridgeTest, AnAgentThatDiesTakesItsListsAndPulls) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    const std::string pull = Pull(1, kA, 1, 0);
    auto sink = bridge_->ClaimPull("S1", pull);
    ASSERT_TRUE(sink);
    Agent().Die();
    // Waiting for the messages also makes sure the bridge has handled the death before the sink
    // and the list count are checked.
    EXPECT_EQ(WaitTold("clipboard-virtual-lost"),
              "S1 {\"type\":\"clipboard-virtual-lost\",\"list\":\"" + kA + "\"}");
    EXPECT_NE(WaitTold("clipboard-pull-cancel"), "");
    EXPECT_FALSE(sink->FeedBytes("abc", 3, nullptr));
    EXPECT_TRUE(sink->AgentGone());
    EXPECT_EQ(bridge_->ListCount(), 0u);
    // A publish after it starts the next agent.
    EXPECT_EQ(Publish("S1", kA, Items(), 1).status, 200);
    EXPECT_EQ(agents_.size(), 2u);
}

TEST_F(BridgeTest, AnAgentOfAnotherSessionIsReplaced) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    // The bridge learns of the change at the next publish, which must start a second agent, hence
    // index 1.
    sessions_->ownId = 2;  // the user logged on elsewhere; the host follows
    ASSERT_EQ(Publish("S1", kB, Items(), 1).status, 200);
    EXPECT_TRUE(Agent(0).Ended());
    EXPECT_EQ(Agent(1).session, 2u);
}

// An agent replaced for another session takes its lists and pulls with it,
// as a dead one does; the next agent counts its reqs from 1 again.
TEST_F(BridgeTest, AReplacedAgentTakesItsListsAndPulls) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    const std::string pull = Pull(1, kA, 1, 0);
    std::unique_ptr<PullFeedSink> sink = bridge_->ClaimPull("S1", pull);
    ASSERT_TRUE(sink);
    // Another program copied; the paste of the lost list still reads.
    Agent().Send(R"({"op":"Lost","list":")" + kA + "\"}");
    WaitTold("clipboard-virtual-lost");
    sessions_->ownId = 2;
    ASSERT_EQ(Publish("S1", kB, Items(), 1).status, 200);
    // The pull id is part of the search, so the cancel must be for the first agent's pull.
    EXPECT_NE(WaitTold("clipboard-pull-cancel\",\"pull\":\"" + pull), "");
    EXPECT_EQ(bridge_->ListCount(), 1u);
    // The first agent also used req 1. If its pull were still on record, this one would count as a
    // req in use and the new agent would be killed.
    EXPECT_EQ(Pull(1, kB, 1, 0, 1).size(), 32u);
    EXPECT_FALSE(Agent(1).Killed(200));
    // The old sink must not write to the new agent, where req 1 now means another pull.
    EXPECT_FALSE(sink->FeedBytes("abc", 3, nullptr));
    EXPECT_TRUE(sink->AgentGone());
}

TEST_F(BridgeTest, ProtocolErrorsEndTheAgent) {
    // A second Hello, an unknown op, JSON that is no object, and a Pull without its req. Each one
    // is sent after a successful publish.
    for (const char* bad : {R"({"op":"Hello","version":1})", R"({"op":"Nope"})", R"([1])",
                            R"({"op":"Pull","list":"x"})"}) {
        Make();
        // Agents of earlier rounds stay in the vector, so its size before the publish is the index
        // of the agent about to start. After the four rounds the next one is index 4.
        ASSERT_EQ(Publish("S1", kA, Items(), agents_.size()).status, 200) << bad;
        agents_.back()->Send(bad);
        EXPECT_TRUE(agents_.back()->Killed()) << bad;
        bridge_->ShutdownBridge();
        bridge_.reset();
    }
    // Anything before Hello, or a Hello of another version.
    hello_ = false;
    Make();
    auto f = std::async(std::launch::async,
                        [&] { return bridge_->PublishVirtualList("S1", kA, Items()); });
    // The starter holds the mutex until the agent has started: before that
    // it has no pipe to send on and no process to watch (a fork of this
    // sanitized process, slow on a busy machine: up to 10 s).
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> lock(agentsMutex_);
            if (agents_.size() >= 5) {
                break;
            }
        }
        usleep(10000);
    }
    FakeAgent& fifth = Agent(4);
    fifth.Send(R"({"op":"Hello","version":2})");
    EXPECT_TRUE(fifth.Killed());
    EXPECT_EQ(f.get().status, 503);
}

TEST_F(BridgeTest, PullRateWindow) {
    settings_.pullRateLimit = 3;
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    for (uint32_t req = 1; req <= 3; ++req) {
        Agent().Send(R"({"op":"Pull","req":)" + std::to_string(req) +
                     R"(,"list":"nope","index":1,"offset":0})");
        // A pull for an unknown list is refused, yet it still counts towards the limit of 3. That
        // is why req 4, for a list that exists, gets busy.
        EXPECT_TRUE(Agent().Next("list-gone"));
    }
    Agent().Send(R"({"op":"Pull","req":4,"list":")" + kA + R"(","index":1,"offset":0})");
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":4,"reason":"busy"})"));
}

TEST_F(BridgeTest, ClosedSessionsAndTheClipboardTurnedOff) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    Pull(1, kA, 1, 0);
    // The argument names the sessions that remain open, not those that closed: with S1 in it the
    // list stays, and with only S2 in it the list of S1 goes.
    bridge_->OnSessionsClosed({"S1"});
    EXPECT_EQ(bridge_->ListCount(), 1u);
    bridge_->OnSessionsClosed({"S2"});
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":1,"reason":"session-closed"})"));
    EXPECT_TRUE(Agent().Next(R"("op":"Clear")"));
    EXPECT_EQ(bridge_->ListCount(), 0u);
    EXPECT_TRUE(Told().empty());  // the session is gone: nobody to tell

    ASSERT_EQ(Publish("S2", kB).status, 200);
    const std::string pull = Pull(2, kB, 1, 0);
    bridge_->OnClipboardDisabled();
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":2,"reason":"clipboard-disabled"})"));
    // Unlike a closed session, S2 is still there, so it is told about both its list and its pull.
    EXPECT_NE(WaitTold("clipboard-virtual-lost"), "");
    EXPECT_NE(WaitTold("clipboard-pull-cancel\",\"pull\":\"" + pull), "");
}

TEST_F(BridgeTest, ShutdownEndsPullsAndTheAgent) {
    Make();
    ASSERT_EQ(Publish("S1", kA).status, 200);
    Pull(1, kA, 1, 0);
    // TearDown shuts the bridge down once more, so a second call has to be harmless.
    bridge_->ShutdownBridge();
    EXPECT_TRUE(Agent().Next(R"({"op":"Fail","req":1,"reason":"host-exit"})"));
    EXPECT_TRUE(Agent().Next(R"({"op":"Clear","list":")" + kA + "\"}"));
    EXPECT_TRUE(Agent().Ended());
    EXPECT_EQ(pauses_.back(), 0u);
    // After shutdown a publish is refused with its own message, so no agent has to answer and the
    // call can be made directly.
    EXPECT_EQ(bridge_->PublishVirtualList("S1", kA, Items()).message, "host in chiusura");
}

}  // namespace
}  // namespace marlune
