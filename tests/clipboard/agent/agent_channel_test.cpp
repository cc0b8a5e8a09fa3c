#include "clipboard/agent/agent_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace marlune {
namespace {

constexpr char kList[] = "0123456789abcdef0123456789abcdef";

// The channel writing into a pipe that the test reads as the host would.
class AgentChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
        channel_ = std::make_shared<AgentChannel>(fds_[1]);
        channel_->SetPoster([this](OwnerMessage m) {
            if (!posting_) {
                return false;
            }
            posted_.push_back(std::move(m));
            return true;
        });
        channel_->SetListReleased([this](const std::string& list) { released_.push_back(list); });
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }

    // Every message the channel sent since the last call.
    std::vector<std::string> Sent() {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) {
            DrainFrames(host_, buf, static_cast<size_t>(n), [&](FrameType, std::string& body) {
                sent_.push_back(body);
                return FrameVerdict::kContinue;
            });
        }
        std::vector<std::string> out;
        out.swap(sent_);
        return out;
    }

    FrameVerdict Command(const std::string& json) {
        std::string body = json;
        return channel_->HandleFrame(FrameType::kJson, body);
    }
    FrameVerdict Data(uint32_t req, const std::string& bytes) {
        std::string frame = EncodeDataFrame(req, bytes.data(), bytes.size());
        std::string body = frame.substr(kFrameHeaderBytes);
        return channel_->HandleFrame(FrameType::kData, body);
    }

    std::unique_ptr<PullObject> Open(const std::shared_ptr<ListObject>& list, uint64_t offset = 0) {
        std::unique_ptr<PullObject> pull;
        EXPECT_EQ(list->OpenPull(2, offset, pull), platform::kSOk);
        return pull;
    }

    int fds_[2];
    std::shared_ptr<AgentChannel> channel_;
    FrameReader host_{false};
    std::vector<std::string> sent_;
    std::vector<OwnerMessage> posted_;
    std::vector<std::string> released_;
    bool posting_ = true;
};

TEST_F(AgentChannelTest, PullBytesAcknowledgementsAndEnd) {
    auto list = channel_->MakeListObject(kList);
    auto pull = Open(list, 7);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Pull","req":1,"list":")" + std::string(kList) +
                                        R"(","index":2,"offset":7})"}));
    const std::string mib(kAckThresholdBytes, 'm');
    ASSERT_EQ(Data(1, mib.substr(0, 600000)), FrameVerdict::kContinue);
    ASSERT_EQ(Data(1, mib.substr(600000) + "tail"), FrameVerdict::kContinue);
    std::string buf(700000, '\0');
    PullRead r = pull->ReadPull(buf.data(), buf.size());
    EXPECT_EQ(r.hr, platform::kSOk);
    EXPECT_EQ(r.bytes, 700000u);
    EXPECT_TRUE(Sent().empty());  // below the threshold
    r = pull->ReadPull(buf.data(), buf.size());
    EXPECT_EQ(r.bytes, kAckThresholdBytes + 4 - 700000);
    EXPECT_EQ(buf.substr(r.bytes - 4, 4), "tail");
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Ack","req":1,"bytes":1048580})"}));
    ASSERT_EQ(Command(R"({"op":"Eof","req":1})"), FrameVerdict::kContinue);
    r = pull->ReadPull(buf.data(), buf.size());
    EXPECT_EQ(r.hr, platform::kSFalse);
    EXPECT_EQ(r.bytes, 0u);
    // Bytes for an ended pull are dropped; closing it sends no Cancel.
    EXPECT_EQ(Data(1, "late"), FrameVerdict::kContinue);
    pull->ClosePull();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(pull->ReadPull(nullptr, 1).hr, platform::kEInvalidArg);
    EXPECT_EQ(pull->ReadPull(buf.data(), 0).hr, platform::kEInvalidArg);
}

TEST_F(AgentChannelTest, FailuresAndTheirResults) {
    auto list = channel_->MakeListObject(kList);
    struct Case {
        std::string end;
        platform::HResult hr;
    } cases[] = {
        {R"({"op":"Fail","req":REQ,"reason":"timeout"})", kPullRetryable},
        {R"({"op":"Fail","req":REQ,"reason":"feed-aborted"})", kPullRetryable},
        {R"({"op":"Fail","req":REQ,"reason":"busy"})", platform::kStgEReadFault},
        {R"({"op":"Fail","req":REQ})", platform::kStgEReadFault},
    };
    char buf[16];
    uint32_t req = 0;
    for (Case& c : cases) {
        auto pull = Open(list);
        ++req;
        Sent();
        std::string end = c.end;
        end.replace(end.find("REQ"), 3, std::to_string(req));
        ASSERT_EQ(Data(req, "ab"), FrameVerdict::kContinue);
        ASSERT_EQ(Command(end), FrameVerdict::kContinue);
        // What arrived before the end is still handed out.
        PullRead r = pull->ReadPull(buf, sizeof buf);
        EXPECT_EQ(r.hr, platform::kSOk);
        EXPECT_EQ(r.bytes, 2u);
        EXPECT_EQ(pull->ReadPull(buf, sizeof buf).hr, c.hr) << end;
    }
    // Closing an open pull cancels it once; a read then is aborted.
    auto pull = Open(list);
    Sent();
    pull->ClosePull();
    pull->ClosePull();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Cancel","req":5})"}));
    EXPECT_EQ(pull->ReadPull(buf, sizeof buf).hr, platform::kEAbort);
    EXPECT_EQ(channel_->OpenPullCount(), 0u);
}

TEST_F(AgentChannelTest, OverflowFailsThePullAndCancelsIt) {
    auto list = channel_->MakeListObject(kList);
    auto pull = Open(list);
    Sent();
    const std::string mib(kMaxDataPayload, 'x');
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(Data(1, mib), FrameVerdict::kContinue);
    }
    EXPECT_TRUE(Sent().empty());  // exactly the window
    ASSERT_EQ(Data(1, "1"), FrameVerdict::kContinue);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Cancel","req":1})"}));
    char buf[16];
    EXPECT_EQ(pull->ReadPull(buf, sizeof buf).hr, platform::kStgEReadFault);
    pull->ClosePull();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AgentChannelTest, AReadWaitsForBytesFromAnotherThread) {
    auto list = channel_->MakeListObject(kList);
    auto pull = Open(list);
    std::thread host([this] {
        usleep(50 * 1000);
        Data(1, "late bytes");
    });
    char buf[32];
    PullRead r = pull->ReadPull(buf, sizeof buf);
    host.join();
    EXPECT_EQ(r.hr, platform::kSOk);
    EXPECT_EQ(std::string(buf, r.bytes), "late bytes");
}

TEST_F(AgentChannelTest, RequestIdsAreNeverReused) {
    auto list = channel_->MakeListObject(kList);
    channel_->SetNextReqForTesting(0xFFFFFFFFu);
    auto last = Open(list);
    EXPECT_EQ(Sent().back(), R"({"op":"Pull","req":4294967295,"list":")" + std::string(kList) +
                                 R"(","index":2,"offset":0})");
    std::unique_ptr<PullObject> none;
    EXPECT_EQ(list->OpenPull(0, 0, none), platform::kEFail);
    EXPECT_EQ(none, nullptr);
}

TEST_F(AgentChannelTest, HostExitAndABrokenOutputEndPulls) {
    auto list = channel_->MakeListObject(kList);
    auto pull = Open(list);
    channel_->FailAllPulls("host-exit");
    char buf[4];
    EXPECT_EQ(pull->ReadPull(buf, sizeof buf).hr, platform::kStgEReadFault);
    std::unique_ptr<PullObject> none;
    EXPECT_EQ(list->OpenPull(0, 0, none), platform::kEFail);

    auto other = std::make_shared<AgentChannel>(fds_[1]);
    other->CloseOutput();
    auto otherList = other->MakeListObject(kList);
    EXPECT_EQ(otherList->OpenPull(0, 0, none), platform::kEFail);  // the Pull could not be sent
    EXPECT_EQ(other->OpenPullCount(), 0u);
}

TEST_F(AgentChannelTest, OneReleaseAfterTheLastListObject) {
    auto a = channel_->MakeListObject(kList);
    auto b = channel_->MakeListObject(kList);
    EXPECT_EQ(channel_->ListCount(kList), 2);
    a.reset();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(released_.empty());
    b.reset();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Release","list":")" + std::string(kList) +
                                                "\"}"}));
    EXPECT_EQ(released_, std::vector<std::string>{kList});
    EXPECT_EQ(channel_->ListCount(kList), 0);
}

TEST_F(AgentChannelTest, CommandsAndProtocolErrors) {
    const std::string items = R"([{"rel":"a","dir":false,"size":3,"mtime":0}])";
    ASSERT_EQ(
        Command(R"({"op":"Set","list":")" + std::string(kList) + R"(","items":)" + items + "}"),
        FrameVerdict::kContinue);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].kind, OwnerMessage::Kind::kPublish);
    EXPECT_EQ(posted_[0].items, (std::vector<VirtualFileItem>{{"a", false, 3, 0}}));
    posted_.clear();
    // An invalid Set is answered and drops what the clipboard holds.
    ASSERT_EQ(Command(R"({"op":"Set","list":"x","items":)" + items + "}"), FrameVerdict::kContinue);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"SetFailed","list":"x","hr":2147942487})"}));
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].kind, OwnerMessage::Kind::kDropCurrent);
    posting_ = false;
    ASSERT_EQ(
        Command(R"({"op":"Set","list":")" + std::string(kList) + R"(","items":)" + items + "}"),
        FrameVerdict::kContinue);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"SetFailed","list":")" +
                                                std::string(kList) + R"(","hr":2147942414})"}));
    ASSERT_EQ(Command(R"({"op":"Clear","list":"q"})"), FrameVerdict::kContinue);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Cleared","list":"q","seq":0})"}));

    for (const char* bad : {"[]", "not json", R"({"op":1})", R"({"op":"Hello"})",
                            R"({"op":"Clear"})", R"({"op":"Clear","list":5})", R"({"op":"Eof"})",
                            R"({"op":"Eof","req":0})", R"({"op":"Fail","req":4294967296})"}) {
        EXPECT_EQ(Command(bad), FrameVerdict::kStop) << bad;
    }
    std::string shortBody("\1\0\0\0", 4);
    EXPECT_EQ(channel_->HandleFrame(FrameType::kData, shortBody), FrameVerdict::kStop);
    EXPECT_EQ(Data(77, "unknown req"), FrameVerdict::kContinue);
}

}  // namespace
}  // namespace marlune
