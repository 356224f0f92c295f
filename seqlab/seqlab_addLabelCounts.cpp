// seqlab_addLabelCounts(nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, featureStart)
// Entry point only: tests the arguments and runs addLabelCounts on the storage of the four
// accumulators, which the caller sees changed; it creates nothing and sets no output.
// The class test of y comes first, with its own message, before any element is read; the
// count of outputs (there are none: a caller asking for one would see the counts written and
// the statement fail), the other class tests, the storage tests and the layout tests follow,
// so that the kernel reads and writes only inside the arrays.  Every test comes before the
// first write, so a refused call changes nothing.
#include <cstdint>

#include "args.h"
#include "host/host.h"
#include "seqlab.h"

HOST_ENTRY(seqlab_addLabelCounts) {
    if (nrhs < 8)
        host::fail("Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, y, "
                   "num_states, featureStart");
    const host::Array *nodeAccArg = prhs[0];
    const host::Array *startAccArg = prhs[1];
    const host::Array *endAccArg = prhs[2];
    const host::Array *transAccArg = prhs[3];
    const host::Array *xArg = prhs[4];
    const host::Array *yArg = prhs[5];
    const host::Array *numStatesArg = prhs[6];
    const host::Array *featureStartArg = prhs[7];

    if (!host::isInt32(yArg)) host::fail("y must be int32");
    if (nlhs > 0)
        host::fail("Too many outputs: none is returned; the counts go into nodeAcc, startAcc, "
                   "endAcc and transAcc in place");
    if (!host::isInt32(xArg)) host::fail("x must be int32");
    if (!host::isInt32(numStatesArg)) host::fail("num_states must be int32");
    if (!host::isInt32(featureStartArg)) host::fail("featureStart must be int32");
    const seqlab_args::Accumulators acc = seqlab_args::accumulators(prhs);
    seqlab_args::real(xArg, "x must be real, not complex");
    seqlab_args::real(yArg, "y must be real, not complex");
    seqlab_args::real(numStatesArg, "num_states must be real, not complex");
    seqlab_args::real(featureStartArg, "featureStart must be real, not complex");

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

    addLabelCounts(acc.node, R, acc.start, acc.end, acc.trans, x, N, F, host::int32s(yArg), S,
                   featureStart);
}
