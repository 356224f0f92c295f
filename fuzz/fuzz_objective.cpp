// Fuzz target for the seqlab_objective entry point, called through the stand-in host.  Built
// with FUZZ_DATASET_DECODE defined (fuzz_decode.cpp), the same decoding and checks serve
// seqlab_decode, which takes no ys.
//
// Input encoding (fields in order; host_fuzz.h gives readArray's, fuzz_common.h the values'):
//   mode byte        even: free; odd: a generated data set (bit 1 set: a large one)
//   free:            nlhs byte, nrhs byte (< 200: the module's usual counts; else % 6, % 12),
//                    then each input: xs and ys by readCell, theta, featureStart and num_states
//                    by readArray
//   readCell:        byte >= 240: not a cell (readArray follows); 224..239: a cell without
//                    storage of more than 2^31-1 elements (kHugeCells); otherwise byte % 8
//                    elements in the shape kCellShapes[byte / 8 % 8], each unassigned for a
//                    byte >= 240, else readArray (xs{k}: int32 expected, a shell only with a
//                    dimension beyond 2^31-1; ys{k}: int32, a shell only beyond 2^31-1 elements)
//   generated small: K byte (% 9), F byte (% 4), S byte (< 240: % 7; else 7 + 4 (byte - 240)),
//                    per feature its count of values (1 + byte % 4), the cell-shape byte, per
//                    sequence N (byte % 9), its feature values (byte < 230: byte % (count + 1);
//                    else readInt32) and labels (byte < 220: 1 + byte % S; else readInt32),
//                    the scale byte (chainScale), theta's elements (readDouble, times the scale)
//   generated large: the seed (8 bytes), then bytes for K (1 + % 160), the longest N
//                    (1 + % 32), F (% 6), S (1 + % 14), values per feature (1 + % 64), the share
//                    of absent values (/ 255), the scale (chainScale), and a count of special
//                    elements of theta (% 8), each a position (4 bytes) and a readDouble
//   after either:    the ys-is-xs byte (>= 200: ys passes xs's array; objective only),
//                    perturb() (seqlab_fuzz.h), the count of element changes (% 4), each an
//                    op byte (op % 4: 0 replace xs{k}, 1 replace ys{k} (byte >= 240: unassigned,
//                    else readArray), 2 one value of xs{k}, 3 one label of ys{k} (readInt32);
//                    k = op / 4 % K, then an index byte), readComplex
//   last:            the thread setting, kSettings[byte % 8]
//
// Properties checked on every call:
//  - no crash, no sanitizer report; scratch released; no input changed, nor any element of a
//    cell; a refused call stored no output and created no array;
//  - the message is the first failing test's (expectedMessage below, in the entry point's
//    order: the counts of inputs and outputs; xs a cell of at most 2^31-1 elements and no
//    dimension above that, ys a cell of as many; theta real, full double; featureStart and num_states real int32,
//    featureStart not empty and of at most 2^31 entries, num_states not empty;
//    featureStart(end) at least 1; theta of (P+2)*S + S^2 elements; then sequence by sequence
//    xs{k} and ys{k}, named "xs{k}: "; then the thread setting), and a call that passes every
//    test is accepted (it needs less memory than the machine has, or is skipped);
//  - an accepted call sets max(nlhs, 1) outputs and creates nothing else: ll a double scalar,
//    grad a double column of numel(theta) (labels a cell of xs's dimensions, labels{k} int32
//    N_k x 1); the outputs have the same bits at the call's setting, at 3 with every output
//    asked for and at 1 with none, and those of the loop of per-sequence kernels that
//    dataset.h states (any NaN for a NaN: of two NaN operands either may give its payload).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mem_available.h"
#include "platform/threads.h"
#include "seqlab/dataset.h"
#include "seqlab/seqlab.h"
#include "seqlab_fuzz.h"
#include "tests/reference/dataset_loop.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

#if defined(FUZZ_DATASET_DECODE)
constexpr bool kDecode = true;
constexpr int kInputs = 4, kOutputs = 1;
const char *const kTooFew = "Too few inputs: needs theta, xs, featureStart, num_states";
const char *const kTooMany = "Too many inputs: takes theta, xs, featureStart, num_states";
const char *const kTooManyOutputs = "Too many outputs: only labels is returned";
#else
constexpr bool kDecode = false;
constexpr int kInputs = 5, kOutputs = 2;
const char *const kTooFew = "Too few inputs: needs theta, xs, ys, featureStart, num_states";
const char *const kTooMany = "Too many inputs: takes theta, xs, ys, featureStart, num_states";
const char *const kTooManyOutputs = "Too many outputs: only ll and grad are returned";
#endif
constexpr int kTheta = 0, kXs = 1, kYs = 2;  // ys: objective only
constexpr int kFeatureStart = kDecode ? 2 : 3, kNumStates = kFeatureStart + 1;

// DEFORMPOOL_NUM_THREADS for a call: unset, four valid settings, three that are refused.
const char *const kSettings[8] = {nullptr, "1", "3", "2", "1024", "0", "x7", "1025"};
bool validSetting(int k) { return k <= 4; }

void setSetting(const char *value) {
    if (value)
        setenv("DEFORMPOOL_NUM_THREADS", value, 1);
    else
        unsetenv("DEFORMPOOL_NUM_THREADS");
}

// Shapes of a decoded cell of n elements; those of no element whatever n is, among them two
// with a dimension beyond 2^31-1 (refused; and one that the 32-bit interface does not show).
std::vector<size_t> cellShape(unsigned k, size_t n) {
    switch (k % 8) {
        case 0: return {1, n};
        case 1: return {n, 1};
        case 2: return n % 2 == 0 ? std::vector<size_t>{2, n / 2} : std::vector<size_t>{1, n};
        case 3: return {1, 1, n};
        case 4: return {0, (size_t(1) << 32) + 1};
        case 5: return {0, 0};
        case 6: return {3, 0, 2};
        default: return {1, 0, size_t(1) << 32};
    }
}
size_t cellElements(const std::vector<size_t> &dims) { return fuzz::elementCount(dims); }

// Cells of more than 2^31-1 elements, which must be refused by their count alone.
const std::vector<size_t> kHugeCells[] = {
    {65536, 32768}, {(size_t(1) << 32) + 3, 1}, {size_t(1) << 31, 1}, {46341, 46341}};

bool readCell(fuzz::Reader &r, fuzz::Huge elementRule, fuzz::ArgList &args) {
    const uint8_t b = r.u8();
    mxArray *c;
    if (b >= 240) {
        c = fuzz::readArray(r, mxINT32_CLASS);
    } else if (b >= 224) {
        c = standin::createShell(mxCELL_CLASS, kHugeCells[b % 4]);
    } else {
        const std::vector<size_t> dims = cellShape(b / 8, b % 8);
        c = standin::create(mxCELL_CLASS, dims);
        if (c) {
            args.add(c);
            for (size_t k = 0; k < cellElements(dims); ++k) {
                if (r.peek() >= 240) {
                    r.u8();
                    continue;
                }
                mxArray *e = fuzz::readArray(r, mxINT32_CLASS, elementRule);
                if (!e) return false;
                standin::setCell(c, k, e);
            }
            return true;
        }
    }
    if (!c) return false;
    args.add(c);
    return true;
}

// ---------------------------------------------------------------------------------------
// Generated data sets

struct Gen {
    std::vector<int32_t> featureStart;
    int32_t S = 0;
    std::vector<double> theta;
    std::vector<std::vector<int32_t>> x, y;  // x N x F column-major
    std::vector<size_t> cellDims;
    int32_t F() const { return static_cast<int32_t>(featureStart.size()) - 1; }
    int64_t P() const { return featureStart.back() - 1; }
    size_t thetaCount() const { return size_t((P() + 2) * S + int64_t(S) * S); }
};

Gen readSmall(fuzz::Reader &r) {
    Gen g;
    const size_t K = r.u8() % 9;
    const int32_t F = r.u8() % 4;
    const uint8_t s = r.u8();
    g.S = s < 240 ? s % 7 : 7 + (s - 240) * 4;
    g.featureStart.push_back(1);
    for (int32_t f = 0; f < F; ++f) g.featureStart.push_back(g.featureStart.back() + 1 + r.u8() % 4);
    const uint8_t shape = r.u8();
    g.cellDims = cellElements(cellShape(shape, K)) == K ? cellShape(shape, K) : std::vector<size_t>{1, K};
    for (size_t k = 0; k < K; ++k) {
        const int32_t N = r.u8() % 9;
        std::vector<int32_t> x(size_t(N) * F), y(N);
        for (int32_t f = 0; f < F; ++f) {
            const int32_t values = g.featureStart[f + 1] - g.featureStart[f];
            for (int32_t n = 0; n < N; ++n) {
                const uint8_t b = r.u8();
                x[n + size_t(f) * N] = b < 230 ? b % (values + 1) : fuzz::readInt32(r);
            }
        }
        for (int32_t &l : y) {
            const uint8_t b = r.u8();
            l = b < 220 && g.S > 0 ? 1 + b % g.S : fuzz::readInt32(r);
        }
        g.x.push_back(std::move(x));
        g.y.push_back(std::move(y));
    }
    const double scale = fuzz::chainScale(r.u8());
    g.theta = fuzz::readDoubles(r, g.thetaCount());
    for (double &t : g.theta) t *= scale;
    return g;
}

// A larger data set drawn from a seed: large enough, most of the time, to be shared among
// threads.
Gen readLarge(fuzz::Reader &r) {
    uint64_t state = r.u64() | 1;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    };
    Gen g;
    const size_t K = 1 + r.u8() % 160;
    const uint32_t maxN = 1 + r.u8() % 32;
    const int32_t F = r.u8() % 6;
    g.S = 1 + r.u8() % 14;
    const int32_t values = 1 + r.u8() % 64;
    const uint32_t absent = r.u8();
    const double scale = fuzz::chainScale(r.u8());
    g.featureStart.push_back(1);
    for (int32_t f = 0; f < F; ++f) g.featureStart.push_back(g.featureStart.back() + values);
    g.cellDims = {1, K};
    for (size_t k = 0; k < K; ++k) {
        const int32_t N = static_cast<int32_t>(next() % (maxN + 1));
        std::vector<int32_t> x(size_t(N) * F), y(N);
        for (int32_t f = 0; f < F; ++f) {
            // Values up to the end of the node block: past their own feature's rows too.
            const uint32_t room = static_cast<uint32_t>(g.P() - (g.featureStart[f] - 1));
            for (int32_t n = 0; n < N; ++n)
                if (next() % 255 >= absent) x[n + size_t(f) * N] = 1 + static_cast<int32_t>(next() % room);
        }
        for (int32_t &l : y) l = 1 + static_cast<int32_t>(next() % uint32_t(g.S));
        g.x.push_back(std::move(x));
        g.y.push_back(std::move(y));
    }
    g.theta.resize(g.thetaCount());
    for (double &t : g.theta) t = scale * (static_cast<double>(next()) / 2147483648.0 - 0.5);
    for (int k = r.u8() % 8; k > 0; --k) {
        const uint32_t at = r.u32();
        const double v = fuzz::readDouble(r);
        if (!g.theta.empty()) g.theta[at % g.theta.size()] = v;
    }
    return g;
}

// The generated data set's arrays, in the module's slots; the cells of xs and ys.
void addArrays(const Gen &g, fuzz::ArgList &args, mxArray *&xs, mxArray *&ys) {
    const size_t K = g.x.size();
    xs = standin::create(mxCELL_CLASS, g.cellDims);
    ys = standin::create(mxCELL_CLASS, {1, K});
    for (size_t k = 0; k < K; ++k) {
        const size_t N = g.y[k].size();
        standin::setCell(xs, k, fuzz::makeArray<int32_t>(mxINT32_CLASS, {N, size_t(g.F())}, g.x[k]));
        standin::setCell(ys, k, fuzz::makeArray<int32_t>(mxINT32_CLASS, fuzz::vectorDims(N, uint8_t(k)), g.y[k]));
    }
    args.add(fuzz::makeArray<double>(mxDOUBLE_CLASS, {g.theta.size(), 1}, g.theta));
    args.add(xs);
    if (!kDecode) {
        args.add(ys);
    } else {
        args.owned.push_back(ys);
    }
    args.add(fuzz::makeArray<int32_t>(mxINT32_CLASS, {g.featureStart.size(), 1}, g.featureStart));
    args.add(fuzz::makeArray<int32_t>(mxINT32_CLASS, {1, 1}, std::vector<int32_t>{g.S}));
}

// Element changes of the generated cells (which may no longer be passed).
bool changeElements(fuzz::Reader &r, mxArray *xs, mxArray *ys) {
    const size_t K = mxGetNumberOfElements(xs);
    for (int c = r.u8() % 4; c > 0 && K > 0; --c) {
        const uint8_t op = r.u8();
        mxArray *cell = op % 2 == 0 ? xs : ys;
        const size_t k = (op / 4) % K;
        if (op % 4 < 2) {
            mxArray *e = nullptr;
            if (r.peek() >= 240) {
                r.u8();
            } else {
                e = fuzz::readArray(r, mxINT32_CLASS,
                                    cell == xs ? fuzz::Huge::WideDim : fuzz::Huge::ManyElements);
                if (!e) return false;
            }
            standin::setCell(cell, k, e);
        } else {
            mxArray *e = const_cast<mxArray *>(mxGetCell_700(cell, static_cast<int>(k)));
            const uint8_t at = r.u8();
            if (!e) continue;
            const size_t n = fuzz::storedElements(e);
            if (n > 0) fuzz::fillElement(e, mxGetClassID(e), at % n, r);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The argument tests as the help texts order them

bool isInt32(const mxArray *a) { return a && mxGetClassID(a) == mxINT32_CLASS; }
const int32_t *int32s(const mxArray *a) { return static_cast<const int32_t *>(mxGetData(a)); }
std::string named(const char *name, size_t k, const char *m) {
    return std::string(name) + "{" + std::to_string(k + 1) + "}: " + m;
}

struct Shared {
    int32_t F = 0, S = 0;
    int64_t P = 0;
    const int32_t *featureStart = nullptr;
};

// The message of the first failing test, or "" where every test passes.
std::string expectedMessage(const std::vector<const mxArray *> &in, int nlhs, bool settingValid,
                            Shared &s) {
    if (in.size() < size_t(kInputs)) return kTooFew;
    if (in.size() > size_t(kInputs)) return kTooMany;
    if (nlhs > kOutputs) return kTooManyOutputs;
    const mxArray *xs = in[kXs], *ys = kDecode ? nullptr : in[kYs];
    if (!mxIsCell(xs)) return "xs must be a cell array";
    const size_t K = mxGetNumberOfElements(xs);
    // A dimension beyond 2^31-1 shows through the 32-bit interface as a row count (mxGetM) or
    // a column count (mxGetN, the product of the rest) beyond it or as a negative entry; past
    // the second, behind an empty one, it does not show (1 x 0 x 2^32 reads as 1 x 0 x 0).
    bool fits = K <= size_t(INT32_MAX) && mxGetM(xs) <= size_t(INT32_MAX) &&
                mxGetN(xs) <= size_t(INT32_MAX);
    for (int k = 0; k < mxGetNumberOfDimensions_700(xs); ++k)
        fits = fits && mxGetDimensions_700(xs)[k] >= 0;
    if (!fits) return "xs must have at most 2^31-1 elements and no dimension above that";
    if (ys && !mxIsCell(ys)) return "ys must be a cell array";
    if (ys && mxGetNumberOfElements(ys) != K) return "ys must have numel(xs) elements";
    const mxArray *theta = in[kTheta], *fs = in[kFeatureStart], *ns = in[kNumStates];
    if (mxGetClassID(theta) != mxDOUBLE_CLASS) return "theta must be double";
    if (mxIsSparse(theta)) return "theta must be full, not sparse";
    if (mxIsComplex(theta)) return "theta must be real, not complex";
    if (!isInt32(fs)) return "featureStart must be int32";
    if (mxIsComplex(fs)) return "featureStart must be real, not complex";
    if (!isInt32(ns)) return "num_states must be int32";
    if (mxIsComplex(ns)) return "num_states must be real, not complex";
    const size_t starts = mxGetNumberOfElements(fs);
    if (starts == 0) return "featureStart must not be empty";
    if (starts - 1 > size_t(INT32_MAX)) return "featureStart must have at most 2^31 elements";
    if (mxGetNumberOfElements(ns) == 0) return "num_states must not be empty";
    s.F = static_cast<int32_t>(starts - 1);
    s.featureStart = int32s(fs);
    s.S = std::max(int32s(ns)[0], 0);
    s.P = int64_t(s.featureStart[s.F]) - 1;
    if (s.P < 0) return "featureStart(end) must be at least 1";
    if (mxGetNumberOfElements(theta) != uint64_t(s.P + 2) * uint64_t(s.S) + uint64_t(s.S) * uint64_t(s.S))
        return "theta must have (featureStart(end)+1)*num_states + num_states^2 elements";
    if (!kDecode && nlhs >= 2 && mxGetNumberOfElements(theta) > size_t(INT32_MAX))
        return "theta must have at most 2^31-1 elements where grad is asked for";
    for (size_t k = 0; k < K; ++k) {
        const mxArray *x = mxGetCell_700(xs, static_cast<int>(k));
        if (!isInt32(x)) return named("xs", k, "must be int32");
        if (mxIsComplex(x)) return named("xs", k, "must be real, not complex");
        const std::vector<size_t> d = standin::dims(x);
        if (d.size() != 2) return named("xs", k, "must be a matrix");
        if (d[0] > size_t(INT32_MAX)) return named("xs", k, "has more than 2^31-1 rows");
        if (d[1] != size_t(s.F)) return named("xs", k, "must have numel(featureStart)-1 columns");
        const size_t N = d[0];
        for (size_t i = 0; i < N * size_t(s.F); ++i) {
            const int32_t v = int32s(x)[i];
            const int64_t row = int64_t(s.featureStart[i / N]) - 2 + v;
            if (v != 0 && (row < 0 || row >= s.P))
                return named("xs", k, "selects a row outside the node block");
        }
        if (!ys) continue;
        const mxArray *y = mxGetCell_700(ys, static_cast<int>(k));
        if (!isInt32(y)) return named("ys", k, "must be int32");
        if (mxIsComplex(y)) return named("ys", k, "must be real, not complex");
        if (mxGetNumberOfElements(y) != N) return named("ys", k, "must have one label per row of xs{k}");
        for (size_t n = 0; n < N; ++n)
            if (int32s(y)[n] < 1 || int32s(y)[n] > s.S)
                return named("ys", k, "labels must be from 1 to num_states");
    }
    if (!settingValid) return team::kSettingMessage;
    return "";
}

// The accepted call's data set, as dataset.h takes it.
struct Set {
    std::vector<seqlab_data::Sequence> seq;
    seqlab_data::DataSet set{};
};

void dataSet(const std::vector<const mxArray *> &in, const Shared &s, Set &d) {
    const mxArray *xs = in[kXs];
    const size_t K = mxGetNumberOfElements(xs);
    for (size_t k = 0; k < K; ++k) {
        const mxArray *x = mxGetCell_700(xs, static_cast<int>(k));
        const int32_t N = static_cast<int32_t>(mxGetM(x));
        const int32_t *y = kDecode ? nullptr : int32s(mxGetCell_700(in[kYs], static_cast<int>(k)));
        d.seq.push_back({int32s(x), N, y});
        d.set.nodes += N;
        d.set.maxN = std::max(d.set.maxN, N);
        for (size_t i = 0; i < size_t(N) * size_t(s.F); ++i) d.set.present += int32s(x)[i] != 0;
    }
    d.set.seq = d.seq.data();
    d.set.K = static_cast<int32_t>(K);
    d.set.F = s.F;
    d.set.featureStart = s.featureStart;
    d.set.S = s.S;
    d.set.P = s.P;
}

// Bytes an accepted call may ask for, at most.
long double need(const Set &d, size_t thetaCount) {
    const int most = team::kMaxThreads;
    if (kDecode)
        return static_cast<long double>(seqlab_data::decodeWorkspace(d.set, seqlab_data::decodeTeamSize(d.set, most))) +
               4.0L * d.set.nodes + 64.0L * d.set.K;
    return static_cast<long double>(
               seqlab_data::objectiveWorkspace(d.set, true, seqlab_data::teamSize(d.set, true, most))) +
           8.0L * thetaCount + 64.0L * d.set.K;
}

// The outputs of an accepted call: their count, classes, shapes and values.
void checkOutputs(const fuzz::Outcome &o, int nlhs, const std::vector<const mxArray *> &in,
                  const Set &d) {
    const size_t slots = nlhs > 1 ? size_t(nlhs) : 1;
    FUZZ_CHECK(o.outputs.size() == slots, "wrong number of output slots");
    const double *theta = mxGetPr(in[kTheta]);
    if (kDecode) {
        FUZZ_CHECK(o.arraysCreated == 1 + d.seq.size(), "created other than labels and its elements");
        const mxArray *labels = o.outputs[0];
        FUZZ_CHECK(labels && mxIsCell(labels), "labels is not a cell");
        // A hidden dimension beyond 2^31-1 (see expectedMessage) comes out cut to its low bits.
        std::vector<size_t> dims = standin::dims(in[kXs]);
        for (size_t &v : dims) v &= 0xffffffffu;
        while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
        FUZZ_CHECK(standin::dims(labels) == dims, "labels has other dimensions than xs");
        for (size_t k = 0; k < d.seq.size(); ++k) {
            const mxArray *l = mxGetCell_700(labels, static_cast<int>(k));
            FUZZ_CHECK(fuzz::isMatrixOf(l, mxINT32_CLASS, size_t(d.seq[k].N), 1), "labels{k} is not int32 N x 1");
            const std::vector<int32_t> want = dataset_loop::labels(d.set, theta, static_cast<int32_t>(k));
            FUZZ_CHECK(want.empty() || std::memcmp(mxGetData(l), want.data(), want.size() * 4) == 0,
                       "labels{k} differ from seqlab_viterbi of the node scores");
        }
        return;
    }
    FUZZ_CHECK(o.arraysCreated == (nlhs >= 2 ? 2u : 1u), "created other than ll and grad");
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[0], mxDOUBLE_CLASS, 1, 1), "ll is not a double scalar");
    std::vector<double> wantGrad;
    const double wantLl = dataset_loop::objective(d.set, theta, wantGrad);
    FUZZ_CHECK(fuzz::sameResult(mxGetPr(o.outputs[0])[0], wantLl), "ll differs from the loop's");
    if (nlhs < 2) return;
    FUZZ_CHECK(fuzz::isMatrixOf(o.outputs[1], mxDOUBLE_CLASS, wantGrad.size(), 1),
               "grad is not a double column of numel(theta)");
    const double *grad = mxGetPr(o.outputs[1]);
    for (size_t i = 0; i < wantGrad.size(); ++i)
        FUZZ_CHECK(fuzz::sameResult(grad[i], wantGrad[i]), "grad differs from the loop's");
}

// An input's class, dimensions and bytes, and a cell's elements in turn; a cell of more than
// 2^20 elements is one without storage (kHugeCells), whose elements are never there.
std::vector<unsigned char> deepBytes(const mxArray *a) {
    std::vector<unsigned char> b = {static_cast<unsigned char>(mxGetClassID(a))};
    for (size_t d : standin::dims(a))
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(d >> (8 * i)));
    const std::vector<unsigned char> own = standin::bytes(a);
    b.insert(b.end(), own.begin(), own.end());
    if (!mxIsCell(a) || mxGetNumberOfElements(a) > (size_t(1) << 20)) return b;
    for (size_t k = 0; k < mxGetNumberOfElements(a); ++k) {
        const mxArray *e = mxGetCell_700(a, static_cast<int>(k));
        if (!e) {
            b.push_back(0xff);
            continue;
        }
        const std::vector<unsigned char> eb = deepBytes(e);
        b.insert(b.end(), eb.begin(), eb.end());
    }
    return b;
}
std::vector<std::vector<unsigned char>> snapshot(const std::vector<const mxArray *> &in) {
    std::vector<std::vector<unsigned char>> s;
    for (const mxArray *a : in) s.push_back(deepBytes(a));
    return s;
}

// What holds for every call (host_fuzz.h's checkCommon, for inputs that may hold cells
// without storage): its scratch is released, no input changed, and a refused call created
// no array and gave a message.
void checkCommon(const fuzz::Outcome &o, const std::vector<const mxArray *> &in,
                 const std::vector<std::vector<unsigned char>> &before) {
    FUZZ_CHECK(o.scratchLeft == 0, "the call left scratch from mxCalloc unreleased");
    FUZZ_CHECK(snapshot(in) == before, "an input changed");
    if (!o.ok) FUZZ_CHECK(o.arraysCreated == 0, "a refused call created an array");
    FUZZ_CHECK(o.ok || !o.error.empty(), "a refused call without a message");
}

// The outputs' bytes, a cell's elements in turn.
std::vector<std::vector<unsigned char>> outputBytes(const fuzz::Outcome &o) {
    std::vector<std::vector<unsigned char>> b;
    for (const mxArray *a : o.outputs) b.push_back(a ? deepBytes(a) : std::vector<unsigned char>{});
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    static const int expected[5] = {mxDOUBLE_CLASS, mxCELL_CLASS, kDecode ? mxINT32_CLASS : mxCELL_CLASS,
                                    mxINT32_CLASS, mxINT32_CLASS};
    static const fuzz::Huge huge[5] = {fuzz::Huge::Skip, fuzz::Huge::Skip, fuzz::Huge::Skip,
                                       fuzz::Huge::Skip, fuzz::Huge::Skip};
    fuzz::ArgList args;
    int nlhs = kOutputs;
    const uint8_t mode = r.u8();
    if (mode & 1) {
        const Gen g = mode & 2 ? readLarge(r) : readSmall(r);
        mxArray *xs = nullptr, *ys = nullptr;
        addArrays(g, args, xs, ys);
        for (mxArray *a : args.owned)
            if (!a) return 0;
        if (!kDecode && r.u8() >= 200) args.slots[kYs] = xs;
        if (!fuzz::perturb(r, args, expected, huge, kInputs, nlhs)) return 0;
        if (!changeElements(r, xs, ys)) return 0;
        fuzz::readComplex(r, args);
    } else {
        const uint8_t bl = r.u8();
        nlhs = bl < 200 ? kOutputs : bl % 6;
        const uint8_t br = r.u8();
        const int nrhs = br < 200 ? kInputs : br % 12;
        for (int k = 0; k < nrhs; ++k) {
            if (k == kXs || (!kDecode && k == kYs)) {
                if (!readCell(r, k == kXs ? fuzz::Huge::WideDim : fuzz::Huge::ManyElements, args))
                    return 0;
                continue;
            }
            mxArray *a = fuzz::readArray(r, k < kInputs ? expected[k] : mxDOUBLE_CLASS);
            if (!a) return 0;
            args.add(a);
        }
    }
    const int setting = r.u8() % 8;
    const std::vector<const mxArray *> in = args.inputs();

    Shared s;
    const std::string want = expectedMessage(in, nlhs, validSetting(setting), s);
    Set d;
    long double bytes = 0;
    if (want.empty()) {
        dataSet(in, s, d);
        bytes = need(d, mxGetNumberOfElements(in[kTheta]));
        if (fuzz::tooLargeToRun(bytes, memavail::availableMemory)) return 0;
    }

    const std::vector<std::vector<unsigned char>> before = snapshot(in);
    fuzz::Outcome o;
    setSetting(kSettings[setting]);
    fuzz::invoke(mexFunction, nlhs, in, o);
    checkCommon(o, in, before);
    if (!want.empty()) {
        FUZZ_CHECK(!o.ok, "accepted a call that a test refuses");
        FUZZ_CHECK(o.error == want, "not the message of the first failing test");
        return 0;
    }
    FUZZ_CHECK(o.ok || (o.error.compare(0, 16, "This call needs ") == 0 &&
                        bytes > static_cast<long double>(uint64_t(64) << 20)),
               "refused a call that passes every test");
    if (!o.ok) return 0;
    checkOutputs(o, nlhs, in, d);

    // The same bits on three threads with every output asked for (against the loop too) and
    // on one with none.
    const std::vector<std::vector<unsigned char>> got = outputBytes(o);
    for (const int other : {kOutputs, 0}) {
        fuzz::Outcome v;
        setSetting(other == kOutputs ? "3" : "1");
        fuzz::invoke(mexFunction, other, in, v);
        checkCommon(v, in, before);
        FUZZ_CHECK(v.ok, "refused at another setting or count of outputs");
        const std::vector<std::vector<unsigned char>> again = outputBytes(v);
        for (size_t k = 0; k < again.size() && k < got.size(); ++k)
            FUZZ_CHECK(again[k] == got[k], "outputs depend on the threads or the count of outputs");
        if (other == kOutputs && nlhs < kOutputs) checkOutputs(v, other, in, d);
    }
    return 0;
}
