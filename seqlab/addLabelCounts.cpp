// Label-count accumulation.  Each accumulator element must see one addition of 1.0 or 0.0
// per visit, in the order of the plain loops.
//
// Node counts: element (row, s) is visited by the present (node, feature) pairs that select
// its row, in (node, feature) order.  The loops run over blocks of kBlock states outermost
// and keep that order inside each block, so every element gets the same additions in the
// same order while each pass works on kBlock columns of nodeAcc instead of S.  With at most
// a third of the values absent (0) each pass tests every value, a branch that is then
// mostly predicted.  With more, where that branch would be mispredicted up to S / kBlock
// times per pair, the present pairs of up to kChunk (node, feature) steps are gathered first,
// in that order and without a branch on each value, into a fixed buffer, and every block
// makes one pass over them.  Chunk after chunk in (node, feature) order, every element
// again gets its additions in the order of the plain loops.  Each chunk visits the columns
// of all its blocks, so the blocks go in groups whose columns of nodeAcc fit in about
// kGroupBytes, the gathering repeated for each group: a chunk at a time over all S columns
// would lose the columns from the cache between chunks once nodeAcc is much larger.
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
constexpr int32_t kChunk = 4096;                         // steps gathered at a time: 32 KiB
constexpr ptrdiff_t kGroupBytes = ptrdiff_t(4) << 20;  // nodeAcc columns per group

// Node counts for states s0 .. s0 + K - 1, every value tested.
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

// Node counts of gathered pairs for states s0 .. s0 + K - 1.  A pair holds its node-block row
// in the low 32 bits and its node's label - 1, as uint32, in the high 32 bits.
template <uint32_t K>
void gatheredCounts(double *nodeAcc, int32_t R, const uint64_t *pairs, int32_t count,
                    int32_t s0) {
    double *acc = nodeAcc + static_cast<ptrdiff_t>(s0) * R;
    for (int32_t i = 0; i < count; ++i) {
        double *ap = acc + static_cast<int32_t>(static_cast<uint32_t>(pairs[i]));
        const uint32_t label = static_cast<uint32_t>(pairs[i] >> 32) - static_cast<uint32_t>(s0);
        for (uint32_t k = 0; k < K; ++k)
            ap[k * static_cast<ptrdiff_t>(R)] += (label == k) ? 1.0 : 0.0;
    }
}

// Node counts with the present pairs gathered chunk by chunk; F is 1 .. kChunk.
void gatheredNodeCounts(double *nodeAcc, int32_t R, const int32_t *x, int32_t N, int32_t F,
                        const int32_t *y, const int32_t *featureStart, int32_t S) {
    uint64_t pairs[kChunk];
    const int32_t chunkNodes = kChunk / F;
    const ptrdiff_t blockBytes = static_cast<ptrdiff_t>(R) * kBlock * sizeof(double);
    const int32_t groupStates =
        kBlock * static_cast<int32_t>(blockBytes > 0 && blockBytes < kGroupBytes
                                          ? kGroupBytes / blockBytes
                                          : 1);
    int32_t g1 = 0, nodes = 0;
    for (int32_t g0 = 0; g0 < S; g0 = g1) {
        g1 = S - g0 < groupStates ? S : g0 + groupStates;
        for (int32_t n0 = 0; n0 < N; n0 += nodes) {
            nodes = N - n0 < chunkNodes ? N - n0 : chunkNodes;
            int32_t count = 0;
            for (int32_t n = n0; n < n0 + nodes; ++n) {
                const uint64_t label = uint64_t(static_cast<uint32_t>(y[n]) - 1u) << 32;
                for (int32_t f = 0; f < F; ++f) {
                    const int32_t v = x[n + static_cast<ptrdiff_t>(f) * N];
                    // Rows are formed in uint32; only a present value's row is kept.
                    pairs[count] = label | (static_cast<uint32_t>(featureStart[f]) - 2u +
                                            static_cast<uint32_t>(v));
                    count += v != 0;
                }
            }
            int32_t s0 = g0;
            for (; s0 + kBlock <= g1; s0 += kBlock)
                gatheredCounts<kBlock>(nodeAcc, R, pairs, count, s0);
            for (; s0 < g1; ++s0) gatheredCounts<1>(nodeAcc, R, pairs, count, s0);
        }
    }
}

}  // namespace

void addLabelCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                    double *transAcc, const int32_t *x, int32_t N, int32_t F,
                    const int32_t *y, int32_t S, const int32_t *featureStart) {
    if (N <= 0 || S <= 0) return;

    int64_t absent = 0;
    for (int32_t f = 0; f < F; ++f) {
        const int32_t *xf = x + static_cast<ptrdiff_t>(f) * N;
        int32_t column = 0;
        for (int32_t n = 0; n < N; ++n) column += xf[n] == 0;
        absent += column;
    }
    if (F > kChunk || 3 * absent <= static_cast<int64_t>(N) * F) {
        int32_t s0 = 0;
        for (; s0 + kBlock <= S; s0 += kBlock)
            nodeCounts<kBlock>(nodeAcc, R, x, N, F, y, featureStart, s0);
        for (; s0 < S; ++s0) nodeCounts<1>(nodeAcc, R, x, N, F, y, featureStart, s0);
    } else {
        gatheredNodeCounts(nodeAcc, R, x, N, F, y, featureStart, S);
    }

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
