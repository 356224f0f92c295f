// seqlab_objective and seqlab_decode as the host calls them: through the loader and the
// stand-in host.  Accepted calls against the loops of per-sequence modules that their help
// texts give (seqlab_stateScores, seqlab_forwardBackward, seqlab_addLabelCounts and
// seqlab_addExpectedCounts; seqlab_viterbi), bit for bit, at every thread setting and count of
// outputs; tables of refused calls, each refused with the first failing test's message (an
// element named as "xs{3}: ..."), creating, holding and changing nothing; the memory weighed
// after every other test; the threads a module keeps ending with it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "seqlab/dataset.h"
#include "standin/loader.h"
#include "tests/memory_refusal.h"
#include "tests/reference/dataset_loop.h"
#include "tests/seqlab_module_util.h"
#include "tests/thread_test_util.h"

namespace {

using namespace seqlab_test;

// These two pointers also serve as tags: inputs, usualOutputs and the tests compare `module ==
// kObjective` by address, so pass these constants and not another string of the same text.
const char *const kObjective = "seqlab_objective";
const char *const kDecode = "seqlab_decode";

// The arrays of a call; seqlab_decode takes all but ys.
struct Args {
    // Args owns the arrays, and inputs() hands out bare pointers to them, so an Args must outlive
    // every call made with its inputs. A null handle here is simply an array not built yet.
    Owned theta{nullptr, standin::destroy}, xs{nullptr, standin::destroy},
        ys{nullptr, standin::destroy}, featureStart{nullptr, standin::destroy},
        numStates{nullptr, standin::destroy};
};

// The order is the modules' argument order. Both have theta first and num_states last, but leaving
// out ys moves featureStart from the fourth place to the third.
std::vector<const mxArray *> inputs(const Args &a, const char *module) {
    if (module == kObjective)
        return {a.theta.get(), a.xs.get(), a.ys.get(), a.featureStart.get(), a.numStates.get()};
    return {a.theta.get(), a.xs.get(), a.featureStart.get(), a.numStates.get()};
}

// Two outputs for the objective, ll and grad, and one for the decoder, labels. The refusal and
// thread tests use this count unless a case gives its own.
int usualOutputs(const char *module) { return module == kObjective ? 2 : 1; }

// A cell of the given dimensions holding `elements` in linear order (null: unassigned).
Owned cellOf(const std::vector<size_t> &dims, std::vector<Owned> elements) {
    // The array is made first and then filled in linear order. release() gives up the handle, so
    // the vector no longer destroys an element once the cell has it, and a null handle leaves its
    // slot unassigned.
    Owned c = make(mxCELL_CLASS, dims);
    EXPECT_EQ(mxGetNumberOfElements(c.get()), elements.size());
    for (size_t k = 0; k < elements.size(); ++k) standin::setCell(c.get(), k, elements[k].release());
    return c;
}
template <typename... E>
Owned cellOfEach(const std::vector<size_t> &dims, E &&...e) {
    // The fold moves the handles in one at a time, in argument order. A braced initializer list
    // would not do, since its elements can only be copied out.
    std::vector<Owned> v;
    (v.push_back(std::forward<E>(e)), ...);
    return cellOf(dims, std::move(v));
}
Owned none() { return Owned(nullptr, standin::destroy); }
// Shells let a test name sizes such as 2^32+14 elements without the memory for them. They suit
// calls that must be refused on the dimensions alone, since there are no elements to read.
Owned shell(mxClassID cls, const std::vector<size_t> &dims) {
    return Owned(standin::createShell(cls, dims), standin::destroy);
}
Owned sparse(size_t m, size_t n) { return Owned(standin::createSparse(m, n, 1), standin::destroy); }

// Puts `e` at element k of a cell input, in place of what was there.
void setElement(Owned &cell, size_t k, Owned e) { standin::setCell(cell.get(), k, e.release()); }

// An array's class, storage, dimensions and bytes, and a cell's elements in turn.
std::string fingerprint(const mxArray *a) {
    // Null gets a text of its own, so an unassigned cell slot differs from an empty array in the
    // same place.
    if (!a) return "null;";
    // An int32 matrix of 3 x 2 gives its class number, then "[3,2,]", its 24 data bytes and ";".
    // The separators keep dimensions such as 1 x 12 and 11 x 2 from running together.
    std::string s = std::to_string(mxGetClassID(a)) + (mxIsSparse(a) ? "s" : "") +
                    (mxIsComplex(a) ? "c" : "") + "[";
    for (size_t d : standin::dims(a)) s += std::to_string(d) + ",";
    s += "]";
    const std::vector<unsigned char> b = standin::bytes(a);
    // Raw bytes are compared instead of numbers, so NaN matches the same NaN and -0 differs from
    // +0. The iterator form of append also keeps zero bytes, at which a C string would end.
    s.append(b.begin(), b.end());
    // A shell cell holds no elements to look at.
    if (mxIsCell(a) && mxGetNumberOfElements(a) <= (size_t(1) << 20)) {
        s += "{";
        // The recursion takes the elements in linear order, so two cells give the same text only
        // if the same contents sit in the same slots. The limit above keeps k well inside int for
        // the cast.
        for (size_t k = 0; k < mxGetNumberOfElements(a); ++k)
            s += fingerprint(mxGetCell_700(a, static_cast<int>(k)));
        s += "}";
    }
    return s + ";";
}

std::vector<int32_t> int32s(const mxArray *a) {
    // The bytes are copied out instead of cast to int32_t, which avoids any question of alignment.
    // The emptiness test keeps memcpy from getting the null pointer an empty vector may return.
    const std::vector<unsigned char> b = standin::bytes(a);
    std::vector<int32_t> v(b.size() / sizeof(int32_t));
    if (!v.empty()) std::memcpy(v.data(), b.data(), b.size());
    return v;
}

// ---------------------------------------------------------------------------------------
// Data sets, and the loops of per-sequence modules that the data-set modules stand for.

struct Data {
    // Entries are 1-based rows of the node block: feature f (from 0) begins at featureStart[f],
    // and the last entry is one past the final row. With (1, 5, 9, 13) there are F = 3 features
    // and P = 12 rows.
    std::vector<int32_t> featureStart;  // F + 1 entries
    int32_t S = 0;
    // It holds (P+2)*S + S*S weights, with the S x S transition table at the end. The gradient has
    // the same length and is put together in objectiveLoop as P x S, S, S and S x S.
    std::vector<double> theta;
    // An x of 0 marks an absent value; a value v of feature f selects row featureStart[f] + v - 1
    // of the node block. Labels run from 1 to S.
    std::vector<std::vector<int32_t>> x, y;  // x N x F column-major, y N labels
    std::vector<size_t> cellDims;            // of xs; ys is 1 x K
    int32_t F() const { return static_cast<int32_t>(featureStart.size()) - 1; }
    int64_t P() const { return featureStart.back() - 1; }
    size_t K() const { return x.size(); }
    size_t N(size_t k) const { return y[k].size(); }
};

// The arrays of a data set: xs{k} N x F, ys{k} a column for even k and a row for odd k.
Args arrays(const Data &d) {
    // The numbers are handed to new arrays built here, and the Data stays as the reference the
    // loops and checks read N(k), cellDims and the weights from.
    Args a;
    a.theta = column(d.theta);
    std::vector<Owned> xs, ys;
    for (size_t k = 0; k < d.K(); ++k) {
        xs.push_back(i32({d.N(k), size_t(d.F())}, d.x[k]));
        ys.push_back(k % 2 ? row(d.y[k]) : column(d.y[k]));
    }
    a.xs = cellOf(d.cellDims, std::move(xs));
    // ys is 1 x K even where xs is 9 x 1 or 2 x 3, so the accepted cases also show that the two
    // cells need the same count of elements and not the same shape.
    a.ys = cellOf({1, d.K()}, std::move(ys));
    a.featureStart = column(d.featureStart);
    a.numStates = scalar(d.S);
    return a;
}

// One row of the table of accepted data sets. makeData turns it into numbers; the tests themselves
// look only at `threaded`, and at `name` for the test's name.
struct Shape {
    const char *name;
    // maxN bounds a sequence's length, drawn from 1 to maxN unless emptyEvery makes it 0. All
    // features of a shape have the same count of rows, valuesPerFeature, so P = F *
    // valuesPerFeature.
    int32_t K, maxN, F, S, valuesPerFeature;
    double absent;  // share of absent values
    double scale;   // of the weights
    int emptyEvery;  // every so many sequences has no nodes (0: none)
    std::vector<size_t> cellDims;  // of xs; empty: 1 x K
    bool specials;   // -Inf node weights and transitions, a NaN weight
    bool threaded;   // large enough to be shared among threads
};

Data makeData(const Shape &c, uint32_t seed) {
    // The seed fixes the data within one standard library. The distributions may draw other
    // numbers in another library, which does no harm: the expected results are computed from the
    // same data and not stored.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, c.scale);
    Data d;
    d.S = c.S;
    d.featureStart.push_back(1);
    // Running sums from 1: three features of 4 values give 1, 5, 9, 13.
    for (int32_t f = 0; f < c.F; ++f) d.featureStart.push_back(d.featureStart.back() + c.valuesPerFeature);
    d.cellDims = c.cellDims.empty() ? std::vector<size_t>{1, size_t(c.K)} : c.cellDims;
    for (int32_t k = 0; k < c.K; ++k) {
        // The remainder 1 picks the empty ones: with emptyEvery 3 and 9 sequences they are k = 1,
        // 4 and 7, so an empty sequence lies between others and the first has nodes. An emptyEvery
        // of 1 would pick none.
        const int32_t N = c.emptyEvery > 0 && k % c.emptyEvery == 1
                              ? 0
                              : 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(c.maxN));
        // x starts as zeros, and zero means absent, so the loop below writes just the values that
        // are present.
        std::vector<int32_t> x(static_cast<size_t>(N) * c.F), y(N);
        // `room` counts the rows from the feature's first to the end of the block. With P = 12 and
        // the second feature starting at row 5 it is 12 - 4 = 8, so values go from 1 to 8, and 8
        // selects row 5 + 8 - 1 = 12, the last one.
        for (int32_t f = 0; f < c.F; ++f) {
            // Values up to the end of the node block: past their own feature's rows too.
            const int64_t room = d.P() - (d.featureStart[f] - 1);
            // The draws lie in [0, 1), so a share of 0.0 makes each value present and 1.0 leaves
            // each absent. Rows are the fast index: node n of feature f is at n + f*N.
            for (int32_t n = 0; n < N; ++n)
                if (u(rng) >= c.absent)
                    x[n + size_t(f) * N] = 1 + static_cast<int32_t>(rng() % uint64_t(room));
        }
        for (int32_t &l : y) l = 1 + static_cast<int32_t>(rng() % uint32_t(c.S));
        d.x.push_back(std::move(x));
        d.y.push_back(std::move(y));
    }
    // For P = 12 and S = 2 this is 14*2 + 4 = 32 weights, the count the modules insist on.
    d.theta.resize(size_t((d.P() + 2) * c.S + int64_t(c.S) * c.S));
    for (double &t : d.theta) t = g(rng);
    if (c.specials) {
        // T is the index of the first transition weight. Shapes with specials need at least three
        // states: T + S + 2 is the third row of the table's second column, and with two states it
        // would be past the end of theta.
        const size_t T = size_t((d.P() + 2) * c.S);
        d.theta[3] = -INFINITY;
        d.theta[T + 1] = -INFINITY;
        d.theta[T + size_t(c.S) + 2] = -INFINITY;
        d.theta[size_t(d.P()) + 1] = NAN;
    }
    return d;
}

// One call that must be accepted; its outputs, which the caller destroys with it.
struct Ran {
    // Keeps a call's outputs alive for one scope, so pointers taken from r.outputs are valid until
    // the Ran goes out of scope and must not be kept longer.
    standin::CallResult r;
    Ran() = default;
    // A copy would hold the same output pointers, and the destructors would then destroy them
    // twice.
    Ran(const Ran &) = delete;
    ~Ran() { standin::destroyOutputs(r); }
};

// An ASSERT leaves just the function it stands in, and that function must return void. The result
// therefore comes back through `ran`, and a caller that goes on to use the outputs has to look at
// ran.r.ok itself.
void callOk(const char *module, int nlhs, const std::vector<const mxArray *> &in, Ran &ran) {
    ran.r = standin::call(module, nlhs, in);
    ASSERT_TRUE(ran.r.ok) << module << ": " << ran.r.error;
    // Checked for accepted calls as well: success must not leave scratch allocated or an array
    // created and then neither returned nor stored.
    EXPECT_EQ(ran.r.scratchLeft, 0u) << module;
    EXPECT_EQ(ran.r.arraysDropped, 0u) << module;
}

// The loop of seqlab_objective's help text, module by module: ll and grad.
struct Objective {
    double ll = 0;
    std::vector<double> grad;
};

Objective objectiveLoop(const Args &a, const Data &d) {
    const size_t S = size_t(d.S), P = size_t(d.P());
    // The last S*S weights are the transitions. The kernels called below take them as a matrix of
    // their own, whereas seqlab_stateScores gets the whole of theta.
    const Owned T = f64({S, S}, std::vector<double>(d.theta.end() - S * S, d.theta.end()));
    std::vector<Owned> E, X;
    // E collects the label counts and X the expected counts, in the same four shapes: P x S, S, S
    // and S x S. The modules that add to them are called with no outputs and update these arrays
    // in place.
    for (std::vector<Owned> *acc : {&E, &X}) {
        acc->push_back(make(mxDOUBLE_CLASS, {P, S}));
        acc->push_back(make(mxDOUBLE_CLASS, {S, 1}));
        acc->push_back(make(mxDOUBLE_CLASS, {S, 1}));
        acc->push_back(make(mxDOUBLE_CLASS, {S, S}));
    }
    Objective o;
    // The order of the sequences is part of the expected result. Floating-point addition is not
    // associative, so summing in another order could change the last bits, which the tests
    // compare.
    for (size_t k = 0; k < d.K(); ++k) {
        const mxArray *x = mxGetCell_700(a.xs.get(), int(k)), *y = mxGetCell_700(a.ys.get(), int(k));
        // Declared inside the loop so that each sequence's outputs are destroyed before the next
        // is computed. `node` and `fb` have to live to the end of the body, since later calls read
        // their arrays.
        Ran node, fb, labels, expected;
        callOk("seqlab_stateScores", 1, {x, a.theta.get(), a.featureStart.get(), a.numStates.get()},
               node);
        // A failed call ends the loop with grad still empty. The caller's check of grad's size
        // against theta's then stops the test, so a partial ll is not taken as the expected one.
        if (!node.r.ok) return o;
        callOk("seqlab_forwardBackward", 4, {node.r.outputs[0], T.get(), y}, fb);
        if (!fb.r.ok) return o;
        const double lz = mxGetPr(fb.r.outputs[0])[0], ls = mxGetPr(fb.r.outputs[3])[0];
        // The difference is formed first and then added. (ll + ls) - lz may round differently, and
        // the module is held to these bits.
        o.ll = o.ll + (ls - lz);
        callOk("seqlab_addLabelCounts", 0,
               {E[0].get(), E[1].get(), E[2].get(), E[3].get(), x, y, a.numStates.get(),
                a.featureStart.get()},
               labels);
        callOk("seqlab_addExpectedCounts", 0,
               {X[0].get(), X[1].get(), X[2].get(), X[3].get(), x, fb.r.outputs[1],
                fb.r.outputs[2], a.featureStart.get()},
               expected);
    }
    // The four parts are flattened one after another, each column by column: P*S + S + S + S*S
    // elements, which is numel(theta). The subtraction is done once on the totals and not per
    // sequence, again because the rounding would differ.
    for (int j = 0; j < 4; ++j) {
        const std::vector<double> e = elements(E[j].get()), x = elements(X[j].get());
        for (size_t i = 0; i < e.size(); ++i) o.grad.push_back(e[i] - x[i]);
    }
    return o;
}

// The loop of seqlab_decode's help text: labels{k} = seqlab_viterbi(seqlab_stateScores(...), T).
std::vector<std::vector<int32_t>> decodeLoop(const Args &a, const Data &d) {
    // Builds the expected labels sequence by sequence. A failed call returns the list short, and
    // the caller's test of its size against K catches that.
    const size_t S = size_t(d.S);
    const Owned T = f64({S, S}, std::vector<double>(d.theta.end() - S * S, d.theta.end()));
    std::vector<std::vector<int32_t>> labels;
    for (size_t k = 0; k < d.K(); ++k) {
        const mxArray *x = mxGetCell_700(a.xs.get(), int(k));
        Ran node, best;
        callOk("seqlab_stateScores", 1, {x, a.theta.get(), a.featureStart.get(), a.numStates.get()},
               node);
        if (!node.r.ok) return labels;
        callOk("seqlab_viterbi", 1, {node.r.outputs[0], T.get()}, best);
        if (!best.r.ok) return labels;
        // Fixes the shape of the reference itself: a column with one label per node, 0 x 1 for an
        // empty sequence.
        EXPECT_EQ(standin::dims(best.r.outputs[0]), (std::vector<size_t>{d.N(k), 1}));
        labels.push_back(int32s(best.r.outputs[0]));
    }
    return labels;
}

// The threads the kernels would take for the data set where `asked` are allowed.
int teamAt(const Data &d, bool gradient, bool decode, int asked) {
    // Rebuilds the kernels' own description of the data, so that the tests ask the real team-size
    // rules instead of repeating them.
    std::vector<seqlab_data::Sequence> seq;
    // The braces zero the struct, which the sums nodes and present and the maximum maxN start
    // from.
    seqlab_data::DataSet set{};
    for (size_t k = 0; k < d.K(); ++k) {
        const int32_t N = int32_t(d.N(k));
        // Only pointers into d are stored, so d has to outlive the set.
        seq.push_back({d.x[k].data(), N, d.y[k].data()});
        set.nodes += N;
        set.maxN = std::max(set.maxN, N);
        // Counts the values that are present, a nonzero entry being one.
        for (int32_t v : d.x[k]) set.present += v != 0;
    }
    // Taken after the loop, because push_back may move the vector's storage and would leave an
    // earlier pointer dangling.
    set.seq = seq.data();
    set.K = int32_t(d.K());
    set.F = d.F();
    set.featureStart = d.featureStart.data();
    set.S = d.S;
    set.P = d.P();
    // `gradient` has no effect where `decode` is true.
    return decode ? seqlab_data::decodeTeamSize(set, asked)
                  : seqlab_data::teamSize(set, gradient, asked);
}

using dataset_loop::bitsOf;
using dataset_loop::firstDifference;

// Positions matter here: threadedShape() takes element 7, and the index is part of each test's
// name. Add new shapes at the end, or change threadedShape() along with the table.
const Shape kShapes[] = {
    // name, K, maxN, F, S, values, absent, scale, emptyEvery, cellDims, specials, threaded
    {"one sequence", 1, 6, 2, 3, 3, 0.2, 1.0, 0, {}, false, false},
    {"empty sequences among short ones, xs a column", 9, 4, 3, 2, 4, 0.1, 1.0, 3, {9, 1}, false, false},
    {"one state, xs 2 x 3", 6, 6, 2, 1, 5, 0.1, 1.0, 0, {2, 3}, false, false},
    {"xs 1 x 1 x 4, every value absent", 4, 7, 3, 4, 3, 1.0, 1.0, 0, {1, 1, 4}, false, false},
    {"one feature, -Inf and NaN weights", 12, 9, 1, 5, 6, 0.0, 2.0, 4, {}, true, false},
    {"no sequences", 0, 1, 2, 3, 2, 0.0, 1.0, 0, {1, 0}, false, false},
    {"no sequences, xs 0 x 0", 0, 1, 1, 2, 2, 0.0, 1.0, 0, {0, 0}, false, false},
    {"many sequences, shared among threads", 400, 20, 4, 8, 30, 0.1, 1.0, 9, {}, false, true},
    {"scores of the log domain, -Inf and NaN weights, among threads", 150, 30, 3, 12, 20, 0.1, 60.0,
     0, {}, true, true},
};

// The null entry runs with the variable unset. "1024" is the highest setting accepted, as 1025 is
// among the refused ones, and it asks for far more threads than most of these data sets have
// sequences.
const char *const kSettings[] = {"1", "2", "3", "8", "1024", nullptr};

// GoogleTest finds this through the type's namespace and prints the name in failure messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

std::string caseName(const char *name) {
    std::string s;
    // GoogleTest allows letters, digits and underscores in a test's name, so other characters are
    // replaced. The cast matters because isalnum is undefined for a negative char.
    for (const char *p = name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Holds no state: each test makes its data from the shape, and the two tests use different seeds.
class AcceptedDataSet : public testing::TestWithParam<Shape> {};

// ll and grad at every setting and count of outputs: the loop's bits, one ll for two
// outputs, one and none (slot 0 then holds ans), grad a column of numel(theta).
TEST_P(AcceptedDataSet, ObjectiveGivesTheLoopsBits) {
    const Data d = makeData(GetParam(), 17);
    const Args a = arrays(d);
    // Without this check a changed threshold could leave the data on one thread, and the thread
    // settings below would compare the same serial path with itself. It is asked with and without
    // the gradient because the team size depends on it.
    if (GetParam().threaded) {
        ASSERT_GT(teamAt(d, true, false, 8), 1) << "the data set stays on one thread";
        ASSERT_GT(teamAt(d, false, false, 8), 1) << "the data set stays on one thread";
    }
    const Objective want = objectiveLoop(a, d);
    // Also stops the test where the loop ended early, since its grad is empty then and theta is
    // not.
    ASSERT_EQ(want.grad.size(), d.theta.size());
    const std::vector<const mxArray *> in = inputs(a, kObjective);
    // Taken before the first call, so a change made by any of the calls below shows, even one that
    // a later call repeats.
    std::vector<std::string> before;
    for (const mxArray *p : in) before.push_back(fingerprint(p));
    for (const char *threads : kSettings) {
        const ThreadSetting setting(threads);
        // With nlhs below 2 no grad is wanted, a different amount of work for the module, yet ll
        // must still have the same bits.
        for (int nlhs = 0; nlhs <= 2; ++nlhs) {
            SCOPED_TRACE(testing::Message() << "DEFORMPOOL_NUM_THREADS " << (threads ? threads : "unset")
                                            << ", nlhs " << nlhs);
            Ran ran;
            callOk(kObjective, nlhs, in, ran);
            // callOk's ASSERT returns from callOk alone, so a refused call has to be left out here
            // before its outputs are read.
            if (!ran.r.ok) continue;
            const standin::CallResult &r = ran.r;
            // A call with no outputs asked for still fills one slot, so 0 and 1 both expect a
            // single array, and just the array returned may have been created.
            const size_t outputs = nlhs == 2 ? 2 : 1;
            ASSERT_EQ(r.outputs.size(), outputs);
            EXPECT_EQ(r.arraysCreated, outputs);
            EXPECT_EQ(standin::dims(r.outputs[0]), (std::vector<size_t>{1, 1}));
            // Bits are compared because the shapes with a NaN weight can give NaN, which is
            // unequal to itself as a number. It also tells -0 from +0.
            EXPECT_EQ(bitsOf(elements(r.outputs[0]).at(0)), bitsOf(want.ll));
            if (nlhs == 2) {
                EXPECT_EQ(mxGetClassID(r.outputs[1]), mxDOUBLE_CLASS);
                EXPECT_EQ(standin::dims(r.outputs[1]), (std::vector<size_t>{d.theta.size(), 1}));
                // firstDifference gives -1 where the two agree throughout.
                EXPECT_EQ(firstDifference(elements(r.outputs[1]), want.grad), -1);
            }
            for (size_t k = 0; k < in.size(); ++k)
                EXPECT_EQ(fingerprint(in[k]), before[k]) << "input " << k + 1 << " changed";
        }
    }
}

// labels at every setting, with one output or none: a cell of xs's dimensions whose element k
// is seqlab_viterbi's int32 column for sequence k.
TEST_P(AcceptedDataSet, DecodeGivesTheLoopsLabels) {
    const Data d = makeData(GetParam(), 29);
    const Args a = arrays(d);
    if (GetParam().threaded) {
        // Decoding has a team-size rule of its own, so the objective's check does not cover it.
        ASSERT_GT(teamAt(d, false, true, 8), 1) << "the data set stays on one thread";
    }
    const std::vector<std::vector<int32_t>> want = decodeLoop(a, d);
    // Guards the indexing of want[k] below against a loop that ended early.
    ASSERT_EQ(want.size(), d.K());
    const std::vector<const mxArray *> in = inputs(a, kDecode);
    std::vector<std::string> before;
    for (const mxArray *p : in) before.push_back(fingerprint(p));
    for (const char *threads : kSettings) {
        const ThreadSetting setting(threads);
        for (int nlhs = 0; nlhs <= 1; ++nlhs) {
            SCOPED_TRACE(testing::Message() << "DEFORMPOOL_NUM_THREADS " << (threads ? threads : "unset")
                                            << ", nlhs " << nlhs);
            Ran ran;
            callOk(kDecode, nlhs, in, ran);
            if (!ran.r.ok) continue;
            const standin::CallResult &r = ran.r;
            ASSERT_EQ(r.outputs.size(), 1u);
            // One array for the cell and one for each sequence's labels, empty sequences included:
            // with K = 9 there are 10. Any helper array the module created would raise the count.
            EXPECT_EQ(r.arraysCreated, 1 + d.K());
            const mxArray *labels = r.outputs[0];
            ASSERT_TRUE(mxIsCell(labels));
            EXPECT_EQ(standin::dims(labels), d.cellDims);
            for (size_t k = 0; k < d.K(); ++k) {
                const mxArray *l = mxGetCell_700(labels, int(k));
                // An unassigned slot must stop the test here, since the checks that follow read
                // the array. An empty sequence still needs a 0 x 1 int32 column and not an empty
                // slot.
                ASSERT_NE(l, nullptr) << "labels{" << k + 1 << "}";
                EXPECT_EQ(mxGetClassID(l), mxINT32_CLASS) << "labels{" << k + 1 << "}";
                EXPECT_EQ(standin::dims(l), (std::vector<size_t>{d.N(k), 1})) << "labels{" << k + 1 << "}";
                EXPECT_EQ(int32s(l), want[k]) << "labels{" << k + 1 << "}";
            }
            for (size_t k = 0; k < in.size(); ++k)
                EXPECT_EQ(fingerprint(in[k]), before[k]) << "input " << k + 1 << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SeqlabDataset, AcceptedDataSet, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape> &i) {
                             // The index keeps the names unique even if two shapes' names become
                             // equal once their punctuation is replaced. Shape 6 becomes
                             // "6_no_sequences__xs_0_x_0".
                             return std::to_string(i.index) + "_" + caseName(i.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Refused calls

// The help text's example with a third sequence: featureStart (1, 3, 4), so F = 2 and P = 3
// (feature 1 on rows 1 and 2, feature 2 on row 3); two states; theta of 14 elements.
Args worked() {
    // Each refusal case begins from a new copy of this accepted call and alters a part of it, so a
    // message can be traced to the alteration. The count of theta is (3+2)*2 + 2*2 = 14.
    Args a;
    std::vector<double> theta(14);
    for (size_t i = 0; i < theta.size(); ++i) theta[i] = 0.1 * double(i + 1);
    a.theta = column(theta);
    std::vector<Owned> xs, ys;
    // Stored by columns: feature 1 has the values 1, 2, 1 and feature 2 the values 1, 0, 1, so the
    // second node has no value for feature 2.
    xs.push_back(i32({3, 2}, {1, 2, 1, 1, 0, 1}));
    xs.push_back(i32({1, 2}, {2, 1}));
    xs.push_back(i32({2, 2}, {1, 2, 0, 1}));
    ys.push_back(column(std::vector<int32_t>{1, 2, 1}));
    ys.push_back(scalar(2));
    ys.push_back(column(std::vector<int32_t>{2, 2}));
    a.xs = cellOf({1, 3}, std::move(xs));
    a.ys = cellOf({1, 3}, std::move(ys));
    a.featureStart = column(std::vector<int32_t>{1, 3, 4});
    a.numStates = scalar(2);
    return a;
}

// An empty xs of any dimensions that fit int32: labels has them, ll is 0 and grad all +0
// (nothing added).  Wider ones are refused (kShared), but for a dimension past the second
// beyond 2^31-1 behind an empty one: through the 32-bit interface 1 x 0 x 2^32 reads as
// 1 x 0 x 0 (no element, mxGetN 0), so it is taken as that, and labels is 1 x 0 x 0.
TEST(SeqlabDataset, EmptyXsOfAnyDimensions) {
    // The shapes cover no rows, no pages of a 3-D cell, a plain 1 x 0 and the one dimension that
    // wraps.
    const std::vector<std::vector<size_t>> shapes = {{0, 3}, {2, 0, 4}, {1, 0}, {1, 0, size_t(1) << 32}};
    for (const std::vector<size_t> &xsDims : shapes) {
        SCOPED_TRACE(testing::Message() << xsDims[0] << " x " << xsDims[1]
                                        << (xsDims.size() > 2 ? " x ..." : ""));
        std::vector<size_t> dims = xsDims;
        // Works out the dimensions expected of labels: one above 2^31-1 keeps its low 32 bits, so
        // 2^32 becomes 0 and the others stay as they are.
        for (size_t &d : dims) d = d > size_t(INT32_MAX) ? d & 0xffffffffu : d;
        Args a = worked();
        a.xs = make(mxCELL_CLASS, xsDims);
        // 0 x 0 differs in shape from each of the xs here; both have no elements, which is enough
        // to match.
        a.ys = make(mxCELL_CLASS, {0, 0});
        Ran decode, objective;
        callOk(kDecode, 1, inputs(a, kDecode), decode);
        if (decode.r.ok) {
            EXPECT_TRUE(mxIsCell(decode.r.outputs[0]));
            EXPECT_EQ(standin::dims(decode.r.outputs[0]), dims);
        }
        callOk(kObjective, 2, inputs(a, kObjective), objective);
        if (objective.r.ok) {
            EXPECT_EQ(bitsOf(elements(objective.r.outputs[0]).at(0)), 0u);
            EXPECT_EQ(elements(objective.r.outputs[1]), std::vector<double>(14, 0.0));
            // The comparison above takes -0.0 as equal to 0.0, so the bits are looked at as well:
            // zero bits mean +0 exactly.
            for (double g : elements(objective.r.outputs[1])) EXPECT_EQ(bitsOf(g), 0u);
        }
    }
}

// One way to spoil the worked example and the exact message that must come back. Where `change`
// spoils two things at once, the message shows which test runs first.
struct Refused {
    const char *what;
    std::function<void(Args &)> change;
    const char *message;
    int nrhs = -1;  // inputs passed (those past the module's are int32 scalars); -1: its count
    int nlhs = -1;  // -1: the module's usual count
};

// The call must fail with the message and leave nothing: no array created or stored, nothing
// asked of the host, every input (and every element of a cell) as it was.  The thread
// setting is unset for the call unless the case sets it.
void expectRefused(const char *module, const Refused &c) {
    SCOPED_TRACE(std::string(module) + ": " + c.what);
    // This must come before c.change, because some cases set the variable there; clearing it
    // afterwards would wipe out what they test.
    const ThreadSetting unset(nullptr);
    Args a = worked();
    c.change(a);
    std::vector<const mxArray *> in = inputs(a, module);
    std::vector<Owned> extra;
    // Fewer inputs drop the last ones, so the rest keep their places. More inputs are padded with
    // scalars, which `extra` owns; the pointers in `in` stay good when that vector grows, as only
    // the handles move.
    const size_t nrhs = c.nrhs < 0 ? in.size() : size_t(c.nrhs);
    while (in.size() > nrhs) in.pop_back();
    while (in.size() < nrhs) {
        extra.push_back(scalar(1));
        in.push_back(extra.back().get());
    }
    // Taken after the change, so it is the spoiled inputs that must come back as they were.
    std::vector<std::string> before;
    for (const mxArray *p : in) before.push_back(fingerprint(p));
    standin::CallResult r = standin::call(module, c.nlhs < 0 ? usualOutputs(module) : c.nlhs, in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.outputsSet, 0u);
    EXPECT_EQ(r.scratchLeft, 0u);
    // Stricter than the counts above: scratch that was asked for and given back before the refusal
    // would leave no count but would still stand in the journal.
    EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
    for (size_t k = 0; k < in.size(); ++k)
        EXPECT_EQ(fingerprint(in[k]), before[k]) << "input " << k + 1 << " changed";
    standin::destroyOutputs(r);
}

const char *const kTheta = "theta must have (featureStart(end)+1)*num_states + num_states^2 elements";
const char *const kCells = "xs must be a cell array";
const char *const kCellCount = "xs must have at most 2^31-1 elements and no dimension above that";
const char *const kOutside = "selects a row outside the node block";

// Twelve sequences, the last of which `last` (xs) and `lastY` (ys) give, the others the
// worked example's second.
void twelve(Args &a, Owned last, Owned lastY) {
    // The twelfth element in linear order is the spoiled one, so its message has to carry a
    // two-digit index. xs is 3 x 4 and ys 12 x 1, which also shows that the index counts linearly
    // and not by row and column.
    std::vector<Owned> xs, ys;
    for (int k = 0; k < 11; ++k) {
        xs.push_back(i32({1, 2}, {2, 1}));
        ys.push_back(scalar(1));
    }
    xs.push_back(std::move(last));
    ys.push_back(std::move(lastY));
    a.xs = cellOf({3, 4}, std::move(xs));
    a.ys = cellOf({12, 1}, std::move(ys));
}

// The tests both modules make, in their order: xs a cell of at most 2^31-1 elements; theta,
// featureStart and num_states; each xs{k}; the thread setting.
const Refused kShared[] = {
    {"xs a double matrix", [](Args &a) { a.xs = f64({1, 3}, {1, 2, 3}); }, kCells},
    {"xs the matrix of one sequence", [](Args &a) { a.xs = i32({1, 2}, {2, 1}); }, kCells},
    {"xs a struct", [](Args &a) { a.xs = make(mxSTRUCT_CLASS, {1, 3}); }, kCells},
    {"xs not a cell before a single theta",
     [](Args &a) {
         // Both arguments are wrong here. The message about xs shows that its class is tested
         // before theta's.
         a.xs = i32({1, 2}, {2, 1});
         a.theta = make(mxSINGLE_CLASS, {14, 1});
     },
     kCells},
    {"xs of 2^31 elements", [](Args &a) { a.xs = shell(mxCELL_CLASS, {65536, 32768}); }, kCellCount},
    {"xs of 2^32+3 elements, 3 in the low 32 bits",
     [](Args &a) { a.xs = shell(mxCELL_CLASS, {(size_t(1) << 32) + 3, 1}); }, kCellCount},
    {"empty xs of 2^32+1 columns, 1 in the low 32 bits",
     [](Args &a) { a.xs = make(mxCELL_CLASS, {0, (size_t(1) << 32) + 1}); }, kCellCount},
    {"empty xs of 2^33 rows, 0 in the low 32 bits",
     [](Args &a) { a.xs = make(mxCELL_CLASS, {size_t(1) << 33, 0}); }, kCellCount},
    {"empty xs of 2^31 columns", [](Args &a) { a.xs = make(mxCELL_CLASS, {0, size_t(1) << 31}); },
     kCellCount},
    {"xs's count before theta",
     [](Args &a) {
         // 65536 * 32768 is 2^31, one more than allowed, and an int32 theta would be refused too:
         // the count of xs comes first.
         a.xs = shell(mxCELL_CLASS, {65536, 32768});
         a.theta = make(mxINT32_CLASS, {14, 1});
     },
     kCellCount},
    {"single theta", [](Args &a) { a.theta = make(mxSINGLE_CLASS, {14, 1}); }, "theta must be double"},
    {"int32 theta", [](Args &a) { a.theta = make(mxINT32_CLASS, {14, 1}); }, "theta must be double"},
    {"a cell as theta", [](Args &a) { a.theta = make(mxCELL_CLASS, {14, 1}); }, "theta must be double"},
    {"sparse theta", [](Args &a) { a.theta = sparse(14, 1); }, "theta must be full, not sparse"},
    {"complex theta", [](Args &a) { a.theta = complexOf(mxDOUBLE_CLASS, {14, 1}); },
     "theta must be real, not complex"},
    {"complex single theta: the class first",
     [](Args &a) { a.theta = complexOf(mxSINGLE_CLASS, {14, 1}); }, "theta must be double"},
    {"theta before featureStart",
     [](Args &a) {
         // A double featureStart would be refused for its class, yet theta's complexity is
         // reported: theta's type tests finish before those of featureStart start.
         a.theta = complexOf(mxDOUBLE_CLASS, {14, 1});
         a.featureStart = column(std::vector<double>{1, 3, 4});
     },
     "theta must be real, not complex"},
    {"double featureStart", [](Args &a) { a.featureStart = column(std::vector<double>{1, 3, 4}); },
     "featureStart must be int32"},
    {"complex featureStart", [](Args &a) { a.featureStart = complexOf(mxINT32_CLASS, {3, 1}); },
     "featureStart must be real, not complex"},
    {"featureStart before num_states",
     [](Args &a) {
         // Likewise one argument further on: both tests of featureStart's type come before the
         // class of num_states.
         a.featureStart = complexOf(mxINT32_CLASS, {3, 1});
         a.numStates = f64({1, 1}, {2});
     },
     "featureStart must be real, not complex"},
    {"double num_states", [](Args &a) { a.numStates = f64({1, 1}, {2}); }, "num_states must be int32"},
    {"logical num_states", [](Args &a) { a.numStates = make(mxLOGICAL_CLASS, {1, 1}); },
     "num_states must be int32"},
    {"complex num_states", [](Args &a) { a.numStates = complexOf(mxINT32_CLASS, {1, 1}); },
     "num_states must be real, not complex"},
    {"empty featureStart", [](Args &a) { a.featureStart = make(mxINT32_CLASS, {0, 1}); },
     "featureStart must not be empty"},
    {"empty featureStart after the class of num_states",
     [](Args &a) {
         // The type tests of all three arguments come before any test for emptiness, so here the
         // later argument is the one reported.
         a.featureStart = make(mxINT32_CLASS, {0, 1});
         a.numStates = f64({1, 1}, {2});
     },
     "num_states must be int32"},
    {"featureStart of 2^31+1 entries",
     [](Args &a) { a.featureStart = shell(mxINT32_CLASS, {(size_t(1) << 31) + 1, 1}); },
     "featureStart must have at most 2^31 elements"},
    {"empty num_states", [](Args &a) { a.numStates = make(mxINT32_CLASS, {1, 0}); },
     "num_states must not be empty"},
    {"empty featureStart before empty num_states",
     [](Args &a) {
         // Among the tests for emptiness the arguments are taken in order, featureStart first.
         a.featureStart = make(mxINT32_CLASS, {0, 0});
         a.numStates = make(mxINT32_CLASS, {0, 0});
     },
     "featureStart must not be empty"},
    {"featureStart(end) 0", [](Args &a) { a.featureStart = column(std::vector<int32_t>{1, 3, 0}); },
     "featureStart(end) must be at least 1"},
    {"featureStart(end) the lowest int32",
     [](Args &a) { a.featureStart = column(std::vector<int32_t>{1, 3, INT32_MIN}); },
     "featureStart(end) must be at least 1"},
    {"featureStart(end) before theta's count",
     [](Args &a) {
         // The last entry of featureStart goes into the count theta must have, so it is tested
         // before the count is. A theta of 2 elements would fail that count as well: (0+1)*2 + 4
         // is 6.
         a.featureStart = column(std::vector<int32_t>{1, 3, 0});
         a.theta = column(std::vector<double>{1, 2});
     },
     "featureStart(end) must be at least 1"},
    {"theta one short", [](Args &a) { a.theta = column(std::vector<double>(13, 0.5)); }, kTheta},
    {"theta one long", [](Args &a) { a.theta = row(std::vector<double>(15, 0.5)); }, kTheta},
    {"theta for three states", [](Args &a) { a.numStates = scalar(3); }, kTheta},
    {"theta of 2^32+14 elements, 14 in the low 32 bits",
     [](Args &a) { a.theta = shell(mxDOUBLE_CLASS, {(size_t(1) << 32) + 14, 1}); }, kTheta},
    {"a negative num_states counts as none: theta must be empty",
     [](Args &a) { a.numStates = scalar(-2); }, kTheta},
    {"theta's count before xs{1}",
     [](Args &a) {
         // theta has 13 elements instead of 14 and xs{1} is double; theta is finished with before
         // any element of xs is looked at.
         a.theta = column(std::vector<double>(13, 0.5));
         setElement(a.xs, 0, f64({3, 2}, {1, 2, 1, 1, 0, 1}));
     },
     kTheta},
    {"double xs{2}", [](Args &a) { setElement(a.xs, 1, f64({1, 2}, {2, 1})); }, "xs{2}: must be int32"},
    {"xs{1} unassigned", [](Args &a) { setElement(a.xs, 0, none()); }, "xs{1}: must be int32"},
    {"a cell as xs{3}", [](Args &a) { setElement(a.xs, 2, cellOfEach({1, 1}, i32({2, 2}, {1, 2, 0, 1}))); },
     "xs{3}: must be int32"},
    {"complex xs{2}", [](Args &a) { setElement(a.xs, 1, complexOf(mxINT32_CLASS, {1, 2})); },
     "xs{2}: must be real, not complex"},
    {"complex double xs{2}: the class first",
     [](Args &a) { setElement(a.xs, 1, complexOf(mxDOUBLE_CLASS, {1, 2})); }, "xs{2}: must be int32"},
    {"3-D xs{1}", [](Args &a) { setElement(a.xs, 0, make(mxINT32_CLASS, {3, 2, 2})); },
     "xs{1}: must be a matrix"},
    {"3-D xs{1} without pages", [](Args &a) { setElement(a.xs, 0, make(mxINT32_CLASS, {3, 2, 0})); },
     "xs{1}: must be a matrix"},
    {"xs{2} of 2^31 rows", [](Args &a) { setElement(a.xs, 1, make(mxINT32_CLASS, {size_t(1) << 31, 0})); },
     "xs{2}: has more than 2^31-1 rows"},
    {"xs{2} of 2^32+1 rows, 1 in the low 32 bits",
     [](Args &a) { setElement(a.xs, 1, make(mxINT32_CLASS, {(size_t(1) << 32) + 1, 0})); },
     "xs{2}: has more than 2^31-1 rows"},
    {"xs{2} of 3 columns", [](Args &a) { setElement(a.xs, 1, i32({1, 3}, {2, 1, 1})); },
     "xs{2}: must have numel(featureStart)-1 columns"},
    {"xs{3} of 1 column", [](Args &a) { setElement(a.xs, 2, i32({2, 1}, {1, 2})); },
     "xs{3}: must have numel(featureStart)-1 columns"},
    {"empty xs{2} of 2^32+2 columns, 2 in the low 32 bits",
     [](Args &a) { setElement(a.xs, 1, make(mxINT32_CLASS, {0, (size_t(1) << 32) + 2})); },
     "xs{2}: must have numel(featureStart)-1 columns"},
    {"xs{3}: feature 1's value 4 is past the block",
     [](Args &a) { setElement(a.xs, 2, i32({2, 2}, {1, 4, 0, 1})); }, "xs{3}: selects a row outside the node block"},
    {"xs{1}: feature 2's value 2 is past the block",
     [](Args &a) { setElement(a.xs, 0, i32({3, 2}, {1, 2, 1, 1, 0, 2})); },
     "xs{1}: selects a row outside the node block"},
    {"xs{2}: value -1", [](Args &a) { setElement(a.xs, 1, i32({1, 2}, {-1, 1})); },
     "xs{2}: selects a row outside the node block"},
    {"xs{2}: the highest int32", [](Args &a) { setElement(a.xs, 1, i32({1, 2}, {2, INT32_MAX})); },
     "xs{2}: selects a row outside the node block"},
    {"xs{2}: the lowest int32", [](Args &a) { setElement(a.xs, 1, i32({1, 2}, {INT32_MIN, 1})); },
     "xs{2}: selects a row outside the node block"},
    {"xs{1} before xs{2}",
     [](Args &a) {
         // xs{1} has one column where two are needed, while xs{2} already fails on its class.
         // Reporting xs{1} shows that an element goes through its own tests before the next is
         // started, not one test over all elements.
         setElement(a.xs, 0, i32({3, 1}, {1, 1, 1}));
         setElement(a.xs, 1, f64({1, 2}, {2, 1}));
     },
     "xs{1}: must have numel(featureStart)-1 columns"},
    {"xs{2} before xs{3}",
     [](Args &a) {
         // Feature 2 starts at row 3, so its value 2 selects row 4 of 3. The scan of xs{2}'s
         // values, the last of its tests, therefore comes before the class of xs{3}.
         setElement(a.xs, 2, none());
         setElement(a.xs, 1, i32({1, 2}, {0, 2}));
     },
     "xs{2}: selects a row outside the node block"},
    {"xs{12} named in two digits",
     [](Args &a) { twelve(a, i32({1, 2}, {3, 2}), scalar(1)); },
     "xs{12}: selects a row outside the node block"},
    {"a thread setting of 0", [](Args &) { ThreadSetting::set("0"); },
     team::kSettingMessage},
    {"a thread setting of 1025", [](Args &) { ThreadSetting::set("1025"); },
     team::kSettingMessage},
    {"a thread setting of 2x", [](Args &) { ThreadSetting::set("2x"); },
     team::kSettingMessage},
    {"the thread setting after every xs{k}",
     [](Args &a) {
         // The setting is no number, and value 4 of feature 1 selects row 4 of 3. The element is
         // reported, so the setting is looked at after xs.
         ThreadSetting::set("abc");
         setElement(a.xs, 2, i32({2, 2}, {1, 4, 0, 1}));
     },
     "xs{3}: selects a row outside the node block"},
    {"the thread setting after theta",
     [](Args &a) {
         // A negative setting and a theta one short: the count of theta is reported.
         ThreadSetting::set("-3");
         a.theta = column(std::vector<double>(13, 0.5));
     },
     kTheta},
};

TEST(SeqlabObjective, RefusedCalls) {
    const char *kTooFew = "Too few inputs: needs theta, xs, ys, featureStart, num_states";
    const char *kTooMany = "Too many inputs: takes theta, xs, ys, featureStart, num_states";
    const char *kOutputs = "Too many outputs: only ll and grad are returned";
    // For cases in which the counts of inputs or outputs are the fault, so that the arrays stay
    // those of the accepted call.
    auto nothing = [](Args &) {};
    // The numbers after a message are nrhs and nlhs. Cases that break both counts show that inputs
    // are counted before outputs, and "three outputs before xs" that outputs are counted before
    // any argument is read.
    const Refused cases[] = {
        {"no inputs", nothing, kTooFew, 0},
        {"four inputs", nothing, kTooFew, 4},
        {"four inputs, three outputs", nothing, kTooFew, 4, 3},
        {"six inputs", nothing, kTooMany, 6},
        {"six inputs, three outputs", nothing, kTooMany, 6, 3},
        {"three outputs", nothing, kOutputs, 5, 3},
        {"three outputs before xs", [](Args &a) { a.xs = i32({1, 2}, {2, 1}); }, kOutputs, 5, 3},
        {"xs before ys", [](Args &a) {
             // ys is no cell either, but the class of xs is tested first.
             a.xs = i32({1, 2}, {2, 1});
             a.ys = scalar(2);
         },
         kCells},
        {"xs's dimensions before ys",
         [](Args &a) {
             // xs has no elements but 2^32+1 columns, so it fails on a dimension, and that comes
             // before the class of ys.
             a.xs = make(mxCELL_CLASS, {0, (size_t(1) << 32) + 1});
             a.ys = scalar(2);
         },
         kCellCount},
        {"ys a label column", [](Args &a) { a.ys = column(std::vector<int32_t>{1, 2, 1}); },
         "ys must be a cell array"},
        {"ys before theta",
         [](Args &a) {
             // The class of ys is tested before theta, which would be refused as single.
             a.ys = f64({1, 3}, {1, 2, 1});
             a.theta = make(mxSINGLE_CLASS, {14, 1});
         },
         "ys must be a cell array"},
        {"ys of 2 elements", [](Args &a) { a.ys = cellOfEach({1, 2}, scalar(1), scalar(2)); },
         "ys must have numel(xs) elements"},
        {"ys of 4 unassigned elements", [](Args &a) { a.ys = make(mxCELL_CLASS, {2, 2}); },
         "ys must have numel(xs) elements"},
        {"ys's count before theta",
         [](Args &a) {
             // ys has no elements against the 3 of xs, and that is reported before the class of
             // theta.
             a.ys = make(mxCELL_CLASS, {0, 0});
             a.theta = make(mxSINGLE_CLASS, {14, 1});
         },
         "ys must have numel(xs) elements"},
        {"theta of 2^31 + 92,681 elements, grad asked for, before xs{1}",
         [](Args &a) {
             // With featureStart 1 there are no features and P is 0, so theta needs 2*S + S*S
             // elements and has them. 46341 is the smallest number whose square is above 2^31-1,
             // which makes grad too long. xs{1} is double, so the message also shows that this
             // limit is tested before the elements.
             a.featureStart = scalar(1);
             a.numStates = scalar(46341);
             a.theta = shell(mxDOUBLE_CLASS, {size_t(46341) * 46341 + 2 * 46341, 1});
             setElement(a.xs, 0, f64({1, 1}, {1}));
         },
         "theta must have at most 2^31-1 elements where grad is asked for"},
        {"double ys{2}", [](Args &a) { setElement(a.ys, 1, f64({1, 1}, {2})); }, "ys{2}: must be int32"},
        {"ys{1} unassigned", [](Args &a) { setElement(a.ys, 0, none()); }, "ys{1}: must be int32"},
        {"complex ys{3}", [](Args &a) { setElement(a.ys, 2, complexOf(mxINT32_CLASS, {2, 1})); },
         "ys{3}: must be real, not complex"},
        {"complex double ys{3}: the class first",
         [](Args &a) { setElement(a.ys, 2, complexOf(mxDOUBLE_CLASS, {2, 1})); }, "ys{3}: must be int32"},
        {"ys{1} one short", [](Args &a) { setElement(a.ys, 0, column(std::vector<int32_t>{1, 2})); },
         "ys{1}: must have one label per row of xs{k}"},
        {"ys{2} one long", [](Args &a) { setElement(a.ys, 1, row(std::vector<int32_t>{1, 2})); },
         "ys{2}: must have one label per row of xs{k}"},
        {"ys{3} empty", [](Args &a) { setElement(a.ys, 2, make(mxINT32_CLASS, {0, 0})); },
         "ys{3}: must have one label per row of xs{k}"},
        {"ys{3} short and out of range: the count first",
         [](Args &a) { setElement(a.ys, 2, scalar(0)); }, "ys{3}: must have one label per row of xs{k}"},
        {"ys{1}: label 0", [](Args &a) { setElement(a.ys, 0, column(std::vector<int32_t>{1, 0, 1})); },
         "ys{1}: labels must be from 1 to num_states"},
        {"ys{3}: label 3", [](Args &a) { setElement(a.ys, 2, column(std::vector<int32_t>{2, 3})); },
         "ys{3}: labels must be from 1 to num_states"},
        {"ys{2}: the lowest int32", [](Args &a) { setElement(a.ys, 1, scalar(INT32_MIN)); },
         "ys{2}: labels must be from 1 to num_states"},
        {"ys{2}: the highest int32", [](Args &a) { setElement(a.ys, 1, scalar(INT32_MAX)); },
         "ys{2}: labels must be from 1 to num_states"},
        {"xs{1} before ys{1}",
         [](Args &a) {
             // Neither element of the first pair is assigned; xs{k} is tested before ys{k}.
             setElement(a.ys, 0, none());
             setElement(a.xs, 0, none());
         },
         "xs{1}: must be int32"},
        {"ys{1} before xs{2}",
         [](Args &a) {
             // The pairs are taken in turn: ys{1} is finished before xs{2} is looked at, so the
             // tests do not run through all of xs first.
             setElement(a.ys, 0, f64({3, 1}, {1, 2, 1}));
             setElement(a.xs, 1, none());
         },
         "ys{1}: must be int32"},
        {"ys{2} before ys{3}",
         [](Args &a) {
             // Label 3 is above the two states. The labels of ys{2} are scanned before the class
             // of ys{3} is tested.
             setElement(a.ys, 2, none());
             setElement(a.ys, 1, scalar(3));
         },
         "ys{2}: labels must be from 1 to num_states"},
        {"ys{12} named in two digits", [](Args &a) { twelve(a, i32({1, 2}, {2, 1}), scalar(0)); },
         "ys{12}: labels must be from 1 to num_states"},
        {"the thread setting after every ys{k}",
         [](Args &a) {
             // A setting of 0 would be refused, but label 3 in the last pair is reported first.
             ThreadSetting::set("0");
             setElement(a.ys, 2, column(std::vector<int32_t>{2, 3}));
         },
         "ys{3}: labels must be from 1 to num_states"},
    };
    // The module's own cases run first and then the shared table, which the decoder's test goes
    // through as well. A test added to one module alone does not belong in that table.
    for (const Refused &c : cases) expectRefused(kObjective, c);
    for (const Refused &c : kShared) expectRefused(kObjective, c);
}

TEST(SeqlabDecode, RefusedCalls) {
    const char *kTooFew = "Too few inputs: needs theta, xs, featureStart, num_states";
    const char *kTooMany = "Too many inputs: takes theta, xs, featureStart, num_states";
    const char *kOutputs = "Too many outputs: only labels is returned";
    auto nothing = [](Args &) {};
    // Just the counts differ from the objective's cases: four inputs and one output are right
    // here. Tests on the arguments themselves are all in kShared, as there is no ys.
    const Refused cases[] = {
        {"no inputs", nothing, kTooFew, 0},
        {"three inputs", nothing, kTooFew, 3},
        {"three inputs, two outputs", nothing, kTooFew, 3, 2},
        {"five inputs", nothing, kTooMany, 5},
        {"five inputs, two outputs", nothing, kTooMany, 5, 2},
        {"two outputs", nothing, kOutputs, 4, 2},
        {"two outputs before xs", [](Args &a) { a.xs = i32({1, 2}, {2, 1}); }, kOutputs, 4, 2},
    };
    for (const Refused &c : cases) expectRefused(kDecode, c);
    for (const Refused &c : kShared) expectRefused(kDecode, c);
}

// ---------------------------------------------------------------------------------------
// The memory

constexpr double kGiB = double(uint64_t(1) << 30);

// seqlab_objective: 2^12 states, no feature, 256 sequences of one node: their expected
// transition counts, one S x S table each, are 32 GiB of workspace.  theta (16 M elements, a
// column grad can be) holds no storage: nothing may read it before the memory is weighed.
constexpr int32_t kWideS = 1 << 12;
constexpr size_t kWideK = 256;
// 2^8 sequences * 2^12 * 2^12 entries * 8 bytes = 2^35 bytes, or 32 GiB. The 64-bit factor keeps
// the product from overflowing int.
constexpr uint64_t kWideGradBytes = kWideK * uint64_t(kWideS) * kWideS * 8;
Args wideStates() {
    Args a;
    // S*S + 2*S elements, the count theta must have with P = 0, so the call passes the argument
    // tests and gets as far as the memory.
    a.theta = shell(mxDOUBLE_CLASS, {size_t(uint64_t(kWideS) * kWideS + 2 * uint64_t(kWideS)), 1});
    std::vector<Owned> xs, ys;
    for (size_t k = 0; k < kWideK; ++k) {
        // One row and no columns: a sequence of one node with no features. The count of nodes
        // comes from the rows, so it holds although there are no elements.
        xs.push_back(make(mxINT32_CLASS, {1, 0}));
        ys.push_back(scalar(1));
    }
    a.xs = cellOf({1, kWideK}, std::move(xs));
    a.ys = cellOf({1, kWideK}, std::move(ys));
    // A single entry means no features and an empty node block.
    a.featureStart = scalar(1);
    a.numStates = scalar(kWideS);
    return a;
}

// seqlab_decode: four sequences of 2^31-1 nodes and no feature, one state: the labels alone
// are 32 GiB.
constexpr uint64_t kLongLabelBytes = 4 * uint64_t(INT32_MAX) * 4;
Args longSequences() {
    Args a;
    // No rows of the node block and one state: (0+2)*1 + 1*1 = 3 weights.
    a.theta = column(std::vector<double>{0.5, -1, 2});
    std::vector<Owned> xs;
    // The largest count of rows the modules accept, at no cost: without columns the array has no
    // elements to store. Four label columns of 4-byte integers then need 16 * (2^31-1) bytes, just
    // 16 short of 2^35.
    for (int k = 0; k < 4; ++k) xs.push_back(make(mxINT32_CLASS, {size_t(INT32_MAX), 0}));
    a.xs = cellOf({2, 2}, std::move(xs));
    a.featureStart = scalar(1);
    a.numStates = scalar(1);
    return a;
}

struct MemoryCase {
    const char *what;
    const char *module;
    Args (*make)();
    // A lower bound on what the call needs. It decides whether the machine is too small for the
    // case and is the least amount the refusal may name; for the objective it is workspace and not
    // an output.
    uint64_t outputBytes;
};
const MemoryCase kMemoryCases[] = {
    {"objective, 2^12 states, 256 sequences", kObjective, wideStates, kWideGradBytes},
    {"decode, four sequences of 2^31-1 nodes", kDecode, longSequences, kLongLabelBytes},
};

// Refused before anything is created, whatever the setting, with the need at least the outputs'.
TEST(SeqlabDatasetMemory, ACallLargerThanTheMemoryIsRefusedBeforeAnyCreation) {
    for (const MemoryCase &c : kMemoryCases) {
        SCOPED_TRACE(c.what);
        // On a machine with enough memory the call would be carried out and not refused: it would
        // take some 32 GiB, and for the objective it would read a theta that has no storage. The
        // other case is still tried.
        if (roomFor(c.outputBytes)) {
            std::printf("skipped %s: this machine has room for it\n", c.what);
            continue;
        }
        const Args a = c.make();
        // The cast gives the list one element type; a bare nullptr beside string literals would
        // leave the type of the loop's list undeduced.
        for (const char *threads : {static_cast<const char *>(nullptr), "1", "1024"}) {
            SCOPED_TRACE(threads ? threads : "unset");
            const ThreadSetting setting(threads);
            standin::CallResult r = standin::call(c.module, usualOutputs(c.module), inputs(a, c.module));
            EXPECT_FALSE(r.ok);
            double need = 0, have = 0;
            EXPECT_TRUE(memoryRefusal(r.error, "outputs and scratch", need, have)) << r.error;
            // Both sides are in GiB: at least 32 for the objective, and for the decoder a hair
            // less, 16 bytes under 2^35.
            EXPECT_GE(need, double(c.outputBytes) / kGiB);
            // A refusal that named less need than memory at hand would contradict itself.
            EXPECT_GT(need, have);
            EXPECT_EQ(r.arraysCreated, 0u);
            EXPECT_EQ(r.outputsSet, 0u);
            EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
            standin::destroyOutputs(r);
        }
    }
}

// The memory is weighed last: an element or the setting that fails is reported first, on any
// machine.
TEST(SeqlabDatasetMemory, WeighedAfterTheArgumentsAndTheSetting) {
    // The same huge calls with one argument or the setting spoiled. They need no check for room,
    // since they fail before the memory matters and so give the same message on a machine of any
    // size.
    struct Case {
        const char *what;
        const char *module;
        Args (*make)();
        std::function<void(Args &)> change;
        const char *message;
    };
    const Case cases[] = {
        {"objective, ys{1} label 0", kObjective, wideStates,
         [](Args &a) { setElement(a.ys, 0, scalar(0)); }, "ys{1}: labels must be from 1 to num_states"},
        {"objective, a wrong setting", kObjective, wideStates, [](Args &) { ThreadSetting::set("0"); },
         team::kSettingMessage},
        {"decode, xs{4} double", kDecode, longSequences,
         [](Args &a) { setElement(a.xs, 3, make(mxDOUBLE_CLASS, {size_t(INT32_MAX), 0})); },
         "xs{4}: must be int32"},
        {"decode, a wrong setting", kDecode, longSequences, [](Args &) { ThreadSetting::set("1025"); },
         team::kSettingMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before c.change, which may put a wrong setting in its place.
        const ThreadSetting unset(nullptr);
        Args a = c.make();
        c.change(a);
        standin::CallResult r = standin::call(c.module, usualOutputs(c.module), inputs(a, c.module));
        EXPECT_EQ(r.error, c.message);
        EXPECT_TRUE(r.journal.empty()) << "the host was asked for arrays or scratch";
        standin::destroyOutputs(r);
    }
}

// ---------------------------------------------------------------------------------------
// Threads

// The outputs' bytes of one call (a cell's elements in turn), none where it is refused;
// without gtest's checks, so that a second host thread may call it.
std::vector<std::string> outputsOf(const char *module, const std::vector<const mxArray *> &in) {
    standin::CallResult r = standin::call(module, usualOutputs(module), in);
    std::vector<std::string> got;
    // The fingerprints are copies, so they stay usable after the outputs are destroyed and even
    // after the module is unloaded.
    for (const mxArray *o : r.outputs) got.push_back(fingerprint(o));
    standin::destroyOutputs(r);
    return got;
}

// The shape of 400 sequences, found by its position in kShapes. AcceptedDataSet checks that shapes
// marked `threaded` do get more than one thread.
const Shape &threadedShape() { return kShapes[7]; }

// A module that has run threaded calls unloads completely, whether the host runs its exit
// function first or not, loads again and gives the same bits.
TEST(SeqlabDatasetThreads, TheTeamEndsWithTheModule) {
    const Data d = makeData(threadedShape(), 5);
    const Args a = arrays(d);
    for (const char *module : {kObjective, kDecode}) {
        SCOPED_TRACE(module);
        const ThreadSetting setting("5");
        // The threads of the process without the module, after a threaded call: one more than
        // before it where a runtime keeps a thread of its own from the first one another thread
        // was started (ThreadSanitizer does).
        standin::unloadModule(module);
        // The limit is set so high that any count of threads will do; the number is just the
        // starting point. A negative result switches off the exact counts below, through a base of
        // -1, and leaves the checks on unloading and on the bits.
        const int before = threadsSettled(1 << 30);
        const std::vector<std::string> want = outputsOf(module, inputs(a, module));
        ASSERT_TRUE(standin::unloadModule(module));
        // Measured after one threaded call and an unload, so that a thread the runtime keeps for
        // itself is part of the base and is not taken for one the module left.
        const int base = before < 0 ? -1 : threadsSettled(before + 1);
        ASSERT_LE(base, before + 1) << "a thread outlived the module";
        // Without this, a module that refused the call each time would pass: two empty lists are
        // equal.
        ASSERT_EQ(want.size(), 1u + (module == kObjective));
        for (bool runExit : {true, false}) {
            SCOPED_TRACE(runExit ? "exit function run" : "unloaded without the exit function");
            // Repeated so that a load after an unload is tested many times over, and the thread
            // count is checked after each round, where one thread left behind already shows.
            for (int k = 0; k < 10; ++k) {
                EXPECT_EQ(outputsOf(module, inputs(a, module)), want);
                ASSERT_TRUE(standin::unloadModule(module, "", runExit));
#if defined(_WIN32)
                // There the parked threads hold the module: without its exit function it stays
                // loaded, team and all.
                EXPECT_EQ(standin::moduleResident(module), !runExit);
#else
                // unloadModule returning true is not enough: the library must really be gone from
                // the process.
                EXPECT_FALSE(standin::moduleResident(module));
#endif
                if (base >= 0) {
                    ASSERT_EQ(threadsSettled(base), base) << "a thread outlived the module";
                }
            }
        }
    }
}

#if !defined(_WIN32)
// In a child forked from a process whose module has a team (Octave's parcellfun forks without
// exec), the module makes a team of its own and gets the same bits, then unloads leaving no
// thread; the parent's team goes on.
TEST(SeqlabDatasetThreads, ForkedChildMakesItsOwnTeam) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer stops a child of a threaded process that starts threads";
#elif defined(DP_TESTS_EMULATED)
    GTEST_SKIP() << "qemu-user cannot start threads in a child of a threaded process";
#endif
    const Data d = makeData(threadedShape(), 7);
    const Args a = arrays(d);
    const ThreadSetting setting("6");
    for (const char *module : {kObjective, kDecode}) {
        SCOPED_TRACE(module);
        const std::vector<const mxArray *> in = inputs(a, module);
        // This call has to come before the fork. It loads the module and starts its team, so the
        // child inherits the module's memory without the team's threads: fork copies just the
        // thread that calls it.
        const std::vector<std::string> want = outputsOf(module, in);
        const pid_t pid = fork();
        if (pid == 0) {
            // A failed check inside the child would not reach the parent's test results, so the
            // outcome travels as the exit status: 1 for different bits, 2 for a failed unload,
            // which replaces a 1.
            int status = 0;
            for (int k = 0; k < 3; ++k)
                if (outputsOf(module, in) != want) status = 1;
            if (!standin::unloadModule(module)) status = 2;
            // _exit ends the child without the exit handlers and buffered output it inherited from
            // the test program; exit would run and print those a second time.
            _exit(status);
        }
        // The -1 stays in place if fork fails, so that counts as a failure too. A child killed by
        // a signal also gives a status other than 0.
        int status = -1;
        if (pid > 0) waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0) << "the child's calls differ, or its module did not unload";
        // Run after the child has ended, to show that its unload did not disturb the parent's
        // module.
        EXPECT_EQ(outputsOf(module, in), want) << "the parent's team goes on";
    }
}
#endif

// Two host threads calling one module at once both get every bit.
TEST(SeqlabDatasetThreads, TwoHostThreadsAtOnce) {
    const Data d = makeData(threadedShape(), 6);
    const Args a = arrays(d);
    const ThreadSetting setting("4");
    for (const char *module : {kObjective, kDecode}) {
        SCOPED_TRACE(module);
        const std::vector<const mxArray *> in = inputs(a, module);
        const std::vector<std::string> want = outputsOf(module, in);
        // Makes sure the reference call was accepted, since refused calls would compare equal as
        // empty lists.
        ASSERT_EQ(want.size(), 1u + (module == kObjective));
        // Counted from both threads, so it has to be atomic; the comparison with gtest is left to
        // the main thread after the join.
        std::atomic<int> wrong{0};
        // Captures by reference are sound because the thread is joined before module, in, want and
        // wrong go out of scope. Both threads pass the very same input arrays.
        const auto calls = [&] {
            for (int k = 0; k < 6; ++k)
                if (outputsOf(module, in) != want) ++wrong;
        };
        std::thread other(calls);
        // The host's main thread makes its six calls while the other makes its own, so the calls
        // can overlap.
        calls();
        other.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

}  // namespace
