// Fuzz target for the deformpool entry point, called through the stand-in host with an
// argument list decoded from the input (host_fuzz.h gives the encoding; every slot expects
// a double array).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; a refused call stored no output,
//    created no array and changed no input; an accepted call changed no input either;
//  - a call that fails one of the nine documented tests is refused, and when the refusal
//    carries one of the nine documented messages it is the first failing test's; a call
//    refused with a documented message really fails that test;
//  - an accepted call returns score (double), colIdx and rowIdx (int32), each
//    outM x outN with the sizes truncated toward zero and negative sizes counted as 0, the
//    same bits (any NaN for a NaN: which NaN an operation on two NaNs gives depends on
//    the operand order the compiler picks) as the plain two-pass pooling built from dt1d
//    one line at a time, so the grid transform's lock-step passes are checked too, and
//    indices within 1 .. N and 1 .. M (0 with a -Inf score where the map is empty).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "deformpool/dt.h"
#include "host_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kMessages[] = {
    "Wrong number of inputs",
    "Wrong number of outputs",
    "Invalid input val",
    "Invalid child->parent deformation weights",
    "Invalid parent->child deformation weights",
    "Invalid child->parent mean",
    "Invalid child->parent var",
    "Invalid parent->child mean",
    "Invalid parent->child var",
};

bool isDocumented(const std::string &m) {
    for (const char *d : kMessages)
        if (m == d) return true;
    return false;
}

// The message of the first of the nine documented tests that the call fails, or "".
std::string firstFailure(int nlhs, const std::vector<const mxArray *> &in) {
    if (in.size() != 9) return kMessages[0];
    if (nlhs != 3) return kMessages[1];
    if (mxGetNumberOfDimensions_700(in[0]) != 2 || mxGetClassID(in[0]) != mxDOUBLE_CLASS)
        return kMessages[2];
    static const size_t counts[] = {4, 4, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k)
        if (mxGetNumberOfElements(in[k + 1]) != counts[k] ||
            mxGetClassID(in[k + 1]) != mxDOUBLE_CLASS)
            return kMessages[k + 3];
    return "";
}

// The output size a size input asks for, as the call would take it; false when it has
// none (empty, not a number, infinite, or beyond int32 after truncation).
bool requestedSize(const mxArray *a, int64_t &n) {
    if (mxGetNumberOfElements(a) == 0) return false;
    const double v = std::trunc(mxGetScalar(a));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
    n = v < 0 ? 0 : static_cast<int64_t>(v);
    return true;
}

// The pooling in its plainest form: dt1d down every column (y axis), along every row of the
// intermediate table (x axis), then the row looked up through the first pass; coefficients
// with one division each.  An empty map gives -Inf scores and 0 indices.
void referencePool(const double *val, int32_t M, int32_t N, const double *cpW, const double *pcW,
                   const double *cpMean, const double *cpVar, const double *pcMean,
                   const double *pcVar, int32_t outM, int32_t outN, double *score,
                   int32_t *colIdx, int32_t *rowIdx) {
    if (outM <= 0 || outN <= 0) return;
    if (M <= 0 || N <= 0) {
        for (int64_t j = 0; j < int64_t(outM) * outN; ++j) {
            score[j] = -INFINITY;
            colIdx[j] = rowIdx[j] = 0;
        }
        return;
    }
    double c[2][6];
    for (int axis = 0; axis < 2; ++axis) {
        const double cv = cpVar[axis], pv = pcVar[axis];
        c[axis][0] = -cpW[2 * axis] / (cv * cv);
        c[axis][1] = -cpW[2 * axis + 1] / cv;
        c[axis][2] = -pcW[2 * axis] / (pv * pv);
        c[axis][3] = -pcW[2 * axis + 1] / pv;
        c[axis][4] = cpMean[axis];
        c[axis][5] = pcMean[axis];
    }
    const double *y = c[1], *x = c[0];
    std::vector<double> colBest(static_cast<size_t>(N) * outM);
    std::vector<int32_t> colArg(static_cast<size_t>(N) * outM);
    for (int32_t i = 0; i < N; ++i)
        dt1d(val + static_cast<size_t>(i) * M, &colBest[static_cast<size_t>(i) * outM],
             &colArg[static_cast<size_t>(i) * outM], 1, M, y[0], y[1], y[2], y[3], y[4], y[5],
             outM);
    for (int32_t r = 0; r < outM; ++r)
        dt1d(&colBest[r], score + r, colIdx + r, outM, N, x[0], x[1], x[2], x[3], x[4], x[5],
             outN);
    for (int64_t j = 0; j < int64_t(outM) * outN; ++j) {
        const int32_t r = static_cast<int32_t>(j % outM);
        const int32_t i = colIdx[j];
        rowIdx[j] = colArg[r + static_cast<size_t>(i) * outM] + 1;
        colIdx[j] = i + 1;
    }
}

// Largest number of output or intermediate elements a call may ask the stand-in for: more
// would only measure this machine's memory.
constexpr int64_t kMaxGridElements = int64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[9] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                    mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                    mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS};
    int nlhs = 0;
    fuzz::ArgList args;
    // Arrays too large to allocate reach only the slots that refuse more than 2^31-1
    // elements (val and the six parameters).
    static const fuzz::Huge huge[9] = {
        fuzz::Huge::ManyElements, fuzz::Huge::ManyElements, fuzz::Huge::ManyElements,
        fuzz::Huge::ManyElements, fuzz::Huge::ManyElements, fuzz::Huge::ManyElements,
        fuzz::Huge::ManyElements, fuzz::Huge::Skip,         fuzz::Huge::Skip};
    if (!fuzz::readArgList(r, 3, 9, expected, 9, nlhs, args, huge)) return 0;
    const std::vector<const mxArray *> in = args.inputs();
    const std::string failure = firstFailure(nlhs, in);

    int64_t outN = -1, outM = -1;
    const bool sized = failure.empty() && requestedSize(in[7], outN) && requestedSize(in[8], outM);
    if (sized) {
        // Grids beyond int32 are refused, and so is scratch beyond int32 for a call that
        // runs the passes (a child position and an output element); the rest is made.
        const size_t rows = mxGetM(in[0]), cols = mxGetN(in[0]);
        const int64_t M = rows > INT32_MAX ? INT32_MAX : static_cast<int64_t>(rows);
        const int64_t N = cols > INT32_MAX ? INT32_MAX : static_cast<int64_t>(cols);
        const bool passes = M > 0 && N > 0 && outM > 0 && outN > 0;
        const int64_t grid = outM * outN, scratch = passes ? N * outM : 0;
        if (grid <= INT32_MAX && grid > kMaxGridElements) return 0;
        if (grid <= INT32_MAX && scratch <= INT32_MAX && scratch > kMaxGridElements) return 0;
    }

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {});

    if (!failure.empty()) {
        FUZZ_CHECK(!o.ok, "a call failing a documented test was accepted");
        if (isDocumented(o.error))
            FUZZ_CHECK(o.error == failure, "not the first failing test's message");
        return 0;
    }
    FUZZ_CHECK(o.ok || !isDocumented(o.error), "refused with a test the call passes");
    if (!o.ok) return 0;

    FUZZ_CHECK(sized, "accepted a call without a usable output size");
    FUZZ_CHECK(o.outputs.size() == 3, "plhs has not three slots");
    const size_t m = static_cast<size_t>(outM), n = static_cast<size_t>(outN);
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[0], mxDOUBLE_CLASS, m, n), "score: wrong class/shape");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[1], mxINT32_CLASS, m, n), "colIdx: wrong class/shape");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[2], mxINT32_CLASS, m, n), "rowIdx: wrong class/shape");

    // The same pooling, line by line through dt1d: the entry point must pass every argument
    // in its place, and the grid transform must give each line dt1d's bits.
    const int32_t M = static_cast<int32_t>(mxGetM(in[0]));
    const int32_t N = static_cast<int32_t>(mxGetN(in[0]));
    const size_t cells = m * n;
    std::vector<double> score(cells + 1);
    std::vector<int32_t> colIdx(cells + 1), rowIdx(cells + 1);
    referencePool(mxGetPr(in[0]), M, N, mxGetPr(in[1]), mxGetPr(in[2]), mxGetPr(in[3]),
                  mxGetPr(in[4]), mxGetPr(in[5]), mxGetPr(in[6]), static_cast<int32_t>(outM),
                  static_cast<int32_t>(outN), score.data(), colIdx.data(), rowIdx.data());
    const double *gotScore = mxGetPr(o.outputs[0]);
    const int32_t *gotCol = static_cast<const int32_t *>(mxGetData(o.outputs[1]));
    const int32_t *gotRow = static_cast<const int32_t *>(mxGetData(o.outputs[2]));
    for (size_t j = 0; j < cells; ++j) {
        if (!fuzz::sameResult(gotScore[j], score[j]) ||
            gotCol[j] != colIdx[j] || gotRow[j] != rowIdx[j])
            std::fprintf(stderr,
                         "element %zu: module %.17g (%d, %d), line by line %.17g (%d, %d)\n",
                         j, gotScore[j], gotCol[j], gotRow[j], score[j], colIdx[j], rowIdx[j]);
        FUZZ_CHECK(fuzz::sameResult(gotScore[j], score[j]),
                   "score differs from the line-by-line pooling");
        FUZZ_CHECK(gotCol[j] == colIdx[j] && gotRow[j] == rowIdx[j],
                   "indices differ from the line-by-line pooling");
        if (M > 0 && N > 0) {
            FUZZ_CHECK(gotCol[j] >= 1 && gotCol[j] <= N, "colIdx outside 1 .. N");
            FUZZ_CHECK(gotRow[j] >= 1 && gotRow[j] <= M, "rowIdx outside 1 .. M");
        } else {
            FUZZ_CHECK(gotCol[j] == 0 && gotRow[j] == 0 && gotScore[j] == -INFINITY,
                       "empty map: not \"no child position\"");
        }
    }
    return 0;
}
