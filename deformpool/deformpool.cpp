// deformpool: [score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,
//                                                 pcMean, pcVar, outN, outM)
// Entry point only: tests the arguments in a fixed order (the first failure is the one
// reported), creates the outputs and scratch, and runs dt2d once.  Every test comes before
// the first creation, so a refused call holds nothing.
#include <cstdint>

#include "dt.h"
#include "host/host.h"

namespace {

constexpr int64_t kMaxCount = INT32_MAX;

// A parameter input: exactly `count` elements of class double, taken in storage order.
const double *parameter(const mxArray *a, size_t count, const char *message) {
    if (host::numel(a) != count || !host::isDouble(a)) host::fail(message);
    if (host::isSparse(a)) host::fail("Deformation parameters must be full, not sparse");
    return host::doubles(a);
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
    if (host::isSparse(valArg)) host::fail("val must be a full matrix, not sparse");
    const size_t rowsM = host::rows(valArg);
    const size_t colsN = host::cols(valArg);
    const double *val = host::doubles(valArg);

    const double *cpWeights =
        parameter(prhs[1], 4, "Invalid child->parent deformation weights");
    const double *pcWeights =
        parameter(prhs[2], 4, "Invalid parent->child deformation weights");
    const double *cpMean = parameter(prhs[3], 2, "Invalid child->parent mean");
    const double *cpVar = parameter(prhs[4], 2, "Invalid child->parent var");
    const double *pcMean = parameter(prhs[5], 2, "Invalid parent->child mean");
    const double *pcVar = parameter(prhs[6], 2, "Invalid parent->child var");

    const int32_t outN = outputSize(prhs[7], "outN must not be empty",
                                    "outN must be a finite number within the int32 range");
    const int32_t outM = outputSize(prhs[8], "outM must not be empty",
                                    "outM must be a finite number within the int32 range");

    // dt2d forms every offset in int32: the map, the scratch and the outputs must fit.
    if (rowsM > kMaxCount || colsN > kMaxCount ||
        static_cast<int64_t>(rowsM) * static_cast<int64_t>(colsN) > kMaxCount)
        host::fail("val has more than 2^31-1 elements");
    const int32_t M = static_cast<int32_t>(rowsM);
    const int32_t N = static_cast<int32_t>(colsN);
    if (static_cast<int64_t>(N) * outM > kMaxCount)
        host::fail("Intermediate table of N*outM entries exceeds 2^31-1 elements");
    if (static_cast<int64_t>(outM) * outN > kMaxCount)
        host::fail("Output grid of outM*outN entries exceeds 2^31-1 elements");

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
