// One-dimensional upper-envelope transform.  See dt.h for the contract; the operation order
// of every floating-point expression below is part of the result and must not be changed.
#include "dt.h"

#include <cstddef>
#include <limits>
#include <new>

namespace {

// Nearest singles to -1e20 and +1e20 (bit patterns 0xE0AD78EC and 0x60AD78EC).
constexpr float kLowSentinel = -1e20f;
constexpr float kHighSentinel = 1e20f;
constexpr double kLinearThreshold = -1e-7;
constexpr double kLinearFloor = -1e20;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

struct Coeffs {
    double a1, b1, a2, b2, m1, m2;
};

// Score of source u (value su) at output position p.
inline double scoreAt(int32_t p, int32_t u, double su, const Coeffs &c) {
    const double d1 = (static_cast<double>(p) + c.m1) - static_cast<double>(u);
    const double d2 = (static_cast<double>(p) - c.m2) - static_cast<double>(u);
    double r = (d1 * d1) * c.a1;
    r = r + su;
    r = r - d1 * c.b1;
    r = r + (d2 * d2) * c.a2;
    r = r + d2 * c.b2;
    return r;
}

// Output position above which source q (value sq) beats source u < q (value su), rounded
// to single precision.
inline float boundary(int32_t q, double sq, int32_t u, double su, const Coeffs &c) {
    const double delta = static_cast<double>(q - u);
    const double sq2 = static_cast<double>(q) * static_cast<double>(q) -
                       static_cast<double>(u) * static_cast<double>(u);
    const double A1 = delta * (c.a1 + c.a1);
    const double A2 = delta * (c.a2 + c.a2);
    double n = sq - su;
    n = n + delta * c.b1;
    n = n + sq2 * c.a1;
    n = n - delta * c.b2;
    n = n + sq2 * c.a2;
    n = n - A1 * c.m1;
    n = n + A2 * c.m2;
    const double D = A2 + A1;
    return static_cast<float>(n / D);
}

// Linear-in-v part of f_v(0), which alone decides the linear case.
inline double linearKey(int32_t v, double sv, double g, double c1, double c2) {
    double t = static_cast<double>(v) * g;
    t = t - c1;
    t = t - c2;
    t = t + sv;
    return t;
}

int32_t linearChoice(const double *src, int32_t step, int32_t srcLen, const Coeffs &c) {
    const double g = c.b1 - c.b2;
    const double c1 = c.b1 * c.m1;
    const double c2 = c.b2 * c.m2;
    int32_t best = -1;
    double bestScore = kLinearFloor;
    for (int32_t v = 0; v < srcLen; ++v) {
        const double t = linearKey(v, src[v * step], g, c1, c2);
        if (t > bestScore) {
            best = v;
            bestScore = t;
        }
    }
    if (best >= 0) return best;
    // Nothing scored above the floor: take the highest score that is not NaN (earliest on
    // ties, so -inf counts too), or source 0 when every score is NaN.
    best = 0;
    bool found = false;
    for (int32_t v = 0; v < srcLen; ++v) {
        const double t = linearKey(v, src[v * step], g, c1, c2);
        if (t == t && (!found || t > bestScore)) {
            best = v;
            bestScore = t;
            found = true;
        }
    }
    return best;
}

}  // namespace

void dt1d(const double *src, double *dst, int32_t *ptr, int32_t step, int32_t srcLen,
          double a1, double b1, double a2, double b2, double m1, double m2, int32_t dstLen) {
    if (srcLen <= 0) return;
    const Coeffs c{a1, b1, a2, b2, m1, m2};
    const size_t n = static_cast<size_t>(srcLen);
    int32_t *v = static_cast<int32_t *>(::operator new(n * sizeof(int32_t)));
    float *z;
    try {
        z = static_cast<float *>(::operator new((n + 1) * sizeof(float)));
    } catch (...) {
        ::operator delete(v);
        throw;
    }

    if (a1 > kLinearThreshold && a2 > kLinearThreshold) {
        if (dstLen > 0) {
            const int32_t u = linearChoice(src, step, srcLen, c);
            const double su = src[u * step];
            for (int32_t p = 0; p < dstLen; ++p) {
                dst[p * step] = scoreAt(p, u, su, c);
                ptr[p * step] = u;
            }
        }
    } else {
        int32_t k = 0;
        v[0] = 0;
        z[0] = kLowSentinel;
        z[1] = kHighSentinel;
        for (int32_t q = 1; q < srcLen; ++q) {
            const double sq = src[q * step];
            // A source at -inf is never better than another; left in, two of them in a row
            // would give a NaN boundary that hides every later source from the reading.
            if (sq == kNegInf) continue;
            float s = boundary(q, sq, v[k], src[v[k] * step], c);
            while (z[k] >= s && k > 0) {
                --k;
                s = boundary(q, sq, v[k], src[v[k] * step], c);
            }
            if (z[k] >= s) {
                // q beats entry 0 down to the lower sentinel: it takes entry 0's place.
                v[0] = q;
                z[1] = kHighSentinel;
                continue;
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = kHighSentinel;
        }
        if (dstLen > 0) {
            int32_t j = 0;
            for (int32_t p = 0; p < dstLen; ++p) {
                while (static_cast<float>(p) > z[j + 1]) ++j;
                const int32_t u = v[j];
                dst[p * step] = scoreAt(p, u, src[u * step], c);
                ptr[p * step] = u;
            }
        }
    }

    ::operator delete(z);
    ::operator delete(v);
}
