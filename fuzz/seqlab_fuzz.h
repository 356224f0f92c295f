// Argument lists for the two chain-model fuzz targets, and the plain loops of both kernels
// as references for accepted calls.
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

#include <cstdint>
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

}  // namespace fuzz

#endif
