// exp and log for the chain-model kernels, written out so that every build and platform gives
// the same bits: C libraries differ between platforms, and one library can pick another
// implementation per CPU.  Plain IEEE operations in a fixed order, no branches on the value
// (loops over these vectorise, and every lane does what the scalar code does), no tables.
#ifndef SEQLAB_CHAIN_MATH_H
#define SEQLAB_CHAIN_MATH_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace chain {

inline uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
inline double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// exp(x) for -708 < x <= 0, within about one unit in the last place; 0 for x <= -708 (results
// below about 2^-1021), -Inf and NaN.  Callers pass no positive x beyond rounding.
//
// x = k ln 2 + r with k = round(x / ln 2) and |r| <= ln 2 / 2 (ln 2 in two parts, the first
// with its low 21 bits clear, so that k times it is exact); exp(r) by its Taylor series to
// r^13 (the next term is below 2^-57 of the sum), in Horner form; then times 2^k, built from
// its bits.  k comes out of the rounding constant's low bits.
// Always inlined, so that each instruction-set build of a caller vectorises it for its width.
__attribute__((always_inline)) inline double expNonPositive(double x) {
    constexpr double kInvLn2 = 1.4426950408889634074;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 0x3fe62e42fee00000
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
    const double t = x * kInvLn2 + kRound;
    const double k = t - kRound;
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;
    double p = 1.0 / 6227020800.0;  // 1/13!
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // t's low bits hold k in two's complement; 2^k's exponent field is k + 1023.  Where |x| is
    // 708 or more (-Inf and NaN too) the result is cleared.  The test is on integers: a
    // floating-point comparison would keep the loops that call this from being vectorised (it
    // may raise the invalid flag, so it cannot be made unconditional), and SSE2 has 64-bit
    // subtraction and logical shifts but no 64-bit compare: both bit patterns below are under
    // 2^63, so the difference has its sign bit set exactly when |x| < 708.
    const uint64_t e = (bitsOf(t) + 1023u) << 52;
    const uint64_t magnitude = bitsOf(x) & 0x7fffffffffffffffu;
    const uint64_t keep = 0u - ((magnitude - bitsOf(708.0)) >> 63);
    return fromBits(bitsOf(p * fromBits(e)) & keep);
}

// log(x) for x > 0, within about two units in the last place; log(0) = -Inf, log(+Inf) = +Inf,
// NaN gives NaN.  x = m 2^e with m in [sqrt(1/2), sqrt(2)); log(m) = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^21 (the next term is below 2^-60 of
// the sum); log(x) = e ln 2 + log(m).  Not on any per-element path, so it may branch.
inline double logPositive(double x) {
    if (!(x > 0.0)) return x == 0.0 ? -INFINITY : NAN;
    if (x == INFINITY) return x;
    int e;
    double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;  // exact
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double q = 1.0 / 21.0;
    q = q * s2 + 1.0 / 19.0;
    q = q * s2 + 1.0 / 17.0;
    q = q * s2 + 1.0 / 15.0;
    q = q * s2 + 1.0 / 13.0;
    q = q * s2 + 1.0 / 11.0;
    q = q * s2 + 1.0 / 9.0;
    q = q * s2 + 1.0 / 7.0;
    q = q * s2 + 1.0 / 5.0;
    q = q * s2 + 1.0 / 3.0;
    // 2 s + 2 s^3 q, the small part first.
    const double logm = 2.0 * s + 2.0 * s * (s2 * q);
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double de = e;
    return de * kLn2Hi + (logm + de * kLn2Lo);
}

}  // namespace chain

#endif
