// Expected-count accumulation: addLabelCounts with the node marginals in the place of the
// label indicators.  Element (row, s) of nodeAcc must receive mu(n, s) for every present
// (node, feature) pair that selects its row, in (node, feature) order, one addition each.
// The loops run over blocks of kBlock states outermost and keep that order inside each
// block, so each pass adds into kBlock columns of nodeAcc instead of S; different states are
// different elements, so the bits are those of the plain n, f, s loops.
#include <cstddef>

#include "seqlab.h"

namespace {

constexpr int32_t kBlock = 8;

template <int K>
void nodeCounts(double *nodeAcc, ptrdiff_t R, const int32_t *x, ptrdiff_t N, ptrdiff_t F,
                const double *mu, const int32_t *featureStart, ptrdiff_t s0) {
    double *acc = nodeAcc + s0 * R;
    const double *m = mu + s0 * N;
    for (ptrdiff_t n = 0; n < N; ++n) {
        double row[K];
        for (int k = 0; k < K; ++k) row[k] = m[n + k * N];
        for (ptrdiff_t f = 0; f < F; ++f) {
            const int32_t v = x[n + f * N];
            if (v == 0) continue;
            double *ap = acc + (static_cast<ptrdiff_t>(featureStart[f]) - 2 + v);
            for (int k = 0; k < K; ++k) ap[k * R] += row[k];
        }
    }
}

}  // namespace

void addExpectedCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                       double *transAcc, const int32_t *x, int32_t N32, int32_t F,
                       const double *mu, const double *xi, int32_t S32,
                       const int32_t *featureStart) {
    if (N32 <= 0 || S32 <= 0) return;
    const ptrdiff_t N = N32, S = S32;
    ptrdiff_t s0 = 0;
    for (; s0 + kBlock <= S; s0 += kBlock)
        nodeCounts<kBlock>(nodeAcc, R, x, N, F, mu, featureStart, s0);
    for (; s0 < S; ++s0) nodeCounts<1>(nodeAcc, R, x, N, F, mu, featureStart, s0);

    // Interleaved state by state, which matters when one array is both startAcc and endAcc.
    for (ptrdiff_t s = 0; s < S; ++s) {
        startAcc[s] += mu[s * N];
        endAcc[s] += mu[(N - 1) + s * N];
    }
    for (ptrdiff_t i = 0; i < S * S; ++i) transAcc[i] += xi[i];
}
