// Portable vector layer: W lanes as plain arrays of doubles, any W.  Runs the lock-step pass
// on every CPU, and at the widths of the native layers it runs exactly what they run, so a
// machine without a given instruction set still proves that width's logic bit for bit.
// Every operation is the lane-wise IEEE one, so each lane rounds as a scalar double would.
#ifndef DEFORMPOOL_SIMD_PORTABLE_H
#define DEFORMPOOL_SIMD_PORTABLE_H

#include <cstdint>

namespace dtsimd {
namespace {

template <int kW>
struct Portable {
    static constexpr int W = kW;
    struct D {
        double v[W];
    };
    struct M {
        bool b[W];
    };

    template <class F>
    static D map(F f) {
        D r;
        for (int l = 0; l < W; ++l) r.v[l] = f(l);
        return r;
    }
    template <class F>
    static M test(F f) {
        M r;
        for (int l = 0; l < W; ++l) r.b[l] = f(l);
        return r;
    }

    friend D operator+(D a, D b) { return map([&](int l) { return a.v[l] + b.v[l]; }); }
    friend D operator-(D a, D b) { return map([&](int l) { return a.v[l] - b.v[l]; }); }
    friend D operator*(D a, D b) { return map([&](int l) { return a.v[l] * b.v[l]; }); }
    friend D operator/(D a, D b) { return map([&](int l) { return a.v[l] / b.v[l]; }); }

    static D set1(double x) { return map([&](int) { return x; }); }
    static D load(const double *p) { return map([&](int l) { return p[l]; }); }
    static void store(double *p, D a) {
        for (int l = 0; l < W; ++l) p[l] = a.v[l];
    }
    // Whole numbers within int32, converted exactly.
    static void storeInt32(int32_t *p, D a) {
        for (int l = 0; l < W; ++l) p[l] = static_cast<int32_t>(a.v[l]);
    }
    // Each lane goes through a float in memory: GCC 12's SLP vectorizer drops the pair of
    // conversions of a two-lane map altogether (x86-64, -O2 and -O3), which would leave the
    // boundaries of the 2-lane build in double precision.
    static D toSingle(D a) {
        return map([&](int l) {
            volatile float single = static_cast<float>(a.v[l]);
            return static_cast<double>(single);
        });
    }
    static D withLane(D a, int lane, double x) {
        a.v[lane] = x;
        return a;
    }

    // Ordered comparisons (false with NaN), and neq, which is true with NaN.
    static M gt(D a, D b) { return test([&](int l) { return a.v[l] > b.v[l]; }); }
    static M ge(D a, D b) { return test([&](int l) { return a.v[l] >= b.v[l]; }); }
    static M lt(D a, D b) { return test([&](int l) { return a.v[l] < b.v[l]; }); }
    static M neq(D a, D b) { return test([&](int l) { return !(a.v[l] == b.v[l]); }); }
    static M isNaN(D a) { return test([&](int l) { return a.v[l] != a.v[l]; }); }
    static M none() { return test([](int) { return false; }); }
    static M both(M a, M b) { return test([&](int l) { return a.b[l] && b.b[l]; }); }
    static M either(M a, M b) { return test([&](int l) { return a.b[l] || b.b[l]; }); }
    // a and not b.
    static M butNot(M a, M b) { return test([&](int l) { return a.b[l] && !b.b[l]; }); }
    // Lane l of the mask as bit l.
    static unsigned bits(M m) {
        unsigned r = 0;
        for (int l = 0; l < W; ++l) r |= static_cast<unsigned>(m.b[l]) << l;
        return r;
    }
    // t where m holds, f elsewhere.
    static D select(M m, D t, D f) { return map([&](int l) { return m.b[l] ? t.v[l] : f.v[l]; }); }
};

}  // namespace
}  // namespace dtsimd

#endif
