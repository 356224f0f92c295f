// Fuzz target for the seqlab_forwardBackward entry point, called through the stand-in host
// (seqlab_fuzz.h gives the input encoding; a generated call is a readChain chain).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; no input changed; a refused call
//    stored no output and created no array;
//  - fewer than 2 or more than 3 inputs, more than 4 outputs, or 4 outputs without y: refused;
//    otherwise a node that is not double is refused with "node must be double", and that
//    message is given for nothing else;
//  - a call is accepted exactly when its arguments are well formed (node a real, full double
//    matrix, T a real, full double S x S one, y a real int32 array of N labels in 1..S) and it
//    needs at most 1 GiB for its outputs and scratch (larger ones are weighed against the
//    memory available, and may go either way);
//  - an accepted call sets max(nlhs, 1) outputs: logZ 1 x 1, mu N x S, xi S x S and
//    labelScore 1 x 1, all double; labelScore has the bits of the plain loop;
//  - the same node and T called with every other count of outputs, with and without y, give
//    each output the same bits, and so does every build of the kernel that the CPU can run
//    (fbbuild::builds), with and without the marginals;
//  - N = 0: logZ 0, xi all zero.  S = 0 (N >= 1): logZ -Inf.  A NaN or +Inf node score, or
//    transition score where N >= 2: logZ, mu and xi all NaN.  Otherwise, where no labelling
//    has finite scores only: logZ -Inf, mu and xi all NaN; where one has, and the scores'
//    size M = sum_n max_s |node| + (N-1) max |T| (finite entries) is below DBL_MAX/8: logZ
//    finite, between the best such labelling's score B and B + N log S (both in long
//    double, within 1e-11 M); no NaN in mu and xi, mu in [0, 1], each row summing to 1,
//    xi >= 0 summing to N-1, and sum over b of xi(a, b) = sum over n < N-1 of mu(n, a),
//    sum over a of xi(a, b) = sum over n > 0 of mu(n, b) (tolerances that grow with the
//    scores' size); mu exactly 0 at a (node, state) that no such labelling passes, xi
//    exactly 0 at a transition that none takes;
//  - on chains small enough to enumerate (S^N <= 4096) with every finite |score| <= 500:
//    logZ, mu and xi against the sums over every labelling in long double, to
//    1e-12 max(1, M), 1e-12 and 1e-12 max(1, N-1).
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "forward_backward.h"
#include "platform/mem_available.h"
#include "seqlab.h"
#include "seqlab_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kClassMessage = "node must be double";
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Bytes the call needs for its outputs and scratch, with every output asked for.
long double need(const std::vector<const mxArray *> &in) {
    if (in.size() < 2) return 0;
    const std::vector<size_t> d = standin::dims(in[0]);
    if (d.size() != 2) return 0;
    const long double N = d[0], S = d[1];
    if (d[0] > static_cast<size_t>(INT32_MAX) || d[1] > static_cast<size_t>(INT32_MAX))
        return 8 * (3 * N * S + 2 * N + 3 * S * S);  // refused by its shape in any case
    const long double work =
        forwardBackwardWork(static_cast<int32_t>(d[0]), static_cast<int32_t>(d[1]));
    return 8 * (work + 2 + N * S + S * S);
}

bool consistentCall(fuzz::Reader &r, fuzz::ArgList &args, int &nlhs) {
    const fuzz::Chain c = fuzz::readChain(r);
    const uint8_t form = r.u8();
    nlhs = 1 + form % 4;
    const bool withY = nlhs == 4 || (form & 4);
    mxArray *node = fuzz::makeArray<double>(mxDOUBLE_CLASS, {c.N, c.S}, c.node);
    mxArray *T = fuzz::makeArray<double>(mxDOUBLE_CLASS, {c.S, c.S}, c.T);
    if (!node || !T) {
        standin::destroy(node);
        standin::destroy(T);
        return false;
    }
    args.add(node);
    args.add(T);
    if (withY) {
        mxArray *y = fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(c.N, form >> 3), c.y);
        if (!y) return false;
        args.add(y);
    }
    return true;
}

bool wellFormed(const std::vector<const mxArray *> &in) {
    if (!fuzz::wellFormedChain(in[0], in[1])) return false;
    if (in.size() < 3) return true;
    const mxArray *y = in[2];
    const size_t N = mxGetM(in[0]), S = mxGetN(in[0]);
    if (mxGetClassID(y) != mxINT32_CLASS || mxIsComplex(y) || mxGetNumberOfElements(y) != N)
        return false;
    const int32_t *labels = static_cast<const int32_t *>(mxGetData(y));
    for (size_t n = 0; n < N; ++n)
        if (labels[n] < 1 || static_cast<size_t>(labels[n]) > S) return false;
    return true;
}

bool allNaN(const double *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(p[i])) return false;
    return true;
}

bool sameBits(const mxArray *a, const mxArray *b) {
    if (standin::dims(a) != standin::dims(b)) return false;
    const size_t n = mxGetNumberOfElements(a);
    for (size_t i = 0; i < n; ++i)
        if (!fuzz::sameResult(mxGetPr(a)[i], mxGetPr(b)[i])) return false;
    return true;
}

// The sums over every labelling, in long double: log Z, mu and xi.
struct Enumerated {
    long double logZ = -INFINITY;
    std::vector<long double> mu, xi;
};

Enumerated enumerate(const double *node, size_t N, size_t S, const double *T) {
    Enumerated e;
    size_t count = 1;
    for (size_t n = 0; n < N; ++n) count *= S;
    std::vector<long double> score(count);
    std::vector<size_t> y(N);
    for (size_t k = 0; k < count; ++k) {
        size_t rest = k;
        for (size_t n = 0; n < N; ++n) {
            y[n] = rest % S;
            rest /= S;
        }
        long double s = node[y[0] * N];
        for (size_t n = 1; n < N; ++n)
            s += static_cast<long double>(T[y[n - 1] + y[n] * S]) + node[n + y[n] * N];
        score[k] = s;
    }
    long double top = -INFINITY;
    for (long double s : score) top = std::max(top, s);
    long double total = 0;
    for (long double s : score) total += std::exp(s - top);
    e.logZ = top + std::log(total);
    e.mu.assign(N * S, 0);
    e.xi.assign(S * S, 0);
    for (size_t k = 0; k < count; ++k) {
        const long double p = std::exp(score[k] - e.logZ);
        size_t rest = k;
        for (size_t n = 0; n < N; ++n) {
            y[n] = rest % S;
            rest /= S;
        }
        for (size_t n = 0; n < N; ++n) {
            e.mu[n + y[n] * N] += p;
            if (n > 0) e.xi[y[n - 1] + y[n] * S] += p;
        }
    }
    return e;
}

void checkValues(const double *node, size_t N, size_t S, const double *T, double logZ,
                 const double *mu, const double *xi) {
    if (N == 0) {
        FUZZ_CHECK(fuzz::doubleBits(logZ) == 0, "N = 0: logZ is not 0");
        for (size_t i = 0; i < S * S; ++i) FUZZ_CHECK(xi[i] == 0.0, "N = 0: xi is not zero");
        return;
    }
    if (S == 0) {
        FUZZ_CHECK(logZ == -INFINITY, "S = 0: logZ is not -Inf");
        return;
    }
    const fuzz::ChainFacts c = fuzz::chainFacts(node, N, S, T);
    if (c.poisoned) {
        FUZZ_CHECK(std::isnan(logZ) && allNaN(mu, N * S) && allNaN(xi, S * S),
                   "a NaN or +Inf score without NaN logZ, mu and xi");
        return;
    }
    if (!c.reachable) {
        FUZZ_CHECK(logZ == -INFINITY, "no labelling of finite score, but logZ is not -Inf");
        FUZZ_CHECK(allNaN(mu, N * S) && allNaN(xi, S * S),
                   "no labelling of finite score, but mu or xi is not NaN");
        return;
    }
    // Scores near DBL_MAX whose sums leave the double range are beyond what is promised.
    // Below that, every bound on logZ is finite, and so must logZ be.
    if (c.size > std::numeric_limits<double>::max() / 8.0L) return;
    const long double lo = c.best, hi = c.best + N * std::log(static_cast<long double>(S));
    const long double tol = 1e-11L * std::max(1.0L, c.size);
    FUZZ_CHECK(std::isfinite(logZ), "logZ is not finite for finite scores of a finite size");
    FUZZ_CHECK(logZ >= lo - tol && logZ <= hi + tol,
               "logZ outside [best score, best score + N log S]");

    // Tolerances on sums of probabilities: rounding, and in the log domain an error of the
    // order of eps times the scores' size in every exponent.
    const double K = 2 * c.maxNode + 2 * c.maxT;
    const double tolRow = 1e-9 + 64 * kEps * (4 * K + static_cast<double>(S));
    const double tolXi = tolRow * std::max<double>(1, static_cast<double>(N - 1));
    for (size_t n = 0; n < N; ++n) {
        double row = 0;
        for (size_t s = 0; s < S; ++s) {
            const double m = mu[n + s * N];
            FUZZ_CHECK(!std::isnan(m), "mu has a NaN for scores without NaN or +Inf");
            FUZZ_CHECK(m >= 0 && m <= 1 + 4 * kEps, "mu outside [0, 1]");
            if (!c.through[n + s * N])
                FUZZ_CHECK(m == 0, "mu is not 0 where no labelling of finite score passes");
            row += m;
        }
        FUZZ_CHECK(std::fabs(row - 1) <= tolRow, "a row of mu does not sum to 1");
    }
    double total = 0;
    for (size_t b = 0; b < S; ++b)
        for (size_t a = 0; a < S; ++a) {
            const double v = xi[a + b * S];
            FUZZ_CHECK(!std::isnan(v) && v >= 0, "xi is negative or NaN");
            if (!c.transition[a + b * S])
                FUZZ_CHECK(v == 0,
                           "xi is not 0 at a transition no labelling of finite score takes");
            total += v;
        }
    FUZZ_CHECK(std::fabs(total - static_cast<double>(N - 1)) <= tolXi, "xi does not sum to N-1");
    for (size_t s = 0; s < S; ++s) {
        double out = 0, in = 0, from = 0, to = 0;
        for (size_t t = 0; t < S; ++t) {
            out += xi[s + t * S];
            in += xi[t + s * S];
        }
        for (size_t n = 0; n + 1 < N; ++n) from += mu[n + s * N];
        for (size_t n = 1; n < N; ++n) to += mu[n + s * N];
        FUZZ_CHECK(std::fabs(out - from) <= tolXi, "a row of xi differs from the mu it implies");
        FUZZ_CHECK(std::fabs(in - to) <= tolXi, "a column of xi differs from the mu it implies");
    }

    // Small chains: every labelling.
    size_t count = 1;
    for (size_t n = 0; n < N && count <= 4096; ++n) count *= S;
    if (count > 4096 || c.maxNode > 500 || c.maxT > 500) return;
    const Enumerated e = enumerate(node, N, S, T);
    FUZZ_CHECK(std::fabs(logZ - e.logZ) <= 1e-12L * std::max(1.0L, c.size),
               "logZ differs from the sum over every labelling");
    for (size_t i = 0; i < N * S; ++i)
        FUZZ_CHECK(std::fabs(mu[i] - e.mu[i]) <= 1e-12L,
                   "mu differs from the sum over every labelling");
    const long double tolRef = 1e-12L * std::max<long double>(1, N - 1);
    for (size_t i = 0; i < S * S; ++i)
        FUZZ_CHECK(std::fabs(xi[i] - e.xi[i]) <= tolRef,
                   "xi differs from the sum over every labelling");
}

// Every build of the kernel that this CPU can run, with and without the marginals, gives the
// module's bits.
void checkBuilds(const double *node, size_t N, size_t S, const double *T, double logZ,
                 const double *mu, const double *xi) {
    size_t count = 0;
    const fbbuild::Build *builds = fbbuild::builds(count);
    const int32_t n = static_cast<int32_t>(N), s = static_cast<int32_t>(S);
    std::vector<double> work(forwardBackwardWork(n, s) + 1), m(N * S + 1), x(S * S + 1);
    for (size_t k = 0; k < count; ++k) {
        if (!builds[k].supported()) continue;
        const double z = builds[k].run(node, n, s, T, m.data(), x.data(), work.data());
        FUZZ_CHECK(fuzz::sameResult(z, logZ), "a build's logZ differs from the module's");
        for (size_t i = 0; i < N * S; ++i)
            FUZZ_CHECK(fuzz::sameResult(m[i], mu[i]), "a build's mu differs from the module's");
        for (size_t i = 0; i < S * S; ++i)
            FUZZ_CHECK(fuzz::sameResult(x[i], xi[i]), "a build's xi differs from the module's");
        FUZZ_CHECK(
            fuzz::sameResult(builds[k].run(node, n, s, T, nullptr, nullptr, work.data()), logZ),
            "a build's logZ without the marginals differs from the module's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[3] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxINT32_CLASS};
    // Arrays too large to allocate reach only the slot that refuses them by their shape.
    static const fuzz::Huge huge[3] = {fuzz::Huge::WideDim, fuzz::Huge::Skip, fuzz::Huge::Skip};
    fuzz::ArgList args;
    int nlhs = 4;
    if (r.u8() & 1) {
        if (!consistentCall(r, args, nlhs) || !fuzz::perturb(r, args, expected, huge, 3, nlhs))
            return 0;
        fuzz::readComplex(r, args);
    } else if (!fuzz::readArgList(r, 4, 3, expected, 3, nlhs, args, huge)) {
        return 0;
    }
    const std::vector<const mxArray *> &in = args.inputs();
    if (fuzz::tooLargeToRun(need(in), memavail::availableMemory)) return 0;

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {});

    const int nrhs = static_cast<int>(in.size());
    if (nrhs < 2 || nrhs > 3 || nlhs > 4 || (nlhs == 4 && nrhs < 3)) {
        FUZZ_CHECK(!o.ok, "accepted with a wrong count of inputs or outputs");
        return 0;
    }
    FUZZ_CHECK((o.error == kClassMessage) == (mxGetClassID(in[0]) != mxDOUBLE_CLASS),
               "\"node must be double\" not exactly for a node that is not double");
    const bool valid = wellFormed(in);
    FUZZ_CHECK(!o.ok || valid, "accepted malformed arguments");
    if (need(in) <= static_cast<long double>(memavail::kWeighedAbove))
        FUZZ_CHECK(o.ok || !valid, "refused well-formed arguments");
    if (!o.ok) return 0;

    const size_t N = mxGetM(in[0]), S = mxGetN(in[0]);
    const int nout = nlhs > 1 ? nlhs : 1;
    FUZZ_CHECK(o.outputs.size() == static_cast<size_t>(nout), "wrong number of output slots");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[0], mxDOUBLE_CLASS, 1, 1), "logZ is not a double scalar");
    if (nout >= 2)
        FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[1], mxDOUBLE_CLASS, N, S), "mu is not N x S");
    if (nout >= 3)
        FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[2], mxDOUBLE_CLASS, S, S), "xi is not S x S");
    if (nout >= 4) {
        FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[3], mxDOUBLE_CLASS, 1, 1),
                   "labelScore is not a double scalar");
        const double ref = fuzz::literalLabelScore(mxGetPr(in[0]), N, S, mxGetPr(in[1]),
                                                   static_cast<const int32_t *>(mxGetData(in[2])));
        FUZZ_CHECK(fuzz::sameResult(mxGetPr(o.outputs[3])[0], ref),
                   "labelScore differs from the plain loop");
    }

    // Every count of outputs, without y and with it (the caller's, or all ones).
    fuzz::ArgList ones;
    std::vector<const mxArray *> withY = {in[0], in[1]};
    if (nrhs == 3) {
        withY.push_back(in[2]);
    } else if (S >= 1 || N == 0) {
        ones.add(fuzz::makeArray<int32_t>(mxINT32_CLASS, {N, 1}, std::vector<int32_t>(N, 1)));
        withY.push_back(ones.slots[0]);
    }
    const std::vector<const mxArray *> withoutY = {in[0], in[1]};
    std::vector<std::unique_ptr<fuzz::Outcome>> variants;
    const mxArray *ref[3] = {o.outputs[0], nout >= 2 ? o.outputs[1] : nullptr,
                             nout >= 3 ? o.outputs[2] : nullptr};
    for (int k = 1; k <= 4; ++k) {
        const std::vector<const mxArray *> &args2 = k == 4 ? withY : withoutY;
        if (k == 4 && args2.size() < 3) continue;
        variants.push_back(std::make_unique<fuzz::Outcome>());
        fuzz::Outcome &v = *variants.back();
        fuzz::invoke(mexFunction, k, args2, v);
        FUZZ_CHECK(v.ok && v.scratchLeft == 0, "refused or left scratch with other outputs");
        for (size_t j = 0; j < 3 && j < v.outputs.size(); ++j) {
            if (!ref[j]) ref[j] = v.outputs[j];
            FUZZ_CHECK(sameBits(v.outputs[j], ref[j]),
                       "an output's bits depend on the other outputs asked for or on y");
        }
        if (k == 4)
            FUZZ_CHECK(fuzz::sameResult(mxGetPr(v.outputs[3])[0],
                                        fuzz::literalLabelScore(
                                            mxGetPr(in[0]), N, S, mxGetPr(in[1]),
                                            static_cast<const int32_t *>(mxGetData(args2[2])))),
                       "labelScore differs from the plain loop");
    }
    checkValues(mxGetPr(in[0]), N, S, mxGetPr(in[1]), mxGetPr(ref[0])[0], mxGetPr(ref[1]),
                mxGetPr(ref[2]));
    checkBuilds(mxGetPr(in[0]), N, S, mxGetPr(in[1]), mxGetPr(ref[0])[0], mxGetPr(ref[1]),
                mxGetPr(ref[2]));
    return 0;
}
