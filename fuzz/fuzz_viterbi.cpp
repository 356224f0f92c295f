// Fuzz target for the seqlab_viterbi entry point, called through the stand-in host
// (seqlab_fuzz.h gives the input encoding; a generated call is a readChain chain).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; no input changed; a refused call
//    stored no output and created no array;
//  - other than 2 inputs or more than 2 outputs: refused; otherwise a node that is not double
//    is refused with "node must be double", and that message is given for nothing else;
//  - a call is accepted exactly when node is a real, full double matrix and T a real, full
//    double S x S one, and it needs at most 1 GiB for its outputs and scratch (larger ones are
//    weighed against the memory available, and may go either way);
//  - an accepted call sets max(nlhs, 1) outputs: labels int32 N x 1, best a double scalar;
//    labels and best have the same bits whatever the count of outputs;
//  - N = 0: best 0.  S = 0 (N >= 1): labels 0, best -Inf.  Otherwise labels lie in 1..S and
//    best has the bits of the plain loop's score of labels;
//  - with no NaN or +Inf score and every finite |score| at most 1e300 (so that no sum
//    overflows): best is at least the plain loop's score of other labellings (all ones, each
//    node's best state, a few drawn from the input); where no labelling has finite scores
//    only, every label is 1 and best is -Inf; on chains small enough to enumerate
//    (S^N <= 4096), best is the largest score of every labelling, and where every
//    finite score is an integer below 2^40 (so that every sum is exact) labels is the best
//    labelling that ties break towards: the lowest last label, then the lowest one before it,
//    and so on.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mem_available.h"
#include "seqlab_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kClassMessage = "node must be double";

// Bytes the call needs for its outputs and scratch.
long double need(const std::vector<const mxArray *> &in) {
    if (in.size() < 2) return 0;
    const std::vector<size_t> d = standin::dims(in[0]);
    if (d.size() != 2) return 0;
    const long double N = d[0], S = d[1];
    return 4 * N * (S + 1) + 8 * (2 * S + 1) + 8;
}

bool consistentCall(fuzz::Reader &r, fuzz::ArgList &args, int &nlhs) {
    const fuzz::Chain c = fuzz::readChain(r);
    nlhs = r.u8() % 3;
    mxArray *node = fuzz::makeArray<double>(mxDOUBLE_CLASS, {c.N, c.S}, c.node);
    mxArray *T = fuzz::makeArray<double>(mxDOUBLE_CLASS, {c.S, c.S}, c.T);
    if (node) args.add(node);
    if (T) args.add(T);
    return node && T;
}

// The largest score of every labelling, and the first labelling of that score in the order
// that the ties break towards (the last label lowest first, then the one before it, ...).
struct Best {
    double score = -INFINITY;
    std::vector<int32_t> labels;
};

Best enumerate(const double *node, size_t N, size_t S, const double *T) {
    size_t count = 1;
    for (size_t n = 0; n < N; ++n) count *= S;
    Best b;
    std::vector<int32_t> y(N);
    bool first = true;
    // Labellings in ascending order of (y[N-1], y[N-2], ..., y[0]): the first of the largest
    // score is the one the ties break towards.
    for (size_t k = 0; k < count; ++k) {
        size_t rest = k;
        for (size_t n = 0; n < N; ++n) {
            y[n] = static_cast<int32_t>(rest % S) + 1;
            rest /= S;
        }
        const double s = fuzz::literalLabelScore(node, N, S, T, y.data());
        if (first || s > b.score) {
            b.score = s;
            b.labels = y;
            first = false;
        }
    }
    return b;
}

bool integral(const double *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(p[i]) && (p[i] != std::trunc(p[i]) || std::fabs(p[i]) >= 0x1p40))
            return false;
    return true;
}

void checkValues(fuzz::Reader &r, const double *node, size_t N, size_t S, const double *T,
                 const int32_t *labels, double best) {
    if (N == 0) {
        FUZZ_CHECK(fuzz::doubleBits(best) == 0, "N = 0: best is not 0");
        return;
    }
    if (S == 0) {
        for (size_t n = 0; n < N; ++n) FUZZ_CHECK(labels[n] == 0, "S = 0: a label is not 0");
        FUZZ_CHECK(best == -INFINITY, "S = 0: best is not -Inf");
        return;
    }
    for (size_t n = 0; n < N; ++n)
        FUZZ_CHECK(labels[n] >= 1 && static_cast<size_t>(labels[n]) <= S, "a label outside 1..S");
    FUZZ_CHECK(fuzz::sameResult(best, fuzz::literalLabelScore(node, N, S, T, labels)),
               "best differs from the plain loop's score of labels");

    const fuzz::ChainFacts c = fuzz::chainFacts(node, N, S, T);
    if (c.poisoned || c.maxNode > 1e300 || c.maxT > 1e300) return;
    if (!c.reachable) {
        for (size_t n = 0; n < N; ++n)
            FUZZ_CHECK(labels[n] == 1, "no labelling of finite score, but a label is not 1");
        FUZZ_CHECK(best == -INFINITY, "no labelling of finite score, but best is not -Inf");
        return;
    }
    // Other labellings: all ones, each node's best state, and a few from the input.
    std::vector<int32_t> y(N, 1);
    FUZZ_CHECK(best >= fuzz::literalLabelScore(node, N, S, T, y.data()),
               "best below the score of all ones");
    for (size_t n = 0; n < N; ++n) {
        y[n] = 1;
        for (size_t s = 1; s < S; ++s)
            if (node[n + s * N] > node[n + (y[n] - 1) * N]) y[n] = static_cast<int32_t>(s) + 1;
    }
    FUZZ_CHECK(best >= fuzz::literalLabelScore(node, N, S, T, y.data()),
               "best below the score of each node's best state");
    uint64_t seed = r.u64() | 1;
    for (int k = 0; k < 3; ++k) {
        for (size_t n = 0; n < N; ++n) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            y[n] = static_cast<int32_t>((seed >> 33) % S) + 1;
        }
        FUZZ_CHECK(best >= fuzz::literalLabelScore(node, N, S, T, y.data()),
                   "best below the score of another labelling");
    }

    size_t count = 1;
    for (size_t n = 0; n < N && count <= 4096; ++n) count *= S;
    if (count > 4096) return;
    const Best e = enumerate(node, N, S, T);
    // By value: where rounding makes two labellings tie, the one the recursion keeps and the
    // first in the tie order may be a -0.0 and a +0.0.
    FUZZ_CHECK(best == e.score, "best is not the largest score of every labelling");
    if (integral(node, N * S) && integral(T, S * S))
        for (size_t n = 0; n < N; ++n)
            FUZZ_CHECK(labels[n] == e.labels[n], "labels are not the best labelling ties break to");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[2] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS};
    // Arrays too large to allocate reach only the slot that refuses them by their shape.
    static const fuzz::Huge huge[2] = {fuzz::Huge::WideDim, fuzz::Huge::Skip};
    fuzz::ArgList args;
    int nlhs = 2;
    if (r.u8() & 1) {
        if (!consistentCall(r, args, nlhs) || !fuzz::perturb(r, args, expected, huge, 2, nlhs))
            return 0;
        fuzz::readComplex(r, args);
    } else if (!fuzz::readArgList(r, 2, 2, expected, 2, nlhs, args, huge)) {
        return 0;
    }
    const std::vector<const mxArray *> &in = args.inputs();
    if (fuzz::tooLargeToRun(need(in), memavail::availableMemory)) return 0;

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {});

    if (in.size() != 2 || nlhs > 2) {
        FUZZ_CHECK(!o.ok, "accepted with a wrong count of inputs or outputs");
        return 0;
    }
    FUZZ_CHECK((o.error == kClassMessage) == (mxGetClassID(in[0]) != mxDOUBLE_CLASS),
               "\"node must be double\" not exactly for a node that is not double");
    const bool valid = fuzz::wellFormedChain(in[0], in[1]);
    FUZZ_CHECK(!o.ok || valid, "accepted malformed arguments");
    if (need(in) <= static_cast<long double>(memavail::kWeighedAbove))
        FUZZ_CHECK(o.ok || !valid, "refused well-formed arguments");
    if (!o.ok) return 0;

    const size_t N = mxGetM(in[0]), S = mxGetN(in[0]);
    const size_t nout = nlhs > 1 ? 2 : 1;
    FUZZ_CHECK(o.outputs.size() == nout, "wrong number of output slots");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[0], mxINT32_CLASS, N, 1), "labels is not int32 N x 1");
    if (nout == 2)
        FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[1], mxDOUBLE_CLASS, 1, 1),
                   "best is not a double scalar");

    // The other counts of outputs give the same bits.
    fuzz::Outcome both;
    const fuzz::Outcome *full = &o;
    for (int k = 1; k <= 2; ++k) {
        fuzz::Outcome v;
        fuzz::Outcome &w = k == 2 ? both : v;
        fuzz::invoke(mexFunction, k, in, w);
        FUZZ_CHECK(w.ok && w.scratchLeft == 0, "refused or left scratch with other outputs");
        FUZZ_CHECK(standin::bytes(w.outputs[0]) == standin::bytes(o.outputs[0]),
                   "labels depend on the count of outputs");
        if (k == 2 && nout == 2)
            FUZZ_CHECK(standin::bytes(w.outputs[1]) == standin::bytes(o.outputs[1]),
                       "best depends on the count of outputs");
    }
    if (nout < 2) full = &both;
    checkValues(r, mxGetPr(in[0]), N, S, mxGetPr(in[1]),
                static_cast<const int32_t *>(mxGetData(full->outputs[0])),
                mxGetPr(full->outputs[1])[0]);
    return 0;
}
