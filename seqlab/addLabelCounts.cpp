// Label-count accumulation.  Each accumulator element must see one addition of 1.0 or 0.0
// per visit, in the order of the plain loops.
//
// Node counts: element (row, s) is visited by the present (node, feature) pairs that select
// its row, in (node, feature) order.  The loops run over blocks of kBlock states outermost
// and keep that order inside each block, so every element gets the same additions in the
// same order while each pass works on kBlock columns of nodeAcc instead of S.
//
// Transitions: the plain loops visit every element of transAcc N - 1 times, adding 1.0 at
// each step whose label pair is that element and 0.0 at every other step.  Adding +0.0
// changes a double only when it is -0.0 (it becomes +0.0) or a signalling NaN (it becomes
// the quiet NaN with the same payload); in both cases a second +0.0 changes nothing more,
// and the sum after a 1.0 is never -0.0 nor signalling.  An element with k >= 1 matching
// steps therefore ends as ((x + 0.0) + 1.0) ... + 1.0 with k ones, however the zeros were
// interleaved, and an element with none ends as x + 0.0.  So one +0.0 pass over the S*S
// elements followed by the 1.0 of each step, in step order, gives the same bits in
// O(N + S*S) instead of O(N*S*S).
#include <cstddef>

#include "seqlab.h"

namespace {

constexpr int32_t kBlock = 8;

// Node counts for states s0 .. s0 + K - 1.
template <uint32_t K>
void nodeCounts(double *nodeAcc, int32_t R, const int32_t *x, int32_t N, int32_t F,
                const int32_t *y, const int32_t *featureStart, int32_t s0) {
    double *acc = nodeAcc + static_cast<ptrdiff_t>(s0) * R;
    for (int32_t n = 0; n < N; ++n) {
        // Column of this node's label inside the block; wraps, never overflows, and only
        // labels s0 + 1 .. s0 + K land in 0 .. K - 1.
        const uint32_t label = static_cast<uint32_t>(y[n]) - 1u - static_cast<uint32_t>(s0);
        for (int32_t f = 0; f < F; ++f) {
            const int32_t v = x[n + static_cast<ptrdiff_t>(f) * N];
            if (v == 0) continue;
            double *ap = acc + (static_cast<ptrdiff_t>(featureStart[f]) - 2 + v);
            for (uint32_t k = 0; k < K; ++k)
                ap[k * static_cast<ptrdiff_t>(R)] += (label == k) ? 1.0 : 0.0;
        }
    }
}

}  // namespace

void addLabelCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                    double *transAcc, const int32_t *x, int32_t N, int32_t F,
                    const int32_t *y, int32_t S, const int32_t *featureStart) {
    if (N <= 0 || S <= 0) return;

    int32_t s0 = 0;
    for (; s0 + kBlock <= S; s0 += kBlock)
        nodeCounts<kBlock>(nodeAcc, R, x, N, F, y, featureStart, s0);
    for (; s0 < S; ++s0) nodeCounts<1>(nodeAcc, R, x, N, F, y, featureStart, s0);

    // Interleaved as in the plain loop, which matters when the caller passes one array
    // as both startAcc and endAcc.
    // State of a label, as uint32: labels of 0 and below wrap past every state.
    const uint32_t first = static_cast<uint32_t>(y[0]) - 1u;
    const uint32_t last = static_cast<uint32_t>(y[N - 1]) - 1u;
    for (int32_t s = 0; s < S; ++s) {
        startAcc[s] += (first == static_cast<uint32_t>(s)) ? 1.0 : 0.0;
        endAcc[s] += (last == static_cast<uint32_t>(s)) ? 1.0 : 0.0;
    }

    if (N < 2) return;  // no transition: transAcc is not visited
    const ptrdiff_t pairs = static_cast<ptrdiff_t>(S) * S;
    for (ptrdiff_t i = 0; i < pairs; ++i) transAcc[i] += 0.0;
    for (int32_t n = 0; n + 1 < N; ++n) {
        const uint32_t a = static_cast<uint32_t>(y[n]) - 1u;
        const uint32_t b = static_cast<uint32_t>(y[n + 1]) - 1u;
        if (a < static_cast<uint32_t>(S) && b < static_cast<uint32_t>(S))
            transAcc[a + static_cast<ptrdiff_t>(b) * S] += 1.0;
    }
}
