// The chain-model kernels written as the plain loops, one addition at a time in the
// order for n, for f, for s (and for n, for a, for b over transitions).  Slow on purpose:
// the tests compare the kernels in seqlab/ against these bit for bit, and the benchmarks
// time them as the baseline.  Labels are compared as y == s + 1, which is y - 1 == s
// without the overflow of y - 1 at the lowest int32.
#ifndef TESTS_SEQLAB_LITERAL_H
#define TESTS_SEQLAB_LITERAL_H

#include <cstdint>

namespace literal {

inline void stateScores(const int32_t *x, int32_t N, int32_t F, const double *weights,
                        const int32_t *featureStart, int32_t S, double *result) {
    if (N <= 0) return;
    const int32_t P = featureStart[F] - 1;
    for (int32_t n = 0; n < N; ++n)
        for (int32_t f = 0; f < F; ++f) {
            const int32_t v = x[n + f * N];
            if (v == 0) continue;
            for (int32_t s = 0; s < S; ++s)
                result[n + s * N] += weights[s * P + featureStart[f] + v - 2];
        }
    for (int32_t s = 0; s < S; ++s) {
        result[s * N] += weights[P * S + s];
        result[(N - 1) + s * N] += weights[P * S + S + s];
    }
}

inline void addLabelCounts(double *nodeAcc, int32_t R, double *startAcc, double *endAcc,
                           double *transAcc, const int32_t *x, int32_t N, int32_t F,
                           const int32_t *y, int32_t S, const int32_t *featureStart) {
    if (N <= 0) return;
    for (int32_t n = 0; n < N; ++n)
        for (int32_t f = 0; f < F; ++f) {
            const int32_t v = x[n + f * N];
            if (v == 0) continue;
            for (int32_t s = 0; s < S; ++s)
                nodeAcc[s * R + featureStart[f] + v - 2] += (y[n] == s + 1) ? 1.0 : 0.0;
        }
    for (int32_t s = 0; s < S; ++s) {
        startAcc[s] += (y[0] == s + 1) ? 1.0 : 0.0;
        endAcc[s] += (y[N - 1] == s + 1) ? 1.0 : 0.0;
    }
    for (int32_t n = 0; n + 1 < N; ++n)
        for (int32_t a = 0; a < S; ++a)
            for (int32_t b = 0; b < S; ++b)
                transAcc[a + b * S] += (y[n] == a + 1 && y[n + 1] == b + 1) ? 1.0 : 0.0;
}

}  // namespace literal

#endif
