// Fuzz target for the seqlab_stateScores entry point, called through the stand-in host
// (seqlab_fuzz.h gives the input encoding).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; no input changed; a refused call
//    stored no output and created no array;
//  - with four inputs or more, an x, featureStart or num_states that is not int32 is
//    refused with "{x,featureStart,num_states} must be int32", and that message is given
//    for nothing else; fewer than four inputs are refused;
//  - an accepted call stores in plhs[0] a double N x max(num_states, 0) result, N being
//    entry 0 of x's dimensions, holding the bits of the plain n, f, s loops run on copies
//    of the inputs (any NaN for a NaN).  The copies are exactly as long as the inputs, so
//    an accepted call whose layout sends the plain loops outside an input is a finding too.
#include <cstdint>
#include <string>
#include <vector>

#include "seqlab_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kClassMessage = "{x,featureStart,num_states} must be int32";

// A call that would ask the stand-in for a result of more than kMaxResultElements: a size
// the module may rightly ask for (an empty x of 2^31-1 rows and no columns has that many
// nodes), but making it would only measure this machine's memory.
constexpr int64_t kMaxResultElements = int64_t(1) << 22;

bool resultTooLarge(const std::vector<const mxArray *> &in) {
    if (in.size() < 4 || !mxIsClass(in[0], "int32") || !mxIsClass(in[3], "int32") ||
        fuzz::storedElements(in[3]) == 0)
        return false;
    const int64_t N = fuzz::dim32(in[0], 0);
    const int64_t S = static_cast<const int32_t *>(mxGetData(in[3]))[0];
    return N > 0 && S > 0 && N * S > kMaxResultElements;
}

bool consistentCall(fuzz::Reader &r, fuzz::ArgList &args) {
    const fuzz::Layout L = fuzz::readLayout(r);
    const std::vector<int32_t> x = fuzz::readFeatures(r, L);
    const uint8_t extra = r.u8();
    const size_t wlen = static_cast<size_t>(L.P + 2) * L.S + (extra >= 200 ? extra % 5 : 0);
    const std::vector<double> w = fuzz::readDoubles(r, wlen);
    const uint8_t shape = r.u8();
    std::vector<size_t> xdims = {static_cast<size_t>(L.N), static_cast<size_t>(L.F)};
    std::vector<int32_t> xv = x;
    if (shape >= 230) {
        // A 3-D x: only its first page is used.
        xdims.push_back(2);
        xv.resize(2 * x.size());
        for (size_t i = x.size(); i < xv.size(); ++i) xv[i] = fuzz::readInt32(r);
    }
    const uint8_t nsb = r.u8();
    const int32_t ns = nsb >= 240 ? fuzz::readInt32(r) : L.S;
    mxArray *a[4] = {
        fuzz::makeArray<int32_t>(mxINT32_CLASS, xdims, xv),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, fuzz::vectorDims(wlen, shape >> 1), w),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(L.F + 1, shape >> 2),
                                 L.featureStart),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, {1, 1}, std::vector<int32_t>{ns}),
    };
    bool ok = true;
    for (mxArray *m : a) {
        if (m)
            args.add(m);
        else
            ok = false;
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[4] = {mxINT32_CLASS, mxDOUBLE_CLASS, mxINT32_CLASS, mxINT32_CLASS};
    // Arrays too large to allocate reach only the slots that refuse them by their shape.
    static const fuzz::Huge huge[4] = {fuzz::Huge::WideDim, fuzz::Huge::Skip, fuzz::Huge::Skip,
                                          fuzz::Huge::Skip};
    fuzz::ArgList args;
    int nlhs = 1;
    if (r.u8() & 1) {
        if (!consistentCall(r, args) || !fuzz::perturb(r, args, expected, huge, 4, nlhs)) return 0;
    } else if (!fuzz::readArgList(r, 1, 4, expected, 4, nlhs, args, huge)) {
        return 0;
    }
    const std::vector<const mxArray *> &in = args.inputs();
    if (resultTooLarge(in)) return 0;

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::StorageCopy copy(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {});

    if (in.size() < 4) {
        FUZZ_CHECK(!o.ok, "accepted with fewer than four inputs");
        return 0;
    }
    const bool classesOk = mxIsClass(in[0], "int32") && mxIsClass(in[2], "int32") &&
                           mxIsClass(in[3], "int32");
    if (!classesOk) {
        FUZZ_CHECK(!o.ok && o.error == kClassMessage, "class test not first or wrong message");
        return 0;
    }
    FUZZ_CHECK(o.error != kClassMessage, "class message for int32 x, featureStart, num_states");
    if (!o.ok) return 0;

    const int32_t N = fuzz::dim32(in[0], 0);
    const int32_t F = fuzz::dim32(in[0], 1);
    const int32_t ns = copy.of<int32_t>(in[3])[0];
    const int32_t S = ns < 0 ? 0 : ns;
    FUZZ_CHECK(N >= 0 && F >= 0, "accepted negative dimensions");
    FUZZ_CHECK(o.outputs[0] != nullptr, "accepted without a result in plhs[0]");
    for (size_t k = 1; k < o.outputs.size(); ++k)
        FUZZ_CHECK(o.outputs[k] == nullptr, "an output slot past the first was set");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[0], mxDOUBLE_CLASS, N, S),
               "result is not a double N x num_states matrix");

    std::vector<double> ref(static_cast<size_t>(N) * S, 0.0);
    fuzz::literalStateScores(copy.of<int32_t>(in[0]), N, F, copy.of<double>(in[1]),
                             copy.of<int32_t>(in[2]), S, ref.data());
    const double *got = mxGetPr(o.outputs[0]);
    for (size_t i = 0; i < ref.size(); ++i)
        FUZZ_CHECK(fuzz::sameResult(got[i], ref[i]), "result differs from the plain loops");
    return 0;
}
