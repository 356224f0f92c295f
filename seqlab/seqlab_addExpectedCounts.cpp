// seqlab_addExpectedCounts(nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart)
// Entry point only: tests the arguments and runs addExpectedCounts on the storage of the four
// accumulators, which the caller sees changed; it creates nothing and sets no output.  The
// counts of inputs and outputs come first, then the classes of x and featureStart, the
// accumulators, mu and xi, then the sizes and the rows that x selects, so that the kernel reads
// and writes only inside the arrays.  Every test comes before the first write, so a refused
// call changes nothing.
#include <cstdint>
#include <cstring>

#include "args.h"
#include "host/host.h"
#include "platform/mem_available.h"
#include "seqlab.h"

namespace {

// Whether the `count` doubles at p share storage with accumulator a.
bool overlaps(const double *p, uint64_t count, const host::Array *a) {
    const double *q = host::doubles(a);
    const uint64_t n = host::numel(a);
    return count > 0 && n > 0 && p < q + n && q < p + count;
}

}  // namespace

HOST_ENTRY(seqlab_addExpectedCounts) {
    if (nrhs < 8)
        host::fail("Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, "
                   "featureStart");
    if (nrhs > 8)
        host::fail("Too many inputs: takes nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, "
                   "featureStart");
    if (nlhs > 0)
        host::fail("Too many outputs: none is returned; the counts go into nodeAcc, startAcc, "
                   "endAcc and transAcc in place");
    const host::Array *nodeAccArg = prhs[0];
    const host::Array *startAccArg = prhs[1];
    const host::Array *endAccArg = prhs[2];
    const host::Array *transAccArg = prhs[3];
    const host::Array *xArg = prhs[4];
    const host::Array *muArg = prhs[5];
    const host::Array *xiArg = prhs[6];
    const host::Array *featureStartArg = prhs[7];

    if (!host::isInt32(xArg)) host::fail("x must be int32");
    if (!host::isInt32(featureStartArg)) host::fail("featureStart must be int32");
    seqlab_args::real(xArg, "x must be real, not complex");
    seqlab_args::real(featureStartArg, "featureStart must be real, not complex");
    const seqlab_args::Accumulators acc = seqlab_args::accumulators(prhs);

    const seqlab_args::Shape xShape = seqlab_args::featureMatrix(xArg);
    const int32_t N = xShape.rows;
    const int32_t F = xShape.cols;
    seqlab_args::plainDouble(muArg, {"mu must be double", "mu must be full, not sparse",
                                     "mu must be real, not complex"});
    const int32_t S = seqlab_args::shape(muArg, "mu has a dimension beyond the int32 range").cols;
    if (!seqlab_args::isMatrix(muArg, N, S)) host::fail("mu must be size(x,1)-by-S");
    seqlab_args::plainDouble(xiArg, {"xi must be double", "xi must be full, not sparse",
                                     "xi must be real, not complex"});
    if (!seqlab_args::isMatrix(xiArg, S, S)) host::fail("xi must be size(mu,2)-by-size(mu,2)");

    const int32_t R =
        seqlab_args::shape(nodeAccArg, "nodeAcc has a dimension beyond the int32 range").rows;
    if (!seqlab_args::holds(featureStartArg, F))
        host::fail("featureStart must hold size(x,2) elements");
    if (!seqlab_args::holds(nodeAccArg, static_cast<int64_t>(R) * S))
        host::fail("nodeAcc must have at least size(mu,2) columns");
    if (!seqlab_args::holds(startAccArg, S)) host::fail("startAcc must hold size(mu,2) elements");
    if (!seqlab_args::holds(endAccArg, S)) host::fail("endAcc must hold size(mu,2) elements");
    if (!seqlab_args::holds(transAccArg, static_cast<int64_t>(S) * S))
        host::fail("transAcc must hold size(mu,2)^2 elements");

    const int32_t *x = host::int32s(xArg);
    const int32_t *featureStart = host::int32s(featureStartArg);
    if (!seqlab_args::rowsInside(x, N, F, featureStart, R))
        host::fail("x selects a row outside nodeAcc");

    // mu and xi are read as they were at the call, even where the caller passes one of them
    // as an accumulator too: such a one is copied first.
    const double *mu = host::doubles(muArg);
    const double *xi = host::doubles(xiArg);
    const uint64_t muCount = static_cast<uint64_t>(N) * static_cast<uint64_t>(S);
    const uint64_t xiCount = static_cast<uint64_t>(S) * static_cast<uint64_t>(S);
    const host::Array *const accs[4] = {nodeAccArg, startAccArg, endAccArg, transAccArg};
    bool shared = false;
    for (const host::Array *a : accs)
        shared = shared || overlaps(mu, muCount, a) || overlaps(xi, xiCount, a);
    double *copy = nullptr;
    if (shared) {
        char text[memavail::kRefusalSize];
        const uint64_t bytes =
            memavail::mulSat(memavail::addSat(muCount, xiCount + 1), sizeof(double));
        if (memavail::refuse(bytes, "scratch", text)) host::fail(text);
        copy = static_cast<double *>(host::scratch(muCount + xiCount + 1, sizeof(double)));
        if (muCount) std::memcpy(copy, mu, muCount * sizeof(double));
        if (xiCount) std::memcpy(copy + muCount, xi, xiCount * sizeof(double));
        mu = copy;
        xi = copy + muCount;
    }
    addExpectedCounts(acc.node, R, acc.start, acc.end, acc.trans, x, N, F, mu, xi, S, featureStart);
    if (copy) host::release(copy);
}
