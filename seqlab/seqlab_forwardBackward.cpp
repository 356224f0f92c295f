// seqlab_forwardBackward: [logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, y)
// Entry point only: tests the arguments, creates the outputs asked for and runs
// forwardBackward (and labelScore where y is given) into them.  The counts of inputs and
// outputs come first, then node and T, then y, then the memory the call needs; every test
// comes before the first creation, so a refused call holds nothing.
#include <cstdint>

#include "args.h"
#include "host/host.h"
#include "platform/mem_available.h"
#include "seqlab.h"

HOST_ENTRY(seqlab_forwardBackward) {
    if (nrhs < 2) host::fail("Too few inputs: needs node and T (and y for labelScore)");
    if (nrhs > 3) host::fail("Too many inputs: takes node, T and y");
    if (nlhs > 4) host::fail("Too many outputs: logZ, mu, xi and labelScore are returned");
    if (nlhs == 4 && nrhs < 3)
        host::fail("labelScore needs y: [logZ, mu, xi, labelScore] = "
                   "seqlab_forwardBackward(node, T, y)");
    const host::Array *nodeArg = prhs[0];
    const host::Array *TArg = prhs[1];
    const seqlab_args::Shape shape = seqlab_args::nodeAndTransitions(nodeArg, TArg);
    const int32_t N = shape.rows;
    const int32_t S = shape.cols;

    const int32_t *y = nullptr;
    if (nrhs == 3) {
        const host::Array *yArg = prhs[2];
        if (!host::isInt32(yArg)) host::fail("y must be int32");
        seqlab_args::real(yArg, "y must be real, not complex");
        if (host::numel(yArg) != static_cast<uint64_t>(N))
            host::fail("y must hold size(node,1) elements");
        y = host::int32s(yArg);
        for (int32_t n = 0; n < N; ++n)
            if (y[n] < 1 || y[n] > S) host::fail("y must hold labels from 1 to size(node,2)");
    }

    const bool wantMu = nlhs >= 2, wantXi = nlhs >= 3;
    const uint64_t cells = static_cast<uint64_t>(N) * static_cast<uint64_t>(S);
    const uint64_t work = forwardBackwardWork(N, S);
    uint64_t doubles = memavail::addSat(work, 2);
    if (wantMu) doubles = memavail::addSat(doubles, cells);
    if (wantXi) doubles = memavail::addSat(doubles, static_cast<uint64_t>(S) * S);
    char text[memavail::kRefusalSize];
    if (memavail::refuse(memavail::mulSat(doubles, sizeof(double)), "outputs and scratch", text))
        host::fail(text);

    double *scratch = static_cast<double *>(host::scratch(work + 1, sizeof(double)));
    const host::Matrix<double> logZ = host::newMatrix<double>(1, 1);
    host::Matrix<double> mu{}, xi{};
    if (wantMu) mu = host::newMatrix<double>(N, S);
    if (wantXi) xi = host::newMatrix<double>(S, S);
    logZ.data[0] = forwardBackward(host::doubles(nodeArg), N, S, host::doubles(TArg),
                                   wantMu ? mu.data : nullptr, wantXi ? xi.data : nullptr,
                                   scratch);
    host::release(scratch);
    plhs[0] = host::result(logZ);
    if (wantMu) plhs[1] = host::result(mu);
    if (wantXi) plhs[2] = host::result(xi);
    if (nlhs >= 4) {
        const host::Matrix<double> score = host::newMatrix<double>(1, 1);
        score.data[0] = labelScore(host::doubles(nodeArg), N, S, host::doubles(TArg), y);
        plhs[3] = host::result(score);
    }
}
