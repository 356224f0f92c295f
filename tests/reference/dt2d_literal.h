// The grid transform written out literally: dt1d down every column, then dt1d along every row
// of the intermediate table with stride outM, then the index step.  This is the baseline the
// fast dt2d must match bit for bit, in the tests and in the benchmarks.
#ifndef TESTS_REFERENCE_DT2D_LITERAL_H
#define TESTS_REFERENCE_DT2D_LITERAL_H

#include <cstdint>

// Same arguments and results as dt2d (deformpool/dt.h).
void dt2dLiteral(const double *val, int32_t M, int32_t N, const double *cpWeights,
                 const double *pcWeights, const double *cpMean, const double *cpVar,
                 const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
                 double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest,
                 int32_t *colArg);

#endif
