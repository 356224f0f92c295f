// Literal grid transform; see dt2d_literal.h.  Kept deliberately plain: one dt1d call per
// column and per row, in the order the transform is defined.
#include "dt2d_literal.h"

#include <limits>

#include "dt.h"

void dt2dLiteral(const double *val, int32_t M, int32_t N, const double *cpWeights,
                 const double *pcWeights, const double *cpMean, const double *cpVar,
                 const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
                 double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest,
                 int32_t *colArg) {
    if (M <= 0 || N <= 0) {
        if (outM <= 0 || outN <= 0) return;
        const int32_t count = outM * outN;
        for (int32_t j = 0; j < count; ++j) {
            score[j] = -std::numeric_limits<double>::infinity();
            colIdx[j] = 0;
            rowIdx[j] = 0;
        }
        return;
    }

    // Pass 1 (y): one division per coefficient, the quadratic one over the squared var.
    const double ya1 = -cpWeights[2] / (cpVar[1] * cpVar[1]);
    const double yb1 = -cpWeights[3] / cpVar[1];
    const double ya2 = -pcWeights[2] / (pcVar[1] * pcVar[1]);
    const double yb2 = -pcWeights[3] / pcVar[1];
    // Pass 2 (x).
    const double xa1 = -cpWeights[0] / (cpVar[0] * cpVar[0]);
    const double xb1 = -cpWeights[1] / cpVar[0];
    const double xa2 = -pcWeights[0] / (pcVar[0] * pcVar[0]);
    const double xb2 = -pcWeights[1] / pcVar[0];

    for (int32_t i = 0; i < N; ++i)
        dt1d(val + i * M, colBest + i * outM, colArg + i * outM, 1, M, ya1, yb1, ya2, yb2,
             cpMean[1], pcMean[1], outM);

    for (int32_t y = 0; y < outM; ++y)
        dt1d(colBest + y, score + y, colIdx + y, outM, N, xa1, xb1, xa2, xb2, cpMean[0],
             pcMean[0], outN);

    for (int32_t x = 0; x < outN; ++x) {
        for (int32_t y = 0; y < outM; ++y) {
            const int32_t j = y + x * outM;
            const int32_t i = colIdx[j];
            rowIdx[j] = colArg[y + i * outM] + 1;
            colIdx[j] = i + 1;
        }
    }
}
