// Separable 2-D deformation pooling: dt1d down every column of val (y axis), then along
// every row of the intermediate table (x axis), then the winning row is looked up through
// the first pass's choices.  See dt.h.
//
// In the envelope case each pass runs its lines through a lock-step transform (portable:
// dt2d_lanes.h; AVX2 and AVX-512: dt2d_pass_avx2.cpp, dt2d_pass_avx512.cpp; chosen at run
// time), several lines per loop, which gives every line exactly the scores and positions
// dt1d gives it.  Pass 1
// takes adjacent columns together; pass 2 takes adjacent rows together, which sit next to
// each other in the intermediate table and the outputs.  The linear case is cheap and runs
// dt1d line by line.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#if defined(DT_HAVE_AVX2_PASS)
#include <immintrin.h>
#endif

#include "dt.h"
#include "dt2d_pass.h"
#include "dt_terms.h"

namespace {

// dt1d coefficients of one axis.  Each is the negated weight over the var (linear) or over
// the var squared as one rounded product (quadratic): exactly one division each.
using AxisCoeffs = dtterms::LineCoeffs;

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

// dt1d's case selection: the linear case needs both quadratic coefficients above -1e-7.
bool isLinear(const AxisCoeffs &c) {
    constexpr double kLinearThreshold = -1e-7;
    return c.a1 > kLinearThreshold && c.a2 > kLinearThreshold;
}

dtpass::PassFn choosePass() {
#if defined(DT_HAVE_AVX2_PASS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq"))
        return dtpass::passAvx512;
    if (__builtin_cpu_supports("avx2")) return dtpass::passAvx2;
#endif
    return dtpass::passBaseline;
}

// The pass for this machine.  Every choice gives the same bits; only the speed differs.
dtpass::PassFn passForThisMachine() {
    static const dtpass::PassFn fn = choosePass();
    return fn;
}

// The winning row of every output, looked up through the first pass's choices; indices
// become one-based.  Integer moves only.
using IndexStepFn = void (*)(int32_t outM, int32_t outN, int32_t *colIdx, int32_t *rowIdx,
                             const int32_t *colArg);

void indexStep(int32_t outM, int32_t outN, int32_t *colIdx, int32_t *rowIdx,
               const int32_t *colArg) {
    for (int32_t c = 0; c < outN; ++c) {
        for (int32_t r = 0; r < outM; ++r) {
            const int32_t j = r + c * outM;
            const int32_t i = colIdx[j];
            rowIdx[j] = colArg[r + i * outM] + 1;
            colIdx[j] = i + 1;
        }
    }
}

#if defined(DT_HAVE_AVX2_PASS)
// The same, sixteen rows at a time with one gather.
__attribute__((target("avx512f"))) void indexStep512(int32_t outM, int32_t outN,
                                                     int32_t *colIdx, int32_t *rowIdx,
                                                     const int32_t *colArg) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i m = _mm512_set1_epi32(outM);
    const __m512i one = _mm512_set1_epi32(1);
    for (int32_t c = 0; c < outN; ++c) {
        int32_t *ci = colIdx + static_cast<size_t>(c) * outM;
        int32_t *ri = rowIdx + static_cast<size_t>(c) * outM;
        int32_t r = 0;
        for (; r + 16 <= outM; r += 16) {
            const __m512i i = _mm512_loadu_si512(ci + r);
            const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(i, m),
                                                _mm512_add_epi32(_mm512_set1_epi32(r), lanes));
            const __m512i a = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, at,
                                                          colArg, 4);
            _mm512_storeu_si512(ri + r, _mm512_add_epi32(a, one));
            _mm512_storeu_si512(ci + r, _mm512_add_epi32(i, one));
        }
        for (; r < outM; ++r) {
            const int32_t i = ci[r];
            ri[r] = colArg[r + i * outM] + 1;
            ci[r] = i + 1;
        }
    }
}
#endif

IndexStepFn indexStepForThisMachine() {
#if defined(DT_HAVE_AVX2_PASS)
    static const IndexStepFn fn = passForThisMachine() == dtpass::passAvx512 ? indexStep512
                                                                              : indexStep;
    return fn;
#else
    return indexStep;
#endif
}

// Work arrays of the lock-step pass, sized for lines of up to n sources.  Taken without
// zero-fill: every entry is written before it is read.
struct PassWork {
    std::unique_ptr<double[]> pos;
    std::unique_ptr<double[]> val;
    std::unique_ptr<double[]> bound;
    explicit PassWork(int32_t n) {
        const size_t lanes = dtpass::kMaxLanes;
        const size_t len = static_cast<size_t>(n) + 1;
        pos.reset(new double[len * lanes]);
        val.reset(new double[len * lanes]);
        bound.reset(new double[len * lanes]);
    }
};

// Runs one pass over `lines` lines: dt1d(src + i*srcLane, dst + i*dstLane, ptr + i*dstLane,
// step, n, ...) for i = 0 .. lines-1, with the same stride for source and output lines.
void runPass(const double *src, int32_t lines, int32_t srcLane, int32_t step, int32_t n,
             double *dst, int32_t *ptr, int32_t dstLane, int32_t dstLen,
             const AxisCoeffs &c, PassWork &work) {
    if (isLinear(c)) {
        for (int32_t i = 0; i < lines; ++i)
            dt1d(src + i * srcLane, dst + i * dstLane, ptr + i * dstLane, step, n, c.a1, c.b1,
                 c.a2, c.b2, c.m1, c.m2, dstLen);
        return;
    }
    const double coeffs[6] = {c.a1, c.b1, c.a2, c.b2, c.m1, c.m2};
    passForThisMachine()(src, lines, srcLane, step, n, dst, ptr, dstLane, step, dstLen, coeffs,
                         work.pos.get(), work.val.get(), work.bound.get());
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
    // With no parent rows neither pass writes anything.
    if (outM <= 0) return;

    const AxisCoeffs y = axisCoeffs(1, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);
    const AxisCoeffs x = axisCoeffs(0, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);
    PassWork work(std::max(M, N));

    // Pass 1: column i of val -> block i of the intermediate table.
    runPass(val, N, M, 1, M, colBest, colArg, outM, outM, y, work);
    if (outN <= 0) return;
    // Pass 2: row r of the intermediate table -> row r of the outputs, stride outM.
    runPass(colBest, outM, 1, outM, N, score, colIdx, 1, outN, x, work);

    indexStepForThisMachine()(outM, outN, colIdx, rowIdx, colArg);
}
