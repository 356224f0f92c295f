// Helpers shared by the line and grid transform tests: exact double comparison, ulp distance,
// canary-filled strided buffers and the reference score of one source at one output position.
#ifndef DP_TESTS_DT_TEST_UTIL_H
#define DP_TESTS_DT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace dttest {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values no transform ever writes on the inputs used here, so a left-over canary shows an
// element that was not written and a changed one shows a stray write.
constexpr double kDstCanary = -12345.6789;
constexpr int32_t kPtrCanary = -777;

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

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline std::string show(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (%a)", d, d);
    return buf;
}

// Same bits, except that any NaN matches any NaN (payloads are not part of the contract).
inline ::testing::AssertionResult sameDouble(double expected, double actual) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    if (bitsOf(expected) == bitsOf(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << show(expected) << ", got " << show(actual);
}

// Distance in units in the last place between two finite doubles (0 for equal values,
// including +0 and -0).
inline uint64_t ulpDistance(double a, double b) {
    auto key = [](double d) {
        const int64_t i = static_cast<int64_t>(bitsOf(d));
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t ka = key(a), kb = key(b);
    return ka > kb ? static_cast<uint64_t>(ka) - static_cast<uint64_t>(kb)
                   : static_cast<uint64_t>(kb) - static_cast<uint64_t>(ka);
}

inline ::testing::AssertionResult withinUlps(double expected, double actual, uint64_t ulps) {
    if (std::isfinite(expected) && std::isfinite(actual) &&
        ulpDistance(expected, actual) <= ulps)
        return ::testing::AssertionSuccess();
    if (bitsOf(expected) == bitsOf(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << show(expected) << " within " << ulps
                                         << " ulps, got " << show(actual);
}

struct Coeffs {
    double a1, b1, a2, b2, m1, m2;
};

// f_v(p) = s + a1*d1^2 - b1*d1 + a2*d2^2 + b2*d2 with d1 = p + m1 - v, d2 = p - m2 - v, in the
// operation order the transform is defined with, so the result is comparable bit for bit.
inline double lineScore(int32_t p, int32_t v, double s, const Coeffs &c) {
    const double d1 = (static_cast<double>(p) + c.m1) - static_cast<double>(v);
    const double d2 = (static_cast<double>(p) - c.m2) - static_cast<double>(v);
    double r = (d1 * d1) * c.a1;
    r = r + s;
    r = r - d1 * c.b1;
    r = r + (d2 * d2) * c.a2;
    r = r + d2 * c.b2;
    return r;
}

// The same score written the plain way, with the sum of the magnitudes of its terms, for
// brute-force maxima that must not share the transform's rounding.
inline double plainScore(int32_t p, int32_t v, double s, const Coeffs &c, double *magnitude) {
    const double d1 = p + c.m1 - v;
    const double d2 = p - c.m2 - v;
    const double t1 = c.a1 * d1 * d1, t2 = -c.b1 * d1, t3 = c.a2 * d2 * d2, t4 = c.b2 * d2;
    if (magnitude)
        *magnitude = std::fabs(s) + std::fabs(t1) + std::fabs(t2) + std::fabs(t3) +
                     std::fabs(t4);
    return s + t1 + t2 + t3 + t4;
}

// Lines on the edge of rounding.  In the envelope cases the boundary that decides where
// `source` takes over from source 0 lies within rounding distance of the single-precision
// midpoint just below an output position: computed in the defined order, in double and
// rounded once to single, it is that position itself (the position stays with source 0) or
// the single just below it (`source` takes over there); other orders of the same terms, a
// divisor formed as 2*(a1 + a2), or single-precision arithmetic round to the other side.  In
// the linear case the two keys tie only when c1 and c2 are subtracted one after the other.
// Found by searches over random coefficients.
struct RoundingCase {
    const char *name;
    std::vector<double> src;
    Coeffs c;
    int32_t dstLen;
    int32_t takeover;  // first output position reported with `source`; source 0 before it
    int32_t source;
};

inline void PrintTo(const RoundingCase &k, std::ostream *os) { *os << k.name; }

inline std::vector<RoundingCase> roundingCases() {
    const Coeffs three{-0.63633046251764658, 0.95644579242840844, -0.59051388609456845,
                       -0.088830184320236927, -0.76794893110358209, -0.94451663686102649};
    return {
        {"NumeratorOrderPassesSix",
         {0, -8.298448035814765},
         {-0.72240993960038835, -0.27252620914638082, -0.33433607990495717,
          0.95888999566371136, -1.6407158631008014, -0.41305357347080118},
         8, 6, 1},
        {"NumeratorOrderStaysAtThree", {0, -7.3176592096966377}, three, 5, 4, 1},
        {"DoubleDivisionPassesThree", {0, -7.3176592096966369}, three, 5, 3, 1},
        // Sources 1 to 4 are pushed and popped again before source 5 meets source 0.
        {"DivisorOrderStaysAtTwo",
         {0, -1e6, -1e6, -1e6, -1e6, 2.8263565975712854},
         {-0.68022450746277541, -0.22141158745961298, -0.44436876897704214,
          -0.14336222520897446, 0.19593997834245824, -0.41722678167869942},
         5, 3, 5},
        {"LinearKeyOrderTies",
         {0, 1.5384483240346192},
         {0, -0.85855023909788675, 0, 0.67989808493673243, -2.2720285240222169,
          0.41586795474052551},
         3, 3, 1},
    };
}

}  // namespace dttest

#endif
