// Baseline (SSE2 on x86-64, or whatever the target's default is) build of the lock-step pass.
#include "dt2d_pass.h"

#include "dt2d_lanes.h"

void dtpass::passBaseline(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                          int32_t n, double *dst, int32_t *ptr, int32_t dstLane,
                          int32_t dstStep, int32_t dstLen, const double *coeffs,
                          double *workPos, double *workVal, double *workBound) {
    const dtlanes::LineCoeffs c{coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4],
                                coeffs[5]};
    const dtlanes::Stacks w{workPos, workVal, workBound};
    dtlanes::envelopePass<8>(src, lines, srcLane, srcStep, n, dst, ptr, dstLane,
                                     dstStep, dstLen, c, w);
}
