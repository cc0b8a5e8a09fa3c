#pragma once

// Signal measures for the audio tests: spectra, delay alignment and SNR.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace marlune::testing {

// In-place radix-2 FFT; the size must be a power of two.
inline void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = -2 * 3.14159265358979323846 / static_cast<double>(len);
        std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; k++) {
                auto u = a[i + k];
                auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// One channel of interleaved stereo as doubles.
inline std::vector<double> Channel(const std::vector<int16_t>& pcm, int c) {
    std::vector<double> out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = pcm[2 * i + c];
    }
    return out;
}

// Power spectrum of a Hann-windowed block of 2^k samples starting at from.
inline std::vector<double> PowerSpectrum(const std::vector<double>& x, size_t from, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / n);
        a[i] = from + i < x.size() ? x[from + i] * w : 0.0;
    }
    Fft(a);
    std::vector<double> p(n / 2);
    for (size_t i = 0; i < n / 2; i++) {
        p[i] = std::norm(a[i]);
    }
    return p;
}

// The lag (decoded behind reference) that best lines the two up.
inline int BestLag(const std::vector<double>& ref, const std::vector<double>& dec, int max_lag,
                   size_t from, size_t len) {
    int best = 0;
    double best_corr = -1e300;
    for (int lag = 0; lag <= max_lag; lag++) {
        double corr = 0;
        for (size_t i = from; i < from + len && i + lag < dec.size(); i++) {
            corr += ref[i] * dec[i + lag];
        }
        if (corr > best_corr) {
            best_corr = corr;
            best = lag;
        }
    }
    return best;
}

inline double SnrDb(const std::vector<double>& ref, const std::vector<double>& dec, int lag,
                    size_t from, size_t len) {
    double sig = 0;
    double noise = 0;
    for (size_t i = from; i < from + len; i++) {
        double d = dec[i + lag] - ref[i];
        sig += ref[i] * ref[i];
        noise += d * d;
    }
    return 10 * std::log10(sig / std::max(noise, 1e-9));
}

}  // namespace marlune::testing
