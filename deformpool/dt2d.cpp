// Separable 2-D deformation pooling: dt1d down every column of val (y axis), then along
// every row of the intermediate table (x axis), then the winning row is looked up through
// the first pass's choices.  See dt.h.
#include "dt.h"

#include <limits>

namespace {

// dt1d coefficients of one axis.  Each is the negated weight over the var (linear) or over
// the var squared as one rounded product (quadratic): exactly one division each.
struct AxisCoeffs {
    double a1, b1, a2, b2, m1, m2;
};

AxisCoeffs axisCoeffs(int axis, const double *cpWeights, const double *pcWeights,
                      const double *cpMean, const double *cpVar, const double *pcMean,
                      const double *pcVar) {
    const double cv = cpVar[axis];
    const double pv = pcVar[axis];
    AxisCoeffs c;
    c.a1 = -cpWeights[2 * axis] / (cv * cv);
    c.b1 = -cpWeights[2 * axis + 1] / cv;
    c.a2 = -pcWeights[2 * axis] / (pv * pv);
    c.b2 = -pcWeights[2 * axis + 1] / pv;
    c.m1 = cpMean[axis];
    c.m2 = pcMean[axis];
    return c;
}

}  // namespace

void dt2d(const double *val, int32_t M, int32_t N, const double *cpWeights,
          const double *pcWeights, const double *cpMean, const double *cpVar,
          const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
          double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest, int32_t *colArg) {
    if (M <= 0 || N <= 0) {
        // No child position exists.
        if (outM <= 0 || outN <= 0) return;
        const int32_t count = outM * outN;
        for (int32_t j = 0; j < count; ++j) {
            score[j] = -std::numeric_limits<double>::infinity();
            colIdx[j] = 0;
            rowIdx[j] = 0;
        }
        return;
    }

    const AxisCoeffs y = axisCoeffs(1, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);
    const AxisCoeffs x = axisCoeffs(0, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);

    for (int32_t i = 0; i < N; ++i)
        dt1d(val + i * M, colBest + i * outM, colArg + i * outM, 1, M, y.a1, y.b1, y.a2, y.b2,
             y.m1, y.m2, outM);

    for (int32_t r = 0; r < outM; ++r)
        dt1d(colBest + r, score + r, colIdx + r, outM, N, x.a1, x.b1, x.a2, x.b2, x.m1, x.m2,
             outN);

    for (int32_t c = 0; c < outN; ++c) {
        for (int32_t r = 0; r < outM; ++r) {
            const int32_t j = r + c * outM;
            const int32_t i = colIdx[j];
            rowIdx[j] = colArg[r + i * outM] + 1;
            colIdx[j] = i + 1;
        }
    }
}
