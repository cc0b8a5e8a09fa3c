// Real capture: a tone played into the test PulseAudio daemon's null sink
// comes back through the loopback, the encoder and libopus; a daemon of the
// test's own, without any sink, makes the loopback wait for one.

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/audio/audio_loopback.h"
#include "tests/stream/audio/audio_analysis.h"
#include "tests/stream/audio/loopback_recorder.h"
#include "tests/testing/pulse_daemon.h"

namespace marlune {
namespace {

using testing_support::FindProgram;
using testing_support::PrivatePulseDaemon;
using testing_support::PulseServerOverride;

// A server without any output device fails the open at finding the default
// speaker, with that step's line, and the loopback keeps retrying; once a
// sink appears, capture starts without another Start.
TEST(AudioCaptureTest, NoOutputDeviceFailsAtTheSpeakerUntilASinkAppears) {
    if (FindProgram("pulseaudio").empty() || FindProgram("pactl").empty()) {
        GTEST_SKIP() << "pulseaudio and pactl are needed (scripts/setup installs them)";
    }
    PrivatePulseDaemon daemon;
    ASSERT_TRUE(daemon.WaitReady()) << daemon.Log();
    PulseServerOverride server(daemon.Server());

    testing::Recorder rec;
    AudioLoopback::Options options;
    options.log = [&rec](const std::string& line) { rec.Log(line); };
    AudioLoopback loop(std::move(options));
    ASSERT_TRUE(
        loop.Start([&rec](const uint8_t* p, size_t len, uint32_t ts) { rec.Packet(p, len, ts); }));
    // Two failures: the first open and a retry.
    ASSERT_TRUE(rec.WaitLines(2)) << daemon.Log();
    EXPECT_TRUE(rec.sizes().empty());

    ASSERT_TRUE(daemon.Pactl(
        "load-module module-null-sink sink_name=late rate=48000 format=s16le channels=2"))
        << daemon.Log();
    EXPECT_TRUE(rec.WaitPackets(5)) << daemon.Log();
    loop.Stop();
    for (const std::string& line : rec.lines()) {
        EXPECT_EQ(line, "WASAPI: Default speaker (HRESULT 0x80070490)");
    }
}

TEST(AudioCaptureTest, ToneThroughNullSinkComesBackAtOneKilohertz) {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        GTEST_SKIP() << "PULSE_SERVER is not set (scripts/services/pulseaudio.sh starts a daemon)";
    }
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("audio-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The tone comes from sox, a program of its own, not from our code.
    std::filesystem::path wav = dir / "tone.wav";
    std::string make = "sox -n -r 48000 -c 2 -b 16 -e signed-integer '" + wav.string() +
                       "' synth 2 sine 1000 vol 0.37";
    ASSERT_EQ(std::system(make.c_str()), 0)
        << "sox could not make the tone (scripts/setup installs it)";

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> packets;
    AudioLoopback loop;
    ASSERT_TRUE(loop.Start([&](const uint8_t* p, size_t len, uint32_t) {
        std::lock_guard<std::mutex> lock(m);
        packets.emplace_back(p, p + len);
        cv.notify_all();
    }));
    // Capture is flowing (the null sink's monitor delivers silence) before
    // the tone starts.
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return packets.size() >= 5; }));
    }
    std::string cmd = "paplay '" + wav.string() + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0);
    {
        // A little more for what is still buffered.
        std::unique_lock<std::mutex> lock(m);
        size_t target = packets.size() + 10;
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return packets.size() >= target; });
    }
    loop.Stop();
    std::filesystem::remove_all(dir);

    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_NE(dec, nullptr);
    std::vector<double> left;
    std::vector<int16_t> frame(960 * 2);
    for (const auto& p : packets) {
        ASSERT_EQ(
            opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), frame.data(), 960, 0),
            960);
        for (int i = 0; i < 960; i++) {
            left.push_back(frame[2 * i]);
        }
    }
    opus_decoder_destroy(dec);

    // The loudest stretch of 16384 samples is the tone.
    const size_t n = 16384;
    ASSERT_GT(left.size(), n);
    size_t best = 0;
    double best_energy = -1;
    for (size_t from = 0; from + n <= left.size(); from += 960) {
        double e = 0;
        for (size_t i = from; i < from + n; i++) {
            e += left[i] * left[i];
        }
        if (e > best_energy) {
            best_energy = e;
            best = from;
        }
    }
    ASSERT_GT(best_energy / n, 1e6) << "no tone captured";
    auto spectrum = testing::PowerSpectrum(left, best, n);
    size_t peak = 0;
    for (size_t i = 1; i < spectrum.size(); i++) {
        if (spectrum[i] > spectrum[peak]) {
            peak = i;
        }
    }
    double peak_hz = peak * 48000.0 / n;
    EXPECT_NEAR(peak_hz, 1000.0, 10.0);
    double rest = 0;
    for (size_t i = 0; i < spectrum.size(); i++) {
        double hz = i * 48000.0 / n;
        if (std::fabs(hz - 1000.0) > 50.0) {
            rest = std::max(rest, spectrum[i]);
        }
    }
    EXPECT_GE(10 * std::log10(spectrum[peak] / rest), 30.0);
}

}  // namespace
}  // namespace marlune
