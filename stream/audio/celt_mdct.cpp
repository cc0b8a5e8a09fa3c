/*
 * Computes the forward MDCT by folding the windowed input into a quarter as many complex values as
 * the transform size, rotating them, running a complex FFT and rotating again. MdctInitTables must
 * fill the tables first; afterwards the transforms only read them, and their working arrays are on
 * the stack or supplied by the caller. One set of tables, laid out for the 1920 size, also serves
 * the 240 size by taking wider steps.
 */
#include "stream/audio/celt_mdct.h"

#include <cmath>

namespace marlune::celt {
namespace {

constexpr int kOverlap = 120;
constexpr int kTableSize = 480;

struct Cpx {
    float r;
    float i;
};

inline Cpx Mul(Cpx a, Cpx b) {
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

void Butterfly2(Cpx* v) {
    Cpx a = v[0];
    v[0] = {a.r + v[1].r, a.i + v[1].i};
    v[1] = {a.r - v[1].r, a.i - v[1].i};
}

// In-place 3-point DFT. Outputs 1 and 2 share the real-weighted part m and differ only in the sign
// of j.
void Butterfly3(Cpx* v) {
    const float s = -0.86602540378443864676f;  // sin(-2*pi/3)
    Cpx a = v[0];
    Cpx t1 = {v[1].r + v[2].r, v[1].i + v[2].i};
    Cpx t2 = {v[1].r - v[2].r, v[1].i - v[2].i};
    v[0] = {a.r + t1.r, a.i + t1.i};
    Cpx m = {a.r - 0.5f * t1.r, a.i - 0.5f * t1.i};
    // t2 times i*s.
    Cpx j = {-s * t2.i, s * t2.r};
    v[1] = {m.r + j.r, m.i + j.i};
    v[2] = {m.r - j.r, m.i - j.i};
}

// In-place 5-point DFT. Inputs are paired as sums and differences, so outputs 1 and 4, and 2 and
// 3, each share their terms.
void Butterfly5(Cpx* v) {
    const float c1 = 0.30901699437494742410f;   // cos(2*pi/5)
    const float c2 = -0.80901699437494742410f;  // cos(4*pi/5)
    const float s1 = -0.95105651629515357212f;  // sin(-2*pi/5)
    const float s2 = -0.58778525229247312917f;  // sin(-4*pi/5)
    Cpx a = v[0];
    Cpx p1 = {v[1].r + v[4].r, v[1].i + v[4].i};
    Cpx m1 = {v[1].r - v[4].r, v[1].i - v[4].i};
    Cpx p2 = {v[2].r + v[3].r, v[2].i + v[3].i};
    Cpx m2 = {v[2].r - v[3].r, v[2].i - v[3].i};
    v[0] = {a.r + p1.r + p2.r, a.i + p1.i + p2.i};
    Cpx r1 = {a.r + c1 * p1.r + c2 * p2.r, a.i + c1 * p1.i + c2 * p2.i};
    Cpx r2 = {a.r + c2 * p1.r + c1 * p2.r, a.i + c2 * p1.i + c1 * p2.i};
    // i * (s1*m1 + s2*m2) and i * (s2*m1 - s1*m2).
    Cpx q1 = {s1 * m1.r + s2 * m2.r, s1 * m1.i + s2 * m2.i};
    Cpx q2 = {s2 * m1.r - s1 * m2.r, s2 * m1.i - s1 * m2.i};
    v[1] = {r1.r - q1.i, r1.i + q1.r};
    v[4] = {r1.r + q1.i, r1.i - q1.r};
    v[2] = {r2.r - q2.i, r2.i + q2.r};
    v[3] = {r2.r + q2.i, r2.i - q2.r};
}

}  // namespace

void MdctInitTables(MdctTables* t) {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < kOverlap; i++) {
        // The squares of window[i] and window[119 - i] add up to 1, the condition for overlapping
        // frames to reconstruct when the same window is applied again at synthesis.
        double s = std::sin(0.5 * pi * (i + 0.5) / kOverlap);
        t->window[i] = static_cast<float>(std::sin(0.5 * pi * s * s));
    }
    // Stores a quarter wave with both ends included, which lets cosine[480 - i] serve as the sine
    // of the same angle.
    for (int i = 0; i <= kTableSize; i++) {
        t->cosine[i] = static_cast<float>(std::cos(2.0 * pi * i / 1920.0));
    }
    for (int k = 0; k < kTableSize; k++) {
        double phase = -2.0 * pi * k / kTableSize;
        t->twiddle[2 * k] = static_cast<float>(std::cos(phase));
        t->twiddle[2 * k + 1] = static_cast<float>(std::sin(phase));
    }
}

// Stockham autosort: each pass reads one array and writes the other in
// natural order, so no bit reversal is needed.
void Fft(const MdctTables* t, int n, float* data, float* scratch) {
    static const int kRadix480[] = {5, 3, 2, 2, 2, 2, 2};
    static const int kRadix60[] = {5, 3, 2, 2};
    // Any n other than 480 is handled as 60.
    const int* radices = n == 480 ? kRadix480 : kRadix60;
    int passes = n == 480 ? 7 : 4;
    const Cpx* tw = reinterpret_cast<const Cpx*>(t->twiddle);
    Cpx* x = reinterpret_cast<Cpx*>(data);
    Cpx* y = reinterpret_cast<Cpx*>(scratch);
    int ns = 1;
    for (int p = 0; p < passes; p++) {
        int radix = radices[p];
        int span = n / radix;
        // Converts a twiddle of order ns * radix into a step through the 480-entry table: at 60
        // points, the radix-3 pass has ns = 5 and steps by 480 / 15 = 32.
        int stride = kTableSize / (ns * radix);
        for (int j = 0; j < span; j++) {
            int k = j % ns;
            Cpx v[5];
            for (int r = 0; r < radix; r++) {
                v[r] = x[j + r * span];
                // A zero k means a factor of 1, so the first pass, where ns is 1, multiplies
                // nothing.
                if (r > 0 && k > 0) {
                    v[r] = Mul(v[r], tw[(r * k * stride) % kTableSize]);
                }
            }
            if (radix == 5) {
                Butterfly5(v);
            } else if (radix == 3) {
                Butterfly3(v);
            } else {
                Butterfly2(v);
            }
            // In that radix-3 pass, j = 7 gives k = 2: it reads elements 7, 27 and 47 and writes
            // 17, 22 and 27.
            int base = (j / ns) * ns * radix + k;
            for (int r = 0; r < radix; r++) {
                y[base + r * ns] = v[r];
            }
        }
        Cpx* swap = x;
        x = y;
        y = swap;
        ns *= radix;
    }
    // The arrays swap after each pass. Seven passes leave the 480-point result in scratch, to be
    // copied back; four passes leave the 60-point result in data already.
    if (x != reinterpret_cast<Cpx*>(data)) {
        for (int i = 0; i < n; i++) {
            reinterpret_cast<Cpx*>(data)[i] = x[i];
        }
    }
}

void MdctForward(const MdctTables* t, int n, const float* in, float* out, int stride) {
    const int n2 = n / 2;
    const int n4 = n / 4;
    // The tables are built for 1920, so n = 240 reads every eighth cosine entry.
    const int shift = n == 1920 ? 0 : 3;
    const float* w = t->window;
    float f[2 * 480];
    float scratch[2 * 480];

    // Fold the windowed input [a b c d] into n/4 complex values.
    {
        const float* xp1 = in + (kOverlap >> 1);
        const float* xp2 = in + n2 - 1 + (kOverlap >> 1);
        const float* wp1 = w + (kOverlap >> 1);
        const float* wp2 = w + (kOverlap >> 1) - 1;
        float* yp = f;
        int i = 0;
        // For the first 30 values, the real part folds the right overlap and the imaginary part
        // the left one.
        for (; i < ((kOverlap + 3) >> 2); i++) {
            *yp++ = *wp2 * xp1[n2] + *wp1 * *xp2;
            *yp++ = *wp1 * *xp1 - *wp2 * xp2[-n2];
            xp1 += 2;
            xp2 -= 2;
            wp1 += 2;
            wp2 -= 2;
        }
        // The window pointers restart at the outer ends of the window for the last 30 values. The
        // stretch between is flat and copied unweighted; for n = 240 it is empty, since n4 - 30 is
        // also 30.
        wp1 = w;
        wp2 = w + kOverlap - 1;
        for (; i < n4 - ((kOverlap + 3) >> 2); i++) {
            *yp++ = *xp2;
            *yp++ = *xp1;
            xp1 += 2;
            xp2 -= 2;
        }
        // Now the real part folds the left overlap and the imaginary part the right one. All reads
        // stay within the n/2 + 120 input samples.
        for (; i < n4; i++) {
            *yp++ = -*wp1 * xp1[-n2] + *wp2 * *xp2;
            *yp++ = *wp2 * *xp1 + *wp1 * xp2[n2];
            xp1 += 2;
            xp2 -= 2;
            wp1 += 2;
            wp2 -= 2;
        }
    }

    // Rotation by 2*pi*(k + 1/8)/n: the table gives 2*pi*k/n, the eighth is
    // a small angle applied to first order. The same angles serve before and
    // after the FFT.
    const float small = static_cast<float>(3.14159265358979323846 / (4.0 * n));
    const float scale = 4.0f / static_cast<float>(n);
    float cs[2 * 480];
    // Uses cos(a + d) ≈ cos a - d * sin a and sin(a + d) ≈ sin a + d * cos a. For n = 240 and k =
    // 10, entries 80 and 400 give the cosine and sine of 15 degrees.
    for (int k = 0; k < n4; k++) {
        float c0 = t->cosine[k << shift];
        float s0 = t->cosine[480 - (k << shift)];
        cs[2 * k] = c0 - small * s0;
        cs[2 * k + 1] = s0 + small * c0;
    }
    for (int k = 0; k < n4; k++) {
        float c = cs[2 * k];
        float s = cs[2 * k + 1];
        float re = f[2 * k];
        float im = f[2 * k + 1];
        // Multiplies by c - i*s. The scale of 1 / n4 is applied here only, not in the second
        // rotation.
        f[2 * k] = (re * c + im * s) * scale;
        f[2 * k + 1] = (im * c - re * s) * scale;
    }

    Fft(t, n4, f, scratch);

    // Even coefficients are filled upwards and odd ones downwards: for n = 240, k = 0 writes 0 and
    // 119, and k = 59 writes 118 and 1. A stride above 1 leaves gaps between them.
    float* yp1 = out;
    float* yp2 = out + stride * (n2 - 1);
    for (int k = 0; k < n4; k++) {
        float c = cs[2 * k];
        float s = cs[2 * k + 1];
        float re = f[2 * k];
        float im = f[2 * k + 1];
        *yp1 = -im * s - re * c;
        *yp2 = -re * s + im * c;
        yp1 += 2 * stride;
        yp2 -= 2 * stride;
    }
}

}  // namespace marlune::celt
