// seqlab_objective: [ll, grad] = seqlab_objective(theta, xs, ys, featureStart, num_states)
// Entry point only: tests the arguments, creates ll and (where asked for) grad, and runs the
// data-set kernel into them on the threads the call may take.  The counts of inputs and
// outputs come first, then the call's own form (xs and ys cells of one count, theta,
// featureStart, num_states), then xs{k} and ys{k} element by element, then the thread setting
// and last the memory the call needs.  Every test comes before the first creation, so a refused
// call holds nothing; an interrupted one returns nothing.
#include <cstdint>

#include "dataset.h"
#include "dataset_args.h"
#include "host/host.h"

HOST_ENTRY(seqlab_objective) {
    if (nrhs < 5) host::fail("Too few inputs: needs theta, xs, ys, featureStart, num_states");
    if (nrhs > 5) host::fail("Too many inputs: takes theta, xs, ys, featureStart, num_states");
    if (nlhs > 2) host::fail("Too many outputs: only ll and grad are returned");
    namespace da = seqlab_dataset_args;
    const host::Array *xs = prhs[1], *ys = prhs[2];
    const int32_t K = da::cells(xs, ys);
    const da::Shared s = da::shared(prhs[0], prhs[3], prhs[4], K);
    // grad is a column of numel(theta) elements, which the 32-bit interface creates only up to
    // 2^31-1.
    if (nlhs >= 2 && host::numel(prhs[0]) > static_cast<size_t>(INT32_MAX))
        host::fail("theta must have at most 2^31-1 elements where grad is asked for");
    seqlab_data::DataSet set = da::dataSet(s);
    for (int32_t k = 0; k < K; ++k) da::sequence(xs, ys, k, s, set);

    const int setting = da::threadSetting();
    const bool gradient = nlhs >= 2;
    const int threads =
        seqlab_data::teamSize(set, gradient, setting > 0 ? setting : team::availableCpus());
    const uint64_t gradCount =
        gradient ? (static_cast<uint64_t>(s.P) + 2) * s.S + static_cast<uint64_t>(s.S) * s.S : 0;
    uint64_t bytes = memavail::addSat(seqlab_data::objectiveWorkspace(set, gradient, threads),
                                      memavail::mulSat(gradCount + 1, sizeof(double)));
    bytes = memavail::addSat(bytes, memavail::mulSat(K, sizeof(seqlab_data::Sequence)));
    da::testMemory(bytes);

    seqlab_data::Sequence *seq = nullptr;
    if (K > 0) {
        seq = static_cast<seqlab_data::Sequence *>(host::scratch(K, sizeof(seqlab_data::Sequence)));
        for (int32_t k = 0; k < K; ++k) seq[k] = da::located(xs, ys, k);
    }
    set.seq = seq;
    const host::Matrix<double> ll = host::newMatrix<double>(1, 1);
    // Every element of grad is written by the kernel.
    host::Matrix<double> grad{};
    if (gradient) grad = host::newMatrix<double>(static_cast<int32_t>(gradCount), 1);
    // The threads a call may leave parked end before the host unloads the module.
    if (threads > 1) host::atExit(team::endTeam);
    const bool done =
        seqlab_data::objective(set, host::doubles(prhs[0]), ll.data, gradient ? grad.data : nullptr,
                               threads, host::interrupted);
    if (seq) host::release(seq);
    if (!done) host::raiseInterrupt();
    plhs[0] = host::result(ll);
    if (gradient) plhs[1] = host::result(grad);
}
