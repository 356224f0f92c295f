// seqlab_viterbi: [labels, best] = seqlab_viterbi(node, T)
// Entry point only: tests the arguments, creates the outputs and runs viterbi into them.
// The counts of inputs and outputs come first, then node and T, then the memory the call
// needs; every test comes before the first creation, so a refused call holds nothing.
#include <cstdint>

#include "args.h"
#include "host/host.h"
#include "platform/mem_available.h"
#include "seqlab.h"

HOST_ENTRY(seqlab_viterbi) {
    if (nrhs < 2) host::fail("Too few inputs: needs node and T");
    if (nrhs > 2) host::fail("Too many inputs: takes node and T");
    if (nlhs > 2) host::fail("Too many outputs: only labels and best are returned");
    const host::Array *nodeArg = prhs[0];
    const host::Array *TArg = prhs[1];
    const seqlab_args::Shape shape = seqlab_args::nodeAndTransitions(nodeArg, TArg);
    const int32_t N = shape.rows;
    const int32_t S = shape.cols;

    // labels and the back pointers (int32), the two delta vectors and best (doubles).
    const uint64_t ints = memavail::mulSat(static_cast<uint64_t>(N), static_cast<uint64_t>(S) + 1);
    const uint64_t bytes = memavail::addSat(memavail::mulSat(ints, sizeof(int32_t)),
                                            (2 * static_cast<uint64_t>(S) + 1) * sizeof(double));
    char text[memavail::kRefusalSize];
    if (memavail::refuse(bytes, "outputs and scratch", text)) host::fail(text);

    int32_t *back = static_cast<int32_t *>(
        host::scratch(static_cast<size_t>(N) * static_cast<size_t>(S) + 1, sizeof(int32_t)));
    double *delta = static_cast<double *>(host::scratch(2 * static_cast<size_t>(S) + 1, sizeof(double)));
    const host::Matrix<int32_t> labels = host::newMatrix<int32_t>(N, 1);
    const double best = viterbi(host::doubles(nodeArg), N, S, host::doubles(TArg), labels.data,
                                back, delta);
    host::release(delta);
    host::release(back);
    plhs[0] = host::result(labels);
    if (nlhs >= 2) {
        const host::Matrix<double> score = host::newMatrix<double>(1, 1);
        score.data[0] = best;
        plhs[1] = host::result(score);
    }
}
