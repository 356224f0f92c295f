// seqlab_stateScores: scores = seqlab_stateScores(x, weights, featureStart, num_states)
// Entry point only: tests the arguments, creates the N x num_states result and runs
// stateScores into it.  The three class tests come first and share one message, before
// any element is read; the count of outputs and the storage and layout tests follow, so
// that the kernel reads only inside the arrays and the one result is all a caller gets; last,
// a result larger than the memory the process can still get is refused.  Every test comes
// before the result is created, so a refused call holds nothing.
#include <cstdint>

#include "args.h"
#include "host/host.h"
#include "platform/mem_available.h"
#include "seqlab.h"

HOST_ENTRY(seqlab_stateScores) {
    if (nrhs < 4) host::fail("Too few inputs: needs x, weights, featureStart, num_states");
    const host::Array *xArg = prhs[0];
    const host::Array *weightsArg = prhs[1];
    const host::Array *featureStartArg = prhs[2];
    const host::Array *numStatesArg = prhs[3];

    if (!host::isInt32(xArg) || !host::isInt32(featureStartArg) || !host::isInt32(numStatesArg))
        host::fail("{x,featureStart,num_states} must be int32");
    // Slot 0 is always filled; a second output would be left unset.
    if (nlhs > 1) host::fail("Too many outputs: only scores is returned");
    if (!host::isDouble(weightsArg)) host::fail("weights must be double");
    if (host::isSparse(weightsArg)) host::fail("weights must be full, not sparse");
    seqlab_args::real(xArg, "x must be real, not complex");
    seqlab_args::real(weightsArg, "weights must be real, not complex");
    seqlab_args::real(featureStartArg, "featureStart must be real, not complex");
    seqlab_args::real(numStatesArg, "num_states must be real, not complex");

    const int32_t S = seqlab_args::stateCount(numStatesArg);
    const seqlab_args::Shape xShape = seqlab_args::featureMatrix(xArg);
    const int32_t N = xShape.rows;
    const int32_t F = xShape.cols;

    if (!seqlab_args::holds(featureStartArg, static_cast<int64_t>(F) + 1))
        host::fail("featureStart must hold size(x,2)+1 elements");
    const int32_t *featureStart = host::int32s(featureStartArg);
    const int64_t P = static_cast<int64_t>(featureStart[F]) - 1;
    if (P < 0) host::fail("featureStart(size(x,2)+1) must be at least 1");
    if (!seqlab_args::holds(weightsArg, (P + 2) * S))
        host::fail("weights is shorter than the node block and the two bias blocks");

    const int32_t *x = host::int32s(xArg);
    if (!seqlab_args::rowsInside(x, N, F, featureStart, P))
        host::fail("x selects a row outside the node block");

    // The result can be far larger than the inputs (16 GiB from a few MiB): weighed against
    // what the process can still get.
    char text[memavail::kRefusalSize];
    const uint64_t bytes = memavail::mulSat(static_cast<uint64_t>(N) * static_cast<uint64_t>(S),
                                            sizeof(double));
    if (memavail::refuse(bytes, "outputs", text)) host::fail(text);

    const host::Matrix<double> result = host::newZeroMatrix<double>(N, S);
    stateScores(x, N, F, host::doubles(weightsArg), featureStart, S, result.data);
    plhs[0] = host::result(result);  // slot 0 exists even when nlhs is 0
}
