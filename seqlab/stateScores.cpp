// Node log-potentials.  Element (n, s) must receive its feature weights in ascending
// feature order and then its biases; nothing ties one element to another.  So the loops
// run over blocks of kBlock states outermost, then features, then nodes: each pass reads
// one column of x front to back and gathers from kBlock columns of the node block, which
// stay in cache across all nodes, instead of touching S scattered columns of both the
// weights and the result for every (node, feature) pair.  The order of the additions into
// every single element is that of the plain n, f, s loops, so the bits are the same.
#include <cstddef>

#include "seqlab.h"

namespace {

constexpr int32_t kBlock = 8;

// States s0 .. s0 + K - 1, for every feature and node.
template <int K>
void featureSums(const int32_t *x, int32_t N, int32_t F, const double *weights,
                 const int32_t *featureStart, ptrdiff_t P, int32_t s0, double *result) {
    const double *w = weights + s0 * P;
    double *r = result + static_cast<ptrdiff_t>(s0) * N;
    for (int32_t f = 0; f < F; ++f) {
        const int32_t *xf = x + static_cast<ptrdiff_t>(f) * N;
        const ptrdiff_t base = static_cast<ptrdiff_t>(featureStart[f]) - 2;
        for (int32_t n = 0; n < N; ++n) {
            const int32_t v = xf[n];
            if (v == 0) continue;
            const double *wp = w + base + v;
            double *rp = r + n;
            for (int k = 0; k < K; ++k) rp[k * static_cast<ptrdiff_t>(N)] += wp[k * P];
        }
    }
}

}  // namespace

void stateScores(const int32_t *x, int32_t N, int32_t F, const double *weights,
                 const int32_t *featureStart, int32_t S, double *result) {
    if (N <= 0 || S <= 0) return;
    const ptrdiff_t P = static_cast<ptrdiff_t>(featureStart[F]) - 1;
    int32_t s0 = 0;
    for (; s0 + kBlock <= S; s0 += kBlock)
        featureSums<kBlock>(x, N, F, weights, featureStart, P, s0, result);
    for (; s0 < S; ++s0) featureSums<1>(x, N, F, weights, featureStart, P, s0, result);

    // Biases last: with one node the start bias goes in before the end bias.
    const double *startBias = weights + P * S;
    const double *endBias = startBias + S;
    for (int32_t s = 0; s < S; ++s) {
        result[static_cast<ptrdiff_t>(s) * N] += startBias[s];
        result[(N - 1) + static_cast<ptrdiff_t>(s) * N] += endBias[s];
    }
}
