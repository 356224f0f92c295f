// deformpool.mexa64 loaded and called as the host calls it, through the stand-in host.
// Refused calls: the message, and nothing created, held or changed.  Accepted calls: the
// output classes and shapes, and the same bits as dt2d called directly on the same inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dt.h"
#include "platform/threads.h"
#include "standin/loader.h"
#include "tests/memory_refusal.h"
#include "tests/reference/pool_inputs.h"
#include "tests/thread_test_util.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif


namespace {

// One input as a test describes it; made into a stand-in array for each call.
struct Arg {
    enum Kind { Full, Sparse, Complex, Shell };
    mxClassID cls = mxDOUBLE_CLASS;
    // Row count first, as the host orders dimensions; val is read as dims[0] rows by dims[1]
    // columns.
    std::vector<size_t> dims;
    std::vector<double> values;  // storage order; converted to the class
    Kind kind = Full;
};

// The product of dims is not compared with the number of values. make() writes values.size()
// elements into an array sized by dims, so a full array's list must not be longer than that
// product.
Arg dbl(std::vector<size_t> dims, std::vector<double> values) {
    return {mxDOUBLE_CLASS, std::move(dims), std::move(values), Arg::Full};
}
// values is copied into dbl, not moved: function arguments may be evaluated in either order, so a
// move could empty the vector before values.size() is read. row({}) gives a 1x0 array.
Arg row(std::vector<double> values) { return dbl({1, values.size()}, values); }
Arg scalar(double v) { return dbl({1, 1}, {v}); }
Arg ofClass(mxClassID cls, std::vector<size_t> dims, std::vector<double> values) {
    return {cls, std::move(dims), std::move(values), Arg::Full};
}
Arg zeros(mxClassID cls, std::vector<size_t> dims) {
    // Starts at 1 and is multiplied by each extent, so {3, 4} gives 12 zeros and any zero extent,
    // as in {1, 0}, gives an empty list. It is computed before dims is moved away.
    size_t n = 1;
    for (size_t d : dims) n *= d;
    return {cls, std::move(dims), std::vector<double>(n, 0.0), Arg::Full};
}
// The number of nonzeros passed to createSparse is the length of the list, not m times n:
// sparse(3, 4, {1, 2}) is a 3x4 matrix that stores two elements.
Arg sparse(size_t m, size_t n, std::vector<double> nonzeros) {
    return {mxDOUBLE_CLASS, {m, n}, std::move(nonzeros), Arg::Sparse};
}
// Complex storage: the values are its real parts.
Arg complexOf(Arg a) {
    a.kind = Arg::Complex;
    return a;
}
// Reports huge dimensions but holds no elements: for calls refused on size.
Arg shell(std::vector<size_t> dims) { return {mxDOUBLE_CLASS, std::move(dims), {}, Arg::Shell}; }

// Writes v.size() elements of type T from p on, so T must match the storage of the array's class
// and p must have room for them. Conversion is a plain cast: 2.75 stays 2.75 as float, and a
// fraction would be cut off for the integer types.
template <typename T>
void fill(void *p, const std::vector<double> &v) {
    for (size_t i = 0; i < v.size(); ++i) static_cast<T *>(p)[i] = static_cast<T>(v[i]);
}

// The caller owns the returned array; run() hands each one to a Ran, whose destructor releases it.
mxArray *make(const Arg &a) {
    mxArray *m = nullptr;
    switch (a.kind) {
        // Returns before the fill below, since a shell holds no elements to write to.
        case Arg::Shell: return standin::createShell(a.cls, a.dims);
        case Arg::Sparse: m = standin::createSparse(a.dims[0], a.dims[1], a.values.size()); break;
        case Arg::Full: m = standin::create(a.cls, a.dims); break;
        case Arg::Complex: m = standin::createComplex(a.cls, a.dims); break;
    }
    void *p = mxGetData(m);
    switch (a.cls) {
        case mxDOUBLE_CLASS: fill<double>(p, a.values); break;
        case mxSINGLE_CLASS: fill<float>(p, a.values); break;
        case mxINT32_CLASS: fill<int32_t>(p, a.values); break;
        // Logical elements are written through the same one-byte type as uint8.
        case mxLOGICAL_CLASS:
        case mxUINT8_CLASS: fill<uint8_t>(p, a.values); break;
        case mxCHAR_CLASS: fill<uint16_t>(p, a.values); break;
        // Cell, struct, function handle and unknown classes come here with an empty list, which is
        // fine. A test that gives values for a class with no case above would otherwise run on
        // unfilled data, so it is reported as a failure.
        default:
            if (!a.values.empty()) ADD_FAILURE() << "no filler for class " << a.cls;
    }
    return m;
}

// A call of deformpool: nine inputs (val, cpWeights, pcWeights, cpMean, cpVar, pcMean,
// pcVar, outN, outM) and the number of outputs asked for.
struct Call {
    // Order matters: the position in this vector is the position in the host's argument list, and
    // the Input enumerators index it.
    std::vector<Arg> in;
    int nlhs = 3;
};

// Positions in Call::in. Tests loop over ranges such as kCpWeights to kPcVar, so the order must
// stay that of the argument list. outN comes before outM here, although output shapes are written
// outM x outN.
enum Input { kVal, kCpWeights, kPcWeights, kCpMean, kCpVar, kPcMean, kPcVar, kOutN, kOutM };

// A 3 x 4 map of distinct scores and parameters that touch every coefficient, on 2 x 5.
Call baseline() {
    // An accepted call, which both parameter tables edit. Changing its map, its weights or its 2 x
    // 5 grid affects the expected shapes in kAccepted and the journal counts of 4 columns and 5
    // output columns further down.
    Call c;
    // Storage runs down the columns, so the first column of the map is 0.3, -1.2, 2.5.
    c.in = {dbl({3, 4}, {0.3, -1.2, 2.5, 0.7, 1.9, -0.4, 3.1, 0.2, -2.2, 1.4, 0.9, 2.8}),
            row({0.2, 0.1, 0.3, -0.05}),
            row({0.1, -0.02, 0.05, 0.03}),
            row({0.5, -0.5}),
            row({1.5, 2}),
            row({0.25, 1}),
            row({1, 0.8}),
            scalar(5),
            scalar(2)};
    return c;
}

// State of an array at one moment. Contents are compared as bytes, so a NaN equals itself and a
// change from 0.0 to -0.0 counts as a change.
struct Snapshot {
    mxClassID cls;
    std::vector<size_t> dims;
    std::vector<unsigned char> bytes;
    bool operator==(const Snapshot &o) const {
        return cls == o.cls && dims == o.dims && bytes == o.bytes;
    }
};

Snapshot snap(const mxArray *a) { return {mxGetClassID(a), standin::dims(a), standin::bytes(a)}; }

// Runs the call through the loader; checks that no input changed and that no scratch is left.
struct Ran {
    // Owns the input arrays and the call's outputs until it goes out of scope, so outputs can be
    // read as long as the Ran lives. Pass it by reference: a copy would destroy the same arrays a
    // second time.
    standin::CallResult r;
    std::vector<mxArray *> inputs;
    ~Ran() {
        standin::destroyOutputs(r);
        for (mxArray *a : inputs) standin::destroy(a);
    }
};

// Use a fresh Ran for each call, because inputs are appended and the result is overwritten. The
// arrays go into ran before the call, so its destructor releases them even when the test stops
// early.
void run(const Call &c, Ran &ran) {
    for (const Arg &a : c.in) ran.inputs.push_back(make(a));
    // Taken after every input is built and before the call, so that each input can be compared
    // with its own earlier state afterwards.
    std::vector<Snapshot> before;
    for (const mxArray *a : ran.inputs) before.push_back(snap(a));
    ran.r = standin::call("deformpool", c.nlhs,
                          std::vector<const mxArray *>(ran.inputs.begin(), ran.inputs.end()));
    for (size_t k = 0; k < ran.inputs.size(); ++k)
        EXPECT_TRUE(snap(ran.inputs[k]) == before[k]) << "input " << k + 1 << " changed";
    // Checked for refused calls as well as accepted ones.
    EXPECT_EQ(ran.r.scratchLeft, 0u);
}

// dt2d called directly on the call's inputs, for an outM x outN grid.
struct Pooled {
    // Filled in the same layout as the module's outputs: outM rows by outN columns, column after
    // column.
    std::vector<double> score;
    std::vector<int32_t> colIdx, rowIdx;
};

// Takes the grid size as already converted integers and does not read kOutN or kOutM from the
// call. Note that outM comes first, the reverse of the module's argument order. The parameters are
// read as doubles from the Arg lists, whatever their dims say.
Pooled direct(const Call &c, int32_t outM, int32_t outN) {
    const Arg &v = c.in[kVal];
    const int32_t M = static_cast<int32_t>(v.dims[0]);
    const int32_t n = static_cast<int32_t>(v.dims[1]);
    Pooled p;
    // Both factors are widened before the multiplication, so the product is not formed in 32 bits.
    const size_t count = static_cast<size_t>(outM) * static_cast<size_t>(outN);
    p.score.assign(count, 0.0);
    p.colIdx.assign(count, 0);
    p.rowIdx.assign(count, 0);
    // Scratch holds one entry for each map column and output row; for the baseline on 2 rows that
    // is 4 * 2 + 1 = 9 elements. The extra element keeps both vectors non-empty when n or outM is
    // 0, so data() still points at storage.
    std::vector<double> colBest(static_cast<size_t>(n) * outM + 1);
    std::vector<int32_t> colArg(colBest.size());
    dt2d(v.values.data(), M, n, c.in[kCpWeights].values.data(), c.in[kPcWeights].values.data(),
         c.in[kCpMean].values.data(), c.in[kCpVar].values.data(), c.in[kPcMean].values.data(),
         c.in[kPcVar].values.data(), outM, outN, p.score.data(), p.colIdx.data(),
         p.rowIdx.data(), colBest.data(), colArg.data());
    return p;
}

// T must match the array's class, since the data pointer is simply reinterpreted. The elements are
// copied out, so the vector stays valid after the array is destroyed.
template <typename T>
std::vector<T> elements(const mxArray *a) {
    const size_t n = mxGetNumberOfElements(a);
    const T *p = reinterpret_cast<const T *>(mxGetPr(a));
    return std::vector<T>(p, p + n);
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and it lets identical NaNs match. The empty
// case is answered first because the data pointers of empty vectors may be null, which memcmp does
// not allow.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Checks an accepted call's outputs: classes, shape, plhs order, and dt2d's bits.
void expectPooled(const Ran &ran, const Call &c, int32_t outM, int32_t outN) {
    const standin::CallResult &r = ran.r;
    // A fatal assertion here leaves only this helper, not the test that called it. Tests that read
    // the outputs afterwards therefore check r.ok again themselves.
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.outputs.size(), 3u);
    EXPECT_EQ(r.arraysCreated, 3u);
    EXPECT_EQ(r.arraysDropped, 0u);
    // In plhs order: score, column index, row index. The module creates the two index arrays in
    // the other order, which the journal tests below check.
    const mxClassID classes[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxINT32_CLASS};
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(r.outputs[k], nullptr);
        EXPECT_EQ(mxGetClassID(r.outputs[k]), classes[k]) << "output " << k + 1;
        EXPECT_EQ(standin::dims(r.outputs[k]),
                  (std::vector<size_t>{size_t(outM), size_t(outN)}))
            << "output " << k + 1;
    }
    // The reference is computed from the Arg lists, not from the arrays given to the module, so a
    // wrong pointer or argument order inside the module shows up as a difference.
    const Pooled want = direct(c, outM, outN);
    EXPECT_TRUE(sameBits(elements<double>(r.outputs[0]), want.score));
    EXPECT_EQ(elements<int32_t>(r.outputs[1]), want.colIdx);
    EXPECT_EQ(elements<int32_t>(r.outputs[2]), want.rowIdx);
}

// One refused call: edit changes a fresh baseline, and message must match the reported error
// exactly, not just in part.
struct Refused {
    const char *name;
    std::function<void(Call &)> edit;
    const char *message;
};

const char *const kInputs = "Wrong number of inputs";
const char *const kOutputs = "Wrong number of outputs";
// The trailing underscore keeps the message apart from the enumerator kVal.
const char *const kVal_ = "Invalid input val";
const char *const kCpW = "Invalid child->parent deformation weights";
const char *const kPcW = "Invalid parent->child deformation weights";
const char *const kCpM = "Invalid child->parent mean";
const char *const kCpV = "Invalid child->parent var";
const char *const kPcM = "Invalid parent->child mean";
const char *const kPcV = "Invalid parent->child var";
const char *const kValSparse = "val must be a full matrix, not sparse";
// The limit is 2147483647 on each of the three counts, so a map can be refused for its rows even
// when it has no columns and hence no elements.
const char *const kValSize = "val must have at most 2^31-1 rows, columns and elements";
const char *const kScratchSize = "Columns of val times outM must not exceed 2^31-1";
const char *const kGridSize = "outM times outN must not exceed 2^31-1";
const char *const kOutNRange = "outN must be a finite number within the int32 range";
const char *const kOutMRange = "outM must be a finite number within the int32 range";

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rows that break a single rule pin the message; rows that break two or more pin which test comes
// first. The row's index becomes part of its test name, so inserting a row renames the tests after
// it.
const Refused kRefused[] = {
    // Counts: inputs first, then outputs.
    {"8 inputs, 1 output", [](Call &c) { c.in.pop_back(); c.nlhs = 1; }, kInputs},
    {"8 inputs", [](Call &c) { c.in.pop_back(); }, kInputs},
    {"10 inputs", [](Call &c) { c.in.push_back(scalar(1)); }, kInputs},
    {"no inputs, no outputs", [](Call &c) { c.in.clear(); c.nlhs = 0; }, kInputs},
    {"0 outputs", [](Call &c) { c.nlhs = 0; }, kOutputs},
    {"1 output", [](Call &c) { c.nlhs = 1; }, kOutputs},
    {"2 outputs", [](Call &c) { c.nlhs = 2; }, kOutputs},
    {"4 outputs", [](Call &c) { c.nlhs = 4; }, kOutputs},
    {"2 outputs and a bad val", [](Call &c) { c.nlhs = 2; c.in[kVal] = zeros(mxINT32_CLASS, {2, 2}); },
     kOutputs},
    // val: two dimensions, then double.
    {"int32 val with 3 weights",
     [](Call &c) {
         // Both val and cpWeights are wrong here; val's message must win.
         c.in[kVal] = zeros(mxINT32_CLASS, {3, 4});
         c.in[kCpWeights] = row({1, 2, 3});
     },
     kVal_},
    {"2x2x2 double val", [](Call &c) { c.in[kVal] = zeros(mxDOUBLE_CLASS, {2, 2, 2}); }, kVal_},
    {"single val", [](Call &c) { c.in[kVal] = zeros(mxSINGLE_CLASS, {3, 4}); }, kVal_},
    {"logical val", [](Call &c) { c.in[kVal] = zeros(mxLOGICAL_CLASS, {3, 4}); }, kVal_},
    // Each parameter: its element count, then double.
    {"3 cpWeights", [](Call &c) { c.in[kCpWeights] = row({1, 2, 3}); }, kCpW},
    {"5 cpWeights", [](Call &c) { c.in[kCpWeights] = row({1, 2, 3, 4, 5}); }, kCpW},
    {"2x2x2 cpWeights", [](Call &c) { c.in[kCpWeights] = zeros(mxDOUBLE_CLASS, {2, 2, 2}); }, kCpW},
    {"single cpWeights", [](Call &c) { c.in[kCpWeights] = zeros(mxSINGLE_CLASS, {1, 4}); }, kCpW},
    {"int32 pcWeights", [](Call &c) { c.in[kPcWeights] = zeros(mxINT32_CLASS, {2, 2}); }, kPcW},
    {"empty pcWeights", [](Call &c) { c.in[kPcWeights] = zeros(mxDOUBLE_CLASS, {0, 0}); }, kPcW},
    {"3 cpMean", [](Call &c) { c.in[kCpMean] = row({0, 0, 0}); }, kCpM},
    {"scalar cpMean", [](Call &c) { c.in[kCpMean] = scalar(0); }, kCpM},
    {"int32 cpVar", [](Call &c) { c.in[kCpVar] = ofClass(mxINT32_CLASS, {2, 1}, {1, 1}); }, kCpV},
    {"4 pcMean", [](Call &c) { c.in[kPcMean] = dbl({2, 2}, {0, 0, 0, 0}); }, kPcM},
    {"int32 pcVar", [](Call &c) { c.in[kPcVar] = ofClass(mxINT32_CLASS, {1, 2}, {1, 1}); }, kPcV},
    {"logical pcVar", [](Call &c) { c.in[kPcVar] = ofClass(mxLOGICAL_CLASS, {1, 2}, {1, 1}); }, kPcV},
    {"3 pcVar", [](Call &c) { c.in[kPcVar] = row({1, 1, 1}); }, kPcV},
    // The first failing test is the one reported.
    {"bad cpWeights and pcWeights",
     [](Call &c) {
         // One element instead of four in both weight arguments; the earlier argument is reported.
         c.in[kCpWeights] = row({1});
         c.in[kPcWeights] = row({1});
     },
     kCpW},
    {"bad cpMean and pcVar",
     [](Call &c) {
         // cpMean precedes pcVar in the argument list, so its message is the one expected.
         c.in[kCpMean] = row({1});
         c.in[kPcVar] = row({1});
     },
     kCpM},
    {"3-D val and every parameter bad",
     [](Call &c) {
         // Two elements in a 1x1x2 array: refused for having three dimensions although the class
         // is double. The loop gives each of the six parameters zero elements, yet val is still
         // reported.
         c.in[kVal] = zeros(mxDOUBLE_CLASS, {1, 1, 2});
         for (int k = kCpWeights; k <= kPcVar; ++k) c.in[k] = row({});
     },
     kVal_},
    // The fixed tests come before every further refusal.
    {"bad pcVar, sparse val and NaN outN",
     [](Call &c) {
         // The sparse val has the right class and two dimensions, so it passes the fixed tests;
         // the three-element pcVar is what stops the call before storage or outN is looked at.
         c.in[kVal] = sparse(3, 4, {1});
         c.in[kPcVar] = row({1, 1, 1});
         c.in[kOutN] = scalar(kNaN);
     },
     kPcV},
    // Sparse storage: mxGetPr would not hold every element.
    {"sparse val", [](Call &c) { c.in[kVal] = sparse(3, 4, {1, 2}); }, kValSparse},
    {"sparse val and NaN outN",
     [](Call &c) {
         // Storage of the arrays is tested before the value of an output size.
         c.in[kVal] = sparse(3, 4, {1});
         c.in[kOutN] = scalar(kNaN);
     },
     kValSparse},
    {"sparse cpVar", [](Call &c) { c.in[kCpVar] = sparse(2, 1, {1}); },
     "cpVar must be full, not sparse"},
    {"sparse pcWeights", [](Call &c) { c.in[kPcWeights] = sparse(2, 2, {1, 2}); },
     "pcWeights must be full, not sparse"},
    {"sparse cpWeights and pcMean",
     [](Call &c) {
         // With two sparse parameters the first in argument order is named.
         c.in[kCpWeights] = sparse(1, 4, {1});
         c.in[kPcMean] = sparse(1, 2, {1});
     },
     "cpWeights must be full, not sparse"},
    {"sparse cpMean", [](Call &c) { c.in[kCpMean] = sparse(1, 2, {}); },
     "cpMean must be full, not sparse"},
    {"sparse pcMean", [](Call &c) { c.in[kPcMean] = sparse(2, 1, {1}); },
     "pcMean must be full, not sparse"},
    {"sparse pcVar", [](Call &c) { c.in[kPcVar] = sparse(1, 2, {1, 1}); },
     "pcVar must be full, not sparse"},
    // Complex storage: only the real parts would be read.  Every argument, in order.
    {"complex val", [](Call &c) { c.in[kVal] = complexOf(c.in[kVal]); },
     "val must be real, not complex"},
    {"complex cpWeights", [](Call &c) { c.in[kCpWeights] = complexOf(c.in[kCpWeights]); },
     "cpWeights must be real, not complex"},
    {"complex pcWeights", [](Call &c) { c.in[kPcWeights] = complexOf(c.in[kPcWeights]); },
     "pcWeights must be real, not complex"},
    {"complex cpMean", [](Call &c) { c.in[kCpMean] = complexOf(c.in[kCpMean]); },
     "cpMean must be real, not complex"},
    {"complex cpVar", [](Call &c) { c.in[kCpVar] = complexOf(c.in[kCpVar]); },
     "cpVar must be real, not complex"},
    {"complex pcMean", [](Call &c) { c.in[kPcMean] = complexOf(c.in[kPcMean]); },
     "pcMean must be real, not complex"},
    {"complex pcVar", [](Call &c) { c.in[kPcVar] = complexOf(c.in[kPcVar]); },
     "pcVar must be real, not complex"},
    {"complex outN", [](Call &c) { c.in[kOutN] = complexOf(c.in[kOutN]); },
     "outN must be real, not complex"},
    {"complex int32 outM", [](Call &c) { c.in[kOutM] = complexOf(ofClass(mxINT32_CLASS, {1, 1}, {2})); },
     "outM must be real, not complex"},
    {"complex val and pcVar, sparse cpMean",
     [](Call &c) {
         // val is named because it is the first argument at fault, even though a later one is
         // sparse and another is complex.
         c.in[kVal] = complexOf(c.in[kVal]);
         c.in[kCpMean] = sparse(1, 2, {1});
         c.in[kPcVar] = complexOf(c.in[kPcVar]);
     },
     "val must be real, not complex"},
    {"complex val with a bad cpVar", [](Call &c) {
         // The element count of cpVar is one of the fixed tests, so it is reported ahead of val's
         // complex storage.
         c.in[kVal] = complexOf(c.in[kVal]);
         c.in[kCpVar] = row({1});
     },
     kCpV},
    // Output sizes of a class mxGetScalar does not read as a number.
    {"char outN", [](Call &c) { c.in[kOutN] = ofClass(mxCHAR_CLASS, {1, 1}, {'5'}); },
     "outN must be numeric or logical"},
    {"cell outM", [](Call &c) { c.in[kOutM] = ofClass(mxCELL_CLASS, {1, 1}, {}); },
     "outM must be numeric or logical"},
    {"struct outN", [](Call &c) { c.in[kOutN] = ofClass(mxSTRUCT_CLASS, {1, 1}, {}); },
     "outN must be numeric or logical"},
    {"function handle outM", [](Call &c) { c.in[kOutM] = ofClass(mxFUNCTION_CLASS, {1, 1}, {}); },
     "outM must be numeric or logical"},
    {"object outN", [](Call &c) { c.in[kOutN] = ofClass(mxUNKNOWN_CLASS, {1, 1}, {}); },
     "outN must be numeric or logical"},
    {"empty cell outN", [](Call &c) { c.in[kOutN] = ofClass(mxCELL_CLASS, {0, 0}, {}); },
     "outN must be numeric or logical"},
    {"char outN with NaN outM",
     [](Call &c) {
         // The class of outN is reported before the NaN in outM is.
         c.in[kOutN] = ofClass(mxCHAR_CLASS, {1, 1}, {'5'});
         c.in[kOutM] = scalar(kNaN);
     },
     "outN must be numeric or logical"},
    // Output sizes with no int32 value.
    {"NaN outN", [](Call &c) { c.in[kOutN] = scalar(kNaN); }, kOutNRange},
    {"-Inf outN", [](Call &c) { c.in[kOutN] = scalar(-kInf); }, kOutNRange},
    {"Inf outM", [](Call &c) { c.in[kOutM] = scalar(kInf); }, kOutMRange},
    {"outN 2^31", [](Call &c) { c.in[kOutN] = scalar(2147483648.0); }, kOutNRange},
    {"outM -2^31-1", [](Call &c) { c.in[kOutM] = scalar(-2147483649.0); }, kOutMRange},
    {"NaN outN and outM", [](Call &c) { c.in[kOutN] = c.in[kOutM] = scalar(kNaN); }, kOutNRange},
    {"empty outN", [](Call &c) { c.in[kOutN] = zeros(mxDOUBLE_CLASS, {0, 0}); },
     "outN must not be empty"},
    {"empty int32 outM", [](Call &c) { c.in[kOutM] = zeros(mxINT32_CLASS, {1, 0}); },
     "outM must not be empty"},
    // Sizes beyond the int32 offsets of the transform.
    {"val with 2^31 rows", [](Call &c) { c.in[kVal] = shell({size_t(1) << 31, 1}); }, kValSize},
    {"val with 2^31 rows and no columns",
     [](Call &c) { c.in[kVal] = shell({size_t(1) << 31, 0}); }, kValSize},
    {"val with 2^32+1 rows (1 in the low 32 bits)",
     [](Call &c) { c.in[kVal] = shell({(size_t(1) << 32) + 1, 1}); }, kValSize},
    {"val of 65536 x 32768", [](Call &c) { c.in[kVal] = shell({65536, 32768}); }, kValSize},
    {"65536 columns times outM 32768",
     [](Call &c) {
         // 65536 * 32768 is 2^31, one more than allowed. The map itself has just 65536 elements
         // and the grid would have 32768 * 5 = 163840, so the scratch size is the one limit that
         // is broken.
         c.in[kVal] = zeros(mxDOUBLE_CLASS, {1, 65536});
         c.in[kOutM] = scalar(32768);
     },
     kScratchSize},
    {"outM 65536 times outN 32768",
     [](Call &c) {
         // With a single map column the scratch count is 65536, which is within range; the grid
         // count 65536 * 32768 = 2^31 is what gets refused.
         c.in[kVal] = scalar(0);
         c.in[kOutM] = scalar(65536);
         c.in[kOutN] = scalar(32768);
     },
     kGridSize},
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// Refused. Failure output then shows the case name in place of raw bytes.
void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class RefusedCall : public testing::TestWithParam<Refused> {};

TEST_P(RefusedCall, ReportsItsMessageAndLeavesNothing) {
    Call c = baseline();
    // The edit works on this test's own copy, so cases do not influence each other.
    GetParam().edit(c);
    Ran ran;
    run(c, ran);
    const standin::CallResult &r = ran.r;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().message);
    // Together with the empty journal below, this means that the refusal came before the module
    // asked the host for anything, so there is nothing to release on that path.
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.outputsSet, 0u);
    EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
}

// Test names must be made of letters, digits and underscores, so every other character becomes an
// underscore: "outM -2^31-1" turns into outM__2_31_1.
std::string caseName(const char *name) {
    std::string s;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char *p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Deformpool, RefusedCall, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused> &i) {
                             // The index keeps names unique even when two cases differ just in
                             // punctuation. The first one is 0_8_inputs__1_output.
                             return std::to_string(i.index) + "_" + caseName(i.param.name);
                         });

// One accepted call. outM and outN are the sizes expected after conversion, not the arguments:
// fractions are cut towards zero and negative sizes become 0.
struct Accepted {
    const char *name;
    std::function<void(Call &)> edit;
    int32_t outM, outN;
};

// The range test applies to the truncated value: -2147483648.5 becomes -2^31, which an int32
// holds, and is then taken as 0. The refusal table has -2147483649 just outside that range.
const Accepted kAccepted[] = {
    {"baseline", [](Call &) {}, 2, 5},
    {"2x2 weights in storage order",
     [](Call &c) {
         // Changing the dims alone leaves the four values and their storage order as they were, so
         // the results must match those of the row form.
         c.in[kCpWeights].dims = {2, 2};
         c.in[kPcWeights].dims = {2, 2};
     },
     2, 5},
    {"weights as a column and as 1x2x2",
     [](Call &c) {
         // A third dimension is accepted for a parameter, because the element count is what is
         // tested; val, by contrast, must have exactly two dimensions.
         c.in[kCpWeights].dims = {4, 1};
         c.in[kPcWeights].dims = {1, 2, 2};
     },
     2, 5},
    {"means and vars as columns",
     [](Call &c) {
         for (int k = kCpMean; k <= kPcVar; ++k) c.in[k].dims = {2, 1};
     },
     2, 5},
    {"int32 outN", [](Call &c) { c.in[kOutN] = ofClass(mxINT32_CLASS, {1, 1}, {5}); }, 2, 5},
    {"vector outN (5, 1, 1)", [](Call &c) { c.in[kOutN] = row({5, 1, 1}); }, 2, 5},
    {"uint8 outM and single outN",
     [](Call &c) {
         // The 2.75 of the single argument is cut to 2, giving a 3 x 2 grid.
         c.in[kOutM] = ofClass(mxUINT8_CLASS, {1, 1}, {3});
         c.in[kOutN] = ofClass(mxSINGLE_CLASS, {1, 1}, {2.75});
     },
     3, 2},
    {"logical outM", [](Call &c) { c.in[kOutM] = ofClass(mxLOGICAL_CLASS, {1, 1}, {1}); }, 1, 5},
    {"outN 4.9, outM 3.2",
     [](Call &c) {
         // Truncation, not rounding: 4.9 gives 4 columns and 3.2 gives 3 rows.
         c.in[kOutN] = scalar(4.9);
         c.in[kOutM] = scalar(3.2);
     },
     3, 4},
    {"outN -0.5", [](Call &c) { c.in[kOutN] = scalar(-0.5); }, 2, 0},
    {"outN -3", [](Call &c) { c.in[kOutN] = scalar(-3); }, 2, 0},
    {"outM -7.5", [](Call &c) { c.in[kOutM] = scalar(-7.5); }, 0, 5},
    {"outN -2^31-0.5", [](Call &c) { c.in[kOutN] = scalar(-2147483648.5); }, 2, 0},
    {"outM 0", [](Call &c) { c.in[kOutM] = scalar(0); }, 0, 5},
    {"outN 0", [](Call &c) { c.in[kOutN] = scalar(0); }, 2, 0},
    {"0x0 map, zero sizes",
     [](Call &c) {
         c.in[kVal] = dbl({0, 0}, {});
         c.in[kOutN] = c.in[kOutM] = scalar(0);
     },
     0, 0},
    {"0x0 map on 2x3", [](Call &c) {
         // outM stays 2 from the baseline, so the grid has six elements although the map has none.
         // The test body then expects -inf scores and zero indices.
         c.in[kVal] = dbl({0, 0}, {});
         c.in[kOutN] = scalar(3);
     },
     2, 3},
    {"map with no rows", [](Call &c) {
         c.in[kVal] = dbl({0, 4}, {});
         c.in[kOutN] = scalar(3);
     },
     2, 3},
    {"map with no columns", [](Call &c) {
         c.in[kVal] = dbl({3, 0}, {});
         c.in[kOutN] = scalar(3);
     },
     2, 3},
    {"grid larger than the map",
     [](Call &c) {
         // Twice the map's 3 rows and more than its 4 columns, so some grid positions have no map
         // element of their own.
         c.in[kOutN] = scalar(7);
         c.in[kOutM] = scalar(6);
     },
     6, 7},
    {"1x1 map", [](Call &c) { c.in[kVal] = scalar(2.5); }, 2, 5},
    {"zero vars and negative weights",
     [](Call &c) {
         // Zero vars are passed on rather than refused; the outcome is whatever dt2d gives for the
         // same inputs, compared bit by bit.
         c.in[kCpVar] = row({0, 0});
         c.in[kPcWeights] = row({-0.1, 0.2, -0.3, 0.4});
     },
     2, 5},
    {"outN just below 2^31, no rows",
     [](Call &c) {
         // 2147483647.9 lies above 2^31-1 but is cut to exactly that value, so it is accepted.
         // With no rows the grid has no elements to allocate.
         c.in[kOutN] = scalar(2147483647.9);
         c.in[kOutM] = scalar(0);
     },
     0, 2147483647},
    {"outM 2^31-1 on a map with no columns",
     [](Call &c) {
         // The largest row count passes both product limits because each other factor is 0: no map
         // columns for the scratch, no grid columns for the output.
         c.in[kVal] = dbl({1, 0}, {});
         c.in[kOutM] = scalar(2147483647);
         c.in[kOutN] = scalar(0);
     },
     2147483647, 0},
};

void PrintTo(const Accepted &c, std::ostream *os) { *os << c.name; }

class AcceptedCall : public testing::TestWithParam<Accepted> {};

// The same checks serve every row of the table; the shape comes from the row and the expected
// elements from a direct dt2d call.
TEST_P(AcceptedCall, ReturnsTheGridAsDt2dPoolsIt) {
    Call c = baseline();
    GetParam().edit(c);
    Ran ran;
    run(c, ran);
    expectPooled(ran, c, GetParam().outM, GetParam().outN);
    const Arg &v = c.in[kVal];
    // An empty value list stands for a map with no rows or no columns. If the grid is empty too,
    // the loops below have nothing to visit.
    if (ran.r.ok && v.values.empty()) {
        // No child position: every score is -inf and both indices are 0.
        for (double s : elements<double>(ran.r.outputs[0])) EXPECT_EQ(s, -kInf);
        for (int k = 1; k <= 2; ++k)
            for (int32_t i : elements<int32_t>(ran.r.outputs[k])) EXPECT_EQ(i, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Deformpool, AcceptedCall, testing::ValuesIn(kAccepted),
                         [](const testing::TestParamInfo<Accepted> &i) {
                             return std::to_string(i.index) + "_" + caseName(i.param.name);
                         });

// The x weights of a 2 x 2 weight matrix are its first column: reading it transposed would
// give other results on this call.
TEST(DeformpoolModule, WeightMatrixIsReadInStorageOrder) {
    Call c = baseline();
    // The x weights are 0.4 and 0.3, the y weights 0.05 and -0.2. The two middle values differ, so
    // swapping them changes the weights that are used.
    c.in[kCpWeights] = dbl({2, 2}, {0.4, 0.3, 0.05, -0.2});
    Ran ran;
    run(c, ran);
    expectPooled(ran, c, 2, 5);
    Call transposed = c;
    // Exchanging the second and third values is what a transposed reading of the 2 x 2 matrix
    // would amount to.
    transposed.in[kCpWeights].values = {0.4, 0.05, 0.3, -0.2};
    ASSERT_TRUE(ran.r.ok);
    // Shows that the input can tell the two readings apart; without a difference here, the match
    // above would prove nothing about the order.
    EXPECT_FALSE(sameBits(elements<double>(ran.r.outputs[0]), direct(transposed, 2, 5).score));
}

// The grid-transform examples (sizes rows x columns, lists in storage order; unnamed weights
// and means 0, vars 1), through the module.
TEST(DeformpoolModule, WorkedExamples) {
    // pcVar is not a field, since it is 1, 1 in each example. Weights are listed as quadratic x,
    // linear x, quadratic y, linear y, and means and vars as x, y.
    struct Example {
        const char *name;
        Arg val;
        std::vector<double> cpW, pcW, cpMean, cpVar, pcMean;
        int32_t outM, outN;
        std::vector<double> score;
        std::vector<int32_t> colIdx, rowIdx;  // empty: 1 everywhere
    };
    // Worked numbers: in the first example the top left score is 6 - 0.2 * 2 * 2 - 0.3 * 1 * 1 =
    // 4.9, won from column 3, row 2; the coefficients are the sums of both weight lists. In the
    // third, the x displacement minus its mean is -1, -2, -3, so d * d + d costs 0, 2, 6. In the
    // last, two columns and two rows away cost (2/2)^2 + (2/4)^2 = 1.25.
    const std::vector<double> none = {0, 0, 0, 0}, zero2 = {0, 0}, one2 = {1, 1};
    const Example examples[] = {
        {"which weight belongs to which axis", dbl({2, 3}, {1, 2, 3, 4, 5, 6}),
         {0.1, 0, 0.2, 0}, {0.1, 0, 0.1, 0}, zero2, one2, zero2, 2, 3,
         {4.9, 5.2, 5.5, 5.8, 5.7, 6.0}, {3, 3, 3, 3, 3, 3}, {2, 2, 2, 2, 2, 2}},
        {"the row comes from the winning column", dbl({3, 2}, {5, 0, 0, 0, 0, 9}),
         {1, 0, 1, 0}, none, zero2, one2, zero2, 3, 2, {5, 7, 8, 5, 8, 9},
         {1, 2, 2, 2, 2, 2}, {1, 3, 3, 3, 3, 3}},
        {"child->parent mean and linear weight", scalar(0), {1, 1, 1, 0}, none, {1, 0}, one2,
         zero2, 2, 3, {0, -1, -2, -3, -6, -7}, {}, {}},
        {"parent->child mean and linear weight", scalar(0), {0, 0, 1, 0}, {1, 1, 0, 0}, zero2,
         one2, {1, 0}, 2, 3, {0, -1, 0, -1, -2, -3}, {}, {}},
        {"var as the unit of displacement", scalar(0), {1, 0, 1, 0}, none, zero2, {2, 4}, zero2,
         3, 3, {0, -0.0625, -0.25, -0.25, -0.3125, -0.5, -1, -1.0625, -1.25}, {}, {}},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.name);
        Call c;
        // outN goes before outM, as the module expects, whereas expectPooled takes them the other
        // way round.
        c.in = {e.val,     row(e.cpW),  row(e.pcW),       row(e.cpMean),   row(e.cpVar),
                row(e.pcMean), row(one2), scalar(e.outN), scalar(e.outM)};
        Ran ran;
        run(c, ran);
        expectPooled(ran, c, e.outM, e.outN);
        // Stops the test if the call was refused, because expectPooled's own assertion would not,
        // and there would be no outputs to read.
        ASSERT_TRUE(ran.r.ok);
        const std::vector<double> score = elements<double>(ran.r.outputs[0]);
        ASSERT_EQ(score.size(), e.score.size());
        // Within four units in the last place: 4.9 and 5.2 have no exact binary form, so the
        // literals may differ from the computed sums in the last bits. Exact agreement with dt2d
        // was checked above.
        for (size_t j = 0; j < score.size(); ++j) EXPECT_DOUBLE_EQ(score[j], e.score[j]) << j;
        const size_t n = e.score.size();
        // Examples without index lists use a 1x1 map, whose single element wins everywhere, so
        // each index is 1. Indices are one-based.
        const std::vector<int32_t> ones(n, 1);
        EXPECT_EQ(elements<int32_t>(ran.r.outputs[1]), e.colIdx.empty() ? ones : e.colIdx);
        EXPECT_EQ(elements<int32_t>(ran.r.outputs[2]), e.rowIdx.empty() ? ones : e.rowIdx);
    }
}

// What the call asks of the host, in order: score, rowIdx and colIdx arrays of outM x outN,
// colBest (N*outM doubles) then colArg (N*outM int32s), released colBest first.
TEST(DeformpoolModule, CreatesAndReleasesInItsFixedOrder) {
    // Neither size equals the map's 3 rows, so scratch sized by the map instead of the grid would
    // show: N * outM is 8 and then 28.
    for (int32_t outM : {2, 7}) {
        SCOPED_TRACE(outM);
        Call c = baseline();
        c.in[kOutM] = scalar(outM);
        Ran ran;
        run(c, ran);
        const standin::CallResult &r = ran.r;
        ASSERT_TRUE(r.ok) << r.error;
        // Three creations, two scratch requests and two releases. It is fatal because the lines
        // below index the journal up to 6.
        ASSERT_EQ(r.journal.size(), 7u);
        using E = standin::Event;
        const mxClassID classes[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxINT32_CLASS};
        // Journal order differs from plhs order: rowIdx, which is output 3, is created before
        // colIdx, which is output 2.
        const mxArray *order[] = {r.outputs[0], r.outputs[2], r.outputs[1]};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r.journal[k].kind, E::Create);
            EXPECT_EQ(r.journal[k].ptr, order[k]) << "creation " << k + 1;
            EXPECT_EQ(r.journal[k].cls, classes[k]);
            EXPECT_EQ(r.journal[k].m, outM);
            EXPECT_EQ(r.journal[k].n, 5);
        }
        // The 4 is the number of columns in the baseline map.
        const size_t count = 4 * static_cast<size_t>(outM);
        EXPECT_EQ(r.journal[3].kind, E::Calloc);
        EXPECT_EQ(r.journal[3].count, count);
        // Element size of a double; the second block below holds int32 values of 4 bytes.
        EXPECT_EQ(r.journal[3].size, 8u);
        EXPECT_EQ(r.journal[4].kind, E::Calloc);
        EXPECT_EQ(r.journal[4].count, count);
        EXPECT_EQ(r.journal[4].size, 4u);
        EXPECT_EQ(r.journal[5].kind, E::Free);
        // The pointer ties this release to the first scratch block, so the order of the two
        // releases is fixed and not just their number.
        EXPECT_EQ(r.journal[5].ptr, r.journal[3].ptr);
        EXPECT_EQ(r.journal[6].kind, E::Free);
        EXPECT_EQ(r.journal[6].ptr, r.journal[4].ptr);
    }
}

// A call with no output element or no child position runs no pass: it creates the three
// outputs and takes no scratch, however large the map or the other output size.  Sizes
// whose scratch would not fit int32 offsets are then no reason to refuse.
TEST(DeformpoolModule, NoPassTakesNoScratch) {
    struct Case {
        const char *name;
        Arg val;
        double outN, outM;
        // False also for an empty map on an empty grid, where there is no element to look at.
        bool noChild;  // every element is written as "no child position"
    };
    // The rows with 65536 columns and outM 32768 reach a product of 2^31. The refusal table
    // rejects that same product when outN is 5; here outN is 0 or the map has no rows, so no
    // scratch is needed and the call succeeds.
    const Case cases[] = {
        {"outM 0", baseline().in[kVal], 5, 0, false},
        {"outN 0 under 20000 rows of a 1x2000 map", zeros(mxDOUBLE_CLASS, {1, 2000}), 0, 20000,
         false},
        {"outN 0, 65536 columns times outM 32768", zeros(mxDOUBLE_CLASS, {1, 65536}), 0, 32768,
         false},
        {"map with no rows", dbl({0, 4}, {}), 3, 2, true},
        {"map with no rows, 65536 columns times outM 32768", dbl({0, 65536}, {}), 1, 32768,
         true},
        {"0x0 map, zero sizes", dbl({0, 0}, {}), 0, 0, false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        Call c = baseline();
        c.in[kVal] = t.val;
        c.in[kOutN] = scalar(t.outN);
        c.in[kOutM] = scalar(t.outM);
        Ran ran;
        run(c, ran);
        const standin::CallResult &r = ran.r;
        ASSERT_TRUE(r.ok) << r.error;
        // Just the three creations. It is fatal because the loop below reads these entries.
        ASSERT_EQ(r.journal.size(), 3u) << "scratch taken";
        // The sizes in the table are whole numbers, so the casts are exact.
        const int32_t outM = static_cast<int32_t>(t.outM), outN = static_cast<int32_t>(t.outN);
        const mxClassID classes[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxINT32_CLASS};
        const mxArray *order[] = {r.outputs[0], r.outputs[2], r.outputs[1]};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r.journal[k].kind, standin::Event::Create);
            EXPECT_EQ(r.journal[k].ptr, order[k]) << "creation " << k + 1;
            EXPECT_EQ(r.journal[k].cls, classes[k]);
            EXPECT_EQ(r.journal[k].m, outM);
            EXPECT_EQ(r.journal[k].n, outN);
        }
        if (t.noChild) {
            for (double s : elements<double>(r.outputs[0])) EXPECT_EQ(s, -kInf);
            for (int k = 1; k <= 2; ++k)
                for (int32_t i : elements<int32_t>(r.outputs[k])) EXPECT_EQ(i, 0);
        }
    }
}

// Nothing carries over from one call to the next, refused or not.
TEST(DeformpoolModule, CallsAreIndependent) {
    const Call first = baseline();
    Call other = baseline();
    // A map and grid of other sizes, so that this call's scratch (2 * 7 entries) and outputs
    // differ in size from those of the first call (4 * 2 entries of scratch).
    other.in[kVal] = dbl({2, 2}, {9, -9, 4, 1});
    other.in[kOutM] = scalar(7);
    Call refused = baseline();
    refused.nlhs = 1;
    // All four live to the end of the test, so the outputs of the first call are still there to
    // compare with those of the last one, after an accepted and a refused call in between.
    Ran a, b, bad, again;
    run(first, a);
    run(other, b);
    run(refused, bad);
    run(first, again);
    ASSERT_TRUE(a.r.ok && b.r.ok && again.r.ok);
    EXPECT_FALSE(bad.r.ok);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(standin::bytes(a.r.outputs[k]), standin::bytes(again.r.outputs[k]));
}

// The variable is named in the message, and the match is exact, so a change to the limits must be
// made here too.
const char *const kThreadSettingMessage =
    "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024";

// Maps with enough work that the default threshold shares them among 7 threads, odd in
// every extent: a grid about as large as the map, and one narrower than the map (scratch).
Call largeCall(int which) {
    // which selects the shape: 0 is a 437 x 431 map on a 439 x 433 grid, 1 a 433 x 611 map on a
    // 447 x 301 grid. The map's seed also differs, 17 or 18, and the other parameters are the
    // baseline's.
    Call c = baseline();
    const size_t M = which == 0 ? 437 : 433, N = which == 0 ? 431 : 611;
    c.in[kVal] = dbl({M, N}, poolinputs::scoreMap(int32_t(M), int32_t(N), 17u + which));
    c.in[kOutN] = scalar(which == 0 ? 433 : 301);
    c.in[kOutM] = scalar(which == 0 ? 439 : 447);
    return c;
}

struct SettingCase {
    const char *value;
    bool accepted;
};

// The quotes make leading and trailing spaces visible, as in " 4" and "4 ".
void PrintTo(const SettingCase &c, std::ostream *os) { *os << '"' << c.value << '"'; }

class ThreadSettingValue : public testing::TestWithParam<SettingCase> {};

// Read on every call: each value is seen by the call right after it is set, small call or
// large, and a refused setting asks the host for nothing.
TEST_P(ThreadSettingValue, IsAcceptedOrRefusedWithItsMessage) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "small map" : "large map");
        const Call c = which == 0 ? baseline() : largeCall(0);
        // The reference run comes before the setting object exists in this round, so accepted
        // values are compared with the result obtained without a setting.
        Ran unset;
        run(c, unset);
        ASSERT_TRUE(unset.r.ok) << unset.r.error;
        // Declared inside the loop body so that it ends with the round; the unset run of the next
        // round depends on that.
        const ThreadSetting setting(GetParam().value);
        Ran ran;
        run(c, ran);
        if (GetParam().accepted) {
            ASSERT_TRUE(ran.r.ok) << ran.r.error;
            // An accepted setting must not change a single byte of any output, on the small map or
            // the large one.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(standin::bytes(ran.r.outputs[k]), standin::bytes(unset.r.outputs[k]));
        } else {
            EXPECT_FALSE(ran.r.ok);
            EXPECT_EQ(ran.r.error, kThreadSettingMessage);
            EXPECT_TRUE(ran.r.journal.empty()) << "the host was asked for arrays or scratch";
            EXPECT_EQ(ran.r.outputsSet, 0u);
        }
    }
}

// Both ends of the range have a neighbour outside it: 1 and 0, 1024 and 1025. Leading zeros are
// allowed, while signs, spaces, fractions, exponents, hex prefixes and trailing letters are not.
// The 20-digit value exceeds 64 bits and must be refused, not wrapped to some smaller number.
const SettingCase kSettings[] = {
    {"", true},      {"1", true},       {"2", true},     {"7", true},     {"1024", true},
    {"0007", true},  {"0", false},      {"1025", false}, {"-3", false},   {"abc", false},
    {" 4", false},   {"4 ", false},     {"4.0", false},  {"+4", false},   {"4x", false},
    {"0x10", false}, {"99999999999999999999", false},    {"1e3", false},
};

INSTANTIATE_TEST_SUITE_P(Deformpool, ThreadSettingValue, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<SettingCase> &i) {
                             // The index alone names the case, because replaced characters would
                             // make values look alike: " 4" and "+4" would both read _4.
                             return std::to_string(i.index);
                         });

// The setting is tested after every argument test, the size refusals included, and before
// anything is created.
TEST(DeformpoolThreads, SettingIsTestedAfterTheArguments) {
    // This value is refused by itself, so whichever message comes back tells which test ran first.
    const ThreadSetting setting("0");
    Call badSize = baseline();
    badSize.in[kOutN] = scalar(kNaN);
    Call bigGrid = baseline();
    // A single column keeps the scratch count in range, so the grid limit is what refuses the
    // 65536 x 32768 size.
    bigGrid.in[kVal] = scalar(0);
    bigGrid.in[kOutM] = scalar(65536);
    bigGrid.in[kOutN] = scalar(32768);
    Call fewInputs = baseline();
    fewInputs.in.pop_back();
    const struct {
        const Call *call;
        const char *message;
    } cases[] = {{&badSize, kOutNRange}, {&bigGrid, kGridSize}, {&fewInputs, kInputs}};
    for (const auto &t : cases) {
        Ran ran;
        run(*t.call, ran);
        EXPECT_FALSE(ran.r.ok);
        EXPECT_EQ(ran.r.error, t.message);
    }
}


// The same bits at every thread count, on maps large enough to be shared out, with dt2d's
// own result as the reference; every thread the call starts has ended when it returns.
// The process's own threads, with every team of the module ended: the count a test expects
// back once the module is unloaded.  A sanitizer's runtime may start a thread of its own with
// the first thread created, and keep it, so this counts after one threaded call.  -1 where
// threads cannot be counted.
int threadsWithoutTheModule() {
    {
        const ThreadSetting setting("2");
        Ran warm;
        run(largeCall(0), warm);
    }
    const int before = threadsSettled(1 << 30);
    EXPECT_TRUE(standin::unloadModule("deformpool"));
    return before < 0 ? -1 : threadsSettled(before - 1);
}

std::vector<std::vector<unsigned char>> outputBytes(const Ran &ran) {
    std::vector<std::vector<unsigned char>> b;
    for (mxArray *a : ran.r.outputs) b.push_back(standin::bytes(a));
    return b;
}

// The setting is read on every call and changes no bit.  Between calls the module keeps at
// most one thread fewer than the CPUs, parked; a call that asks for more joins its extra
// threads before it returns.
TEST(DeformpoolThreads, ResultsDoNotDependOnTheSettingFromCallToCall) {
    const int base = threadsWithoutTheModule();
    const int kept = team::availableCpus() - 1;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "grid about the map's size" : "grid narrower than the map");
        const Call c = largeCall(which);
        const int32_t outM = static_cast<int32_t>(c.in[kOutM].values[0]);
        const int32_t outN = static_cast<int32_t>(c.in[kOutN].values[0]);
        for (const char *threads : {"8", "1", "3", static_cast<const char *>(nullptr), "8", "1024",
                                    "2", "7"}) {
            SCOPED_TRACE(threads ? threads : "unset");
            const ThreadSetting setting(threads);
            Ran ran;
            run(c, ran);
            expectPooled(ran, c, outM, outN);
            if (base >= 0) {
                EXPECT_LE(threadsSettled(base + kept), base + kept);
            }
        }
    }
    ASSERT_TRUE(standin::unloadModule("deformpool"));
    if (base >= 0) {
        EXPECT_EQ(threadsSettled(base), base) << "unloading ends the kept threads";
    }
}

// The largest grid a call may ask for (46340^2 elements, 32 GiB of outputs), on the baseline map.
Call largestGrid() {
    Call c = baseline();
    c.in[kOutN] = c.in[kOutM] = scalar(46340);
    return c;
}
const uint64_t kLargestGridBytes = uint64_t(46340) * 46340 * 16;

// A call larger than the memory the process can still get is refused, whatever the thread
// setting, before anything is created: the refusal of the whole call, not the host's failure
// in the middle of it, nor the end of the process.
TEST(DeformpoolMemory, ACallLargerThanTheMemoryIsRefusedBeforeAnyCreation) {
    if (roomFor(kLargestGridBytes)) GTEST_SKIP() << "this machine has room for 32 GiB";
    for (const char *threads : {static_cast<const char *>(nullptr), "1", "7", "1024"}) {
        const ThreadSetting setting(threads);
        Ran ran;
        run(largestGrid(), ran);
        const standin::CallResult &r = ran.r;
        const char *at = threads ? threads : "unset";
        EXPECT_FALSE(r.ok) << at;
        double need = 0, have = 0;
        ASSERT_TRUE(memoryRefusal(r.error, "outputs and scratch", need, have)) << r.error;
        EXPECT_GE(need, double(kLargestGridBytes) / (uint64_t(1) << 30)) << at;
        EXPECT_GT(need, have) << at;
        EXPECT_EQ(r.arraysCreated, 0u) << at;
        EXPECT_EQ(r.outputsSet, 0u) << at;
        EXPECT_TRUE(r.journal.empty()) << at << ": the host was asked for arrays or scratch";
    }
}

// The memory is weighed last: an argument or the setting that fails is reported first, on any
// machine.
TEST(DeformpoolMemory, WeighedAfterTheArgumentsAndTheSetting) {
    Call badVar = largestGrid();
    badVar.in[kCpVar] = row({1});
    Ran ran;
    run(badVar, ran);
    EXPECT_EQ(ran.r.error, kCpV);
    const ThreadSetting setting("0");
    Ran ranSetting;
    run(largestGrid(), ranSetting);
    EXPECT_EQ(ranSetting.r.error, kThreadSettingMessage);
    EXPECT_TRUE(ranSetting.r.journal.empty());
}


// A module that has run threaded calls unloads completely, whether the host runs its exit
// function first or not (then the library's own end joins the team; on Windows the team keeps
// the module loaded), loads again, and gives the same bits.
TEST(DeformpoolThreads, UnloadsAndLoadsAgainAfterThreadedCalls) {
    const int base = threadsWithoutTheModule();
    const ThreadSetting setting("7");
    const Call c = largeCall(1);
    Ran first;
    run(c, first);
    ASSERT_TRUE(first.r.ok) << first.r.error;
    for (bool runExit : {true, false}) {
        SCOPED_TRACE(runExit ? "exit function run" : "unloaded without the exit function");
        for (int k = 0; k < 20; ++k) {
            Ran again;
            run(c, again);
            ASSERT_TRUE(again.r.ok) << again.r.error;
            EXPECT_EQ(outputBytes(again), outputBytes(first));
            ASSERT_TRUE(standin::unloadModule("deformpool", "", runExit));
#if defined(_WIN32)
            // There the parked threads hold the module: without its exit function it stays
            // loaded, team and all, and loading it again finds it.
            EXPECT_EQ(standin::moduleResident("deformpool"), !runExit);
#else
            EXPECT_FALSE(standin::moduleResident("deformpool"));
#endif
            if (base >= 0) {
                ASSERT_EQ(threadsSettled(base), base) << "a thread outlived the module";
            }
        }
    }
}

// The output bytes of one call, none where it is refused; without gtest's checks, which are
// not for a second host thread or a forked child.
std::vector<std::vector<unsigned char>> outputsOf(const Call &c) {
    std::vector<mxArray *> in;
    for (const Arg &a : c.in) in.push_back(make(a));
    standin::CallResult r =
        standin::call("deformpool", 3, std::vector<const mxArray *>(in.begin(), in.end()));
    std::vector<std::vector<unsigned char>> got;
    for (mxArray *a : r.outputs) got.push_back(standin::bytes(a));
    standin::destroyOutputs(r);
    for (mxArray *a : in) standin::destroy(a);
    return got;
}

// Two host threads calling at once both get every bit; neither waits for ever.
TEST(DeformpoolThreads, TwoHostThreadsAtOnce) {
    const ThreadSetting setting("4");
    const Call c = largeCall(0);
    const auto want = outputsOf(c);
    ASSERT_EQ(want.size(), 3u);
    std::atomic<int> wrong{0};
    const auto calls = [&] {
        for (int k = 0; k < 6; ++k)
            if (outputsOf(c) != want) ++wrong;
    };
    std::thread other(calls);
    calls();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

#if !defined(_WIN32)
// In a child forked from a process with a team (Octave's parcellfun forks without exec), the
// module makes a team of its own and gets the same bits; the parent's team goes on.  A fork
// while another host thread is in a threaded call leaves the child nothing held.
TEST(DeformpoolThreads, ForkedChildMakesItsOwnTeam) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer stops a child of a threaded process that starts threads";
#elif defined(DP_TESTS_EMULATED)
    GTEST_SKIP() << "qemu-user cannot start threads in a child of a threaded process";
#endif
    const ThreadSetting setting("6");
    const Call c = largeCall(1);
    const auto want = outputsOf(c);
    ASSERT_EQ(want.size(), 3u);
    // Child: three threaded calls, then the module unloaded (its exit function ends the
    // child's team); exit status 0 when every bit matched.
    const auto child = [&] {
        int status = 0;
        for (int k = 0; k < 3; ++k)
            if (outputsOf(c) != want) status = 1;
        if (!standin::unloadModule("deformpool")) status = 2;
        _exit(status);
    };
    const auto forkAndWait = [&] {
        const pid_t pid = fork();
        if (pid == 0) child();
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        return status;
    };
    EXPECT_EQ(forkAndWait(), 0) << "forked between calls";

    std::atomic<bool> inCall{false}, done{false};
    std::thread busy([&] {
        while (!done) {
            inCall = true;
            Ran ran;
            run(c, ran);
            EXPECT_EQ(outputBytes(ran), want);
        }
    });
    while (!inCall) std::this_thread::yield();
    for (int k = 0; k < 4; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 2 * k));
        EXPECT_EQ(forkAndWait(), 0) << "forked while another host thread was in a call";
    }
    done = true;
    busy.join();
    Ran after;
    run(c, after);
    EXPECT_EQ(outputBytes(after), want) << "the parent's team goes on";
}
#endif

}  // namespace
