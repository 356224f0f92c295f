// The two expressions of the line transform, in their one fixed operation order: the score
// of a source at an output position, and the boundary between two sources of the envelope.
// dt1d and the portable lock-step pass of dt2d both evaluate them through this header; the
// vector passes repeat them operation for operation.  Positions arrive as doubles holding
// whole numbers below 2^31, so every conversion and difference of positions is exact.
//
// Included by translation units built for different instruction sets: everything here has
// internal linkage, so that no copy compiled for one set can stand in for another's.
#ifndef DEFORMPOOL_DT_TERMS_H
#define DEFORMPOOL_DT_TERMS_H

namespace dtterms {
namespace {

// Nearest singles to -1e20 and +1e20 (bit patterns 0xE0AD78EC and 0x60AD78EC): boundary 0
// of every envelope, and the boundary just above its top entry.
constexpr float kLowSentinel = -1e20f;
constexpr float kHighSentinel = 1e20f;
constexpr double kNegInf = -__builtin_inf();

struct LineCoeffs {
    double a1, b1, a2, b2, m1, m2;
};

// f_u(p) = su + a1*d1^2 - b1*d1 + a2*d2^2 + b2*d2, with d1 = p + m1 - u, d2 = p - m2 - u.
inline double score(double p, double u, double su, const LineCoeffs &c) {
    const double d1 = (p + c.m1) - u;
    const double d2 = (p - c.m2) - u;
    double r = (d1 * d1) * c.a1;
    r = r + su;
    r = r - d1 * c.b1;
    r = r + (d2 * d2) * c.a2;
    r = r + d2 * c.b2;
    return r;
}

// The output position above which source q (value sq) beats source u < q (value su) when
// a1 + a2 < 0, rounded to single precision; qq is q*q.
inline float boundary(double q, double qq, double sq, double u, double su,
                      const LineCoeffs &c) {
    const double delta = q - u;
    const double s2 = qq - u * u;
    const double A1 = delta * (c.a1 + c.a1);
    const double A2 = delta * (c.a2 + c.a2);
    double n = sq - su;
    n = n + delta * c.b1;
    n = n + s2 * c.a1;
    n = n - delta * c.b2;
    n = n + s2 * c.a2;
    n = n - A1 * c.m1;
    n = n + A2 * c.m2;
    const double D = A2 + A1;
    return static_cast<float>(n / D);
}

}  // namespace
}  // namespace dtterms

#endif
