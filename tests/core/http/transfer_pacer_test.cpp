// The pacer's rate rules on an injected clock: sleeping advances the clock.

#include "core/http/transfer_pacer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/http/file_body_writer.h"

namespace marlune {

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kChunk = 65536;

class FakeClock : public PacerClock {
  public:
    uint64_t NowNanos() override { return now; }
    void SleepNanos(uint64_t nanos) override {
        sleeps.push_back(nanos);
        now += nanos;
        if (onSleep) {
            onSleep();
        }
    }
    uint64_t now = 1000 * kSecond;
    std::vector<uint64_t> sleeps;
    std::function<void()> onSleep;
};

class TransferPacerTest : public ::testing::Test {
  protected:
    // Time spent in one Pace call.
    uint64_t PaceTime(uint64_t n, const std::atomic<bool>* cancel = nullptr) {
        uint64_t before = clock_.now;
        pacer_.Pace(n, cancel);
        return clock_.now - before;
    }

    FakeClock clock_;
    TransferPacer pacer_{&clock_};
};

TEST_F(TransferPacerTest, WithoutStreamsBackoffDoesNothingAndPaceNeverSleeps) {
    pacer_.Backoff();
    EXPECT_EQ(pacer_.Rate(), 0u);
    for (int i = 0; i < 100; ++i) {
        pacer_.Pace(kChunk, nullptr);
    }
    EXPECT_TRUE(clock_.sleeps.empty());

    // A stream that ended also leaves pacing off.
    pacer_.BeginStream();
    pacer_.EndStream();
    pacer_.EndStream();  // more ends than starts are harmless
    pacer_.Backoff();
    EXPECT_EQ(pacer_.Rate(), 0u);
}

TEST_F(TransferPacerTest, FirstSignalPacesChunksAtTwoMebibytesPerSecond) {
    pacer_.BeginStream();
    pacer_.Backoff();
    ASSERT_EQ(pacer_.Rate(), TransferPacer::kStartRate);
    // 64 KiB at 2 MiB/s costs 31.25 ms; the first chunk uses the 20 ms credit.
    EXPECT_EQ(PaceTime(kChunk), 11250000u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(PaceTime(kChunk), 31250000u) << i;
    }
    // An empty chunk never waits.
    EXPECT_EQ(PaceTime(0), 0u);
}

TEST_F(TransferPacerTest, FurtherSignalsHalveAtMostEvery500MsDownToTheMinimum) {
    pacer_.BeginStream();
    pacer_.Backoff();
    struct Step {
        uint64_t advance;
        uint64_t rate;
    };
    const Step steps[] = {
        {499 * kMs, 2097152}, {1 * kMs, 1048576},  {100 * kMs, 1048576},
        {500 * kMs, 524288},  {600 * kMs, 524288}, {5 * kSecond, 524288},
    };
    for (const Step& s : steps) {
        clock_.now += s.advance;
        pacer_.Backoff();
        EXPECT_EQ(pacer_.Rate(), s.rate) << "after " << s.advance / kMs << " ms";
    }
}

TEST_F(TransferPacerTest, QuietSecondsGrowTheRateByHalfUntilItSwitchesOff) {
    pacer_.BeginStream();
    pacer_.Backoff();
    uint64_t signal = clock_.now;
    clock_.now = signal + 1999 * kMs;
    pacer_.Pace(1, nullptr);
    EXPECT_EQ(pacer_.Rate(), 2097152u);

    std::vector<uint64_t> rates;
    for (int second = 2; second < 12; ++second) {
        clock_.now = signal + static_cast<uint64_t>(second) * kSecond;
        pacer_.Pace(1, nullptr);
        rates.push_back(pacer_.Rate());
    }
    // 2 -> 3 -> 4.5 -> ... MiB/s; above 33554431 bytes/s pacing is off.
    const std::vector<uint64_t> expected = {3145728,  4718592, 7077888, 10616832, 15925248,
                                            23887872, 0,       0,       0,        0};
    EXPECT_EQ(rates, expected);
    EXPECT_EQ(PaceTime(kChunk), 0u);
}

TEST_F(TransferPacerTest, GrowthCountsWholeSecondsMissedBetweenCalls) {
    pacer_.BeginStream();
    pacer_.Backoff();
    // Nobody paced for 4.5 s: three whole seconds since signal + 1 s.
    clock_.now += 4500 * kMs;
    pacer_.Pace(1, nullptr);
    EXPECT_EQ(pacer_.Rate(), 7077888u);
    // Half a second later no further whole second has passed since the change.
    clock_.now += 400 * kMs;
    pacer_.Pace(1, nullptr);
    EXPECT_EQ(pacer_.Rate(), 7077888u);
    clock_.now += 600 * kMs;
    pacer_.Pace(1, nullptr);
    EXPECT_EQ(pacer_.Rate(), 10616832u);
}

TEST_F(TransferPacerTest, LastStreamEndingWakesASleepingSender) {
    pacer_.BeginStream();
    pacer_.BeginStream();
    pacer_.Backoff();
    pacer_.EndStream();
    EXPECT_EQ(pacer_.Rate(), TransferPacer::kStartRate);  // one stream still on
    // 20 MiB at 2 MiB/s would wait ten seconds.
    clock_.onSleep = [this] { pacer_.EndStream(); };
    pacer_.Pace(20u << 20, nullptr);
    EXPECT_EQ(pacer_.Rate(), 0u);
    ASSERT_EQ(clock_.sleeps.size(), 1u);
    EXPECT_EQ(clock_.sleeps[0], 250 * kMs);
}

TEST_F(TransferPacerTest, CancelFlagEndsPaceWithinOneShortStep) {
    pacer_.BeginStream();
    pacer_.Backoff();
    std::atomic<bool> cancel{false};
    int naps = 0;
    clock_.onSleep = [&] {
        if (++naps == 3) {
            cancel = true;
        }
    };
    pacer_.Pace(20u << 20, &cancel);
    EXPECT_EQ(clock_.sleeps, (std::vector<uint64_t>{50 * kMs, 50 * kMs, 50 * kMs}));
    cancel = true;
    clock_.sleeps.clear();
    pacer_.Pace(kChunk, &cancel);  // already cancelled: no sleep at all
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(TransferPacerTest, OversizedChunkCostsAQuarterSecond) {
    pacer_.BeginStream();
    pacer_.Backoff();
    EXPECT_EQ(PaceTime(18446744074ULL), 230 * kMs);  // 250 ms less the credit
    EXPECT_EQ(PaceTime(UINT64_MAX), 250 * kMs);
}

}  // namespace

// File bodies from 256 KiB on yield to the pacer chunk by chunk; smaller ones
// never ask it.
class PacedFileBodyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pacer_.BeginStream();
        pacer_.Backoff();
        ASSERT_EQ(pacer_.Rate(), TransferPacer::kStartRate);
    }

    // Writes a file of `size` bytes and streams it; returns the bytes the
    // sink received and sets `ok` to the writer's result.
    size_t Stream(size_t size, const std::atomic<bool>* cancel, bool& ok) {
        char path[] = "/tmp/paced-body-XXXXXX";
        platform::UniqueFd fd(mkstemp(path));
        EXPECT_TRUE(fd.Valid());
        unlink(path);
        std::string bytes(size, 'b');
        EXPECT_EQ(write(fd.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(size));
        EXPECT_EQ(lseek(fd.Get(), 0, SEEK_SET), 0);
        FileBodyWriter writer(std::move(fd), size, cancel, &pacer_);
        size_t got = 0;
        ok = writer([&got](const char*, size_t n) {
            got += n;
            return true;
        });
        return got;
    }

    FakeClock clock_;
    TransferPacer pacer_{&clock_};
};

TEST_F(PacedFileBodyTest, OnlyBodiesOf256KiBAndMoreArePaced) {
    struct Case {
        size_t size;
        bool paced;
    };
    for (const Case& c : {Case{262143, false}, Case{262144, true}, Case{1048576, true}}) {
        SCOPED_TRACE(c.size);
        clock_.sleeps.clear();
        bool ok = false;
        EXPECT_EQ(Stream(c.size, nullptr, ok), c.size);
        EXPECT_TRUE(ok);
        EXPECT_EQ(!clock_.sleeps.empty(), c.paced);
    }
}

TEST_F(PacedFileBodyTest, CancelDuringPacingSendsNothingMore) {
    std::atomic<bool> cancel{false};
    clock_.onSleep = [&cancel] { cancel = true; };
    bool ok = true;
    EXPECT_EQ(Stream(262144, &cancel, ok), 0u);
    EXPECT_FALSE(ok);
}

}  // namespace marlune
