// One build's dt2d behind four C entry points, for bench/kernel_ab.sh: compiled against a
// tree's own headers and linked with that tree's dt library into one object, whose other
// symbols the script then hides, so that several trees' builds can live in one program.
// Only the first fields of dtpass::Kernel (name, lanes, supported) and dt2dWith's
// arguments are assumed, which every tree compared so far shares.
#include <cstddef>
#include <cstdint>

#include "deformpool/dt2d_pass.h"

extern "C" int ab_count() {
    size_t count = 0;
    dtpass::kernels(count);
    return static_cast<int>(count);
}

extern "C" const char *ab_name(int k) {
    size_t count = 0;
    return dtpass::kernels(count)[k].name;
}

extern "C" bool ab_supported(int k) {
    size_t count = 0;
    return dtpass::kernels(count)[k].supported();
}

extern "C" void ab_pool(int k, const double *val, int32_t M, int32_t N,
                        const double *cpWeights, const double *pcWeights, const double *cpMean,
                        const double *cpVar, const double *pcMean, const double *pcVar,
                        int32_t outM, int32_t outN, double *score, int32_t *colIdx,
                        int32_t *rowIdx, double *colBest, int32_t *colArg) {
    size_t count = 0;
    dtpass::dt2dWith(dtpass::kernels(count)[k], val, M, N, cpWeights, pcWeights, cpMean, cpVar,
                     pcMean, pcVar, outM, outN, score, colIdx, rowIdx, colBest, colArg);
}
