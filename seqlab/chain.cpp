// Inference over the chain: forward-backward, the score of a labelling and the best labelling.
//
// Forward-backward runs in probabilities with one scale factor per node where it can, so that
// a step is a small matrix-vector product of multiply-adds with no exp or log per state pair:
//   psi(n, s) = exp(node(n, s) - m_n), m_n the node's largest score;
//   E(a, b)   = exp(T(a, b) - tmax), tmax the largest transition score;
//   alpha_0 = psi_0 / c_0; alpha_n(b) = (sum over a of alpha_{n-1}(a) E(a, b)) psi_n(b) / c_n,
//   c_n making alpha_n sum to 1; log Z = sum of the shifts + sum of log c_n.
//   beta_{N-1} = 1; beta_n(a) = sum over b of E(a, b) psi_{n+1}(b) beta_{n+1}(b), scaled to
//   sum to 1 by a factor of its own; mu_n = alpha_n beta_n / D_n, D_n = sum of alpha_n beta_n;
//   the pair (n, n+1) adds alpha_n(a) E(a, b) psi_{n+1}(b) beta_{n+1}(b) / (c_{n+1} D_{n+1}) to
//   xi(a, b), which sums to 1 over (a, b).
//
// Where that can underflow, it would be wrong rather than inexact: a path whose terms all fall
// below 2^-1074 at one step is lost for good, however much later nodes favour it.  So the
// scaled path runs only while every factor is either an exact zero (a -Inf score) or far from
// underflow:
//   - every finite node score lies within kSpread (160, about 2^231 as a factor) of its
//     node's largest, and every finite transition score within kSpread of the largest;
//   - every nonzero entry of every scaled alpha and beta is at least kFloor (2^-230).
// Then no product the passes form is below 2^-922 / S, every zero is exact and the results
// carry rounding errors alone.  A sequence that breaks the first rule, or whose forward pass
// breaks the second, is computed in the log domain: the same recursions with log-sum-exp per
// state, each node's vector shifted by its largest entry, an exp per state pair.  A backward
// pass that breaks the second rule sends only the marginals to the log domain; log Z keeps the
// forward pass's value, so that it has the same bits whichever outputs are asked for.
//
// Every loop that sums keeps one order: the loops run over a (or b) outermost and over the
// other state innermost, so the inner loop vectorises over independent elements while each
// element receives its terms in ascending order.  exp and log are chain_math.h's.
#include <cmath>
#include <cstddef>

#include "chain_math.h"
#include "seqlab.h"

namespace {

using chain::expNonPositive;
using chain::logPositive;

constexpr double kSpread = 160.0;
constexpr double kFloor = 0x1p-230;
constexpr double kInf = INFINITY;

// Workspace of forwardBackward, carved from one block.
struct Work {
    double *psi;    // N x S, node-major: exp(node - m_n); in the log domain node - m_n
    double *alpha;  // N x S, node-major: scaled forward vectors; in the log domain shifted logs
    double *m;      // N: each node's largest score
    double *c;      // N: forward scale factors; in the log domain each node's shift
    double *Ea;     // S x S, row a contiguous: exp(T(a, b) - tmax); in the log domain T(a, b)
    double *Eb;     // S x S, laid out like T: exp(T(a, b) - tmax)
    double *v[8];   // S each
};

Work carve(double *w, ptrdiff_t N, ptrdiff_t S) {
    Work k;
    k.psi = w;
    k.alpha = k.psi + N * S;
    k.m = k.alpha + N * S;
    k.c = k.m + N;
    k.Ea = k.c + N;
    k.Eb = k.Ea + S * S;
    double *p = k.Eb + S * S;
    for (double *&v : k.v) {
        v = p;
        p += S;
    }
    return k;
}

double sum(const double *v, ptrdiff_t S) {
    double s = 0.0;
    for (ptrdiff_t i = 0; i < S; ++i) s += v[i];
    return s;
}

double maxOf(const double *v, ptrdiff_t S) {
    double m = -kInf;
    for (ptrdiff_t i = 0; i < S; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

// True when some entry is nonzero and below kFloor.
bool belowFloor(const double *v, ptrdiff_t S) {
    bool tiny = false;
    for (ptrdiff_t i = 0; i < S; ++i) tiny |= (v[i] > 0.0) & (v[i] < kFloor);
    return tiny;
}

// log of the sum of exp(v), -Inf when every entry is -Inf.
double logSumExp(const double *v, ptrdiff_t S) {
    const double mx = maxOf(v, S);
    if (mx == -kInf) return -kInf;
    double s = 0.0;
    for (ptrdiff_t i = 0; i < S; ++i) s += expNonPositive(v[i] - mx);
    return mx + logPositive(s);
}

void fill(double *p, ptrdiff_t n, double value) {
    for (ptrdiff_t i = 0; i < n; ++i) p[i] = value;
}

struct Chain {
    const double *node;  // N x S, column-major
    const double *T;     // S x S, column-major
    ptrdiff_t N, S;
    Work w;
    double tmax;
};

// Node maxima, psi and E with the spread rule; false where a score lies too far below.
bool scaledFactors(const Chain &ch) {
    const ptrdiff_t N = ch.N, S = ch.S;
    bool far = false;
    for (ptrdiff_t s = 0; s < S; ++s) {
        const double *col = ch.node + s * N;
        for (ptrdiff_t n = 0; n < N; ++n) {
            const double d = col[n] - ch.w.m[n];
            far |= (d < -kSpread) & (d > -kInf);
            ch.w.psi[n * S + s] = expNonPositive(d);
        }
    }
    if (N < 2) return !far;
    for (ptrdiff_t b = 0; b < S; ++b)
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double d = ch.T[a + b * S] - ch.tmax;
            far |= (d < -kSpread) & (d > -kInf);
            const double e = expNonPositive(d);
            ch.w.Eb[a + b * S] = e;
            ch.w.Ea[a * S + b] = e;
        }
    return !far;
}

// The scaled forward pass: alpha, c; log Z through *logZ.  False where a vector breaks the
// floor rule.  A node that no labelling reaches gives log Z = -Inf (and true).
bool scaledForward(const Chain &ch, double *logZ) {
    const ptrdiff_t N = ch.N, S = ch.S;
    const Work &w = ch.w;
    double *u = w.v[0];
    double shift = 0.0;
    double mantissa = 1.0;
    long long exponent = 0;
    for (ptrdiff_t n = 0; n < N; ++n) {
        const double *psi = w.psi + n * S;
        if (n == 0) {
            for (ptrdiff_t b = 0; b < S; ++b) u[b] = psi[b];
            shift = w.m[0];
        } else {
            const double *prev = w.alpha + (n - 1) * S;
            fill(u, S, 0.0);
            for (ptrdiff_t a = 0; a < S; ++a) {
                const double pa = prev[a];
                const double *row = w.Ea + a * S;
                for (ptrdiff_t b = 0; b < S; ++b) u[b] += pa * row[b];
            }
            for (ptrdiff_t b = 0; b < S; ++b) u[b] *= psi[b];
            shift += w.m[n] + ch.tmax;
        }
        const double c = sum(u, S);
        if (c == 0.0) {
            *logZ = -kInf;
            return true;
        }
        w.c[n] = c;
        const double inv = 1.0 / c;
        double *alpha = w.alpha + n * S;
        for (ptrdiff_t b = 0; b < S; ++b) alpha[b] = u[b] * inv;
        if (belowFloor(alpha, S)) return false;
        int e;
        mantissa = std::frexp(mantissa * c, &e);  // exact rescaling: the product never leaves range
        exponent += e;
    }
    constexpr double kLn2 = 0.69314718055994530942;
    *logZ = shift + (static_cast<double>(exponent) * kLn2 + logPositive(mantissa));
    return true;
}

// The scaled backward pass with the marginals; false where a vector breaks the floor rule
// (mu and xi are then partly written).
bool scaledBackward(const Chain &ch, double *mu, double *xi) {
    const ptrdiff_t N = ch.N, S = ch.S;
    const Work &w = ch.w;
    double *next = w.v[0], *cur = w.v[1], *q = w.v[2], *qx = w.v[3];
    fill(next, S, 1.0);
    // D of the node whose beta is `next`.
    auto marginals = [&](ptrdiff_t n, const double *beta) {
        const double *alpha = w.alpha + n * S;
        double D = 0.0;
        for (ptrdiff_t s = 0; s < S; ++s) D += alpha[s] * beta[s];
        if (mu) {
            const double inv = 1.0 / D;
            for (ptrdiff_t s = 0; s < S; ++s) mu[n + s * N] = (alpha[s] * beta[s]) * inv;
        }
        return D;
    };
    double Dnext = marginals(N - 1, next);
    for (ptrdiff_t n = N - 2; n >= 0; --n) {
        const double *psi = w.psi + (n + 1) * S;
        for (ptrdiff_t b = 0; b < S; ++b) q[b] = psi[b] * next[b];
        if (xi) {
            const double scale = 1.0 / (w.c[n + 1] * Dnext);
            for (ptrdiff_t b = 0; b < S; ++b) qx[b] = q[b] * scale;
            const double *alpha = w.alpha + n * S;
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double *col = w.Eb + b * S;
                double *out = xi + b * S;
                const double qb = qx[b];
                for (ptrdiff_t a = 0; a < S; ++a) out[a] += (col[a] * qb) * alpha[a];
            }
        }
        fill(cur, S, 0.0);
        for (ptrdiff_t b = 0; b < S; ++b) {
            const double *col = w.Eb + b * S;
            const double qb = q[b];
            for (ptrdiff_t a = 0; a < S; ++a) cur[a] += col[a] * qb;
        }
        const double inv = 1.0 / sum(cur, S);
        for (ptrdiff_t a = 0; a < S; ++a) cur[a] *= inv;
        if (belowFloor(cur, S)) return false;
        Dnext = marginals(n, cur);
        double *t = next;
        next = cur;
        cur = t;
    }
    return true;
}

// The log-domain forward pass: alpha as shifted logs, each node's shift in c; returns log Z.
double logForward(const Chain &ch) {
    const ptrdiff_t N = ch.N, S = ch.S;
    const Work &w = ch.w;
    for (ptrdiff_t s = 0; s < S; ++s)
        for (ptrdiff_t n = 0; n < N; ++n) w.psi[n * S + s] = ch.node[n + s * N] - w.m[n];
    for (ptrdiff_t b = 0; b < S; ++b)
        for (ptrdiff_t a = 0; a < S; ++a) w.Ea[a * S + b] = ch.T[a + b * S];
    double *mx = w.v[0], *acc = w.v[1], *g = w.v[2];
    for (ptrdiff_t s = 0; s < S; ++s) w.alpha[s] = w.psi[s];
    w.c[0] = 0.0;  // psi_0's largest entry is 0
    for (ptrdiff_t n = 1; n < N; ++n) {
        const double *prev = w.alpha + (n - 1) * S;
        fill(mx, S, -kInf);
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double *row = w.Ea + a * S;
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double v = prev[a] + row[b];
                mx[b] = v > mx[b] ? v : mx[b];
            }
        }
        // A state no predecessor reaches keeps -Inf: its terms are taken against 0.
        for (ptrdiff_t b = 0; b < S; ++b) g[b] = mx[b] == -kInf ? 0.0 : mx[b];
        fill(acc, S, 0.0);
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double *row = w.Ea + a * S;
            for (ptrdiff_t b = 0; b < S; ++b) acc[b] += expNonPositive((prev[a] + row[b]) - g[b]);
        }
        const double *psi = w.psi + n * S;
        for (ptrdiff_t b = 0; b < S; ++b) g[b] = psi[b] + (mx[b] + logPositive(acc[b]));
        const double shift = maxOf(g, S);
        if (shift == -kInf) return -kInf;
        w.c[n] = shift;
        double *alpha = w.alpha + n * S;
        for (ptrdiff_t b = 0; b < S; ++b) alpha[b] = g[b] - shift;
    }
    double total = 0.0;
    for (ptrdiff_t n = 0; n < N; ++n) total += w.m[n] + w.c[n];
    return total + logSumExp(w.alpha + (N - 1) * S, S);
}

// The log-domain backward pass with the marginals, after logForward.
void logBackward(const Chain &ch, double *mu, double *xi) {
    const ptrdiff_t N = ch.N, S = ch.S;
    const Work &w = ch.w;
    double *next = w.v[0], *cur = w.v[1], *q = w.v[2], *r = w.v[3], *mx = w.v[4],
           *acc = w.v[5], *t = w.v[6];
    fill(next, S, 0.0);
    auto marginals = [&](ptrdiff_t n, const double *beta) {
        const double *alpha = w.alpha + n * S;
        for (ptrdiff_t s = 0; s < S; ++s) t[s] = alpha[s] + beta[s];
        const double L = logSumExp(t, S);
        if (mu)
            for (ptrdiff_t s = 0; s < S; ++s) mu[n + s * N] = expNonPositive(t[s] - L);
        return L;
    };
    double Lnext = marginals(N - 1, next);
    for (ptrdiff_t n = N - 2; n >= 0; --n) {
        const double *psi = w.psi + (n + 1) * S;
        for (ptrdiff_t b = 0; b < S; ++b) q[b] = psi[b] + next[b];
        if (xi) {
            const double z = w.c[n + 1] + Lnext;
            for (ptrdiff_t b = 0; b < S; ++b) r[b] = q[b] - z;
            const double *alpha = w.alpha + n * S;
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double *col = ch.T + b * S;
                double *out = xi + b * S;
                const double rb = r[b];
                for (ptrdiff_t a = 0; a < S; ++a)
                    out[a] += expNonPositive((alpha[a] + col[a]) + rb);
            }
        }
        fill(mx, S, -kInf);
        for (ptrdiff_t b = 0; b < S; ++b) {
            const double *col = ch.T + b * S;
            const double qb = q[b];
            for (ptrdiff_t a = 0; a < S; ++a) {
                const double v = col[a] + qb;
                mx[a] = v > mx[a] ? v : mx[a];
            }
        }
        for (ptrdiff_t a = 0; a < S; ++a) t[a] = mx[a] == -kInf ? 0.0 : mx[a];
        fill(acc, S, 0.0);
        for (ptrdiff_t b = 0; b < S; ++b) {
            const double *col = ch.T + b * S;
            const double qb = q[b];
            for (ptrdiff_t a = 0; a < S; ++a) acc[a] += expNonPositive((col[a] + qb) - t[a]);
        }
        for (ptrdiff_t a = 0; a < S; ++a) cur[a] = mx[a] + logPositive(acc[a]);
        const double shift = maxOf(cur, S);
        for (ptrdiff_t a = 0; a < S; ++a) cur[a] -= shift;
        Lnext = marginals(n, cur);
        double *tmp = next;
        next = cur;
        cur = tmp;
    }
}

}  // namespace

size_t forwardBackwardWork(int32_t N, int32_t S) {
    const size_t n = N > 0 ? static_cast<size_t>(N) : 0, s = S > 0 ? static_cast<size_t>(S) : 0;
    return 2 * n * s + 2 * n + 2 * s * s + 8 * s;
}

double forwardBackward(const double *node, int32_t N32, int32_t S32, const double *T, double *mu,
                       double *xi, double *work) {
    const ptrdiff_t N = N32 > 0 ? N32 : 0, S = S32 > 0 ? S32 : 0;
    if (xi) fill(xi, S * S, 0.0);
    if (N == 0) return 0.0;
    if (S == 0) return -kInf;

    Chain ch{node, T, N, S, carve(work, N, S), 0.0};
    auto unreachable = [&](double logZ) {
        if (mu) fill(mu, N * S, NAN);
        if (xi) fill(xi, S * S, NAN);
        return logZ;
    };
    // NaN or +Inf anywhere that a labelling's score takes from: NaN out.
    bool bad = false;
    for (ptrdiff_t i = 0; i < N * S; ++i) bad |= !(node[i] < kInf) & (node[i] != -kInf);
    if (N >= 2)
        for (ptrdiff_t i = 0; i < S * S; ++i) bad |= !(T[i] < kInf) & (T[i] != -kInf);
    if (bad) return unreachable(NAN);

    fill(ch.w.m, N, -kInf);
    for (ptrdiff_t s = 0; s < S; ++s)
        for (ptrdiff_t n = 0; n < N; ++n) {
            const double v = node[n + s * N];
            ch.w.m[n] = v > ch.w.m[n] ? v : ch.w.m[n];
        }
    for (ptrdiff_t n = 0; n < N; ++n)
        if (ch.w.m[n] == -kInf) return unreachable(-kInf);
    if (N >= 2) {
        ch.tmax = maxOf(T, S * S);
        if (ch.tmax == -kInf) return unreachable(-kInf);
    }

    double logZ = 0.0;
    const bool scaled = scaledFactors(ch) && scaledForward(ch, &logZ);
    if (!scaled) logZ = logForward(ch);
    if (logZ == -kInf) return unreachable(-kInf);
    if (!mu && !xi) return logZ;
    if (scaled && scaledBackward(ch, mu, xi)) return logZ;
    if (scaled) {
        if (xi) fill(xi, S * S, 0.0);
        logForward(ch);
    }
    logBackward(ch, mu, xi);
    return logZ;
}

double labelScore(const double *node, int32_t N32, int32_t S32, const double *T,
                  const int32_t *y) {
    const ptrdiff_t N = N32, S = S32;
    if (N <= 0) return 0.0;
    ptrdiff_t prev = y[0] - 1;
    double s = node[prev * N];
    for (ptrdiff_t n = 1; n < N; ++n) {
        const ptrdiff_t cur = y[n] - 1;
        s = (s + T[prev + cur * S]) + node[n + cur * N];
        prev = cur;
    }
    return s;
}

double viterbi(const double *node, int32_t N32, int32_t S32, const double *T, int32_t *labels,
               int32_t *back, double *delta) {
    const ptrdiff_t N = N32 > 0 ? N32 : 0, S = S32 > 0 ? S32 : 0;
    if (N == 0) return 0.0;
    if (S == 0) {
        for (ptrdiff_t n = 0; n < N; ++n) labels[n] = 0;
        return -kInf;
    }
    double *prev = delta, *cur = delta + S;
    for (ptrdiff_t s = 0; s < S; ++s) prev[s] = node[s * N];
    for (ptrdiff_t n = 1; n < N; ++n) {
        int32_t *arg = back + n * S;
        // For each b, the running best over a = 0, 1, ...: a later a wins only when strictly
        // greater, so ties keep the lowest.
        for (ptrdiff_t b = 0; b < S; ++b) {
            cur[b] = prev[0] + T[b * S];
            arg[b] = 0;
        }
        for (ptrdiff_t a = 1; a < S; ++a) {
            const double pa = prev[a];
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double v = pa + T[a + b * S];
                const bool better = v > cur[b];
                cur[b] = better ? v : cur[b];
                arg[b] = better ? static_cast<int32_t>(a) : arg[b];
            }
        }
        for (ptrdiff_t b = 0; b < S; ++b) cur[b] += node[n + b * N];
        double *t = prev;
        prev = cur;
        cur = t;
    }
    ptrdiff_t best = 0;
    for (ptrdiff_t s = 1; s < S; ++s)
        if (prev[s] > prev[best]) best = s;
    const double score = prev[best];
    for (ptrdiff_t n = N - 1; n >= 0; --n) {
        labels[n] = static_cast<int32_t>(best) + 1;
        if (n > 0) best = back[n * S + best];
    }
    return score;
}
