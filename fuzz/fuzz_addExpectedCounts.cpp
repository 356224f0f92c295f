// Fuzz target for the seqlab_addExpectedCounts entry point, called through the stand-in host
// (seqlab_fuzz.h gives the input encoding).
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; nothing created and no output set;
//    a refused call changed no input;
//  - other than 8 inputs or any output: refused; otherwise an x that is not int32 is refused
//    with "x must be int32", and that message is given for nothing else;
//  - a generated call left as generated (sizes that fit, every value of x inside its
//    feature's range, mu and xi passed as accumulators only where their sizes allow) is
//    accepted;
//  - an accepted call changed only the four accumulators (whichever other slots pass the same
//    arrays), and left them with the bits of the plain loops (node block in (node, feature,
//    state) order, then start and end state by state, then transitions) run on copies of the
//    accumulators with the same arrays shared between slots, reading mu and xi as they were
//    at the call (any NaN for a NaN: of two NaN terms either may give its payload).  The
//    copies are exactly as long as the inputs, so an accepted call whose layout sends the
//    plain loops outside an input is a finding too.
#include <cstdint>
#include <string>
#include <vector>

#include "seqlab_fuzz.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

const char *const kClassMessage = "x must be int32";

enum Slot { kNode, kStart, kEnd, kTrans, kX, kMu, kXi, kFeatureStart };

// Accumulator slots that may pass the array of another slot, and whether the sizes allow it.
struct Alias {
    Slot acc, from;
};
const Alias kAliases[] = {
    {kNode, kMu}, {kStart, kMu}, {kEnd, kMu},    {kTrans, kMu},   {kNode, kXi},    {kStart, kXi},
    {kEnd, kXi},  {kTrans, kXi}, {kEnd, kStart}, {kTrans, kNode}, {kStart, kNode},
};

bool aliasFits(const Alias &a, size_t N, size_t S, size_t R, size_t P) {
    // Rows and elements of the array passed.
    const size_t rows = a.from == kMu ? N : a.from == kXi ? S : R;
    const size_t count = a.from == kStart ? S : rows * S;
    switch (a.acc) {
        case kNode:
            return rows >= P;  // every row that x selects inside
        case kStart:
        case kEnd:
            return count >= S;
        default:
            return count >= S * S;
    }
}

// A consistent call; `asGenerated` says whether every value of x lies inside its feature.
bool consistentCall(fuzz::Reader &r, fuzz::ArgList &args, bool &asGenerated) {
    const fuzz::Layout L = fuzz::readLayout(r);
    const std::vector<int32_t> x = fuzz::readFeatures(r, L);
    const size_t N = static_cast<size_t>(L.N), S = static_cast<size_t>(L.S);
    const uint8_t shape = r.u8();
    const size_t R = static_cast<size_t>(L.P) + (shape >= 200 ? shape % 3 : 0);
    const std::vector<double> mu = fuzz::readDoubles(r, N * S), xi = fuzz::readDoubles(r, S * S);
    const uint8_t init = r.u8();
    // Starting contents: zero, or arbitrary (-0.0, NaN, +-Inf, 2^53 ...) when asked.
    auto contents = [&](size_t n) {
        return init & 1 ? fuzz::readDoubles(r, n) : std::vector<double>(n, 0.0);
    };
    const std::vector<double> node = contents(R * S), start = contents(S), end = contents(S),
                              trans = contents(S * S);
    std::vector<int32_t> fs = L.featureStart;
    if (!(shape & 8)) fs.pop_back();  // the closing entry is not read
    mxArray *a[8] = {
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {R, S}, node),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, fuzz::vectorDims(S, shape >> 1), start),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, fuzz::vectorDims(S, shape >> 2), end),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {S, S}, trans),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, {N, static_cast<size_t>(L.F)}, x),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {N, S}, mu),
        fuzz::makeArray<double>(mxDOUBLE_CLASS, {S, S}, xi),
        fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(fs.size(), shape >> 5), fs),
    };
    bool ok = true;
    for (mxArray *m : a) {
        if (m)
            args.add(m);
        else
            ok = false;
    }
    if (!ok) return false;
    // Up to two accumulators passed the array of another slot (as generated), where the sizes
    // allow.
    const std::vector<const mxArray *> generated = args.slots;
    for (int k = 0; k < 2; ++k) {
        const uint8_t b = r.u8();
        if (b < 128) continue;
        const Alias &al = kAliases[(b - 128) % (sizeof kAliases / sizeof kAliases[0])];
        if (aliasFits(al, N, S, R, static_cast<size_t>(L.P)))
            args.slots[al.acc] = generated[al.from];
    }
    asGenerated = true;
    for (int32_t f = 0; f < L.F; ++f)
        for (size_t n = 0; n < N; ++n) {
            const int32_t v = x[n + static_cast<size_t>(f) * N];
            asGenerated = asGenerated && v >= 0 && v <= L.featureStart[f + 1] - L.featureStart[f];
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[8] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                    mxINT32_CLASS,  mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxINT32_CLASS};
    // Arrays too large to allocate reach only the slots that refuse them by their shape.
    using fuzz::Huge;
    static const Huge huge[8] = {Huge::WideDim, Huge::Skip,    Huge::Skip,    Huge::Skip,
                                 Huge::WideDim, Huge::WideDim, Huge::WideDim, Huge::Skip};
    fuzz::ArgList args;
    int nlhs = 0;
    bool asGenerated = false;
    if (r.u8() & 1) {
        if (!consistentCall(r, args, asGenerated)) return 0;
        const std::vector<const mxArray *> slots = args.slots;
        const fuzz::Snapshot generated = fuzz::snapshot(slots);
        if (!fuzz::perturb(r, args, expected, huge, 8, nlhs)) return 0;
        fuzz::readComplex(r, args);
        asGenerated = asGenerated && nlhs == 0 && args.slots == slots &&
                      fuzz::snapshot(slots).bytes == generated.bytes;
    } else if (!fuzz::readArgList(r, 0, 8, expected, 8, nlhs, args, huge)) {
        return 0;
    }
    const std::vector<const mxArray *> &in = args.inputs();

    const fuzz::Snapshot before = fuzz::snapshot(in);
    fuzz::StorageCopy copy(in);
    std::vector<bool> written(in.size());
    for (size_t k = 0; k < in.size(); ++k)
        for (size_t j = 0; j < 4 && j < in.size(); ++j) written[k] = written[k] || in[k] == in[j];
    fuzz::Outcome o;
    fuzz::invoke(mexFunction, nlhs, in, o);
    fuzz::checkCommon(o, in, before, written);
    FUZZ_CHECK(o.arraysCreated == 0, "created an array");
    for (mxArray *a : o.outputs) FUZZ_CHECK(a == nullptr, "set an output");
    FUZZ_CHECK(o.ok || !asGenerated, "refused a call left as generated");

    if (in.size() != 8 || nlhs > 0) {
        FUZZ_CHECK(!o.ok, "accepted with a wrong count of inputs or outputs");
        return 0;
    }
    FUZZ_CHECK((o.error == kClassMessage) == !mxIsClass(in[kX], "int32"),
               "\"x must be int32\" not exactly for an x that is not int32");
    if (!o.ok) return 0;

    const int32_t N = fuzz::dim32(in[kX], 0);
    const int32_t F = fuzz::dim32(in[kX], 1);
    const int32_t S = fuzz::dim32(in[kMu], 1);
    const int32_t R = fuzz::dim32(in[kNode], 0);
    FUZZ_CHECK(N >= 0 && F >= 0 && S >= 0 && R >= 0, "accepted negative dimensions");
    // mu and xi as they were at the call, apart from the accumulators they may also be.
    const std::vector<unsigned char> mu = before.bytes[kMu], xi = before.bytes[kXi];
    fuzz::literalAddExpectedCounts(
        copy.of<double>(in[kNode]), R, copy.of<double>(in[kStart]), copy.of<double>(in[kEnd]),
        copy.of<double>(in[kTrans]), copy.of<int32_t>(in[kX]), N, F,
        reinterpret_cast<const double *>(mu.data()), reinterpret_cast<const double *>(xi.data()), S,
        copy.of<int32_t>(in[kFeatureStart]));
    // Where both terms of an addition are NaN, either payload may come out.
    for (int k = 0; k < 4; ++k) {
        const double *got = mxGetPr(in[k]), *want = copy.of<double>(in[k]);
        for (size_t i = 0; i < mxGetNumberOfElements(in[k]); ++i)
            FUZZ_CHECK(fuzz::sameResult(got[i], want[i]),
                       "accumulator differs from the plain loops");
    }
    return 0;
}
