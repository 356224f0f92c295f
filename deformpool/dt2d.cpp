// Separable 2-D deformation pooling: dt1d down every column of val (y axis), then along
// every row of the intermediate table (x axis), then the winning row is looked up through
// the first pass's choices.  See dt.h.
//
// Each pass runs its lines through a lock-step kernel (dt2d_pass.h), many lines per loop,
// which gives every line exactly the scores and positions dt1d gives it.  Pass 1 takes
// adjacent columns together; pass 2 takes adjacent rows together, which sit next to each
// other in the intermediate table and the outputs.  Both passes share one scratch block,
// taken once per call.  Lines too long for the kernel's scratch go through dt1d itself.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "dt.h"
#include "dt2d_pass.h"
#include "dt_terms.h"

namespace {

using dtterms::LineCoeffs;

// dt1d coefficients of one axis.  Each is the negated weight over the var (linear) or over
// the var squared as one rounded product (quadratic): exactly one division each.
LineCoeffs axisCoeffs(int axis, const double *cpWeights, const double *pcWeights,
                      const double *cpMean, const double *cpVar, const double *pcMean,
                      const double *pcVar) {
    const double cv = cpVar[axis];
    const double pv = pcVar[axis];
    LineCoeffs c;
    c.a1 = -cpWeights[2 * axis] / (cv * cv);
    c.b1 = -cpWeights[2 * axis + 1] / cv;
    c.a2 = -pcWeights[2 * axis] / (pv * pv);
    c.b2 = -pcWeights[2 * axis + 1] / pv;
    c.m1 = cpMean[axis];
    c.m2 = pcMean[axis];
    return c;
}

// The winning row of every output, looked up through the first pass's choices; indices
// become one-based.  Integer moves only.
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

// Scratch of both passes, from operator new, released on every path; 64-byte aligned by
// hand (the aligned forms of operator new need a newer C++ runtime than MATLAB ships).
struct Scratch {
    void *raw = nullptr;
    void *block = nullptr;
    explicit Scratch(size_t bytes) {
        if (bytes == 0) return;
        raw = ::operator new(bytes + 63);
        block = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(raw) + 63) &
                                         ~uintptr_t(63));
    }
    ~Scratch() { ::operator delete(raw); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

// Bytes of scratch the kernel needs for a pass: none in the linear case, which works in the
// caller's arrays.
size_t passBytes(const dtpass::Kernel &k, int32_t n, int32_t dstLen, const LineCoeffs &c) {
    return dtterms::isLinear(c) ? 0 : k.scratchBytes(n, dstLen);
}

void runPass(const dtpass::Kernel &k, const dtpass::Lines &lines, const LineCoeffs &c,
             void *scratch) {
    // The scratch holds what this pass's kernel asks for wherever it asks for any.
    const bool linear = dtterms::isLinear(c);
    if (linear || k.scratchBytes(lines.n, lines.dstLen) > 0) {
        k.run(lines, c, linear, scratch);
        return;
    }
    // One dt1d step serves source and output lines alike.
    for (int32_t i = 0; i < lines.count; ++i)
        dt1d(lines.src + i * lines.srcLane, lines.dst + i * lines.dstLane,
             lines.ptr + i * lines.dstLane, lines.srcStep, lines.n, c.a1, c.b1, c.a2, c.b2,
             c.m1, c.m2, lines.dstLen);
}

}  // namespace

void dtpass::dt2dWith(const Kernel &kernel, const double *val, int32_t M, int32_t N,
                      const double *cpWeights, const double *pcWeights, const double *cpMean,
                      const double *cpVar, const double *pcMean, const double *pcVar,
                      int32_t outM, int32_t outN, double *score, int32_t *colIdx,
                      int32_t *rowIdx, double *colBest, int32_t *colArg) {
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
    // With no parent rows, or no parent columns, there is no output to write.
    if (outM <= 0 || outN <= 0) return;

    const LineCoeffs y = axisCoeffs(1, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);
    const LineCoeffs x = axisCoeffs(0, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar);
    // Columns: column i of val -> block i of the intermediate table.  Rows: row r of the
    // intermediate table -> row r of the outputs, stride outM.
    const Lines columns{val, M, 1, M, colBest, colArg, outM, 1, outM, N};
    const Lines rows{colBest, 1, outM, N, score, colIdx, 1, outM, outN, outM};
    const size_t colBytes = passBytes(kernel, M, outM, y);
    const size_t rowBytes = passBytes(kernel, N, outN, x);
    Scratch scratch(colBytes > rowBytes ? colBytes : rowBytes);

    runPass(kernel, columns, y, scratch.block);
    runPass(kernel, rows, x, scratch.block);
    indexStep(outM, outN, colIdx, rowIdx, colArg);
}

void dt2d(const double *val, int32_t M, int32_t N, const double *cpWeights,
          const double *pcWeights, const double *cpMean, const double *cpVar,
          const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
          double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest, int32_t *colArg) {
    dtpass::dt2dWith(dtpass::bestKernel(), val, M, N, cpWeights, pcWeights, cpMean, cpVar,
                     pcMean, pcVar, outM, outN, score, colIdx, rowIdx, colBest, colArg);
}
