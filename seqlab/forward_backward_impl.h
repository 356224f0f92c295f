// The forward-backward kernel, included once per instruction set by forward_backward.cpp,
// each time inside a namespace of its own (FB_NS) and under that set's target options, so
// that the compiler vectorises the same loops for each width.  No include guard, on purpose.
// Every build gives the same bits: the code is scalar C++, which the compiler vectorises only
// across independent elements, no build enables FMA, and contraction is off everywhere.
//
// Forward-backward runs in probabilities with one scale factor per node where it can, so that
// a step is a small matrix-vector product of multiply-adds with no exp or log per state pair:
//   psi(n, s) = exp(node(n, s) - m_n), m_n the node's largest score;
//   E(a, b)   = exp(T(a, b) - tmax), tmax the largest transition score;
//   alpha_0 = psi_0 / c_0; alpha_n(b) = (sum over a of alpha_{n-1}(a) E(a, b)) psi_n(b) / c_n,
//   c_n making alpha_n sum to 1; log Z = sum of the shifts + log of the product of the c_n.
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
// element receives its terms in ascending order; a sum over the states of one vector is
// sum8's fixed order.  exp and log are chain_math.h's.

namespace FB_NS {
namespace {

using chain::bitsOf;
using chain::expNonPositive;
using chain::logPositive;

constexpr double kSpread = 160.0;
constexpr double kFloor = 0x1p-230;
constexpr double kInf = INFINITY;

// Workspace of forwardBackward, carved from one block.  Vectors over the states, and the rows
// of the node-major and transition tables, are L = fbbuild::padded(S) long; the entries past
// S stay +0 in the scaled passes, so that whole blocks of 8 can be taken at a time.
struct Work {
    double *psi;    // N x S, like node: exp(node - m_n); in the log domain node - m_n
    double *alpha;  // N rows of L: scaled forward vectors; in the log domain shifted logs
    double *pairs;  // N - 1 rows of L: each pair's factors of b for xi
    double *Ea;     // S rows of L, row a: exp(T(a, b) - tmax); in the log domain T(a, b)
    double *Eb;     // S rows of L, row b: exp(T(a, b) - tmax)
    double *m;      // N: each node's largest score
    double *c;      // N: forward scale factors; in the log domain each node's shift
    double *v[8];   // L each
};

Work carve(double *w, ptrdiff_t N, ptrdiff_t S, ptrdiff_t L) {
    Work k;
    k.psi = w;
    k.alpha = k.psi + N * S;
    k.pairs = k.alpha + N * L;
    k.Ea = k.pairs + N * L;
    k.Eb = k.Ea + S * L;
    k.m = k.Eb + S * L;
    k.c = k.m + N;
    double *p = k.c + N;
    for (double *&v : k.v) {
        v = p;
        p += L;
    }
    return k;
}

void fill(double *p, ptrdiff_t n, double value) {
    for (ptrdiff_t i = 0; i < n; ++i) p[i] = value;
}

// The sum of v[0 .. L), L a multiple of 8, in one fixed order: eight running sums over the
// lanes i mod 8, then added pairwise.  A plain running sum would make each node wait on S
// dependent additions.
double sum8(const double *v, ptrdiff_t L) {
    double acc[8] = {};
    for (ptrdiff_t i = 0; i < L; i += 8)
        for (int k = 0; k < 8; ++k) acc[k] += v[i + k];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

double maxOf(const double *v, ptrdiff_t n) {
    double m = -kInf;
    for (ptrdiff_t i = 0; i < n; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

// The tests below are on the bits, so that their loops are vectorised: a floating-point
// comparison may raise the invalid flag, so the compiler cannot evaluate it unconditionally
// across lanes.  Each is the sign bit of a difference of 64-bit patterns.

// 1 where some entry of v[0 .. L) (each +0 or more) is nonzero and below kFloor.
bool belowFloor(const double *v, ptrdiff_t L) {
    const uint64_t floor = bitsOf(kFloor);
    uint64_t tiny = 0;
    for (ptrdiff_t i = 0; i < L; ++i) {
        const uint64_t u = bitsOf(v[i]);  // below 2^63
        tiny |= ((u - floor) >> 63) & ((0u - u) >> 63);
    }
    return tiny != 0;
}

// 1 where d (d <= 0) is finite and below -kSpread: its bits lie strictly between those of
// -kSpread and of -Inf (a negative double's bits grow with its magnitude; those of +0 and of
// rounding's tiny positives are below 2^63 and fail the second test).
inline uint64_t farBelow(double d) {
    const uint64_t u = bitsOf(d);
    return ((bitsOf(-kSpread) - u) >> 63) & ((u - bitsOf(-kInf)) >> 63);
}

// 1 where x is NaN or +Inf: its bits less the sign are at least those of +Inf, and it is not -Inf.
inline uint64_t nanOrPlusInf(double x) {
    const uint64_t u = bitsOf(x);
    const uint64_t magnitude = u & 0x7fffffffffffffffu;
    const uint64_t notNegInf = u ^ bitsOf(-kInf);  // 0 only for -Inf
    return ((bitsOf(INFINITY) - 1 - magnitude) >> 63) & ((notNegInf | (0u - notNegInf)) >> 63);
}

// log of the sum of exp(v), -Inf when every entry is -Inf.
double logSumExp(const double *v, ptrdiff_t S) {
    const double mx = maxOf(v, S);
    if (mx == -kInf) return -kInf;
    double s = 0.0;
    for (ptrdiff_t i = 0; i < S; ++i) s += expNonPositive(v[i] - mx);
    return mx + logPositive(s);
}

struct Chain {
    const double *node;  // N x S, column-major
    const double *T;     // S x S, column-major
    ptrdiff_t N, S, L;
    Work w;
    double tmax;
};

// psi and E with the spread rule (E only for N >= 2); false where a score lies too far below.
bool scaledFactors(const Chain &ch) {
    const ptrdiff_t N = ch.N, S = ch.S, L = ch.L;
    uint64_t far = 0;
    for (ptrdiff_t s = 0; s < S; ++s) {
        const double *col = ch.node + s * N;
        double *psi = ch.w.psi + s * N;
        for (ptrdiff_t n = 0; n < N; ++n) {
            const double d = col[n] - ch.w.m[n];
            far |= farBelow(d);
            psi[n] = expNonPositive(d);
        }
    }
    if (N < 2) return far == 0;
    fill(ch.w.Ea, S * L, 0.0);
    for (ptrdiff_t b = 0; b < S; ++b) {
        const double *col = ch.T + b * S;
        double *row = ch.w.Eb + b * L;
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double d = col[a] - ch.tmax;
            far |= farBelow(d);
            row[a] = expNonPositive(d);
        }
        fill(row + S, L - S, 0.0);
    }
    for (ptrdiff_t b = 0; b < S; ++b)
        for (ptrdiff_t a = 0; a < S; ++a) ch.w.Ea[a * L + b] = ch.w.Eb[b * L + a];
    return far == 0;
}

// y[j] = x[0] M[0][j] + x[1] M[1][j] + ... for j < L (rows rows of M, L apart), added in that
// order from +0.  The columns go in blocks whose sums stay in registers through the whole pass
// over the rows, as many at once as fit: at S = 22 all of them, so the one dependent chain of
// additions per element runs for every element side by side.
template <int K>
void combineBlock(const double *x, const double *M, ptrdiff_t rows, ptrdiff_t L, double *y) {
    double acc[K] = {};
    for (ptrdiff_t i = 0; i < rows; ++i) {
        const double xi = x[i];
        const double *m = M + i * L;
        for (int k = 0; k < K; ++k) acc[k] += xi * m[k];
    }
    for (int k = 0; k < K; ++k) y[k] = acc[k];
}
void combineRows(const double *x, const double *M, ptrdiff_t rows, ptrdiff_t L, double *y) {
    ptrdiff_t j = 0;
    for (; L - j >= 32; j += 32) combineBlock<32>(x, M + j, rows, L, y + j);
    switch (L - j) {
        case 24: combineBlock<24>(x, M + j, rows, L, y + j); break;
        case 16: combineBlock<16>(x, M + j, rows, L, y + j); break;
        case 8: combineBlock<8>(x, M + j, rows, L, y + j); break;
        default: break;
    }
}

// xi(a, b) = sum over n = 0 .. N-2, in that order from +0, of (E(a, b) q_n(b)) alpha_n(a), for
// the states a0 .. a0 + K - 1 of column b (those below S written); q_n(b) at q[n * L + b].
template <int K>
void pairBlock(const Chain &ch, const double *q, ptrdiff_t b, ptrdiff_t a0, double *xi) {
    const ptrdiff_t L = ch.L;
    double e[K], acc[K] = {};
    for (int k = 0; k < K; ++k) e[k] = ch.w.Eb[b * L + a0 + k];
    for (ptrdiff_t n = 0; n + 1 < ch.N; ++n) {
        const double qb = q[n * L + b];
        const double *alpha = ch.w.alpha + n * L + a0;
        for (int k = 0; k < K; ++k) acc[k] += (e[k] * qb) * alpha[k];
    }
    for (int k = 0; k < K && a0 + k < ch.S; ++k) xi[a0 + k + b * ch.S] = acc[k];
}
void scaledPairs(const Chain &ch, const double *q, double *xi) {
    const ptrdiff_t L = ch.L;
    for (ptrdiff_t b = 0; b < ch.S; ++b) {
        ptrdiff_t a = 0;
        for (; L - a >= 24; a += 24) pairBlock<24>(ch, q, b, a, xi);
        if (L - a == 16) pairBlock<16>(ch, q, b, a, xi);
        if (L - a == 8) pairBlock<8>(ch, q, b, a, xi);
    }
}

// The scaled forward pass: alpha, c; log Z through *logZ.  False where a vector breaks the
// floor rule.  A node that no labelling reaches gives log Z = -Inf (and true).
bool scaledForward(const Chain &ch, double *logZ) {
    const ptrdiff_t N = ch.N, S = ch.S, L = ch.L;
    const Work &w = ch.w;
    double *u = w.v[0];
    double shift = 0.0;
    double mantissa = 1.0;
    long long exponent = 0;
    for (ptrdiff_t n = 0; n < N; ++n) {
        const double *psi = w.psi + n;  // psi(n, b) at psi[b * N]
        if (n == 0) {
            fill(u, L, 0.0);
            for (ptrdiff_t b = 0; b < S; ++b) u[b] = psi[b * N];
            shift = w.m[0];
        } else {
            combineRows(w.alpha + (n - 1) * L, w.Ea, S, L, u);
            for (ptrdiff_t b = 0; b < S; ++b) u[b] *= psi[b * N];
            shift += w.m[n] + ch.tmax;
        }
        const double c = sum8(u, L);
        if (c == 0.0) {
            *logZ = -kInf;
            return true;
        }
        w.c[n] = c;
        const double inv = 1.0 / c;
        double *alpha = w.alpha + n * L;
        for (ptrdiff_t b = 0; b < L; ++b) alpha[b] = u[b] * inv;
        if (belowFloor(alpha, L)) return false;
        int e;
        mantissa = std::frexp(mantissa * c, &e);  // exact rescaling: the product never leaves range
        exponent += e;
    }
    constexpr double kLn2 = 0.69314718055994530942;
    *logZ = shift + (static_cast<double>(exponent) * kLn2 + logPositive(mantissa));
    return true;
}

// The scaled backward pass with the marginals; false where a vector breaks the floor rule
// (mu is then partly written, xi not at all).
bool scaledBackward(const Chain &ch, double *mu, double *xi) {
    const ptrdiff_t N = ch.N, S = ch.S, L = ch.L;
    const Work &w = ch.w;
    double *next = w.v[0], *cur = w.v[1], *q = w.v[2], *t = w.v[3];
    fill(next, L, 0.0);
    fill(next, S, 1.0);
    fill(q, L, 0.0);
    // D_n, and mu's row n.
    auto marginals = [&](ptrdiff_t n, const double *beta) {
        const double *alpha = w.alpha + n * L;
        for (ptrdiff_t s = 0; s < L; ++s) t[s] = alpha[s] * beta[s];
        const double D = sum8(t, L);
        if (mu) {
            const double inv = 1.0 / D;
            for (ptrdiff_t s = 0; s < S; ++s) mu[n + s * N] = t[s] * inv;
        }
        return D;
    };
    double Dnext = marginals(N - 1, next);
    for (ptrdiff_t n = N - 2; n >= 0; --n) {
        const double *psi = w.psi + (n + 1);
        for (ptrdiff_t b = 0; b < S; ++b) q[b] = psi[b * N] * next[b];
        if (xi) {
            // The pair (n, n+1)'s factor of b, kept for the pass over the pairs.
            const double scale = 1.0 / (w.c[n + 1] * Dnext);
            double *qx = w.pairs + n * L;
            for (ptrdiff_t b = 0; b < L; ++b) qx[b] = q[b] * scale;
        }
        combineRows(q, w.Eb, S, L, cur);
        const double inv = 1.0 / sum8(cur, L);
        for (ptrdiff_t a = 0; a < L; ++a) cur[a] *= inv;
        if (belowFloor(cur, L)) return false;
        Dnext = marginals(n, cur);
        double *tmp = next;
        next = cur;
        cur = tmp;
    }
    if (xi) scaledPairs(ch, w.pairs, xi);
    return true;
}

// The log-domain forward pass: alpha as shifted logs, each node's shift in c, and row n of
// pairs the log of each state's sum of terms at step n; returns log Z.
double logForward(const Chain &ch) {
    const ptrdiff_t N = ch.N, S = ch.S, L = ch.L;
    const Work &w = ch.w;
    for (ptrdiff_t s = 0; s < S; ++s)
        for (ptrdiff_t n = 0; n < N; ++n) w.psi[n + s * N] = ch.node[n + s * N] - w.m[n];
    for (ptrdiff_t b = 0; b < S; ++b)
        for (ptrdiff_t a = 0; a < S; ++a) w.Ea[a * L + b] = ch.T[a + b * S];
    double *mx = w.v[0], *acc = w.v[1], *g = w.v[2];
    for (ptrdiff_t s = 0; s < S; ++s) w.alpha[s] = w.psi[s * N];
    w.c[0] = 0.0;  // psi_0's largest entry is 0
    for (ptrdiff_t n = 1; n < N; ++n) {
        const double *prev = w.alpha + (n - 1) * L;
        fill(mx, S, -kInf);
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double *row = w.Ea + a * L;
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double v = prev[a] + row[b];
                mx[b] = v > mx[b] ? v : mx[b];
            }
        }
        // A state no predecessor reaches keeps -Inf: its terms are taken against 0.
        for (ptrdiff_t b = 0; b < S; ++b) g[b] = mx[b] == -kInf ? 0.0 : mx[b];
        fill(acc, S, 0.0);
        for (ptrdiff_t a = 0; a < S; ++a) {
            const double *row = w.Ea + a * L;
            for (ptrdiff_t b = 0; b < S; ++b) acc[b] += expNonPositive((prev[a] + row[b]) - g[b]);
        }
        // log acc(b) is kept for the pairs' marginals (logBackward).
        double *logAcc = w.pairs + n * L;
        for (ptrdiff_t b = 0; b < S; ++b) logAcc[b] = logPositive(acc[b]);
        const double *psi = w.psi + n;
        for (ptrdiff_t b = 0; b < S; ++b) g[b] = psi[b * N] + (mx[b] + logAcc[b]);
        const double shift = maxOf(g, S);
        if (shift == -kInf) return -kInf;
        w.c[n] = shift;
        double *alpha = w.alpha + n * L;
        for (ptrdiff_t b = 0; b < S; ++b) alpha[b] = g[b] - shift;
    }
    double total = 0.0;
    for (ptrdiff_t n = 0; n < N; ++n) total += w.m[n] + w.c[n];
    return total + logSumExp(w.alpha + (N - 1) * L, S);
}

// The log-domain backward pass with the marginals, after logForward.  Every quantity that an
// exp takes is formed from differences of nearby values: a node's mu is exp((t - max t) -
// log(sum exp(t - max t))) with t = alpha + beta, so its row sums to 1 at any size of score,
// and a pair's term is the forward step's own term exp(alpha_n(a) + T(a, b) - g(b)) times
// mu_{n+1}(b) over that step's sum of terms for b, all in the exponent.
void logBackward(const Chain &ch, double *mu, double *xi) {
    const ptrdiff_t N = ch.N, S = ch.S, L = ch.L;
    const Work &w = ch.w;
    double *next = w.v[0], *cur = w.v[1], *q = w.v[2], *r = w.v[3], *mx = w.v[4],
           *acc = w.v[5], *t = w.v[6], *logMuNext = w.v[7];
    fill(next, S, 0.0);
    // log mu_n into lm, and mu's row n.
    auto marginals = [&](ptrdiff_t n, const double *beta, double *lm) {
        const double *alpha = w.alpha + n * L;
        for (ptrdiff_t s = 0; s < S; ++s) t[s] = alpha[s] + beta[s];
        const double top = maxOf(t, S);
        double sum = 0.0;
        for (ptrdiff_t s = 0; s < S; ++s) sum += expNonPositive(t[s] - top);
        const double logSum = logPositive(sum);
        for (ptrdiff_t s = 0; s < S; ++s) lm[s] = (t[s] - top) - logSum;
        if (mu)
            for (ptrdiff_t s = 0; s < S; ++s) mu[n + s * N] = expNonPositive(lm[s]);
    };
    marginals(N - 1, next, logMuNext);
    for (ptrdiff_t n = N - 2; n >= 0; --n) {
        const double *alpha = w.alpha + n * L;
        if (xi) {
            // The forward step n -> n+1 again: its shift g(b), then each term against it.
            fill(mx, S, -kInf);
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double *col = ch.T + b * S;
                double m = -kInf;
                for (ptrdiff_t a = 0; a < S; ++a) {
                    const double v = alpha[a] + col[a];
                    m = v > m ? v : m;
                }
                mx[b] = m == -kInf ? 0.0 : m;
            }
            const double *logAcc = w.pairs + (n + 1) * L;
            for (ptrdiff_t b = 0; b < S; ++b)
                r[b] = logAcc[b] == -kInf ? -kInf : logMuNext[b] - logAcc[b];
            for (ptrdiff_t b = 0; b < S; ++b) {
                const double *col = ch.T + b * S;
                double *out = xi + b * S;
                const double rb = r[b], gb = mx[b];
                for (ptrdiff_t a = 0; a < S; ++a)
                    out[a] += expNonPositive(((alpha[a] + col[a]) - gb) + rb);
            }
        }
        const double *psi = w.psi + (n + 1);
        for (ptrdiff_t b = 0; b < S; ++b) q[b] = psi[b * N] + next[b];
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
        marginals(n, cur, logMuNext);
        double *tmp = next;
        next = cur;
        cur = tmp;
    }
}

}  // namespace

double run(const double *node, int32_t N32, int32_t S32, const double *T, double *mu, double *xi,
           double *work) {
    const ptrdiff_t N = N32 > 0 ? N32 : 0, S = S32 > 0 ? S32 : 0;
    if (xi) fill(xi, S * S, 0.0);
    if (N == 0) return 0.0;
    if (S == 0) return -kInf;

    const ptrdiff_t L = fbbuild::padded(S32);
    Chain ch{node, T, N, S, L, carve(work, N, S, L), 0.0};
    auto unreachable = [&](double logZ) {
        if (mu) fill(mu, N * S, NAN);
        if (xi) fill(xi, S * S, NAN);
        return logZ;
    };
    // NaN or +Inf in a score a labelling takes from: NaN out.
    uint64_t bad = 0;
    for (ptrdiff_t i = 0; i < N * S; ++i) bad |= nanOrPlusInf(node[i]);
    if (N >= 2)
        for (ptrdiff_t i = 0; i < S * S; ++i) bad |= nanOrPlusInf(T[i]);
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
    if (scaled) logForward(ch);
    logBackward(ch, mu, xi);
    return logZ;
}

}  // namespace FB_NS
