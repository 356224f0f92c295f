// The score of a labelling and the best labelling (forward-backward is in
// forward_backward.cpp).
#include <cmath>
#include <cstddef>

#include "seqlab.h"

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
        return -INFINITY;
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
    // No labelling of finite score: all are alike, and the lowest is every label 1 (the back
    // pointers may still follow prefixes of finite score).
    if (score == -INFINITY) {
        for (ptrdiff_t n = 0; n < N; ++n) labels[n] = 1;
        return score;
    }
    for (ptrdiff_t n = N - 1; n >= 0; --n) {
        labels[n] = static_cast<int32_t>(best) + 1;
        if (n > 0) best = back[n * S + best];
    }
    return score;
}
