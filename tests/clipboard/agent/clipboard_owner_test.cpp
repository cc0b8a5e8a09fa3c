#include "clipboard/agent/clipboard_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace marlune {
namespace {

const std::string kA(32, 'a');
const std::string kB(32, 'b');

// A clipboard whose contents the test sees and changes, and whose
// operations can be made to fail.
class FakeClipboard : public AgentClipboard {
  public:
    bool Set(const std::string&, const std::shared_ptr<VirtualFileDataObject>& object) override {
        ++sets;
        if (object ? failPlace > 0 : failEmpty > 0) {
            --(object ? failPlace : failEmpty);
            return false;
        }
        held = object;
        ++seq;
        return true;
    }
    bool IsCurrent(const VirtualFileDataObject* object) override {
        return object != nullptr && held.get() == object;
    }
    uint32_t SequenceNumber() override { return seq; }

    // Another program copies something.
    void TakenByAnother() {
        held.reset();
        ++seq;
    }

    std::shared_ptr<VirtualFileDataObject> held;
    uint32_t seq = 40;
    int sets = 0;
    int failPlace = 0;
    int failEmpty = 0;
};

class FakeTimer : public OwnerTimer {
  public:
    bool Start(int periodMs) override {
        running = startWorks;
        period = periodMs;
        return startWorks;
    }
    void Stop() override { running = false; }
    bool running = false;
    bool startWorks = true;
    int period = 0;
};

class ClipboardOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        channel_ = std::make_shared<AgentChannel>(fds_[1]);
        owner_ = std::make_unique<ClipboardOwner>(channel_, nullptr, clipboard_, &timer_,
                                                  [this](int ms) { slept_.push_back(ms); });
    }
    void TearDown() override {
        owner_.reset();
        close(fds_[0]);
        close(fds_[1]);
    }
    std::vector<std::string> Sent() {
        char buf[65536];
        ssize_t n;
        std::vector<std::string> out;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) {
            DrainFrames(reader_, buf, static_cast<size_t>(n), [&](FrameType, std::string& body) {
                out.push_back(body);
                return FrameVerdict::kContinue;
            });
        }
        return out;
    }
    void Publish(const std::string& list) { owner_->PublishList(list, {{"f", false, 1, 0}}); }

    int fds_[2];
    std::shared_ptr<AgentChannel> channel_;
    FakeClipboard clipboard_;
    FakeTimer timer_;
    std::vector<int> slept_;
    std::unique_ptr<ClipboardOwner> owner_;
    FrameReader reader_{false};
};

TEST_F(ClipboardOwnerTest, ANewListReplacesTheCurrentOne) {
    Publish(kA);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Ready","list":")" + kA + R"(","seq":41})"}));
    Publish(kB);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Ready","list":")" + kB + R"(","seq":42})",
                                                R"({"op":"Release","list":")" + kA + "\"}"}));
    EXPECT_EQ(owner_->currentList(), kB);
    EXPECT_EQ(channel_->ListCount(kA), 0);
}

TEST_F(ClipboardOwnerTest, PlacementIsTriedFiveTimes) {
    clipboard_.failPlace = 5;
    Publish(kA);
    EXPECT_EQ(slept_, (std::vector<int>{100, 100, 100, 100}));
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          R"({"op":"SetFailed","list":")" + kA + R"(","hr":2147500037})",
                          R"({"op":"Release","list":")" + kA + "\"}"}));
    slept_.clear();
    clipboard_.failPlace = 4;
    Publish(kA);
    EXPECT_EQ(slept_.size(), 4u);
    EXPECT_EQ(owner_->currentList(), kA);
}

TEST_F(ClipboardOwnerTest, ClearingAnswersWithTheCountOfTheChange) {
    owner_->ClearList(kA);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Cleared","list":")" + kA + R"(","seq":0})"}));
    Publish(kA);
    Sent();
    owner_->ClearList(kB);  // not the current one
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Cleared","list":")" + kB + R"(","seq":0})"}));
    owner_->ClearList(kA);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Cleared","list":")" + kA + R"(","seq":42})",
                                        R"({"op":"Release","list":")" + kA + "\"}"}));
    EXPECT_EQ(clipboard_.held, nullptr);
    // A list that already left the clipboard is cleared with seq 0.
    Publish(kB);
    clipboard_.TakenByAnother();
    Sent();
    owner_->ClearList(kB);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Cleared","list":")" + kB + R"(","seq":0})",
                                        R"({"op":"Release","list":")" + kB + "\"}"}));
}

TEST_F(ClipboardOwnerTest, AnObjectTheClipboardKeepsIsRetiredUntilItLetsGo) {
    Publish(kA);
    Sent();
    clipboard_.failEmpty = 5;
    owner_->ClearList(kA);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"op":"Cleared","list":")" + kA + R"(","seq":0})"}));
    EXPECT_TRUE(owner_->hasRetired());
    EXPECT_TRUE(timer_.running);
    EXPECT_EQ(timer_.period, 500);
    // The clipboard lets it go on the next change.
    clipboard_.TakenByAnother();
    owner_->OnClipboardUpdate();
    EXPECT_FALSE(owner_->hasRetired());
    EXPECT_FALSE(timer_.running);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Release","list":")" + kA + "\"}"}));
}

TEST_F(ClipboardOwnerTest, ARetiredObjectIsAskedToLeaveTenTimes) {
    Publish(kA);
    clipboard_.failEmpty = 5 + 9;
    owner_->DropCurrent();
    EXPECT_TRUE(owner_->hasRetired());
    Sent();
    for (int tick = 1; tick < 10; ++tick) {
        owner_->OnTimer();
        EXPECT_TRUE(owner_->hasRetired()) << tick;
    }
    clipboard_.failEmpty = 1;
    owner_->OnTimer();  // the tenth failure: given up
    EXPECT_FALSE(owner_->hasRetired());
    EXPECT_FALSE(timer_.running);
    // The clipboard itself still holds it: Release waits for that too.
    EXPECT_TRUE(Sent().empty());
    clipboard_.TakenByAnother();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Release","list":")" + kA + "\"}"}));

    // Without a timer the object goes at once.
    Publish(kB);
    timer_.startWorks = false;
    clipboard_.failEmpty = 5;
    owner_->DropCurrent();
    EXPECT_FALSE(owner_->hasRetired());
}

TEST_F(ClipboardOwnerTest, AnotherProgramTakingTheClipboardIsLost) {
    Publish(kA);
    Sent();
    // A reader still holds the data object (an open pasted file).
    std::shared_ptr<VirtualFileDataObject> reader = clipboard_.held;
    clipboard_.TakenByAnother();
    owner_->OnClipboardUpdate();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Lost","list":")" + kA + "\"}"}));
    EXPECT_EQ(owner_->currentList(), "");
    owner_->OnClipboardUpdate();
    EXPECT_TRUE(Sent().empty());
    reader.reset();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"op":"Release","list":")" + kA + "\"}"}));
}

TEST_F(ClipboardOwnerTest, ShutdownEmptiesTheClipboard) {
    Publish(kA);
    owner_->ShutdownClear();
    EXPECT_EQ(clipboard_.held, nullptr);
    EXPECT_EQ(channel_->ListCount(kA), 0);
}

}  // namespace
}  // namespace marlune
