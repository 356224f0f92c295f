// seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, featureStart)
// Entry point only: tests the arguments and runs addLabelCounts on the storage of the four
// accumulators, which the caller sees changed; it creates nothing and sets no output.
// The class test of y comes first, with its own message, before any element is read; the
// other class tests and the layout tests follow, so that the kernel reads and writes only
// inside the arrays.  Every test comes before the first write, so a refused call changes
// nothing.
#include <cstdint>

#include "args.h"
#include "host/host.h"
#include "seqlab.h"

namespace {

// An accumulator: double storage of its own that the kernel can add into.
double *accumulator(const mxArray *a, const char *classMessage, const char *sparseMessage) {
    if (!host::isDouble(a)) host::fail(classMessage);
    if (host::isSparse(a)) host::fail(sparseMessage);
    return host::doublesInPlace(a);
}

}  // namespace

extern "C" void mexFunction(int /*nlhs*/, mxArray * /*plhs*/[], int nrhs, const mxArray *prhs[]) {
    if (nrhs < 8)
        host::fail("seqlab_addLabelCounts needs 8 inputs: nodeAcc, startAcc, endAcc, transAcc, "
                   "x, y, num_states, featureStart");
    const mxArray *nodeAccArg = prhs[0];
    const mxArray *startAccArg = prhs[1];
    const mxArray *endAccArg = prhs[2];
    const mxArray *transAccArg = prhs[3];
    const mxArray *xArg = prhs[4];
    const mxArray *yArg = prhs[5];
    const mxArray *numStatesArg = prhs[6];
    const mxArray *featureStartArg = prhs[7];

    if (!host::isInt32(yArg)) host::fail("y must be int32");
    if (!host::isInt32(xArg)) host::fail("x must be int32");
    if (!host::isInt32(numStatesArg)) host::fail("num_states must be int32");
    if (!host::isInt32(featureStartArg)) host::fail("featureStart must be int32");
    double *nodeAcc = accumulator(nodeAccArg, "nodeAcc must be double",
                                  "nodeAcc must be full, not sparse");
    double *startAcc = accumulator(startAccArg, "startAcc must be double",
                                   "startAcc must be full, not sparse");
    double *endAcc = accumulator(endAccArg, "endAcc must be double",
                                 "endAcc must be full, not sparse");
    double *transAcc = accumulator(transAccArg, "transAcc must be double",
                                   "transAcc must be full, not sparse");

    const int32_t S = seqlab_args::stateCount(numStatesArg);
    const seqlab_args::Shape xShape = seqlab_args::featureMatrix(xArg);
    const int32_t N = xShape.rows;
    const int32_t F = xShape.cols;
    const int32_t R =
        seqlab_args::shape(nodeAccArg, "nodeAcc has a dimension beyond the int32 range").rows;

    if (!seqlab_args::holds(yArg, N)) host::fail("y must hold size(x,1) elements");
    if (!seqlab_args::holds(featureStartArg, F))
        host::fail("featureStart must hold size(x,2) elements");
    if (!seqlab_args::holds(nodeAccArg, static_cast<int64_t>(R) * S))
        host::fail("nodeAcc must have at least num_states columns");
    if (!seqlab_args::holds(startAccArg, S))
        host::fail("startAcc must hold num_states elements");
    if (!seqlab_args::holds(endAccArg, S)) host::fail("endAcc must hold num_states elements");
    if (!seqlab_args::holds(transAccArg, static_cast<int64_t>(S) * S))
        host::fail("transAcc must hold num_states^2 elements");

    const int32_t *x = host::int32s(xArg);
    const int32_t *featureStart = host::int32s(featureStartArg);
    if (!seqlab_args::rowsInside(x, N, F, featureStart, R))
        host::fail("x selects a row outside nodeAcc");

    addLabelCounts(nodeAcc, R, startAcc, endAcc, transAcc, x, N, F, host::int32s(yArg), S,
                   featureStart);
}
