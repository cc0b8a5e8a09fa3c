// Data channels over an in-memory link that one thread pumps: our
// association against usrsctp, side by side with two usrsctp endpoints
// doing the same transfer, in one run, with the ratios printed.
//
// Echo round trip of small messages (median and 99th percentile), and
// one-way throughput of 16 KiB messages in both directions.
//
//   bench_sctp [echo samples]   (default 5000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/rtc/sctp/sctp_link.h"

namespace marlune {

namespace {

using sctp_test::Bytes;
using sctp_test::Link;
using sctp_test::SctpPair;
using sctp_test::UsrsctpEndpoint;
using sctp_test::UsrsctpPair;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kStream = 0;
constexpr size_t kEchoSize = 64;
constexpr int kEchoWarmup = 200;
constexpr size_t kBulkSize = 16384;
constexpr int kBulkMessages = 2048;  // 32 MiB
constexpr int kBulkRounds = 3;
// A transfer that stalls this long has failed; the bench reports it.
constexpr int kTimeoutMs = 30000;

// Moves packets without resting, so that idle time is not measured.
bool Spin(Link& link, const std::function<bool()>& done) {
    return link.PumpUntil(done, kTimeoutMs, /*spin=*/true);
}

// User messages a usrsctp endpoint received, data-channel control left out.
int TakeUserMessages(UsrsctpEndpoint& e) {
    int n = 0;
    for (const auto& m : e.TakeMessages()) {
        n += m.ppid != RTC_SCTP_PPID_DCEP;
    }
    return n;
}

struct Percentiles {
    double median_us = 0;
    double p99_us = 0;
};

Percentiles Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Percentiles p;
    p.median_us = samples[samples.size() / 2];
    p.p99_us = samples[samples.size() * 99 / 100];
    return p;
}

// Times `count` echoes after a warm-up: the usrsctp endpoint `asking`
// sends a message, answer() sends back what the other end received (false
// until something came), and the echo reaching `asking` ends the round
// trip. False when an echo did not complete.
bool TimeEchoes(Link& link, UsrsctpEndpoint& asking, const std::function<bool()>& answer, int count,
                Percentiles* out) {
    Bytes message = sctp_test::Pattern(kEchoSize, 1);
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    for (int i = 0; i < kEchoWarmup + count; i++) {
        auto t0 = Clock::now();
        if (!asking.Send(kStream, RTC_SCTP_PPID_BINARY, message, false, false)) {
            return false;
        }
        bool answered = false;
        if (!Spin(link, [&] {
                answered = answered || answer();
                return answered && TakeUserMessages(asking) == 1;
            })) {
            return false;
        }
        auto t1 = Clock::now();
        if (i >= kEchoWarmup) {
            samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    *out = Summarise(std::move(samples));
    return true;
}

// Our association with an "input" channel that usrsctp opened, as a
// browser does.
bool OpenOurChannel(SctpPair& pair) {
    if (!pair.Establish()) {
        return false;
    }
    pair.OpenChannel(kStream, "input", true);
    int acks = 0;
    return Spin(pair, [&] {
        for (const auto& m : pair.theirs().TakeMessages()) {
            acks += m.ppid == RTC_SCTP_PPID_DCEP;
        }
        return rtc_sctp_channel_is_open(pair.ours()) && acks == 1;
    });
}

// usrsctp asks, we answer.
bool EchoOurs(int count, Percentiles* out) {
    SctpPair pair;
    if (!OpenOurChannel(pair)) {
        return false;
    }
    auto answer = [&] {
        if (pair.ours_received().empty()) {
            return false;
        }
        const Bytes& got = pair.ours_received().back().data;
        bool sent = rtc_sctp_send(pair.ours(), got.data(), got.size()) == 0;
        pair.ours_received().clear();
        return sent;
    };
    return TimeEchoes(pair, pair.theirs(), answer, count, out);
}

// One usrsctp endpoint asks, the other answers.
bool EchoUsrsctp(int count, Percentiles* out) {
    UsrsctpPair pair;
    if (!pair.Establish()) {
        return false;
    }
    auto answer = [&] {
        auto got = pair.listening().TakeMessages();
        return !got.empty() &&
               pair.listening().Send(kStream, RTC_SCTP_PPID_BINARY, got.back().data, false, false);
    };
    return TimeEchoes(pair, pair.connecting(), answer, count, out);
}

// Seconds for kBulkMessages messages to arrive; offer() queues one message
// and says whether it was taken, arrived() counts what arrived since the
// last call. Negative when the transfer stalled.
double TimeBulk(Link& link, const std::function<bool()>& offer,
                const std::function<int()>& arrived) {
    int sent = 0;
    int received = 0;
    auto t0 = Clock::now();
    bool done = Spin(link, [&] {
        while (sent < kBulkMessages && offer()) {
            sent++;
        }
        received += arrived();
        return received >= kBulkMessages;
    });
    auto t1 = Clock::now();
    return done && received == kBulkMessages ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// Our association sending to usrsctp, or receiving from it.
double BulkWithOurs(bool we_send) {
    SctpPair pair;
    if (!OpenOurChannel(pair)) {
        return -1;
    }
    Bytes message = sctp_test::Pattern(kBulkSize, 2);
    if (we_send) {
        return TimeBulk(
            pair, [&] { return rtc_sctp_send(pair.ours(), message.data(), message.size()) == 0; },
            [&] { return TakeUserMessages(pair.theirs()); });
    }
    return TimeBulk(
        pair,
        [&] { return pair.theirs().Send(kStream, RTC_SCTP_PPID_BINARY, message, false, false); },
        [&] {
            int n = static_cast<int>(pair.ours_received().size());
            pair.ours_received().clear();
            return n;
        });
}

double BulkFromOurs() {
    return BulkWithOurs(true);
}

double BulkToOurs() {
    return BulkWithOurs(false);
}

double BulkUsrsctp() {
    UsrsctpPair pair;
    if (!pair.Establish()) {
        return -1;
    }
    Bytes message = sctp_test::Pattern(kBulkSize, 2);
    return TimeBulk(
        pair,
        [&] {
            return pair.connecting().Send(kStream, RTC_SCTP_PPID_BINARY, message, false, false);
        },
        [&] { return TakeUserMessages(pair.listening()); });
}

// Best of kBulkRounds, in MB/s; 0 when a round failed.
double BestRate(double (*transfer)()) {
    double best = -1;
    for (int round = 0; round < kBulkRounds; round++) {
        double seconds = transfer();
        if (seconds <= 0) {
            return 0;
        }
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return static_cast<double>(kBulkSize) * kBulkMessages / best / 1e6;
}

}  // namespace

int Main(int argc, char** argv) {
    int samples = argc > 1 ? atoi(argv[1]) : 5000;
    if (samples < 100 || samples > 1000000) {
        samples = 5000;
    }
    Percentiles ours, theirs;
    if (!EchoOurs(samples, &ours) || !EchoUsrsctp(samples, &theirs)) {
        std::fprintf(stderr, "bench_sctp: an echo did not complete\n");
        return 1;
    }
    std::printf("SCTP data channel over an in-memory link, one thread pumping both ends\n");
    std::printf("echo round trip, %zu-byte messages, %d samples\n", kEchoSize, samples);
    std::printf("                         median        p99\n");
    std::printf("  ours <-> usrsctp     %8.1f us %8.1f us\n", ours.median_us, ours.p99_us);
    std::printf("  usrsctp <-> usrsctp  %8.1f us %8.1f us\n", theirs.median_us, theirs.p99_us);
    std::printf("  ratio                %8.2f    %8.2f    (ours/usrsctp, lower is better)\n",
                ours.median_us / theirs.median_us, ours.p99_us / theirs.p99_us);

    double from_ours = BestRate(BulkFromOurs);
    double to_ours = BestRate(BulkToOurs);
    double baseline = BestRate(BulkUsrsctp);
    if (from_ours <= 0 || to_ours <= 0 || baseline <= 0) {
        std::fprintf(stderr, "bench_sctp: a transfer stalled\n");
        return 1;
    }
    std::printf("one-way throughput, %zu-byte messages, %d MiB, best of %d\n", kBulkSize,
                static_cast<int>(kBulkSize * kBulkMessages >> 20), kBulkRounds);
    std::printf("  ours -> usrsctp      %8.1f MB/s  ratio %.2f\n", from_ours, from_ours / baseline);
    std::printf("  usrsctp -> ours      %8.1f MB/s  ratio %.2f\n", to_ours, to_ours / baseline);
    std::printf("  usrsctp -> usrsctp   %8.1f MB/s  (ratios: ours/usrsctp, higher is better)\n",
                baseline);
    return 0;
}

}  // namespace marlune

int main(int argc, char** argv) {
    return marlune::Main(argc, argv);
}
