#include <gtest/gtest.h>

#include <atomic>

#include "core/auth/direct_access_state.h"
#include "platform/clock/host_clock.h"

namespace marlune {

namespace {

class DirectAccessStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::host_clock::SetForTesting(nullptr, [this] { return tick_.load(); });
    }
    void TearDown() override { platform::host_clock::SetForTesting(nullptr, nullptr); }

    std::atomic<int64_t> tick_{100000};
    DirectAccessState state_;
};

TEST_F(DirectAccessStateTest, FailuresAgeOutPerClient) {
    for (int i = 0; i < 4; ++i) {
        state_.RecordFailure("192.0.2.1");
        tick_ += 10000;
    }
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.1"));
    state_.RecordFailure("192.0.2.1");
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.1"));
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.2"));
    // The first failure turns 60 s old: four remain.
    tick_ += 19999;
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.1"));
    tick_ += 1;
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.1"));
    state_.RecordFailure("192.0.2.1");
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.1"));
    state_.ClearFailures("192.0.2.1");
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.1"));
}

TEST_F(DirectAccessStateTest, PurgeAndTokenMatch) {
    for (int i = 0; i < 5; ++i) {
        state_.RecordFailure("192.0.2.9");
    }
    tick_ += 60000;
    state_.PurgeFailures();
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.9"));

    EXPECT_FALSE(state_.TokenMatches(""));
    DirectConfig config;
    config.token = "012345";
    state_.SetConfig(config);
    EXPECT_TRUE(state_.TokenMatches("012345"));
    EXPECT_FALSE(state_.TokenMatches("012346"));
    EXPECT_FALSE(state_.TokenMatches("01234"));
    EXPECT_FALSE(state_.TokenMatches(""));
}

TEST_F(DirectAccessStateTest, ReservedAttemptsCountUntilReleased) {
    int64_t at[DirectAccessState::kMaxClientFailures];
    for (int64_t& t : at) {
        ASSERT_TRUE(state_.ReserveAttempt("192.0.2.5", &t));
        tick_ += 1000;
    }
    int64_t extra = 0;
    EXPECT_FALSE(state_.ReserveAttempt("192.0.2.5", &extra));
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.5"));
    EXPECT_TRUE(state_.ReserveAttempt("192.0.2.6", &extra));
    state_.ReleaseAttempt("192.0.2.5", at[2]);
    state_.ReleaseAttempt("192.0.2.5", at[2]);  // released once only
    EXPECT_FALSE(state_.TooManyFailures("192.0.2.5"));
    ASSERT_TRUE(state_.ReserveAttempt("192.0.2.5", &extra));
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.5"));
}

std::string Client(int i) {
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// Every made-up client address (a LAN's, or one the relay forwards) costs
// memory only for a bounded time and number.
TEST_F(DirectAccessStateTest, ManyClientsLeaveABoundedMap) {
    for (int i = 0; i < 100000; ++i) {
        state_.RecordFailure(Client(i));
        tick_ += i % 7 == 0 ? 1 : 0;
    }
    EXPECT_LE(state_.TrackedClientCount(), DirectAccessState::kMaxTrackedClients);
    // A name longer than any address counts as its first bytes.
    const std::string longName(100000, 'x');
    state_.RecordFailure(longName);
    for (int i = 0; i < 4; ++i) {
        state_.RecordFailure(longName.substr(0, DirectAccessState::kMaxClientKeyBytes) + "y");
    }
    EXPECT_TRUE(state_.TooManyFailures(longName));
}

// Expired entries go first: a client locked out now stays locked out while
// the map is full of old failures.
TEST_F(DirectAccessStateTest, FullMapDropsExpiredEntriesFirst) {
    for (size_t i = 0; i < DirectAccessState::kMaxTrackedClients; ++i) {
        state_.RecordFailure(Client(static_cast<int>(i)));
    }
    tick_ += DirectAccessState::kClientWindowMs;
    for (size_t i = 0; i < DirectAccessState::kMaxClientFailures; ++i) {
        state_.RecordFailure("192.0.2.77");
    }
    for (int i = 0; i < 1000; ++i) {
        state_.RecordFailure(Client(50000 + i));
    }
    EXPECT_TRUE(state_.TooManyFailures("192.0.2.77"));
    EXPECT_EQ(state_.TrackedClientCount(), 1001u);
}

}  // namespace

}  // namespace marlune
