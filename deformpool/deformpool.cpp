// deformpool: [score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,
//                                                 pcMean, pcVar, outN, outM)
// Entry point only: tests the arguments in a fixed order (the first failure is the one
// reported), creates the outputs and scratch, and runs dt2d once.  Every test comes before
// the first creation, so a refused call holds nothing.
//
// The counts and the class and size tests of the first seven inputs come first, each with its
// fixed message.  Only a call that passes all of them meets the further refusals, which
// guard what those tests leave open: sparse storage (mxGetPr would not hold all elements),
// output sizes that have no int32 value, and sizes whose element counts do not fit the int32
// offsets of dt2d.  A negative output size counts as 0, as zeros(-3, 2) does.
#include <cstdint>

#include "dt.h"
#include "host/host.h"

namespace {

constexpr int64_t kMaxCount = INT32_MAX;

// A parameter input: exactly `count` elements of class double, taken in storage order.
void testParameter(const mxArray *a, size_t count, const char *message) {
    if (host::numel(a) != count || !host::isDouble(a)) host::fail(message);
}

// An output size: the first element, truncated toward zero; negative sizes count as 0.
int32_t outputSize(const mxArray *a, const char *emptyMessage, const char *rangeMessage) {
    if (host::numel(a) == 0) host::fail(emptyMessage);
    const double v = host::scalar(a);
    // Also refuses NaN and +-Inf.  Everything that passes truncates into int32.
    if (!(v > -2147483649.0 && v < 2147483648.0)) host::fail(rangeMessage);
    const int32_t n = static_cast<int32_t>(v);
    return n < 0 ? 0 : n;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    if (nrhs != 9) host::fail("Wrong number of inputs");
    if (nlhs != 3) host::fail("Wrong number of outputs");

    const mxArray *valArg = prhs[0];
    if (host::numDims(valArg) != 2 || !host::isDouble(valArg)) host::fail("Invalid input val");
    testParameter(prhs[1], 4, "Invalid child->parent deformation weights");
    testParameter(prhs[2], 4, "Invalid parent->child deformation weights");
    testParameter(prhs[3], 2, "Invalid child->parent mean");
    testParameter(prhs[4], 2, "Invalid child->parent var");
    testParameter(prhs[5], 2, "Invalid parent->child mean");
    testParameter(prhs[6], 2, "Invalid parent->child var");

    if (host::isSparse(valArg)) host::fail("val must be a full matrix, not sparse");
    for (int k = 1; k <= 6; ++k)
        if (host::isSparse(prhs[k])) host::fail("Deformation parameters must be full, not sparse");

    const int32_t outN = outputSize(prhs[7], "outN must not be empty",
                                    "outN must be a finite number within the int32 range");
    const int32_t outM = outputSize(prhs[8], "outM must not be empty",
                                    "outM must be a finite number within the int32 range");

    // dt2d forms every offset in int32: the map, the scratch and the outputs must fit.
    const size_t rowsM = host::rows(valArg);
    const size_t colsN = host::cols(valArg);
    if (rowsM > static_cast<size_t>(kMaxCount) || colsN > static_cast<size_t>(kMaxCount) ||
        static_cast<int64_t>(rowsM) * static_cast<int64_t>(colsN) > kMaxCount)
        host::fail("val must have at most 2^31-1 rows, columns and elements");
    const int32_t M = static_cast<int32_t>(rowsM);
    const int32_t N = static_cast<int32_t>(colsN);
    if (static_cast<int64_t>(N) * outM > kMaxCount)
        host::fail("Columns of val times outM must not exceed 2^31-1");
    if (static_cast<int64_t>(outM) * outN > kMaxCount)
        host::fail("outM times outN must not exceed 2^31-1");

    const double *val = host::doubles(valArg);
    const double *cpWeights = host::doubles(prhs[1]);
    const double *pcWeights = host::doubles(prhs[2]);
    const double *cpMean = host::doubles(prhs[3]);
    const double *cpVar = host::doubles(prhs[4]);
    const double *pcMean = host::doubles(prhs[5]);
    const double *pcVar = host::doubles(prhs[6]);

    mxArray *scoreArr = host::newNumericMatrix(outM, outN, mxDOUBLE_CLASS);
    mxArray *rowIdxArr = host::newNumericMatrix(outM, outN, mxINT32_CLASS);
    mxArray *colIdxArr = host::newNumericMatrix(outM, outN, mxINT32_CLASS);

    const size_t count = static_cast<size_t>(N * outM);
    auto *colBest = static_cast<double *>(host::scratch(count, sizeof(double)));
    auto *colArg = static_cast<int32_t *>(host::scratch(count, sizeof(int32_t)));

    dt2d(val, M, N, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, outM, outN,
         host::doublesInPlace(scoreArr), host::int32sInPlace(colIdxArr),
         host::int32sInPlace(rowIdxArr), colBest, colArg);

    host::release(colBest);
    host::release(colArg);

    plhs[0] = scoreArr;
    plhs[1] = colIdxArr;
    plhs[2] = rowIdxArr;
}
