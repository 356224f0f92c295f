// Fuzz target for the seqlab_addLabelCounts entry point, called through the stand-in host
// (seqlab_fuzz.h gives the input encoding).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; nothing created and no output set;
//    a refused call changed no input;
//  - with eight inputs or more, a y that is not int32 is refused with "y must be int32",
//    and that message is given for nothing else; fewer than eight inputs are refused;
//  - an accepted call changed only the four accumulators, and left them with the bits of
//    the plain loops (node counts, first and last labels, every transition step visiting
//    every pair) run on copies of the inputs with the same arrays shared between slots.
//    The copies are exactly as long as the inputs, so an accepted call whose layout sends
//    the plain loops outside an input is a finding too.
#include <cstdint>
#include <string>
#include <vector>

#include "seqlab_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kClassMessage = "y must be int32";

// The plain transition loops cost N * S * S additions; beyond this the comparison is
// skipped (the call is still made and checked for faults).
constexpr int64_t kMaxLiteralWork = 4000000;

bool consistentCall(fuzz::Reader &r, fuzz::ArgList &args) {
    const fuzz::Layout L = fuzz::readLayout(r);
    const std::vector<int32_t> x = fuzz::readFeatures(r, L);
    const std::vector<int32_t> y = fuzz::readLabels(r, L);
    const uint8_t shape = r.u8();
    const size_t R = static_cast<size_t>(L.P) + (shape >= 200 ? shape % 3 : 0);
    const size_t S = static_cast<size_t>(L.S);
    const uint8_t init = r.u8();
    // Starting contents: zero, or arbitrary (-0.0, NaN, +-Inf, 2^53 ...) when asked.
    auto contents = [&](size_t n) {
        return init & 1 ? fuzz::readDoubles(r, n) : std::vector<double>(n, 0.0);
    };
    const std::vector<double> node = contents(R * S), start = contents(S), end = contents(S),
                              trans = contents(S * S);
    std::vector<int32_t> fs = L.featureStart;
    if (!(shape & 8)) fs.pop_back();  // the closing entry is not read
    const uint8_t nsb = r.u8();
    const int32_t ns = nsb >= 240 ? fuzz::readInt32(r) : L.S;
    mxArray *a[8] = {
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {R, S}, node),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, fuzz::vectorDims(S, shape >> 1), start),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, fuzz::vectorDims(S, shape >> 2), end),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {S, S}, trans),
        fuzz::makeArray<int32_t>(mxINT32_CLASS,
                                 {static_cast<size_t>(L.N), static_cast<size_t>(L.F)}, x),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(y.size(), shape >> 4), y),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, {1, 1}, std::vector<int32_t>{ns}),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(fs.size(), shape >> 5), fs),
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
    static const int expected[8] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                    mxDOUBLE_CLASS, mxINT32_CLASS,  mxINT32_CLASS,
                                    mxINT32_CLASS,  mxINT32_CLASS};
    // Arrays too large to allocate reach only the slots that refuse them by their shape.
    using fuzz::Huge;
    static const Huge huge[8] = {Huge::WideDim, Huge::Skip, Huge::Skip, Huge::Skip,
                                 Huge::WideDim, Huge::Skip, Huge::Skip, Huge::Skip};
    fuzz::ArgList args;
    int nlhs = 0;
    if (r.u8() & 1) {
        if (!consistentCall(r, args) || !fuzz::perturb(r, args, expected, huge, 8, nlhs)) return 0;
    } else if (!fuzz::readArgList(r, 0, 8, expected, 8, nlhs, args, huge)) {
        return 0;
    }
    const std::vector<const mxArray *> &in = args.inputs();

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::StorageCopy copy(in);
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, {true, true, true, true});
    FUZZ_CHECK(o.arraysCreated == 0, "created an array");
    for (mxArray *a : o.outputs) FUZZ_CHECK(a == nullptr, "set an output");

    if (in.size() < 8) {
        FUZZ_CHECK(!o.ok, "accepted with fewer than eight inputs");
        return 0;
    }
    if (!mxIsClass(in[5], "int32")) {
        FUZZ_CHECK(!o.ok && o.error == kClassMessage, "y class test not first or wrong message");
        return 0;
    }
    FUZZ_CHECK(o.error != kClassMessage, "\"y must be int32\" for an int32 y");
    if (!o.ok) return 0;

    const int32_t N = fuzz::dim32(in[4], 0);
    const int32_t F = fuzz::dim32(in[4], 1);
    const int32_t R = fuzz::dim32(in[0], 0);
    const int32_t ns = copy.of<int32_t>(in[6])[0];
    const int32_t S = ns < 0 ? 0 : ns;
    FUZZ_CHECK(N >= 0 && F >= 0 && R >= 0, "accepted negative dimensions");
    if (static_cast<int64_t>(N) * S * S > kMaxLiteralWork) return 0;

    fuzz::literalAddLabelCounts(copy.of<double>(in[0]), R, copy.of<double>(in[1]),
                                copy.of<double>(in[2]), copy.of<double>(in[3]),
                                copy.of<int32_t>(in[4]), N, F, copy.of<int32_t>(in[5]), S,
                                copy.of<int32_t>(in[7]));
    for (int k = 0; k < 4; ++k)
        FUZZ_CHECK(standin::bytes(in[k]) == copy.bytes(in[k]),
                   "accumulator differs from the plain loops");
    return 0;
}
