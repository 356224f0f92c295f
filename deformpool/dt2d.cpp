// Separable 2-D deformation pooling: dt1d down every column of val (y axis), then along
// every row of the intermediate table (x axis), then the winning row is looked up through
// the first pass's choices (in the linear case the row pass carries them through itself).
// See dt.h.
//
// Each pass runs its lines through a lock-step kernel (dt2d_pass.h), many lines per loop,
// which gives every line exactly the scores and positions dt1d gives it.  Pass 1 takes
// adjacent columns together; pass 2 takes adjacent rows together, which sit next to each
// other in the intermediate table and the outputs.  Both passes share one scratch block,
// taken once per call.  Lines too long for the kernel's scratch go through dt1d itself.
//
// Where the outputs have room for it (N <= outN), the intermediate table lives in the first
// N columns of score and rowIdx rather than in colBest and colArg, which stay untouched: the
// row pass reads every line before it writes any of it, and the index step sets each block
// of rows' choices aside before it overwrites them.  A call then touches no memory beyond
// its outputs and its own scratch block, which matters most where the caller's tables are
// fresh pages.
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

// Rows of the outputs that the index step takes at a time where colArg is rowIdx itself.
constexpr int32_t kIndexRows = 64;

// The winning row of every output, looked up through the first pass's choices; indices
// become one-based.  Integer moves only.  Rows go `lead` at a time.  Where the table is kept
// in the outputs, colArg is rowIdx itself, and each block of rows first copies its lines of
// colArg to `aside` (lead * N entries), so that none is read after it is overwritten;
// otherwise aside is null, lead is outM, and colArg is read where it lies.
void indexStep(int32_t outM, int32_t outN, int32_t N, int32_t *colIdx, int32_t *rowIdx,
               const int32_t *colArg, int32_t *aside, int32_t lead) {
    for (int32_t r0 = 0; r0 < outM; r0 += lead) {
        const int32_t rows = outM - r0 < lead ? outM - r0 : lead;
        const int32_t *from = colArg + r0;
        if (aside) {
            for (int32_t i = 0; i < N; ++i)
                for (int32_t l = 0; l < rows; ++l) aside[l + i * lead] = from[l + i * outM];
            from = aside;
        }
        for (int32_t c = 0; c < outN; ++c) {
            for (int32_t l = 0; l < rows; ++l) {
                const int32_t j = r0 + l + c * outM;
                const int32_t i = colIdx[j];
                rowIdx[j] = from[l + i * lead] + 1;
                colIdx[j] = i + 1;
            }
        }
    }
}

// Both indices of every output become one-based, where the row pass carried the winning
// rows through.
void oneBased(int32_t count, int32_t *colIdx, int32_t *rowIdx) {
    for (int32_t j = 0; j < count; ++j) {
        colIdx[j] += 1;
        rowIdx[j] += 1;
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
    // The intermediate table: N blocks of outM, in the outputs where it fits them.
    const bool inOutputs = tableInOutputs(N, outN);
    double *table = inOutputs ? score : colBest;
    int32_t *tableArg = inOutputs ? rowIdx : colArg;
    // Columns: column i of val -> block i of the table.  Rows: row r of the table -> row r
    // of the outputs, stride outM; in the linear case they carry the first pass's choices
    // through to rowIdx, else the index step looks them up.
    const Lines columns{val, M, 1, M, table, tableArg, outM, 1, outM, N};
    Lines rows{table, 1, outM, N, score, colIdx, 1, outM, outN, outM};
    const bool carry = dtterms::isLinear(x);
    if (carry) {
        rows.carry = tableArg;
        rows.carried = rowIdx;
    }
    const bool aside = inOutputs && !carry;
    const int32_t lead = aside && kIndexRows < outM ? kIndexRows : outM;
    const size_t asideBytes = aside ? size_t(lead) * size_t(N) * sizeof(int32_t) : 0;
    const size_t colBytes = passBytes(kernel, M, outM, y);
    const size_t rowBytes = passBytes(kernel, N, outN, x);
    size_t bytes = colBytes > rowBytes ? colBytes : rowBytes;
    if (bytes < asideBytes) bytes = asideBytes;
    Scratch scratch(bytes);

    runPass(kernel, columns, y, scratch.block);
    runPass(kernel, rows, x, scratch.block);
    if (carry)
        oneBased(outM * outN, colIdx, rowIdx);
    else
        indexStep(outM, outN, N, colIdx, rowIdx, tableArg,
                  aside ? static_cast<int32_t *>(scratch.block) : nullptr, lead);
}

bool dtpass::tableInOutputs(int32_t N, int32_t outN) { return N <= outN && outN <= kMaxLine; }

void dt2d(const double *val, int32_t M, int32_t N, const double *cpWeights,
          const double *pcWeights, const double *cpMean, const double *cpVar,
          const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
          double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest, int32_t *colArg) {
    dtpass::dt2dWith(dtpass::bestKernel(), val, M, N, cpWeights, pcWeights, cpMean, cpVar,
                     pcMean, pcVar, outM, outN, score, colIdx, rowIdx, colBest, colArg);
}
