// The expressions of the line transform, in their one fixed operation order: the score of a
// source at an output position, the boundary between two sources of the envelope, and the
// key that chooses the source in the linear case.  dt1d evaluates them on doubles, the
// lock-step passes of dt2d on vectors of doubles, one line per lane; the operations are the
// same IEEE ones either way, so every lane gets dt1d's bits.  Positions arrive as doubles
// holding whole numbers below 2^31, so every conversion and difference of positions is exact.
//
// Written once over a value type V::D with + - * / (double, or one of the vector layers in
// simd/) and V::toSingle, which rounds to single precision and widens back.  Included by
// translation units built for different instruction sets: everything here has internal
// linkage, so that no copy compiled for one set can stand in for another's.
#ifndef DEFORMPOOL_DT_TERMS_H
#define DEFORMPOOL_DT_TERMS_H

namespace dtterms {

// dt1d's six coefficients.  (A plain aggregate, so it can cross between the builds.)
struct LineCoeffs {
    double a1, b1, a2, b2, m1, m2;
};

namespace {

// Nearest singles to -1e20 and +1e20 (bit patterns 0xE0AD78EC and 0x60AD78EC): boundary 0
// of every envelope, and the boundary just above its top entry.
constexpr float kLowSentinel = -1e20f;
constexpr float kHighSentinel = 1e20f;
constexpr double kNegInf = -__builtin_inf();
// dt1d's case selection: the linear case needs both quadratic coefficients above this.
constexpr double kLinearThreshold = -1e-7;
// Starting best key of the linear case.
constexpr double kLinearFloor = -1e20;

inline bool isLinear(const LineCoeffs &c) {
    return c.a1 > kLinearThreshold && c.a2 > kLinearThreshold;
}

// The coefficients spread over V's lanes, with what the expressions below derive from them.
template <class V>
struct Terms {
    using D = typename V::D;
    D a1, b1, a2, b2, m1, m2;
    D a1x2, a2x2;  // a1 + a1, a2 + a2
    D g, c1, c2;   // b1 - b2, b1*m1, b2*m2 (the linear key)
    explicit Terms(const LineCoeffs &c)
        : a1(V::set1(c.a1)), b1(V::set1(c.b1)), a2(V::set1(c.a2)), b2(V::set1(c.b2)),
          m1(V::set1(c.m1)), m2(V::set1(c.m2)), a1x2(V::set1(c.a1 + c.a1)),
          a2x2(V::set1(c.a2 + c.a2)), g(V::set1(c.b1 - c.b2)), c1(V::set1(c.b1 * c.m1)),
          c2(V::set1(c.b2 * c.m2)) {}
};

// f_u(p) = su + a1*d1^2 - b1*d1 + a2*d2^2 + b2*d2, with d1 = p + m1 - u, d2 = p - m2 - u.
template <class V>
inline typename V::D score(typename V::D p, typename V::D u, typename V::D su,
                           const Terms<V> &c) {
    const typename V::D d1 = (p + c.m1) - u;
    const typename V::D d2 = (p - c.m2) - u;
    typename V::D r = (d1 * d1) * c.a1;
    r = r + su;
    r = r - d1 * c.b1;
    r = r + (d2 * d2) * c.a2;
    r = r + d2 * c.b2;
    return r;
}

// The output position above which source q (value sq) beats source u < q (value su) when
// a1 + a2 < 0, rounded to single precision (and held widened); qq is q*q.
template <class V>
inline typename V::D boundary(typename V::D q, typename V::D qq, typename V::D sq,
                              typename V::D u, typename V::D su, const Terms<V> &c) {
    using D = typename V::D;
    const D delta = q - u;
    const D s2 = qq - u * u;
    const D A1 = delta * c.a1x2;
    const D A2 = delta * c.a2x2;
    D n = sq - su;
    n = n + delta * c.b1;
    n = n + s2 * c.a1;
    n = n - delta * c.b2;
    n = n + s2 * c.a2;
    n = n - A1 * c.m1;
    n = n + A2 * c.m2;
    const D den = A2 + A1;
    return V::toSingle(n / den);
}

// The part of f_v(0) that is linear in v, which alone chooses the source in the linear case.
template <class V>
inline typename V::D linearKey(typename V::D v, typename V::D sv, const Terms<V> &c) {
    typename V::D t = v * c.g;
    t = t - c.c1;
    t = t - c.c2;
    t = t + sv;
    return t;
}

// Plain doubles as a layer of one lane.
struct Scalar {
    using D = double;
    static double set1(double x) { return x; }
    static double toSingle(double x) { return static_cast<float>(x); }
};

// The linear case's fallback when no source's key lies above kLinearFloor: the source with
// the highest key that is not NaN (earliest on ties, so -inf counts too), or source 0 when
// every key is NaN.  Source v's value is src[v*step].
inline int linearFallback(const double *src, int step, int n, const Terms<Scalar> &c) {
    int best = 0;
    double bestKey = 0.0;
    bool found = false;
    for (int v = 0; v < n; ++v) {
        const double t = linearKey<Scalar>(static_cast<double>(v), src[v * step], c);
        if (t == t && (!found || t > bestKey)) {
            best = v;
            bestKey = t;
            found = true;
        }
    }
    return best;
}

}  // namespace
}  // namespace dtterms

#endif
