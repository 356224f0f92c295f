// Argument lists for the chain-model fuzz targets, and the plain loops of the kernels as
// references for accepted calls.
//
// The first input byte picks how the argument list is made:
//   even: decoded slot by slot as in host_fuzz.h (any count, class, shape and values);
//   odd:  a consistent call is generated from a few counts (readConsistent below) and then
//         perturbed: some slots replaced by freely decoded arrays, some passed twice, some
//         elements overwritten with arbitrary values, the counts of inputs and outputs
//         changed.  This reaches accepted calls with arbitrary contents far more often than
//         free decoding would.
#ifndef FUZZ_SEQLAB_FUZZ_H
#define FUZZ_SEQLAB_FUZZ_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "host_fuzz.h"

namespace fuzz {

// A new array of the given class and dims, elements taken from `values` (int32 values for
// int32 arrays, doubles otherwise) in storage order, the rest zero.
template <typename T>
mxArray *makeArray(mxClassID cls, const std::vector<size_t> &dims, const std::vector<T> &values) {
    mxArray *a = standin::create(cls, dims, kMaxInputBytes);
    if (!a) return nullptr;
    T *p = static_cast<T *>(mxGetData(a));
    const size_t n = storedElements(a);
    for (size_t i = 0; i < n && i < values.size(); ++i) p[i] = values[i];
    return a;
}

// A vector of n elements, as a column or a row as the byte says.
inline std::vector<size_t> vectorDims(size_t n, uint8_t b) {
    return (b & 1) ? std::vector<size_t>{1, n} : std::vector<size_t>{n, 1};
}

// Counts and layout of a generated consistent call.
struct Layout {
    int32_t N = 0, F = 0, S = 0, P = 0;
    std::vector<int32_t> featureStart;  // F + 1 entries, the closing one last
};

inline Layout readLayout(Reader &r) {
    Layout L;
    L.N = r.u8() % 12;
    L.F = r.u8() % 5;
    const uint8_t s = r.u8();
    L.S = s < 240 ? s % 10 : 8 + (s - 240) * 4;  // up to 68 states now and then
    L.featureStart.push_back(1);
    for (int32_t f = 0; f < L.F; ++f)
        L.featureStart.push_back(L.featureStart.back() + 1 + r.u8() % 4);
    L.P = L.featureStart.back() - 1;
    return L;
}

// Feature values mostly inside their own feature's range (0 = absent), sometimes anything.
inline std::vector<int32_t> readFeatures(Reader &r, const Layout &L) {
    std::vector<int32_t> x(static_cast<size_t>(L.N) * L.F);
    for (int32_t f = 0; f < L.F; ++f) {
        const int32_t values = L.featureStart[f + 1] - L.featureStart[f];
        for (int32_t n = 0; n < L.N; ++n) {
            const uint8_t b = r.u8();
            x[n + static_cast<size_t>(f) * L.N] = b < 230 ? b % (values + 1) : readInt32(r);
        }
    }
    return x;
}

// Labels mostly in 1 .. S, sometimes anything (0, negative, above S).
inline std::vector<int32_t> readLabels(Reader &r, const Layout &L) {
    std::vector<int32_t> y(L.N);
    for (int32_t n = 0; n < L.N; ++n) {
        const uint8_t b = r.u8();
        y[n] = (b < 220 && L.S > 0) ? 1 + b % L.S : readInt32(r);
    }
    return y;
}

inline std::vector<double> readDoubles(Reader &r, size_t n) {
    std::vector<double> v(n);
    for (double &d : v) d = readDouble(r);
    return v;
}

// Perturbs a generated argument list: replaced slots, repeated slots, overwritten elements,
// other counts of inputs and outputs.
inline bool perturb(Reader &r, ArgList &args, const int *expected, const Huge *huge,
                    int nExpected, int &nlhs) {
    const int rounds = r.u8() % 4;
    for (int k = 0; k < rounds; ++k) {
        const uint8_t op = r.u8();
        const size_t slot = (op / 3) % args.slots.size();
        const bool known = slot < static_cast<size_t>(nExpected);
        if (op % 3 == 0) {
            mxArray *a = readArray(r, known ? expected[slot] : mxDOUBLE_CLASS,
                                   known ? huge[slot] : Huge::Skip);
            if (!a) return false;
            args.replace(slot, a);
        } else if (op % 3 == 1) {
            const mxArray *other = args.slots[r.u8() % args.slots.size()];
            if (!ArgList::isShell(other)) args.slots[slot] = other;
        } else {
            const mxArray *a = args.slots[slot];
            const size_t n = storedElements(a);
            if (n == 0) continue;
            const size_t i = r.u8() % n;
            // Only arrays this list owns are written, through their own pointer.
            for (mxArray *own : args.owned)
                if (own == a) fillElement(own, mxGetClassID(a), i, r);
        }
    }
    const uint8_t bl = r.u8();
    if (bl >= 200) nlhs = bl % 6;
    const uint8_t br = r.u8();
    if (br >= 200) {
        const size_t nrhs = br % 12;
        while (args.slots.size() > nrhs) args.slots.pop_back();
        while (args.slots.size() < nrhs) {
            mxArray *a = readArray(r, mxDOUBLE_CLASS);
            if (!a) return false;
            args.add(a);
        }
    }
    return true;
}

// Copies of the storage of every distinct input, with the inputs' aliasing kept: the
// reference loops run on these, so that they can be compared with what the module did.
class StorageCopy {
public:
    explicit StorageCopy(const std::vector<const mxArray *> &in) {
        for (const mxArray *a : in)
            if (!copies_.count(a)) copies_[a] = standin::bytes(a);
    }
    template <typename T>
    T *of(const mxArray *a) {
        return reinterpret_cast<T *>(copies_.at(a).data());
    }
    const std::vector<unsigned char> &bytes(const mxArray *a) { return copies_.at(a); }

private:
    std::map<const mxArray *, std::vector<unsigned char>> copies_;
};

// stateScores as the plain loops: for n, for f, for s; then the biases.
inline void literalStateScores(const int32_t *x, int32_t N, int32_t F, const double *w,
                               const int32_t *fs, int32_t S, double *result) {
    if (N <= 0 || S <= 0) return;
    const int64_t P = static_cast<int64_t>(fs[F]) - 1;
    for (int64_t n = 0; n < N; ++n)
        for (int64_t f = 0; f < F; ++f) {
            const int64_t v = x[n + f * N];
            if (v == 0) continue;
            for (int64_t s = 0; s < S; ++s) result[n + s * N] += w[s * P + fs[f] + v - 2];
        }
    for (int64_t s = 0; s < S; ++s) {
        result[s * N] += w[P * S + s];
        result[(N - 1) + s * N] += w[P * S + S + s];
    }
}

// addLabelCounts as the plain loops, transitions included (O(N * S * S)).
inline void literalAddLabelCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                                  double *transAcc, const int32_t *x, int32_t N, int32_t F,
                                  const int32_t *y, int32_t S, const int32_t *fs) {
    if (N <= 0 || S <= 0) return;
    for (int64_t n = 0; n < N; ++n)
        for (int64_t f = 0; f < F; ++f) {
            const int64_t v = x[n + f * N];
            if (v == 0) continue;
            for (int64_t s = 0; s < S; ++s)
                nodeAcc[s * R + fs[f] + v - 2] += (int64_t(y[n]) - 1 == s) ? 1.0 : 0.0;
        }
    for (int64_t s = 0; s < S; ++s) {
        startAcc[s] += (int64_t(y[0]) - 1 == s) ? 1.0 : 0.0;
        endAcc[s] += (int64_t(y[N - 1]) - 1 == s) ? 1.0 : 0.0;
    }
    for (int64_t n = 0; n + 1 < N; ++n)
        for (int64_t a = 0; a < S; ++a)
            for (int64_t b = 0; b < S; ++b)
                transAcc[a + b * S] +=
                    (int64_t(y[n]) - 1 == a && int64_t(y[n + 1]) - 1 == b) ? 1.0 : 0.0;
}

// Dimension entry k of an array as the module sees it through the 32-bit interface.
inline int32_t dim32(const mxArray *a, int k) { return mxGetDimensions_700(a)[k]; }

// ---------------------------------------------------------------------------------------
// The inference targets (forwardBackward, viterbi) and addExpectedCounts.

// Arguments of a consistent inference call: node N x S, T S x S (column-major), N labels.
struct Chain {
    size_t N = 0, S = 0;
    std::vector<double> node, T;
    std::vector<int32_t> y;
};

// The scale a generated chain's scores are multiplied by: mostly 1; 1/8; 8 and 20 (spreads
// on both sides of the 160 where the kernels leave the scaled path); 100; 1e6; 1e-310
// (subnormal scores).  The decoded values keep their signed zeros, NaNs and infinities.
inline double chainScale(unsigned k) {
    static const double table[] = {1, 1, 1, 1, 0.125, 8, 20, 100, 1e6, 1e-310, 1, 1, 8, 20,
                                   1e6, 1e-310};
    return table[k & 15];
}

// N byte (< 200: byte % 12; otherwise 12 + 4 (byte - 200), up to 232 nodes), S byte (as
// readLayout's, up to 68 states, but at most 17 for more than 12 nodes), the scale byte (low
// nibble for node, high for T), the node scores, the transition scores, the -Inf mask byte
// (bit 0: a bit per node score follows, bit 1: a bit per transition score; a set bit makes the
// score -Inf), then the labels (readLabels).
inline Chain readChain(Reader &r) {
    Chain c;
    const uint8_t nb = r.u8();
    c.N = nb < 200 ? nb % 12 : 12 + (static_cast<size_t>(nb) - 200) * 4;
    const uint8_t sb = r.u8();
    c.S = sb < 240 ? sb % 10 : 8 + (static_cast<size_t>(sb) - 240) * 4;
    if (c.N > 12 && c.S > 17) c.S = 8 + c.S % 10;  // long chains of few states, not both large
    const uint8_t scale = r.u8();
    c.node = readDoubles(r, c.N * c.S);
    for (double &v : c.node) v *= chainScale(scale);
    c.T = readDoubles(r, c.S * c.S);
    for (double &v : c.T) v *= chainScale(scale >> 4);
    const uint8_t mask = r.u8();
    auto forbid = [&r](std::vector<double> &v) {
        uint8_t bits = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (i % 8 == 0) bits = r.u8();
            if ((bits >> (i % 8)) & 1) v[i] = -std::numeric_limits<double>::infinity();
        }
    };
    if (mask & 1) forbid(c.node);
    if (mask & 2) forbid(c.T);
    Layout L;
    L.N = static_cast<int32_t>(c.N);
    L.S = static_cast<int32_t>(c.S);
    c.y = readLabels(r, L);
    return c;
}

// A byte of 224 or more replaces slot byte % (number of slots) by a complex array of the same
// class, shape and real parts (a shell, a sparse or a char or logical array stays).
inline void readComplex(Reader &r, ArgList &args) {
    const uint8_t b = r.u8();
    if (b < 224 || args.slots.empty()) return;
    const size_t k = b % args.slots.size();
    const mxArray *a = args.slots[k];
    const mxClassID cls = mxGetClassID(a);
    if (ArgList::isShell(a) || mxIsSparse(a) || cls == mxCHAR_CLASS || cls == mxLOGICAL_CLASS)
        return;
    mxArray *c = standin::createComplex(cls, standin::dims(a));
    if (!c) return;
    const std::vector<unsigned char> bytes = standin::bytes(a);
    if (!bytes.empty()) std::memcpy(mxGetData(c), bytes.data(), bytes.size());
    args.replace(k, c);
}

// A real, full double array.
inline bool isPlainDouble(const mxArray *a) {
    return mxGetClassID(a) == mxDOUBLE_CLASS && !mxIsSparse(a) && !mxIsComplex(a);
}

// Whether node and T are what the inference modules take: node a real, full double N x S
// matrix (N and S at most 2^31-1), T a real, full double S x S one.
inline bool wellFormedChain(const mxArray *node, const mxArray *T) {
    const std::vector<size_t> d = standin::dims(node);
    return isPlainDouble(node) && d.size() == 2 && d[0] <= static_cast<size_t>(INT32_MAX) &&
           d[1] <= static_cast<size_t>(INT32_MAX) && isPlainDouble(T) &&
           isMatrixOf(T, mxDOUBLE_CLASS, d[1], d[1]);
}

// What a chain's scores allow, from plain loops over every node and state: whether a NaN or
// +Inf score is one a labelling takes (node scores, transitions where N >= 2); which (node,
// state) pairs and which transitions some labelling of finite scores uses; the best score of
// such a labelling in long double (-Inf where there is none); the largest finite |score|.
struct ChainFacts {
    bool poisoned = false;         // a NaN or +Inf score that some labelling takes
    bool reachable = false;        // some labelling has finite scores only
    std::vector<char> through;     // N x S: (n, s) lies on such a labelling
    std::vector<char> transition;  // S x S: such a labelling takes (a, b)
    long double best = -INFINITY;
    long double size = 0;          // sum over n of max_s |node| + (N-1) max |T|, finite entries
    double maxNode = 0, maxT = 0;  // largest finite |node|, |T| (T: only where N >= 2)
};

inline ChainFacts chainFacts(const double *node, size_t N, size_t S, const double *T) {
    ChainFacts c;
    const auto bad = [](double v) { return std::isnan(v) || v == INFINITY; };
    const auto finite = [](double v) { return std::isfinite(v); };
    for (size_t i = 0; i < N * S; ++i) {
        c.poisoned |= bad(node[i]);
        if (finite(node[i])) c.maxNode = std::max(c.maxNode, std::fabs(node[i]));
    }
    if (N >= 2)
        for (size_t i = 0; i < S * S; ++i) {
            c.poisoned |= bad(T[i]);
            if (finite(T[i])) c.maxT = std::max(c.maxT, std::fabs(T[i]));
        }
    for (size_t n = 0; n < N; ++n) {
        double m = 0;
        for (size_t s = 0; s < S; ++s)
            if (finite(node[n + s * N])) m = std::max(m, std::fabs(node[n + s * N]));
        c.size += m;
    }
    if (N >= 2) c.size += static_cast<long double>(N - 1) * c.maxT;
    // Forward: best finite score of a labelling of nodes 0..n ending in s (-Inf: none).
    const long double none = -INFINITY;
    std::vector<long double> fwd(N * S, none), bwd(N * S, none);
    for (size_t n = 0; n < N; ++n)
        for (size_t b = 0; b < S; ++b) {
            const double v = node[n + b * N];
            if (!finite(v)) continue;
            long double best = n == 0 ? 0.0L : none;
            for (size_t a = 0; n > 0 && a < S; ++a)
                if (fwd[(n - 1) * S + a] > none && finite(T[a + b * S]))
                    best = std::max(best, fwd[(n - 1) * S + a] + T[a + b * S]);
            if (best > none) fwd[n * S + b] = best + v;
        }
    // Backward: whether nodes n..N-1 can be labelled with finite scores from s on.
    for (size_t n = N; n-- > 0;)
        for (size_t a = 0; a < S; ++a) {
            if (!finite(node[n + a * N])) continue;
            bool ok = n + 1 == N;
            for (size_t b = 0; !ok && b < S; ++b)
                ok = finite(T[a + b * S]) && bwd[(n + 1) * S + b] > none;
            if (ok) bwd[n * S + a] = 0;
        }
    c.through.assign(N * S, 0);
    c.transition.assign(S * S, 0);
    for (size_t n = 0; n < N; ++n)
        for (size_t s = 0; s < S; ++s)
            c.through[n + s * N] = fwd[n * S + s] > none && bwd[n * S + s] > none;
    for (size_t n = 0; n + 1 < N; ++n)
        for (size_t b = 0; b < S; ++b)
            for (size_t a = 0; a < S; ++a)
                if (fwd[n * S + a] > none && finite(T[a + b * S]) && bwd[(n + 1) * S + b] > none)
                    c.transition[a + b * S] = 1;
    if (N > 0)
        for (size_t s = 0; s < S; ++s)
            if (fwd[(N - 1) * S + s] > none) {
                c.reachable = true;
                c.best = std::max(c.best, fwd[(N - 1) * S + s]);
            }
    return c;
}

// The score of the labelling y (labels 1..S) as the plain loop: s = node(0, y0), then
// s = (s + T(y(n-1), y(n))) + node(n, y(n)).
inline double literalLabelScore(const double *node, size_t N, size_t S, const double *T,
                                const int32_t *y) {
    if (N == 0) return 0.0;
    size_t prev = static_cast<size_t>(y[0]) - 1;
    double s = node[prev * N];
    for (size_t n = 1; n < N; ++n) {
        const size_t cur = static_cast<size_t>(y[n]) - 1;
        s = (s + T[prev + cur * S]) + node[n + cur * N];
        prev = cur;
    }
    return s;
}

// addExpectedCounts as the plain loops: for n, for f, for s over the node block; then start
// and end state by state; then transitions.
inline void literalAddExpectedCounts(double *nodeAcc, int32_t R, double *startAcc,
                                     double *endAcc, double *transAcc, const int32_t *x,
                                     int32_t N, int32_t F, const double *mu, const double *xi,
                                     int32_t S, const int32_t *fs) {
    if (N <= 0 || S <= 0) return;
    for (int64_t n = 0; n < N; ++n)
        for (int64_t f = 0; f < F; ++f) {
            const int64_t v = x[n + f * N];
            if (v == 0) continue;
            for (int64_t s = 0; s < S; ++s) nodeAcc[s * R + fs[f] + v - 2] += mu[n + s * N];
        }
    for (int64_t s = 0; s < S; ++s) {
        startAcc[s] += mu[s * N];
        endAcc[s] += mu[(N - 1) + s * N];
    }
    for (int64_t i = 0; i < int64_t(S) * S; ++i) transAcc[i] += xi[i];
}

// Whether a call that needs `bytes` for its outputs and scratch is skipped: one above 64 MiB
// that the memory available might let through would only measure this machine; one far
// beyond it is refused before anything is made, and is made.
inline bool tooLargeToRun(long double bytes, uint64_t (*available)()) {
    if (bytes <= static_cast<long double>(uint64_t(64) << 20)) return false;
    const long double margin = static_cast<long double>(uint64_t(2) << 30);
    return bytes < static_cast<long double>(available()) + margin;
}

}  // namespace fuzz

#endif
