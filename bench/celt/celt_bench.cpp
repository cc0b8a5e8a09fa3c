// Encode time per 20 ms stereo frame: our CELT encoder against libopus in
// its CELT-only low-delay mode at the same packet size, on the same signal,
// in one run; and the SNR each reaches through the same decoder.

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream/audio/celt_encoder.h"

namespace marlune {

namespace {

constexpr int kFrame = 960;
constexpr int kFrames = 500;  // 10 s
constexpr int kRounds = 5;

std::vector<int16_t> MakeSignal() {
    std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * kFrame * 2);
    uint32_t seed = 12345;
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < pcm.size() / 2; i++) {
        seed = seed * 1664525u + 1013904223u;
        double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        double t = static_cast<double>(i) / 48000.0;
        double l = 6000 * std::sin(2 * pi * 220 * t) + 3000 * std::sin(2 * pi * 1375 * t) +
                   1500 * std::sin(2 * pi * 4400 * t) * (0.5 + 0.5 * std::sin(2 * pi * 2 * t)) +
                   600 * noise;
        double r = 0.7 * l + 2500 * std::sin(2 * pi * 660 * t);
        pcm[2 * i] = static_cast<int16_t>(std::lround(l));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(r));
    }
    return pcm;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// SNR of the decoded packets against the input, at the best delay.
double Snr(const std::vector<int16_t>& pcm, const std::vector<std::vector<uint8_t>>& packets) {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    std::vector<int16_t> out(pcm.size());
    for (size_t f = 0; f < packets.size(); f++) {
        (void)opus_decode(dec, packets[f].data(), static_cast<opus_int32>(packets[f].size()),
                          out.data() + f * kFrame * 2, kFrame, 0);
    }
    opus_decoder_destroy(dec);
    const size_t from = kFrame * 2 * 10;
    const size_t to = pcm.size() - kFrame * 2 * 4;
    double best = -1e9;
    for (int lag = 0; lag <= 800; lag++) {
        double sig = 0, noise = 0;
        for (size_t i = from; i < to; i++) {
            double ref = pcm[i];
            double d = out[i + 2 * static_cast<size_t>(lag)] - ref;
            sig += ref * ref;
            noise += d * d;
        }
        best = std::max(best, 10 * std::log10(sig / std::max(noise, 1e-9)));
    }
    return best;
}

}  // namespace

int Main() {
    std::vector<int16_t> pcm = MakeSignal();
    std::vector<std::vector<uint8_t>> ours_packets, peer_packets;
    double ours_best = 1e9, peer_best = 1e9;
    uint8_t packet[1500];
    for (int round = 0; round < kRounds; round++) {
        {
            marlune::CeltEncoderPtr enc(marlune::CeltEncoderCreate());
            ours_packets.clear();
            auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < kFrames; f++) {
                int len =
                    marlune::CeltEncoderEncode(enc.get(), pcm.data() + f * kFrame * 2, packet);
                ours_packets.emplace_back(packet, packet + std::max(len, 0));
            }
            ours_best = std::min(ours_best, Seconds(std::chrono::steady_clock::now() - start));
        }
        {
            int err = 0;
            OpusEncoder* enc =
                opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
            // 321-byte packets, the size of ours.
            opus_encoder_ctl(enc, OPUS_SET_BITRATE(321 * 8 * 50));
            opus_encoder_ctl(enc, OPUS_SET_VBR(0));
            peer_packets.clear();
            auto start = std::chrono::steady_clock::now();
            for (int f = 0; f < kFrames; f++) {
                int len =
                    opus_encode(enc, pcm.data() + f * kFrame * 2, kFrame, packet, sizeof(packet));
                peer_packets.emplace_back(packet, packet + std::max(len, 0));
            }
            peer_best = std::min(peer_best, Seconds(std::chrono::steady_clock::now() - start));
            opus_encoder_destroy(enc);
        }
    }
    double ours_us = ours_best / kFrames * 1e6;
    double peer_us = peer_best / kFrames * 1e6;
    std::printf("celt encode per 20 ms stereo frame: ours %.2f us, libopus %.2f us, ratio %.3f\n",
                ours_us, peer_us, ours_us / peer_us);
    std::printf("packet bytes: ours %zu, libopus %zu\n", ours_packets[20].size(),
                peer_packets[20].size());
    double ours_snr = Snr(pcm, ours_packets);
    double peer_snr = Snr(pcm, peer_packets);
    std::printf("snr: ours %.2f dB, libopus %.2f dB, difference %.2f dB\n", ours_snr, peer_snr,
                ours_snr - peer_snr);
    return 0;
}

}  // namespace marlune

int main() {
    return marlune::Main();
}
