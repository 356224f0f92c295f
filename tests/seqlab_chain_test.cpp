// The inference kernels of chain.cpp and addExpectedCounts, host-free:
//   - forwardBackward against a log-domain reference in long double, over random chains whose
//     scores run from N(0, 1) to N(0, 100^2) with forbidden (-Inf) states and transitions, on
//     both of its numeric paths (which one a chain takes is worked out here from the rule in
//     chain.cpp, and every path must be seen), with the worst errors printed;
//   - its special cases, and bits that depend on node and T alone: not on which outputs are
//     asked for, nor on what the workspace or the outputs held before;
//   - chain_math.h's exp and log against long double expl and logl, in units in the last place;
//   - labelScore's order of additions, viterbi against every labelling of small chains;
//   - addExpectedCounts against the plain n, f, s loops bit for bit, and the gradient of a
//     sequence's log-likelihood as addLabelCounts minus addExpectedCounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "seqlab/chain_math.h"
#include "seqlab/forward_backward.h"
#include "seqlab/seqlab.h"

namespace {

using LD = long double;

uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

const double kInf = INFINITY;
const double kQuietNaN = fromBits(0x7ff8000000000123ull);
const double kNegQuietNaN = fromBits(0xfff80000000abcdeull);
const double kSignallingNaN = fromBits(0x7ff0000000000123ull);  // quiet: kQuietNaN
const double kOtherSignallingNaN = fromBits(0x7ff0000000000457ull);
const double kTwo53 = 9007199254740992.0;

// Index of the first element whose bits differ, or -1.
template <typename T>
long firstDifference(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
    return -1;
}

// Random numbers from IEEE operations alone, so that a chain made from a seed is the same on
// every platform (std::normal_distribution is not).
struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    double uniform() { return static_cast<double>(g() >> 11) * 0x1p-53; }
    // Irwin-Hall: mean 0, variance 1, within +-6.
    double normal() {
        double s = 0.0;
        for (int i = 0; i < 12; ++i) s += uniform();
        return s - 6.0;
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(g() % static_cast<uint64_t>(n)); }
    // lo .. hi, log-uniform.
    int32_t logUniform(int32_t lo, int32_t hi) {
        const double v = lo * std::pow(static_cast<double>(hi) / lo, uniform());
        return std::min(hi, std::max(lo, static_cast<int32_t>(v + 0.5)));
    }
};

// A chain: node N x S and T S x S, column-major.
struct Chain {
    int32_t N, S;
    std::vector<double> node, T;
    std::string what;
};

// Scores of N(0, sigma^2), sigma drawn per entry from `sigmas`; each entry -Inf with
// probability pForbid.
Chain randomChain(Rng &r, int32_t N, int32_t S, const std::vector<double> &nodeSigmas,
                  const std::vector<double> &transSigmas, double pForbid) {
    Chain c{N, S, std::vector<double>(static_cast<size_t>(N) * S),
            std::vector<double>(static_cast<size_t>(S) * S), ""};
    auto draw = [&](const std::vector<double> &sigmas) {
        if (r.uniform() < pForbid) return -kInf;
        const double sigma = sigmas[r.below(static_cast<int32_t>(sigmas.size()))];
        return sigma * r.normal();  // after the draw of sigma, on every compiler
    };
    for (double &v : c.node) v = draw(nodeSigmas);
    for (double &v : c.T) v = draw(transSigmas);
    return c;
}

// Every node's first state 0 and the others near -150; transitions near 0 on the diagonal
// and -150 off it.  The spreads stay within the scaled path's 160, but at the second node the
// other states' forward entries fall to about e^-300: the forward pass leaves the scaled path.
Chain forwardFloorChain(Rng &r, int32_t N, int32_t S) {
    Chain c{N, S, std::vector<double>(static_cast<size_t>(N) * S),
            std::vector<double>(static_cast<size_t>(S) * S), "forward floor"};
    for (int32_t s = 0; s < S; ++s)
        for (int32_t n = 0; n < N; ++n)
            c.node[n + static_cast<size_t>(s) * N] = (s == 0 ? 0.0 : -150.0) + 0.5 * r.normal();
    for (int32_t b = 0; b < S; ++b)
        for (int32_t a = 0; a < S; ++a)
            c.T[a + static_cast<size_t>(b) * S] = (a == b ? 0.0 : -150.0) + 0.5 * r.normal();
    return c;
}

// State 1 reaches only itself (at a cost of 20) and is 150 below state 0 at the last node:
// every forward entry stays above about e^-150 / S, but state 1's backward entry at the node
// before the last is about e^-170.  Only the marginals leave the scaled path.  Further states (S > 2)
// are free but cannot be reached from state 1.
Chain backwardFloorChain(Rng &r, int32_t N, int32_t S) {
    Chain c{N, S, std::vector<double>(static_cast<size_t>(N) * S),
            std::vector<double>(static_cast<size_t>(S) * S), "backward floor"};
    for (int32_t s = 0; s < S; ++s)
        for (int32_t n = 0; n < N; ++n)
            c.node[n + static_cast<size_t>(s) * N] =
                (s == 1 && n == N - 1 ? -150.0 : 0.0) + 0.25 * r.normal();
    for (int32_t b = 0; b < S; ++b)
        for (int32_t a = 0; a < S; ++a) {
            double t = 0.25 * r.normal();
            if (a == 1) t = b == 1 ? -20.0 : -kInf;
            c.T[a + static_cast<size_t>(b) * S] = t;
        }
    return c;
}

// ---------------------------------------------------------------------------------------
// The reference: the recursions in the log domain, in long double, on scores shifted by each
// node's largest and by the largest transition (log Z takes the shifts back), each forward
// and backward vector shifted by its largest entry, marginals normalised per node (mu) and per
// pair of nodes (xi).  The shifts keep every quantity that matters near 0, where long double
// carries 11 bits more than double whatever the size of the scores.

LD logSumExp(const std::vector<LD> &v) {
    LD mx = -INFINITY;
    for (LD x : v) mx = std::max(mx, x);
    if (mx == -INFINITY) return mx;
    LD s = 0;
    for (LD x : v) s += expl(x - mx);
    return mx + logl(s);
}

// Subtracts the largest entry (unless every entry is -Inf) and returns it.
LD shiftDown(LD *v, int32_t S) {
    LD mx = -INFINITY;
    for (int32_t s = 0; s < S; ++s) mx = std::max(mx, v[s]);
    if (mx != -INFINITY)
        for (int32_t s = 0; s < S; ++s) v[s] -= mx;
    return mx;
}

struct Reference {
    LD logZ;
    std::vector<LD> mu, xi;  // laid out as the kernel's
};

Reference reference(const Chain &c) {
    const int32_t N = c.N, S = c.S;
    std::vector<LD> node(static_cast<size_t>(N) * S), T(static_cast<size_t>(S) * S);
    LD shifts = 0;
    for (int32_t n = 0; n < N; ++n) {
        double m = -kInf;
        for (int32_t s = 0; s < S; ++s) m = std::max(m, c.node[n + static_cast<size_t>(s) * N]);
        for (int32_t s = 0; s < S; ++s)
            node[n * S + s] = static_cast<LD>(c.node[n + static_cast<size_t>(s) * N]) - m;
        shifts += m;
    }
    const double tmax = *std::max_element(c.T.begin(), c.T.end());
    for (int32_t b = 0; b < S; ++b)
        for (int32_t a = 0; a < S; ++a)
            T[a * S + b] = static_cast<LD>(c.T[a + static_cast<size_t>(b) * S]) - tmax;
    if (N >= 2) shifts += static_cast<LD>(N - 1) * tmax;
    Reference ref{0, std::vector<LD>(static_cast<size_t>(N) * S),
                  std::vector<LD>(static_cast<size_t>(S) * S, 0)};
    for (int32_t n = 0; n < N; ++n)  // a node with every state -Inf: no labelling
        if (shiftDown(&node[n * S], S) == -INFINITY) ref.logZ = -INFINITY;
    if (N >= 2 && tmax == -kInf) ref.logZ = -INFINITY;
    if (ref.logZ == -INFINITY) return ref;

    std::vector<LD> la(static_cast<size_t>(N) * S), lb(la.size()), t(S);
    for (int32_t s = 0; s < S; ++s) la[s] = node[s];
    for (int32_t n = 1; n < N; ++n) {
        for (int32_t b = 0; b < S; ++b) {
            for (int32_t a = 0; a < S; ++a) t[a] = la[(n - 1) * S + a] + T[a * S + b];
            la[n * S + b] = node[n * S + b] + logSumExp(t);
        }
        const LD shift = shiftDown(&la[n * S], S);
        if (shift == -INFINITY) {
            ref.logZ = -INFINITY;
            return ref;
        }
        shifts += shift;
    }
    ref.logZ = shifts + logSumExp(std::vector<LD>(la.end() - S, la.end()));
    for (int32_t s = 0; s < S; ++s) lb[(N - 1) * S + s] = 0;
    for (int32_t n = N - 2; n >= 0; --n) {
        for (int32_t a = 0; a < S; ++a) {
            for (int32_t b = 0; b < S; ++b)
                t[b] = T[a * S + b] + node[(n + 1) * S + b] + lb[(n + 1) * S + b];
            lb[n * S + a] = logSumExp(t);
        }
        shiftDown(&lb[n * S], S);
    }
    for (int32_t n = 0; n < N; ++n) {
        for (int32_t s = 0; s < S; ++s) t[s] = la[n * S + s] + lb[n * S + s];
        const LD L = logSumExp(t);
        for (int32_t s = 0; s < S; ++s) ref.mu[n + static_cast<size_t>(s) * N] = expl(t[s] - L);
    }
    std::vector<LD> pair(static_cast<size_t>(S) * S);
    for (int32_t n = 0; n + 1 < N; ++n) {
        for (int32_t b = 0; b < S; ++b)
            for (int32_t a = 0; a < S; ++a)
                pair[a + b * S] =
                    la[n * S + a] + T[a * S + b] + node[(n + 1) * S + b] + lb[(n + 1) * S + b];
        const LD L = logSumExp(pair);
        for (size_t i = 0; i < pair.size(); ++i) ref.xi[i] += expl(pair[i] - L);
    }
    return ref;
}

// The size of a labelling's score that the log Z bound scales with: the sum over the nodes
// of the largest finite |node score|, plus N - 1 times the largest finite |transition score|.
double scoreScale(const Chain &c) {
    double total = 0.0, tmax = 0.0;
    for (int32_t n = 0; n < c.N; ++n) {
        double m = 0.0;
        for (int32_t s = 0; s < c.S; ++s) {
            const double v = c.node[n + static_cast<size_t>(s) * c.N];
            if (std::isfinite(v)) m = std::max(m, std::fabs(v));
        }
        total += m;
    }
    for (double v : c.T)
        if (std::isfinite(v)) tmax = std::max(tmax, std::fabs(v));
    return total + (c.N - 1) * tmax;
}

// ---------------------------------------------------------------------------------------
// Which numeric path a chain takes, from the rule chain.cpp states: scaled while every finite
// node score is within 160 of its node's largest, every finite transition score within 160 of
// the largest, and no nonzero entry of a scaled forward (then backward) vector falls below
// 2^-230.  The scaled passes are run here in long double; a chain whose spread or smallest
// entry lies too close to a limit to tell is Unsure.

enum Path { kScaled, kLogDomain, kMixed /* log Z scaled, the marginals in the log domain */,
            kUnsure, kPaths };
const char *const kPathNames[kPaths] = {"scaled", "log domain", "scaled log Z, log-domain marginals",
                                        "near a limit"};

Path predictedPath(const Chain &c) {
    const int32_t N = c.N, S = c.S;
    bool unsure = false, far = false;
    auto spread = [&](double d) {
        if (d == -kInf) return;
        far |= d < -160.5;
        unsure |= d <= -159.5 && d >= -160.5;
    };
    std::vector<LD> psi(static_cast<size_t>(N) * S), E(static_cast<size_t>(S) * S);
    for (int32_t n = 0; n < N; ++n) {
        double m = -kInf;
        for (int32_t s = 0; s < S; ++s) m = std::max(m, c.node[n + static_cast<size_t>(s) * N]);
        for (int32_t s = 0; s < S; ++s) {
            const double d = c.node[n + static_cast<size_t>(s) * N] - m;
            spread(d);
            psi[n * S + s] = expl(static_cast<LD>(d));
        }
    }
    if (N >= 2) {
        const double tmax = *std::max_element(c.T.begin(), c.T.end());
        for (size_t i = 0; i < c.T.size(); ++i) {
            spread(c.T[i] - tmax);
            E[i] = expl(static_cast<LD>(c.T[i] - tmax));
        }
    }
    if (far) return kLogDomain;
    if (unsure) return kUnsure;
    const LD floor = 0x1p-230L;
    // 0: all above the floor; 1: some below; 2: too close to tell.
    auto floorTest = [&](const std::vector<LD> &v) {
        int k = 0;
        for (LD x : v)
            if (x > 0) {
                if (x < floor / 16) return 1;
                if (x < floor * 16) k = 2;
            }
        return k;
    };
    std::vector<LD> alpha(S), u(S);
    LD sum = 0;
    for (int32_t s = 0; s < S; ++s) sum += psi[s];
    for (int32_t s = 0; s < S; ++s) alpha[s] = psi[s] / sum;
    std::vector<std::vector<LD>> alphas{alpha};
    int test = floorTest(alpha);
    for (int32_t n = 1; n < N && test == 0; ++n) {
        LD cn = 0;
        for (int32_t b = 0; b < S; ++b) {
            LD acc = 0;
            for (int32_t a = 0; a < S; ++a) acc += alpha[a] * E[a + b * S];
            u[b] = acc * psi[n * S + b];
            cn += u[b];
        }
        if (cn == 0) return kScaled;  // no labelling: -Inf, on the scaled path
        for (int32_t b = 0; b < S; ++b) alpha[b] = u[b] / cn;
        test = floorTest(alpha);
    }
    if (test != 0) return test == 1 ? kLogDomain : kUnsure;
    std::vector<LD> beta(S, 1), cur(S);
    for (int32_t n = N - 2; n >= 0; --n) {
        LD total = 0;
        for (int32_t a = 0; a < S; ++a) {
            LD acc = 0;
            for (int32_t b = 0; b < S; ++b) acc += E[a + b * S] * psi[(n + 1) * S + b] * beta[b];
            cur[a] = acc;
            total += acc;
        }
        for (int32_t a = 0; a < S; ++a) beta[a] = cur[a] / total;
        test = floorTest(beta);
        if (test != 0) return test == 1 ? kMixed : kUnsure;
    }
    return kScaled;
}

// ---------------------------------------------------------------------------------------

struct Result {
    double logZ;
    std::vector<double> mu, xi;
};

enum WorkFill { kZeros, kNaNs, kGarbage, kRandomBits };

void fillWork(std::vector<double> &w, WorkFill f, uint64_t seed) {
    std::mt19937_64 g(seed);
    const double garbage[] = {-0.0, 1e300, -1e300, kInf, -kInf, kQuietNaN, kSignallingNaN,
                              0x1p-1074, 0x1p-231, 1.0};
    for (size_t i = 0; i < w.size(); ++i) switch (f) {
            case kZeros: w[i] = 0.0; break;
            case kNaNs: w[i] = kNegQuietNaN; break;
            case kGarbage: w[i] = garbage[i % 10]; break;
            case kRandomBits: w[i] = fromBits(g()); break;
        }
}

// forwardBackward with the outputs asked for; the workspace and the outputs start as `fill`.
Result run(const Chain &c, bool wantMu, bool wantXi, WorkFill fill = kNaNs, uint64_t seed = 1) {
    std::vector<double> work(forwardBackwardWork(c.N, c.S) + 1);
    fillWork(work, fill, seed);
    Result r{0.0, std::vector<double>(static_cast<size_t>(c.N) * c.S),
             std::vector<double>(static_cast<size_t>(c.S) * c.S)};
    fillWork(r.mu, fill, seed + 1);
    fillWork(r.xi, fill, seed + 2);
    r.logZ = forwardBackward(c.node.data(), c.N, c.S, c.T.data(), wantMu ? r.mu.data() : nullptr,
                             wantXi ? r.xi.data() : nullptr, work.data());
    if (!wantMu) r.mu.clear();
    if (!wantXi) r.xi.clear();
    return r;
}

// Worst errors seen, in the units of the bounds: log Z's over scoreScale, mu's absolute, xi's
// over max(1, N - 1).
struct Worst {
    double logZ = 0, mu = 0, xi = 0;
    int chains = 0;
    void print(const char *what) const {
        std::printf("  %-36s %4d chains   log Z %.3g   mu %.3g   xi %.3g\n", what, chains, logZ,
                    mu, xi);
    }
};

// Checks r against the reference: the accuracy bounds, forbidden entries exactly 0, a zero of
// the reference exactly 0, every output finite; or -Inf and NaN marginals where no labelling
// has a finite score.  Empty on success.  Without `marginalBounds`, mu and xi are held to
// nothing more than being finite, at least 0, and 0 where the reference is.
std::string check(const Chain &c, const Result &r, Worst &worst, bool marginalBounds = true) {
    const Reference ref = reference(c);
    char text[256];
    if (ref.logZ == -INFINITY) {
        if (r.logZ != -kInf) return "log Z should be -Inf: " + std::to_string(r.logZ);
        for (double v : r.mu)
            if (!std::isnan(v)) return "mu should be NaN where no labelling is finite";
        for (double v : r.xi)
            if (!std::isnan(v)) return "xi should be NaN where no labelling is finite";
        return "";
    }
    const double scale = std::max(1.0, scoreScale(c));
    const double eZ = static_cast<double>(fabsl(r.logZ - ref.logZ)) / scale;
    if (!std::isfinite(r.logZ) || !(eZ <= 1e-12)) {
        std::snprintf(text, sizeof text, "log Z %.17g, reference %.17Lg (error %.3g of %.3g)",
                      r.logZ, ref.logZ, eZ * scale, scale);
        return text;
    }
    worst.logZ = std::max(worst.logZ, eZ);
    for (size_t i = 0; i < r.mu.size(); ++i) {
        const double e = static_cast<double>(fabsl(r.mu[i] - ref.mu[i]));
        const bool forbidden = c.node[i] == -kInf || ref.mu[i] == 0;
        if (!std::isfinite(r.mu[i]) || !(r.mu[i] >= 0.0) || (marginalBounds && !(e <= 1e-12)) ||
            (forbidden && r.mu[i] != 0.0)) {
            std::snprintf(text, sizeof text, "mu(%zu, %zu) = %.17g, reference %.17Lg", i % c.N,
                          i / c.N, r.mu[i], ref.mu[i]);
            return text;
        }
        worst.mu = std::max(worst.mu, e);
    }
    const double pairs = std::max(1, c.N - 1);
    for (size_t i = 0; i < r.xi.size(); ++i) {
        const double e = static_cast<double>(fabsl(r.xi[i] - ref.xi[i])) / pairs;
        const bool forbidden = (c.N >= 2 && c.T[i] == -kInf) || ref.xi[i] == 0;
        if (!std::isfinite(r.xi[i]) || !(r.xi[i] >= 0.0) || (marginalBounds && !(e <= 1e-12)) ||
            (forbidden && r.xi[i] != 0.0)) {
            std::snprintf(text, sizeof text, "xi(%zu, %zu) = %.17g, reference %.17Lg", i % c.S,
                          i / c.S, r.xi[i], ref.xi[i]);
            return text;
        }
        worst.xi = std::max(worst.xi, e);
    }
    ++worst.chains;
    return "";
}

bool longDoubleIsWider() {
    volatile LD one = 1, tiny = 0x1p-60L;
    return one + tiny != one;
}

// The accuracy over random chains of 1 to 200 nodes and 2 to 64 states, with the worst
// errors per path printed (and recorded as properties of the test).
TEST(SeqlabChain, ForwardBackwardMatchesTheLongDoubleReference) {
    ASSERT_TRUE(longDoubleIsWider()) << "long double runs at double precision here: no reference";
    // IEEE quad long double (AArch64) is done in software, and under an emulator at that:
    // fewer and smaller chains there (the reference costs 3 N S^2 expl).
    const bool quad = LDBL_MANT_DIG > 64;
    const int kRandom = quad ? 16 : 120;
    const int32_t kMaxS = quad ? 16 : 64;
    Rng r(20240917);
    std::vector<Chain> chains;
    const std::vector<std::vector<double>> sigmas = {{1}, {3}, {10}, {30}, {100}, {1, 100},
                                                     {1, 10, 100}, {0.1, 100}};
    const double forbid[] = {0, 0, 0.05, 0.3};
    for (int k = 0; k < kRandom; ++k) {
        const int32_t N = r.logUniform(1, 200), S = r.logUniform(2, kMaxS);
        const auto &ns = sigmas[r.below(static_cast<int32_t>(sigmas.size()))];
        const auto &ts = sigmas[r.below(static_cast<int32_t>(sigmas.size()))];
        chains.push_back(randomChain(r, N, S, ns, ts, forbid[r.below(4)]));
    }
    // The corners, and chains built to leave the scaled path through the floor rule.
    for (double sigma : {1.0, 100.0})
        chains.push_back(randomChain(r, 200, kMaxS, {sigma}, {sigma}, 0));
    chains.push_back(randomChain(r, 200, 2, {100}, {1}, 0.1));
    chains.push_back(randomChain(r, 1, 64, {100}, {100}, 0));
    chains.push_back(randomChain(r, 2, 64, {1}, {1}, 0.5));
    for (int k = 0; k < 4; ++k) chains.push_back(randomChain(r, r.logUniform(2, 200), 2 + k, {1}, {1}, 0.1));
    for (int k = 0; k < 6; ++k) {
        chains.push_back(forwardFloorChain(r, r.logUniform(2, 200), r.logUniform(2, kMaxS / 2)));
        chains.push_back(backwardFloorChain(r, r.logUniform(2, 200), r.logUniform(2, kMaxS / 2)));
    }

    Worst worst[kPaths];
    int unreachable = 0;
    for (size_t k = 0; k < chains.size(); ++k) {
        const Chain &c = chains[k];
        const Path p = predictedPath(c);
        const Result res = run(c, true, true);
        Worst &w = worst[p];
        const int before = w.chains;
        const std::string fault = check(c, res, w);
        ASSERT_EQ(fault, "") << "chain " << k << " (" << c.what << ", N=" << c.N << " S=" << c.S
                             << ", " << kPathNames[p] << ")";
        if (w.chains == before) ++unreachable;
    }
    std::printf("forwardBackward (%s build) against the long double reference (%zu chains, %d "
                "with no finite labelling), worst errors: log Z over max(1, scale), mu, xi over "
                "max(1, N-1); the bounds are 1e-12:\n",
                fbbuild::best().name, chains.size(), unreachable);
    for (int p = 0; p < kPaths; ++p) {
        worst[p].print(kPathNames[p]);
        const std::string key = std::string("worst_") + (p == kScaled      ? "scaled"
                                                         : p == kLogDomain ? "log_domain"
                                                         : p == kMixed     ? "mixed"
                                                                           : "unsure");
        char value[128];
        std::snprintf(value, sizeof value, "chains %d logZ %.3g mu %.3g xi %.3g", worst[p].chains,
                      worst[p].logZ, worst[p].mu, worst[p].xi);
        RecordProperty(key, value);
    }
    EXPECT_GE(worst[kScaled].chains, 5);
    EXPECT_GE(worst[kLogDomain].chains, 5);
    EXPECT_GE(worst[kMixed].chains, 3);
}

// ---------------------------------------------------------------------------------------
// Special cases.

Chain fixed(int32_t N, int32_t S, std::vector<double> node, std::vector<double> T,
            const char *what) {
    return Chain{N, S, std::move(node), std::move(T), what};
}

TEST(SeqlabChain, ForwardBackwardWithoutNodesOrStates) {
    std::vector<double> work(8, kQuietNaN);
    double mu = kQuietNaN;
    std::vector<double> xi(9, kQuietNaN);
    // N = 0: log Z 0, mu not written, xi all +0.0.
    EXPECT_EQ(bitsOf(forwardBackward(nullptr, 0, 3, std::vector<double>(9, 1.0).data(), &mu,
                                     xi.data(), work.data())),
              bitsOf(0.0));
    EXPECT_EQ(bitsOf(mu), bitsOf(kQuietNaN));
    EXPECT_EQ(firstDifference(xi, std::vector<double>(9, 0.0)), -1);
    EXPECT_EQ(bitsOf(forwardBackward(nullptr, 0, 0, nullptr, &mu, nullptr, work.data())),
              bitsOf(0.0));
    // S = 0 with nodes: no labelling at all; nothing to write.
    EXPECT_EQ(forwardBackward(nullptr, 3, 0, nullptr, &mu, xi.data(), work.data()), -kInf);
    EXPECT_EQ(bitsOf(mu), bitsOf(kQuietNaN));
    EXPECT_EQ(bitsOf(xi[0]), bitsOf(0.0));  // from the N = 0 call: nothing written
    EXPECT_EQ(forwardBackwardWork(0, 0), 0u);
}

// Chains with no labelling of finite score, on either path: -Inf and NaN marginals.
TEST(SeqlabChain, NoFiniteLabellingGivesMinusInfinityAndNaNMarginals) {
    const double I = -kInf;
    const Chain cases[] = {
        fixed(3, 2, {0, I, 0, 1, I, 2}, {0, 0, 0, 0}, "a node with every state forbidden"),
        fixed(3, 2, {0, I, 0, 1000, I, -1000}, {0, 0, 0, 0}, "the same, log domain"),
        fixed(2, 2, {0, 0, 0, 0}, {I, I, I, I}, "every transition forbidden"),
        // 1 must follow 1 but may go nowhere: no path of three nodes.
        fixed(3, 2, {0, 0, 0, 0, 0, 0}, {I, I, 0, I}, "no path through the middle"),
        fixed(3, 2, {0, 0, 0, -500, 0, 0}, {I, I, 0, I}, "the same, log domain"),
        fixed(4, 3, {0, I, 0, 0, I, 0, 0, I, I, I, 0, 0}, {0, I, I, I, 0, I, I, I, 0},
              "states that cannot change, each forbidden at some node"),
    };
    for (const Chain &c : cases)
        for (bool mu : {false, true})
            for (bool xi : {false, true}) {
                const Result r = run(c, mu, xi, kZeros);
                EXPECT_EQ(r.logZ, -kInf) << c.what;
                for (double v : r.mu) EXPECT_TRUE(std::isnan(v)) << c.what;
                for (double v : r.xi) EXPECT_TRUE(std::isnan(v)) << c.what;
            }
}

// A NaN or +Inf score anywhere a labelling takes from: NaN everywhere.  T is not read with
// one node.
TEST(SeqlabChain, NaNAndPlusInfinityGiveNaN) {
    const double nan = kQuietNaN;
    struct Case {
        Chain c;
        bool nanOut;
    } cases[] = {
        {fixed(2, 2, {0, 1, nan, 2}, {0, 0, 0, 0}, "NaN node score"), true},
        {fixed(2, 2, {0, 1, kSignallingNaN, 2}, {0, 0, 0, 0}, "signalling NaN node score"), true},
        {fixed(2, 2, {0, 1, kInf, 2}, {0, 0, 0, 0}, "+Inf node score"), true},
        {fixed(2, 2, {0, 1, nan, -kInf}, {0, 0, 0, 0}, "NaN beside -Inf"), true},
        {fixed(2, 2, {-kInf, -kInf, nan, 2}, {0, 0, 0, 0}, "NaN in a row of -Inf"), true},
        {fixed(2, 2, {0, 1, 1000, 2}, {0, nan, 0, 0}, "NaN transition"), true},
        {fixed(2, 2, {0, 1, 0, 2}, {0, kInf, 0, 0}, "+Inf transition"), true},
        {fixed(2, 2, {0, 1, 0, 2}, {-kInf, nan, -kInf, -kInf}, "NaN among forbidden"), true},
        {fixed(1, 3, {0, 1, 2}, {nan, kInf, nan, 0, 0, 0, 0, 0, 0}, "one node, T not read"),
         false},
    };
    for (const Case &k : cases) {
        const Result r = run(k.c, true, true, kZeros);
        if (k.nanOut) {
            EXPECT_TRUE(std::isnan(r.logZ)) << k.c.what;
            for (double v : r.mu) EXPECT_TRUE(std::isnan(v)) << k.c.what;
            for (double v : r.xi) EXPECT_TRUE(std::isnan(v)) << k.c.what;
            EXPECT_TRUE(std::isnan(run(k.c, false, false).logZ)) << k.c.what;
        } else {
            Worst w;
            EXPECT_EQ(check(k.c, r, w), "") << k.c.what;
        }
    }
}

// One node: log Z is the log-sum-exp of its scores, mu their softmax, xi all +0.0.
TEST(SeqlabChain, OneNode) {
    Rng r(5);
    for (double sigma : {1.0, 1000.0}) {
        Chain c = randomChain(r, 1, 7, {sigma}, {1}, 0.2);
        c.node[0] = 0.0;
        const Result res = run(c, true, true);
        Worst w;
        EXPECT_EQ(check(c, res, w), "") << sigma;
        EXPECT_EQ(firstDifference(res.xi, std::vector<double>(49, 0.0)), -1) << sigma;
    }
}

// Finite scores of any size give finite results, log Z within its bound (which grows with
// the scores) and probability exactly 0 where a score is -Inf.  The marginals are held to
// 1e-12 where the chain leaves them well conditioned: all scores equal (the scaled path, every
// factor 1) and one state far below the others (log domain).  Where the scores themselves are
// +-size, the log domain carries sums of that size, and the marginals can be off by about
// size * 2^-52 (1e-11 at 1e6): they are only held to being finite and at least 0.
TEST(SeqlabChain, LargeFiniteScoresStayFinite) {
    Rng r(8);
    for (double size : {1e6, 1e15, 3e15, 4e15, 6e15, 1e100, 1e300}) {
        struct Case {
            Chain c;
            bool marginalBounds;
        };
        std::vector<Case> cases;
        for (double sign : {1.0, -1.0}) {
            const int32_t N = 17, S = 5;
            cases.push_back({fixed(N, S, std::vector<double>(N * S, sign * size),
                                   std::vector<double>(S * S, sign * size), "all equal"),
                             true});
        }
        for (double pForbid : {0.0, 0.2}) {
            Chain c = randomChain(r, 23, 6, {1}, {1}, pForbid);
            for (double &v : c.node) v = v < 0 ? -size : v > 0 ? size : v;
            for (double &v : c.T) v = v < 0 ? -size : v > 0 ? size : v;
            c.what = "+-size";
            cases.push_back({c, false});
        }
        // One state far below the others everywhere, and one transition.
        Chain c = randomChain(r, 9, 3, {1}, {1}, 0.0);
        for (int32_t n = 0; n < c.N; ++n) c.node[n + 2 * c.N] = -size;
        c.T[1] = -size;
        c.what = "one state far below";
        cases.push_back({c, true});
        for (const Case &k : cases) {
            const Result res = run(k.c, true, true);
            Worst w;
            EXPECT_EQ(check(k.c, res, w, k.marginalBounds), "") << k.c.what << ", size " << size;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Bits that depend on node and T alone.

std::vector<Chain> bitsChains() {
    Rng r(31);
    std::vector<Chain> v;
    v.push_back(randomChain(r, 40, 9, {1}, {1}, 0.0));
    v.push_back(randomChain(r, 37, 12, {1}, {3}, 0.2));
    v.push_back(randomChain(r, 50, 7, {100}, {100}, 0.0));
    v.push_back(randomChain(r, 31, 5, {1, 100}, {10}, 0.1));
    v.push_back(forwardFloorChain(r, 20, 4));
    v.push_back(backwardFloorChain(r, 25, 3));
    v.push_back(backwardFloorChain(r, 2, 2));
    v.push_back(randomChain(r, 1, 6, {100}, {1}, 0.0));
    v.push_back(fixed(3, 2, {0, 0, 0, 0, 0, 0}, {-kInf, -kInf, 0, -kInf}, "no path"));
    v.push_back(fixed(2, 2, {0, 1, kQuietNaN, 2}, {0, 0, 0, 0}, "NaN"));
    return v;
}

// log Z, mu and xi have the same bits whichever outputs are asked for and whatever the
// workspace and the outputs held before: zeros, NaNs, values near the floor and the
// infinities, random bits, or what another chain's call left there.
TEST(SeqlabChain, BitsDependOnTheArgumentsAlone) {
    const std::vector<Chain> chains = bitsChains();
    for (const Chain &c : chains) {
        ASSERT_NE(predictedPath(c), kUnsure) << c.what;
        const Result full = run(c, true, true, kZeros);
        for (WorkFill fill : {kZeros, kNaNs, kGarbage, kRandomBits})
            for (int ask = 0; ask < 4; ++ask) {
                const bool mu = ask & 1, xi = ask & 2;
                const Result r = run(c, mu, xi, fill, 77 + ask);
                EXPECT_EQ(bitsOf(r.logZ), bitsOf(full.logZ)) << c.what << " ask " << ask;
                if (mu) { EXPECT_EQ(firstDifference(r.mu, full.mu), -1) << c.what << " " << fill; }
                if (xi) { EXPECT_EQ(firstDifference(r.xi, full.xi), -1) << c.what << " " << fill; }
            }
        // What the other chains' calls leave in one workspace.
        std::vector<double> work(1 << 16, 0.0);
        for (const Chain &other : chains) {
            ASSERT_LE(forwardBackwardWork(other.N, other.S), work.size());
            std::vector<double> mu(static_cast<size_t>(other.N) * other.S), xi(other.S * other.S);
            forwardBackward(other.node.data(), other.N, other.S, other.T.data(), mu.data(),
                            xi.data(), work.data());
            Result r{0, std::vector<double>(full.mu.size()), std::vector<double>(full.xi.size())};
            r.logZ = forwardBackward(c.node.data(), c.N, c.S, c.T.data(), r.mu.data(),
                                     r.xi.data(), work.data());
            EXPECT_EQ(bitsOf(r.logZ), bitsOf(full.logZ)) << c.what << " after " << other.what;
            EXPECT_EQ(firstDifference(r.mu, full.mu), -1) << c.what << " after " << other.what;
            EXPECT_EQ(firstDifference(r.xi, full.xi), -1) << c.what << " after " << other.what;
        }
    }
}

// FNV-1a over the bits of every result of a fixed set of chains (made from IEEE operations
// alone), recorded on x86-64 Linux: each build and platform (Windows, AArch64, any vector
// width the compiler picks) must give them.  A change of the numerics changes them; the
// message gives the new values.
uint64_t fnv(uint64_t h, const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

TEST(SeqlabChain, TheSameBitsOnEveryPlatform) {
    struct Golden {
        const char *what;
        uint64_t hash;
    };
    const Golden golden[] = {
        {"scaled", 0x1a0daf1abbad9378ull},     {"log domain", 0x17eef753c6322c2cull},
        {"mixed", 0xc50862aaeb17603cull},      {"forward floor", 0x46c9c45cb7ff148full},
        {"forbidden", 0x38323ffe86c28957ull},  {"viterbi", 0xba60d37ed4f97032ull},
    };
    Rng r(424242);
    std::vector<Chain> chains = {
        randomChain(r, 60, 11, {1}, {2}, 0.0),
        randomChain(r, 45, 17, {100}, {30}, 0.0),
        backwardFloorChain(r, 30, 5),
        forwardFloorChain(r, 30, 6),
        randomChain(r, 50, 9, {3}, {10}, 0.3),
    };
    std::string got;
    bool same = true;
    auto compare = [&](size_t k, uint64_t h) {
        char line[96];
        std::snprintf(line, sizeof line, "    {\"%s\", 0x%016llxull},\n", golden[k].what,
                      static_cast<unsigned long long>(h));
        got += line;
        same = same && h == golden[k].hash;
    };
    for (size_t k = 0; k < chains.size(); ++k) {
        const Result res = run(chains[k], true, true);
        uint64_t h = 0xcbf29ce484222325ull;
        h = fnv(h, &res.logZ, sizeof res.logZ);
        h = fnv(h, res.mu.data(), res.mu.size() * sizeof(double));
        h = fnv(h, res.xi.data(), res.xi.size() * sizeof(double));
        compare(k, h);
    }
    uint64_t h = 0xcbf29ce484222325ull;
    for (const Chain &c : chains) {
        std::vector<int32_t> labels(c.N), back(static_cast<size_t>(c.N) * c.S);
        std::vector<double> delta(2 * c.S);
        const double best =
            viterbi(c.node.data(), c.N, c.S, c.T.data(), labels.data(), back.data(), delta.data());
        h = fnv(h, &best, sizeof best);
        h = fnv(h, labels.data(), labels.size() * sizeof(int32_t));
    }
    compare(chains.size(), h);
    EXPECT_TRUE(same) << "got:\n" << got;
}

// ---------------------------------------------------------------------------------------
// chain_math.h against long double, in units in the last place of the double result.

double ulpError(double got, LD want) {
    const double w = static_cast<double>(want);
    if (w == 0.0) return got == 0.0 ? 0.0 : INFINITY;
    const int e = std::max(std::ilogb(w), DBL_MIN_EXP - 1) - (DBL_MANT_DIG - 1);
    return static_cast<double>(fabsl(static_cast<LD>(got) - want) / ldexpl(1.0L, e));
}

// Measured on x86-64 over 2e7 arguments: 1.16 ulp for exp, 1.997 for log (near sqrt(1/2)).
TEST(SeqlabChainMath, ExpWithinAboutOneUlp) {
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> wide(-708.0, 0.0), expo(-60.0, 9.4);
    const int kSamples = LDBL_MANT_DIG > 64 ? 20000 : 200000;
    double worst = 0, worstAt = 0;
    auto probe = [&](double x) {
        const double e = ulpError(chain::expNonPositive(x), expl(static_cast<LD>(x)));
        if (e > worst) worst = e, worstAt = x;
    };
    for (int i = 0; i < kSamples; ++i) {
        probe(wide(g));
        probe(-std::exp2(expo(g)));  // small magnitudes, where r is the whole argument
    }
    for (int k = -1021; k <= -1; ++k) {  // the points where k changes, and k ln 2
        const LD at = (k + 0.5L) * 0.693147180559945309417232121458176568L;
        for (int d = -2; d <= 2; ++d) probe(std::nextafter(static_cast<double>(at), 0.0) + d * 1e-13);
        probe(static_cast<double>(k * 0.693147180559945309417232121458176568L));
    }
    std::printf("expNonPositive: worst %.3f ulp at %.17g\n", worst, worstAt);
    RecordProperty("exp_worst_ulp", std::to_string(worst));
    EXPECT_LT(worst, 1.25) << "at " << worstAt;
}

TEST(SeqlabChainMath, ExpSpecialValuesAndTheFlush) {
    EXPECT_EQ(bitsOf(chain::expNonPositive(0.0)), bitsOf(1.0));
    EXPECT_EQ(bitsOf(chain::expNonPositive(-0.0)), bitsOf(1.0));
    EXPECT_EQ(bitsOf(chain::expNonPositive(-0x1p-1074)), bitsOf(1.0));
    EXPECT_EQ(bitsOf(chain::expNonPositive(-DBL_MIN)), bitsOf(1.0));
    EXPECT_EQ(bitsOf(chain::expNonPositive(-0x1p-54)), bitsOf(1.0));
    // 0 from -708 down (results below about 2^-1021), for -Inf and finite arguments of any
    // size, and for NaN.
    EXPECT_EQ(bitsOf(chain::expNonPositive(-708.0)), bitsOf(0.0));
    EXPECT_GE(chain::expNonPositive(std::nextafter(-708.0, 0.0)), DBL_MIN);
    EXPECT_EQ(bitsOf(chain::expNonPositive(kQuietNaN)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(chain::expNonPositive(kNegQuietNaN)), bitsOf(0.0));
    for (double x : {-kInf, -DBL_MAX, -1e300, -1e20, -9.5e15, -9e15, -6e15, -5e15, -4.6e15,
                     -1e15, -1e10, -1e6, -1000.0, -745.2, -709.0, -708.4})
        EXPECT_EQ(bitsOf(chain::expNonPositive(x)), bitsOf(0.0)) << x;
    // Near the flush no result is subnormal: each is 0 (exp(x) below 2^-1021.5, so always
    // where it is below 2^-1022) or within the bound.
    int kept = 0;
    for (double x = -709.0; x <= -707.0; x += 1.0 / 4096) {
        const double got = chain::expNonPositive(x);
        const LD want = expl(static_cast<LD>(x));
        EXPECT_TRUE(got == 0.0 || got >= DBL_MIN) << x << " " << got;
        if (want < 0x1p-1022L) { EXPECT_EQ(bitsOf(got), bitsOf(0.0)) << x; }
        if (want >= 0x1p-1021L) { EXPECT_LT(ulpError(got, want), 1.25) << x; }
        kept += got != 0.0;
    }
    EXPECT_GT(kept, 0);
}

TEST(SeqlabChainMath, LogWithinAboutTwoUlps) {
    std::mt19937_64 g(12);
    const int kSamples = LDBL_MANT_DIG > 64 ? 20000 : 200000;
    double worst = 0, worstAt = 0;
    auto probe = [&](double x) {
        const double e = ulpError(chain::logPositive(x), logl(static_cast<LD>(x)));
        if (e > worst) worst = e, worstAt = x;
    };
    for (int i = 0; i < kSamples; ++i) {
        // Every positive finite double, subnormals included, from its bits.
        const double any = fromBits(g() % 0x7ff0000000000000ull);
        if (any > 0.0) probe(any);
        // Near 1, where log is small.
        probe(1.0 + static_cast<double>(static_cast<int64_t>(g() % 2000001) - 1000000) * 0x1p-40);
        probe(std::ldexp(1.0 + static_cast<double>(g() >> 12) * 0x1p-52, -1));  // [0.5, 1)
    }
    for (double x : {0x1p-1074, 0x1p-1060, DBL_MIN, 0.5, 0.70710678118654746, 0.70710678118654757,
                     1.4142135623730949, 1.4142135623730951, 2.0, 3.0, 10.0, DBL_MAX,
                     std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0)})
        probe(x);
    std::printf("logPositive: worst %.3f ulp at %.17g\n", worst, worstAt);
    RecordProperty("log_worst_ulp", std::to_string(worst));
    EXPECT_LT(worst, 2.25) << "at " << worstAt;
}

TEST(SeqlabChainMath, LogSpecialValues) {
    EXPECT_EQ(bitsOf(chain::logPositive(1.0)), bitsOf(0.0));
    EXPECT_EQ(chain::logPositive(0.0), -kInf);
    EXPECT_EQ(chain::logPositive(-0.0), -kInf);
    EXPECT_EQ(chain::logPositive(kInf), kInf);
    for (double x : {kQuietNaN, kNegQuietNaN, kSignallingNaN, -1.0, -0x1p-1074, -kInf})
        EXPECT_TRUE(std::isnan(chain::logPositive(x))) << x;
}

// ---------------------------------------------------------------------------------------
// labelScore and viterbi.

// The order of additions shows in the rounding: s = node(0, y0), then (s + T) + node(n, y).
TEST(SeqlabChain, LabelScoreAddsInItsOrder) {
    struct Case {
        const char *what;
        int32_t N, S;
        std::vector<double> node, T;
        std::vector<int32_t> y;
        double want;
    } cases[] = {
        // (2^53 + 1) + 1 rounds to 2^53 twice; 2^53 + (1 + 1) would be 2^53 + 2.
        {"left to right", 2, 1, {kTwo53, 1.0}, {1.0}, {1, 1}, kTwo53},
        // (1 + 2^53) - 2^53 is 0, 1 + (2^53 - 2^53) would be 1.
        {"transition before node", 2, 1, {1.0, -kTwo53}, {kTwo53}, {1, 1}, 0.0},
        // T(a, b) is a followed by b, column-major; node(n, s) at n + s*N.
        {"orientation", 3, 2, {1, 2, 4, 8, 16, 32}, {0, 100, 1000, 0}, {1, 2, 2}, 1 + 1000 + 16 + 0 + 32},
        {"one node, T not read", 1, 3, {5, 6, 7}, {kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN,
                                                 kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN,
                                                 kQuietNaN}, {3}, 7},
        {"no nodes", 0, 2, {}, {1, 1, 1, 1}, {}, 0.0},
        {"forbidden", 2, 2, {0, 0, 0, 0}, {0, -kInf, 0, 0}, {2, 1}, -kInf},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bitsOf(labelScore(c.node.data(), c.N, c.S, c.T.data(), c.y.data())),
                  bitsOf(c.want))
            << c.what;
}

// The score of y as the definition gives it, for the brute force.
double scoreOf(const Chain &c, const std::vector<int32_t> &y) {
    double s = c.node[static_cast<size_t>(y[0] - 1) * c.N];
    for (int32_t n = 1; n < c.N; ++n)
        s = (s + c.T[(y[n - 1] - 1) + static_cast<size_t>(y[n] - 1) * c.S]) +
            c.node[n + static_cast<size_t>(y[n] - 1) * c.N];
    return s;
}

struct Best {
    std::vector<int32_t> labels;
    double score;
};

Best runViterbi(const Chain &c, uint64_t junk = 0) {
    std::mt19937_64 g(junk);
    Best b{std::vector<int32_t>(c.N, -7), 0.0};
    std::vector<int32_t> back(static_cast<size_t>(c.N) * c.S);
    std::vector<double> delta(2 * static_cast<size_t>(c.S));
    for (int32_t &v : back) v = static_cast<int32_t>(g());
    for (double &v : delta) v = fromBits(g());
    b.score = viterbi(c.node.data(), c.N, c.S, c.T.data(), b.labels.data(), back.data(),
                      delta.data());
    return b;
}

// Every labelling of small chains: the best score bit for bit, the labels' score equal to it;
// with scores of small integers (exact sums, many ties) the very labelling: the one whose last
// label is lowest, then the one before it, and so on (the lowest state on every tie, from the
// end back).  That is, of the best labellings, the least read from the end.
TEST(SeqlabChain, ViterbiMatchesEveryLabellingOfSmallChains) {
    Rng r(2718);
    int ties = 0, notAllOnes = 0;
    std::string firstNotAllOnes;
    for (int trial = 0; trial < 600; ++trial) {
        const int32_t S = 1 + r.below(4), N = 1 + r.below(S == 1 ? 6 : S == 2 ? 8 : S == 3 ? 6 : 5);
        const bool integers = trial % 2 == 0;
        Chain c = randomChain(r, N, S, {integers ? 1.0 : 10.0}, {integers ? 1.0 : 10.0},
                              trial % 3 == 0 ? 0.3 : 0.0);
        if (integers) {
            for (double &v : c.node) v = std::isfinite(v) ? std::round(v) : v;
            for (double &v : c.T) v = std::isfinite(v) ? std::round(v) : v;
        }
        // Labellings from the end back: the last label varies slowest, so the first best one
        // met is the least read from the end.
        std::vector<int32_t> y(N, 1), first;
        double best = -kInf;
        int atBest = 0;
        for (;;) {
            const double s = scoreOf(c, y);
            if (first.empty() || s > best) {
                best = s, first = y, atBest = 1;
            } else if (s == best) {
                ++atBest;
            }
            int32_t n = 0;
            while (n < N && y[n] == S) y[n++] = 1;
            if (n == N) break;
            ++y[n];
        }
        const Best v = runViterbi(c, trial);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " N=" << N << " S=" << S);
        EXPECT_EQ(bitsOf(v.score), bitsOf(best));
        for (int32_t l : v.labels) ASSERT_TRUE(l >= 1 && l <= S) << l;
        EXPECT_EQ(bitsOf(labelScore(c.node.data(), N, S, c.T.data(), v.labels.data())),
                  bitsOf(v.score));
        if (best == -kInf) {
            if (v.labels != std::vector<int32_t>(N, 1) && notAllOnes++ == 0)
                firstNotAllOnes = testing::PrintToString(v.labels) + " at trial " +
                                  std::to_string(trial);
        } else if (integers) {
            EXPECT_EQ(v.labels, first);
        }
        ties += atBest > 1;
    }
    EXPECT_GT(ties, 100);
    EXPECT_EQ(notAllOnes, 0) << "chains whose every path is -Inf must get every label 1; first: "
                             << firstNotAllOnes;
}

TEST(SeqlabChain, ViterbiSpecialCases) {
    const double I = -kInf;
    // N = 0: 0, no label written.
    {
        int32_t label = -7;
        double delta[4];
        EXPECT_EQ(bitsOf(viterbi(nullptr, 0, 2, nullptr, &label, nullptr, delta)), bitsOf(0.0));
        EXPECT_EQ(label, -7);
    }
    // S = 0 with nodes: labels 0, -Inf.
    {
        std::vector<int32_t> labels(3, -7);
        EXPECT_EQ(viterbi(nullptr, 3, 0, nullptr, labels.data(), nullptr, nullptr), -kInf);
        EXPECT_EQ(labels, std::vector<int32_t>(3, 0));
    }
    struct Case {
        Chain c;
        std::vector<int32_t> labels;
        double best;
    } cases[] = {
        {fixed(3, 2, {0, I, 0, 1, I, 2}, {0, 0, 0, 0}, "a node with every state forbidden"),
         {1, 1, 1}, I},
        {fixed(2, 2, {0, 0, 0, 0}, {I, I, I, I}, "every transition forbidden"), {1, 1}, I},
        {fixed(3, 2, {0, 0, 0, 0, 0, 0}, {I, I, 0, I}, "no path through the middle"), {1, 1, 1}, I},
        {fixed(1, 3, {1, 5, 5}, {kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN, kQuietNaN,
                                kQuietNaN, kQuietNaN, kQuietNaN},
               "one node: the lowest best state, T not read"),
         {2}, 5},
        // The help file's example: 0 + 1 + 2 + 1 + 0, the tie at the second node to state 1.
        {fixed(3, 2, {0, 2, 0, 1, 0, 0}, {1, 0, 0, 1}, "worked example"), {1, 1, 1}, 4},
        {fixed(2, 2, {1e308, 1e308, 1e308, 1e308}, {1e308, 1e308, 1e308, 1e308}, "overflow to +Inf"),
         {1, 1}, kInf},
    };
    for (const Case &k : cases) {
        const Best v = runViterbi(k.c, 3);
        EXPECT_EQ(v.labels, k.labels) << k.c.what;
        EXPECT_EQ(bitsOf(v.score), bitsOf(k.best)) << k.c.what;
    }
    // NaN scores: the labels are still states.
    Rng r(9);
    for (int trial = 0; trial < 50; ++trial) {
        Chain c = randomChain(r, 1 + r.below(9), 1 + r.below(5), {1}, {1}, 0.2);
        for (double &v : c.node) v = r.uniform() < 0.3 ? kQuietNaN : v;
        for (double &v : c.T) v = r.uniform() < 0.3 ? kQuietNaN : v;
        const Best v = runViterbi(c, trial);
        for (int32_t l : v.labels) EXPECT_TRUE(l >= 1 && l <= c.S) << trial << " " << l;
    }
}

// The labels and the best score do not depend on what the workspace held.
TEST(SeqlabChain, ViterbiBitsDependOnTheArgumentsAlone) {
    for (const Chain &c : bitsChains()) {
        const Best want = runViterbi(c, 0);
        for (uint64_t junk = 1; junk < 5; ++junk) {
            const Best got = runViterbi(c, junk);
            EXPECT_EQ(got.labels, want.labels) << c.what;
            EXPECT_EQ(bitsOf(got.score), bitsOf(want.score)) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------
// addExpectedCounts.

// The plain loops: for n, for f, for s over the node block; then start and end state by
// state; then xi.
void plainExpectedCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                         double *transAcc, const int32_t *x, int32_t N, int32_t F,
                         const double *mu, const double *xi, int32_t S,
                         const int32_t *featureStart) {
    if (N <= 0 || S <= 0) return;
    for (int32_t n = 0; n < N; ++n)
        for (int32_t f = 0; f < F; ++f) {
            const int32_t v = x[n + f * N];
            if (v == 0) continue;
            for (int32_t s = 0; s < S; ++s)
                nodeAcc[s * R + featureStart[f] + v - 2] += mu[n + s * N];
        }
    for (int32_t s = 0; s < S; ++s) {
        startAcc[s] += mu[s * N];
        endAcc[s] += mu[(N - 1) + s * N];
    }
    for (int32_t i = 0; i < S * S; ++i) transAcc[i] += xi[i];
}

// A random layout: F features with 1..6 values each, node block of P rows; values mostly in
// their feature's range, some selecting any row of the block (past the range or negative).
struct Layout {
    int32_t N, F, S, P;
    std::vector<int32_t> featureStart, x;
};

Layout randomLayout(std::mt19937 &g, int32_t N, int32_t F, int32_t S, double absent) {
    Layout L{N, F, S, 0, {1}, std::vector<int32_t>(static_cast<size_t>(N) * F)};
    std::uniform_int_distribution<int> values(1, 6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t f = 0; f < F; ++f) L.featureStart.push_back(L.featureStart.back() + values(g));
    L.P = L.featureStart[F] - 1;
    for (int32_t f = 0; f < F; ++f)
        for (int32_t n = 0; n < N; ++n) {
            int32_t v = 0;
            if (u(g) >= absent) {
                const int32_t own = L.featureStart[f + 1] - L.featureStart[f];
                v = u(g) < 0.8 ? 1 + static_cast<int32_t>(u(g) * own)
                               : static_cast<int32_t>(u(g) * L.P) + 2 - L.featureStart[f];
                if (v == 0) v = 1;
            }
            L.x[n + static_cast<size_t>(f) * N] = v;
        }
    return L;
}

// Values where one addition more or less, or another order, shows.  Where two NaNs meet in
// one addition, which payload survives depends on the operand order the compiler picks, so
// either the marginals hold no NaN (`withNaN` false: the accumulators hold every kind), or
// both hold NaNs of one payload and no -Inf (which with +Inf would make a NaN of another).
double specialValue(std::mt19937 &g, bool accumulator, bool onePayload) {
    static const double table[] = {0.0, -0.0, kQuietNaN, kSignallingNaN, kNegQuietNaN,
                                   kOtherSignallingNaN, kInf, -kInf, kTwo53, kTwo53 - 1.0,
                                   -kTwo53, -1.0, 1.0, 1e16, -1e16, 0.1, 1e-300, 0.5};
    const size_t count = sizeof table / sizeof table[0];
    std::uniform_int_distribution<size_t> pick(0, count - 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (;;) {
        const size_t k = pick(g);
        const double v = k + 1 == count ? u(g) : table[k];
        if (onePayload && (k == 4 || k == 5 || k == 7)) continue;
        if (!onePayload && !accumulator && std::isnan(v)) continue;
        return v;
    }
}

std::vector<double> specials(std::mt19937 &g, size_t count, bool accumulator, bool onePayload) {
    std::vector<double> v(count);
    for (double &d : v) d = specialValue(g, accumulator, onePayload);
    return v;
}

TEST(SeqlabChain, AddExpectedCountsMatchesThePlainLoopsBitForBit) {
    struct Sizes {
        int32_t N, F, S;
    };
    // State counts on both sides of the kernel's block of 8; one and two nodes; no features.
    const Sizes sizes[] = {{0, 2, 3},   {1, 3, 5},   {2, 2, 8},   {3, 0, 4},   {5, 1, 1},
                           {7, 4, 9},   {13, 3, 16}, {20, 5, 17}, {40, 2, 23}, {64, 6, 0},
                           {33, 3, 7},  {50, 8, 40}, {2, 1, 2},   {9, 2, 15},  {4, 3, 64}};
    std::mt19937 g(4242);
    for (const Sizes &z : sizes)
        for (double absent : {0.0, 0.4, 1.0})
            for (int trial = 0; trial < 4; ++trial) {
                const Layout L = randomLayout(g, z.N, z.F, z.S, absent);
                const int32_t S = z.S, R = L.P + (trial % 2) * 3;
                const bool onePayload = trial >= 2, shareStartEnd = trial % 2 == 1;
                const size_t ss = static_cast<size_t>(S);
                const std::vector<double> mu = specials(g, static_cast<size_t>(z.N) * ss, false, onePayload);
                const std::vector<double> xi = specials(g, ss * ss, false, onePayload);
                struct Acc {
                    std::vector<double> node, start, end, trans;
                } want{specials(g, static_cast<size_t>(R) * ss, true, onePayload),
                       specials(g, ss, true, onePayload), specials(g, ss, true, onePayload),
                       specials(g, ss * ss, true, onePayload)};
                Acc got = want;
                auto call = [&](Acc &a, auto kernel) {
                    double *end = shareStartEnd ? a.start.data() : a.end.data();
                    kernel(a.node.data(), R, a.start.data(), end, a.trans.data(), L.x.data(), z.N,
                           z.F, mu.data(), xi.data(), S, L.featureStart.data());
                };
                call(want, [](auto... a) { plainExpectedCounts(a...); });
                call(got, [](auto... a) { addExpectedCounts(a...); });
                SCOPED_TRACE(testing::Message() << "N=" << z.N << " F=" << z.F << " S=" << S
                                                << " R=" << R << " trial " << trial);
                ASSERT_EQ(firstDifference(got.node, want.node), -1) << "nodeAcc";
                ASSERT_EQ(firstDifference(got.start, want.start), -1) << "startAcc";
                ASSERT_EQ(firstDifference(got.end, want.end), -1) << "endAcc";
                ASSERT_EQ(firstDifference(got.trans, want.trans), -1) << "transAcc";
            }
}

// One addition per element and visit: 2^53 + 1 stays 2^53 at every visit of a 1, a visited
// -0.0 becomes +0.0 (from +0.0 added), an unvisited one stays -0.0.
TEST(SeqlabChain, AddExpectedCountsAddsOncePerVisit) {
    const int32_t N = 3, S = 2, F = 1, R = 3;
    const int32_t x[] = {2, 2, 2}, fs[] = {1};  // row 1 at every node
    const double mu[] = {1, 1, 1, 0, 0, 0}, xi[] = {2, 0, 0, 0};
    double node[] = {-0.0, kTwo53, -0.0, -0.0, -0.0, -0.0};
    double start[] = {-0.0, -0.0}, end[] = {kTwo53, -0.0}, trans[] = {kTwo53, -0.0, -0.0, -0.0};
    addExpectedCounts(node, R, start, end, trans, x, N, F, mu, xi, S, fs);
    const double wantNode[] = {-0.0, kTwo53, -0.0, -0.0, 0.0, -0.0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(node[i]), bitsOf(wantNode[i])) << i;
    EXPECT_EQ(bitsOf(start[0]), bitsOf(1.0));
    EXPECT_EQ(bitsOf(start[1]), bitsOf(0.0));
    EXPECT_EQ(bitsOf(end[0]), bitsOf(kTwo53));
    EXPECT_EQ(bitsOf(end[1]), bitsOf(0.0));
    EXPECT_EQ(bitsOf(trans[0]), bitsOf(kTwo53 + 2));
    EXPECT_EQ(bitsOf(trans[1]), bitsOf(0.0));
}

// The gradient of log p(y) = labelScore(y) - log Z, over the weights (node block, start and
// end biases) and T, is what addLabelCounts adds minus what addExpectedCounts adds: against
// central differences, on the scaled path and on the log-domain one.
TEST(SeqlabChain, GradientIsLabelCountsMinusExpectedCounts) {
    struct Case {
        const char *what;
        double sigma, bias;  // weights N(0, sigma^2); state 0's start bias less `bias`
        Path path;
    } cases[] = {{"scaled", 1.0, 0.0, kScaled},
                 {"log domain", 1.0, 400.0, kLogDomain},
                 {"wide", 30.0, 0.0, kUnsure}};
    for (const Case &k : cases) {
        std::mt19937 g(17);
        const int32_t N = 6, F = 2, S = 3;
        const Layout L = randomLayout(g, N, F, S, 0.2);
        const int32_t P = L.P;
        Rng r(99);
        std::vector<double> w(static_cast<size_t>(P + 2) * S), T(S * S);
        for (double &v : w) v = k.sigma * r.normal();
        for (double &v : T) v = r.normal();
        w[static_cast<size_t>(P) * S] -= k.bias;
        const std::vector<int32_t> y = {1, 2, 2, 3, 1, 3};
        std::vector<double> node(N * S), work(forwardBackwardWork(N, S));
        auto logLikelihood = [&](const std::vector<double> &wv, const std::vector<double> &Tv) {
            std::fill(node.begin(), node.end(), 0.0);
            stateScores(L.x.data(), N, F, wv.data(), L.featureStart.data(), S, node.data());
            return labelScore(node.data(), N, S, Tv.data(), y.data()) -
                   forwardBackward(node.data(), N, S, Tv.data(), nullptr, nullptr, work.data());
        };
        // The counts.
        std::fill(node.begin(), node.end(), 0.0);
        stateScores(L.x.data(), N, F, w.data(), L.featureStart.data(), S, node.data());
        std::vector<double> mu(N * S), xi(S * S);
        forwardBackward(node.data(), N, S, T.data(), mu.data(), xi.data(), work.data());
        if (k.path != kUnsure) {
            EXPECT_EQ(predictedPath(Chain{N, S, node, T, ""}), k.path) << k.what;
        }
        std::vector<double> nodeL(P * S, 0.0), startL(S, 0.0), endL(S, 0.0), transL(S * S, 0.0);
        std::vector<double> nodeE = nodeL, startE = startL, endE = endL, transE = transL;
        addLabelCounts(nodeL.data(), P, startL.data(), endL.data(), transL.data(), L.x.data(), N,
                       F, y.data(), S, L.featureStart.data());
        addExpectedCounts(nodeE.data(), P, startE.data(), endE.data(), transE.data(), L.x.data(),
                          N, F, mu.data(), xi.data(), S, L.featureStart.data());
        std::vector<double> grad;  // in the order of w, then T
        for (int32_t i = 0; i < P * S; ++i) grad.push_back(nodeL[i] - nodeE[i]);
        for (int32_t s = 0; s < S; ++s) grad.push_back(startL[s] - startE[s]);
        for (int32_t s = 0; s < S; ++s) grad.push_back(endL[s] - endE[s]);
        for (int32_t i = 0; i < S * S; ++i) grad.push_back(transL[i] - transE[i]);

        const double h = 1e-5;
        double worst = 0, largest = 0;
        for (size_t i = 0; i < grad.size(); ++i) {
            std::vector<double> wp = w, wm = w, Tp = T, Tm = T;
            if (i < w.size()) {
                wp[i] += h;
                wm[i] -= h;
            } else {
                Tp[i - w.size()] += h;
                Tm[i - w.size()] -= h;
            }
            const double fd = (logLikelihood(wp, Tp) - logLikelihood(wm, Tm)) / (2 * h);
            worst = std::max(worst, std::fabs(fd - grad[i]));
            largest = std::max(largest, std::fabs(grad[i]));
        }
        ASSERT_GT(largest, 0.1) << k.what;
        EXPECT_LT(worst / largest, 1e-6) << k.what;
    }
}

}  // namespace
