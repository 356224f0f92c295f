// deformpool: [score, colIdx, rowIdx] = deformpool(val, cpWeights, pcWeights, cpMean, cpVar,
//                                                 pcMean, pcVar, outN, outM)
// Entry point only: tests the arguments in a fixed order (the first failure is the one
// reported), creates the outputs and scratch, and runs dt2d once.  Every test comes before
// the first creation, so a refused call holds nothing.
//
// The counts and the class and size tests of the first seven inputs come first, each with its
// fixed message.  Only a call that passes all of them meets the further refusals, which
// guard what those tests leave open: sparse or complex storage (mxGetPr would not hold all
// of an argument's values), output sizes that are not numbers or have no int32 value, and
// sizes whose element counts do not fit the int32 offsets of dt2d.  A negative output size
// counts as 0, as zeros(-3, 2) does.
//
// A grid with no element, or a map with no child position, needs no pass of the transform:
// then no scratch is taken, however large the other sizes are.
#include <cstdint>

#include "dt.h"
#include "host/host.h"
#include "threads.h"

namespace {

constexpr int64_t kMaxCount = INT32_MAX;
constexpr const char *kThreadSettingMessage =
    "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024";

// A parameter input: exactly `count` elements of class double, taken in storage order.
void testParameter(const mxArray *a, size_t count, const char *message) {
    if (host::numel(a) != count || !host::isDouble(a)) host::fail(message);
}

// The refusals of one argument's storage, each naming the argument.
struct StorageMessages {
    const char *sparse;
    const char *complex;
};

void testStorage(const mxArray *a, const StorageMessages &m) {
    if (host::isSparse(a)) host::fail(m.sparse);
    if (host::isComplex(a)) host::fail(m.complex);
}

// val and the six parameters, in argument order.
const StorageMessages kStorage[7] = {
    {"val must be a full matrix, not sparse", "val must be real, not complex"},
    {"cpWeights must be full, not sparse", "cpWeights must be real, not complex"},
    {"pcWeights must be full, not sparse", "pcWeights must be real, not complex"},
    {"cpMean must be full, not sparse", "cpMean must be real, not complex"},
    {"cpVar must be full, not sparse", "cpVar must be real, not complex"},
    {"pcMean must be full, not sparse", "pcMean must be real, not complex"},
    {"pcVar must be full, not sparse", "pcVar must be real, not complex"},
};

struct SizeMessages {
    const char *notNumber;
    const char *complex;
    const char *empty;
    const char *range;
};

const SizeMessages kOutN = {"outN must be numeric or logical", "outN must be real, not complex",
                            "outN must not be empty",
                            "outN must be a finite number within the int32 range"};
const SizeMessages kOutM = {"outM must be numeric or logical", "outM must be real, not complex",
                            "outM must not be empty",
                            "outM must be a finite number within the int32 range"};

// An output size: the first element, truncated toward zero; negative sizes count as 0.
// Only numeric and logical classes are read: mxGetScalar of a char gives its code, and of a
// cell, struct or object the host's own error.
int32_t outputSize(const mxArray *a, const SizeMessages &m) {
    if (!host::isNumber(a)) host::fail(m.notNumber);
    if (host::isComplex(a)) host::fail(m.complex);
    if (host::numel(a) == 0) host::fail(m.empty);
    const double v = host::scalar(a);
    // Also refuses NaN and +-Inf.  Everything that passes truncates into int32.
    if (!(v > -2147483649.0 && v < 2147483648.0)) host::fail(m.range);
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

    for (int k = 0; k < 7; ++k) testStorage(prhs[k], kStorage[k]);

    const int32_t outN = outputSize(prhs[7], kOutN);
    const int32_t outM = outputSize(prhs[8], kOutM);

    // dt2d forms every offset in int32: the map, the scratch and the outputs must fit.
    const size_t rowsM = host::rows(valArg);
    const size_t colsN = host::cols(valArg);
    if (rowsM > static_cast<size_t>(kMaxCount) || colsN > static_cast<size_t>(kMaxCount) ||
        static_cast<int64_t>(rowsM) * static_cast<int64_t>(colsN) > kMaxCount)
        host::fail("val must have at most 2^31-1 rows, columns and elements");
    const int32_t M = static_cast<int32_t>(rowsM);
    const int32_t N = static_cast<int32_t>(colsN);
    // The passes run only with a child position and an output element; only then is there
    // scratch to size.
    const bool passes = M > 0 && N > 0 && outM > 0 && outN > 0;
    if (passes && static_cast<int64_t>(N) * outM > kMaxCount)
        host::fail("Columns of val times outM must not exceed 2^31-1");
    if (static_cast<int64_t>(outM) * outN > kMaxCount)
        host::fail("outM times outN must not exceed 2^31-1");

    // After every argument test: a wrong setting is not the caller's argument.
    const int threads = dtthreads::threadSetting();
    if (threads < 0) host::fail(kThreadSettingMessage);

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

    double *colBest = nullptr;
    int32_t *colArg = nullptr;
    if (passes) {
        const size_t count = static_cast<size_t>(N * outM);
        colBest = static_cast<double *>(host::scratch(count, sizeof(double)));
        colArg = static_cast<int32_t *>(host::scratch(count, sizeof(int32_t)));
    }

    // Without passes dt2d writes the "no child position" values, or nothing, and reads
    // neither scratch table.
    const DtMap map{val,     M,          N,      cpWeights, pcWeights,
                    cpMean,  cpVar,      pcMean, pcVar,     outM,
                    outN,    host::doublesInPlace(scoreArr), host::int32sInPlace(colIdxArr),
                    host::int32sInPlace(rowIdxArr), colBest, colArg};
    dt2dMany(&map, 1, threads);

    if (passes) {
        host::release(colBest);
        host::release(colArg);
    }

    plhs[0] = scoreArr;
    plhs[1] = colIdxArr;
    plhs[2] = rowIdxArr;
}
