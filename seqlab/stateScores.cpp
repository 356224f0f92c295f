// Node log-potentials.  Element (n, s) must receive its feature weights in ascending
// feature order and then its biases; nothing ties one element to another.  So the loops
// run over blocks of kBlock states, then features, then nodes: each pass reads one column
// of x front to back and gathers from kBlock columns of the node block, which stay in cache
// across all nodes, instead of touching S scattered columns of both the weights and the
// result for every (node, feature) pair.  The order of the additions into every single
// element is that of the plain n, f, s loops, so the bits are the same.
//
// Absent values (0) are skipped without a test on each value in each pass: where absent
// and present values mix, that branch is mispredicted up to S / kBlock times per pair.
// Instead the present values of a column are marked in bit masks, 64 nodes a word, made
// once for all blocks; the passes walk the set bits, and a word with all 64 bits set goes
// through its nodes in a plain loop.  The masks fill a fixed buffer, so they are made for
// as many features at a time as it holds (and for 64 * kMaskWords nodes at a time); the
// groups of features run in ascending order, which keeps every element's order.
#include <cstddef>
#include <cstdint>

#include "seqlab.h"

namespace {

constexpr int32_t kBlock = 8;
constexpr int32_t kMaskWords = 1024;  // 8 KiB of masks on the stack
constexpr int32_t kMaskNodes = 64 * kMaskWords;
constexpr uint64_t kAllPresent = ~uint64_t(0);

// Bit j set where v[j] != 0, for count <= 64 values.  A whole word goes through one byte a
// value, which the compiler compares as vectors, and a multiply that gathers eight of them
// at a time: byte i (0 or 1) of `eight` lands on bit 56 + i, and no two of the partial
// products share a bit, so nothing carries.
uint64_t presentBits(const int32_t *v, int32_t count) {
    uint64_t bits = 0;
    if (count == 64) {
        unsigned char flag[64];
        for (int j = 0; j < 64; ++j) flag[j] = v[j] != 0;
        for (int g = 0; g < 8; ++g) {
            uint64_t eight = 0;
            for (int i = 0; i < 8; ++i) eight |= uint64_t(flag[8 * g + i]) << (8 * i);
            bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * g);
        }
    } else {
        for (int32_t j = 0; j < count; ++j) bits |= uint64_t(v[j] != 0) << j;
    }
    return bits;
}

// Features f0 .. f1 - 1 into states s0 .. s0 + K - 1 of the nodes from n0 on that `present`
// marks, `words` words a feature.  Kept out of line: inlined into stateScores, the compiler
// spilled the pass's pointers and strides (about a tenth slower with every value present).
template <int K>
[[gnu::noinline]] void featureSums(const int32_t *x, int32_t N, int32_t n0, int32_t words,
                                   int32_t f0, int32_t f1, const uint64_t *present,
                                   const double *weights, const int32_t *featureStart,
                                   ptrdiff_t P, int32_t s0, double *result) {
    const double *w = weights + s0 * P;
    double *r = result + static_cast<ptrdiff_t>(s0) * N;
    const auto add = [&](const double *wf, int32_t n, int32_t v) {
        const double *wp = wf + v;
        double *rp = r + n;
        for (int k = 0; k < K; ++k) rp[k * static_cast<ptrdiff_t>(N)] += wp[k * P];
    };
    for (int32_t f = f0; f < f1; ++f, present += words) {
        const int32_t *xf = x + static_cast<ptrdiff_t>(f) * N;
        const double *wf = w + (static_cast<ptrdiff_t>(featureStart[f]) - 2);
        for (int32_t i = 0; i < words; ++i) {
            const int32_t first = n0 + 64 * i;
            // Each weight row waits for its value in x: fetch the values two words ahead.
            if (i + 3 < words)
                for (int32_t j = 128; j < 192; j += 16) __builtin_prefetch(xf + first + j);
            uint64_t bits = present[i];
            if (bits == kAllPresent) {
                for (int32_t n = first; n < first + 64; ++n) add(wf, n, xf[n]);
                continue;
            }
            while (bits != 0) {
                const int32_t n = first + __builtin_ctzll(bits);
                bits &= bits - 1;
                add(wf, n, xf[n]);
            }
        }
    }
}

}  // namespace

void stateScores(const int32_t *x, int32_t N, int32_t F, const double *weights,
                 const int32_t *featureStart, int32_t S, double *result) {
    if (N <= 0 || S <= 0) return;
    const ptrdiff_t P = static_cast<ptrdiff_t>(featureStart[F]) - 1;
    uint64_t present[kMaskWords];
    int32_t nodes = 0;
    for (int32_t n0 = 0; n0 < N; n0 += nodes) {
        nodes = N - n0 < kMaskNodes ? N - n0 : kMaskNodes;
        const int32_t words = (nodes + 63) / 64;
        const int32_t group = kMaskWords / words;  // features whose masks fit at once
        for (int32_t f0 = 0; f0 < F; f0 += group) {
            const int32_t f1 = F - f0 < group ? F : f0 + group;
            uint64_t *mask = present;
            for (int32_t f = f0; f < f1; ++f)
                for (int32_t i = 0; i < words; ++i) {
                    const int32_t count = nodes - 64 * i < 64 ? nodes - 64 * i : 64;
                    *mask++ = presentBits(x + static_cast<ptrdiff_t>(f) * N + n0 + 64 * i, count);
                }
            int32_t s0 = 0;
            for (; s0 + kBlock <= S; s0 += kBlock)
                featureSums<kBlock>(x, N, n0, words, f0, f1, present, weights, featureStart, P,
                                    s0, result);
            for (; s0 < S; ++s0)
                featureSums<1>(x, N, n0, words, f0, f1, present, weights, featureStart, P, s0,
                               result);
        }
    }

    // Biases last: with one node the start bias goes in before the end bias.
    const double *startBias = weights + P * S;
    const double *endBias = startBias + S;
    for (int32_t s = 0; s < S; ++s) {
        result[static_cast<ptrdiff_t>(s) * N] += startBias[s];
        result[(N - 1) + static_cast<ptrdiff_t>(s) * N] += endBias[s];
    }
}
