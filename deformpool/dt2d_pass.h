// One envelope-case pass of dt2d over many lines of equal length: for each line exactly
// what dt1d gives it.  Built once per instruction set (dt2d_pass.cpp for the baseline,
// dt2d_pass_avx2.cpp for AVX2, dt2d_pass_avx512.cpp for AVX-512) and chosen at run time.
// Internal to dt2d.
#ifndef DEFORMPOOL_DT2D_PASS_H
#define DEFORMPOOL_DT2D_PASS_H

#include <cstdint>

namespace dtpass {

// Coefficients in dt1d's order: a1, b1, a2, b2, m1, m2.  Each of the three work arrays
// holds at least (n+1)*kMaxLanes doubles.
constexpr int kMaxLanes = 16;

using PassFn = void (*)(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                        int32_t n, double *dst, int32_t *ptr, int32_t dstLane,
                        int32_t dstStep, int32_t dstLen, const double *coeffs,
                        double *workPos, double *workVal, double *workBound);

void passBaseline(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                  int32_t n, double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep,
                  int32_t dstLen, const double *coeffs, double *workPos, double *workVal,
                  double *workBound);
#if defined(DT_HAVE_AVX2_PASS)
void passAvx2(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep, int32_t n,
              double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep, int32_t dstLen,
              const double *coeffs, double *workPos, double *workVal, double *workBound);
// Needs AVX-512 F, VL and DQ at run time.
void passAvx512(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep, int32_t n,
                double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep, int32_t dstLen,
                const double *coeffs, double *workPos, double *workVal, double *workBound);
#endif

}  // namespace dtpass

#endif
