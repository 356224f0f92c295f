// seqlab_forwardBackward, seqlab_addExpectedCounts and seqlab_viterbi as the host calls them:
// through the loader and the stand-in host.  The help files' examples, the outputs for each
// count asked for, the same bits as the kernels give, mu and xi passed as accumulators too,
// and tables of refused calls, each of which must leave every argument as it was and create
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "seqlab/seqlab.h"
#include "standin/loader.h"
#include "tests/memory_refusal.h"
#include "tests/seqlab_module_util.h"

namespace {

using namespace seqlab_test;

// Stands for log 0. Put into T it forbids one transition; as an expected result it is log Z, or
// the best score, of a chain that has nodes but no states and so has no labelling at all.
const double kInf = INFINITY;

// Comparing bits is stricter than comparing doubles with ==: it tells -0.0 from +0.0, and a NaN
// matches a NaN of the same pattern. The copy goes through memcpy because reading a double through
// a uint64_t pointer would break the aliasing rules.
uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Reinterprets the array's bytes as int32 elements in their stored, column-major order. The caller
// has to know that the class is int32, since the byte count must be a multiple of four for the
// copy to fit. The empty test keeps memcpy away from the null pointer that an empty vector may
// return from data().
std::vector<int32_t> int32s(const mxArray *a) {
    const std::vector<unsigned char> b = standin::bytes(a);
    std::vector<int32_t> v(b.size() / sizeof(int32_t));
    if (!v.empty()) std::memcpy(v.data(), b.data(), b.size());
    return v;
}

// A successful call's outputs: their dimensions and element bytes, slot by slot.
struct Outputs {
    // One entry per output slot, in step with `values`, so that index k means the k-th output in
    // both. A slot left null gets empty dims and values here rather than being skipped.
    std::vector<std::vector<size_t>> dims;
    std::vector<std::vector<double>> values;  // doubles (the labels: int32s(...) of `labels`)
    std::vector<int32_t> labels;              // seqlab_viterbi's first output
    // The host's count of arrays created during the call. The tests compare it with the number of
    // outputs asked for, which shows up an array made for an output that nobody wanted.
    size_t created = 0;
};

Outputs callOk(const char *module, const std::vector<const mxArray *> &in, int nlhs) {
    standin::CallResult r = standin::call(module, nlhs, in);
    EXPECT_TRUE(r.ok) << module << ": " << r.error;
    EXPECT_EQ(r.scratchLeft, 0u) << module;
    EXPECT_EQ(r.arraysDropped, 0u) << module;
    Outputs o;
    o.created = r.arraysCreated;
    for (const mxArray *a : r.outputs) {
        // Pushing empties for a null slot keeps the later outputs at their own index.
        if (!a) {
            o.dims.push_back({});
            o.values.push_back({});
            continue;
        }
        o.dims.push_back(standin::dims(a));
        // There is a single `labels` vector, so a second int32 output would overwrite the first.
        // The double slot stays empty, which keeps best at values[1] for seqlab_viterbi.
        if (mxGetClassID(a) == mxINT32_CLASS) {
            o.labels = int32s(a);
            o.values.push_back({});
        } else {
            o.values.push_back(elements(a));
        }
    }
    // The outputs belong to the call result, so they are released only after their dimensions and
    // elements have been copied into `o`.
    standin::destroyOutputs(r);
    return o;
}

// The kernels on the same arguments.
struct Kernel {
    double logZ;
    std::vector<double> mu, xi;
};
// Gives the reference that the module's outputs are held against bit for bit. node is N x S and T
// is S x S, both column-major, as the host stores them. mu comes back with N * S elements and xi
// with S * S, summed over the chain's transitions.
Kernel forwardBackwardKernel(const std::vector<double> &node, int32_t N, int32_t S,
                             const std::vector<double> &T) {
    Kernel k{0, std::vector<double>(static_cast<size_t>(N) * S), std::vector<double>(S * S)};
    // The extra element keeps the vector non-empty, so data() points at real storage even if the
    // kernel asks for no workspace.
    std::vector<double> work(forwardBackwardWork(N, S) + 1);
    k.logZ = forwardBackward(node.data(), N, S, T.data(), k.mu.data(), k.xi.data(), work.data());
    return k;
}

// The help file's chain: node = [0 1; 2 0; 0 0], T = [1 0; 0 1], y = int32([2 1 1]).
const std::vector<double> kWorkedNode = {0, 2, 0, 1, 0, 0};
// Column-major, like kWorkedNode above, whose six numbers are state 1's scores (0, 2, 0) followed
// by state 2's (1, 0, 0). The diagonal gives 1 for keeping the state between neighbours and 0 for
// changing it.
const std::vector<double> kWorkedT = {1, 0, 0, 1};

// Builds new arrays at each call, so a test may replace or spoil one argument without touching the
// next case. The arrays live as long as the returned vector; the pointers that raw() takes from it
// are valid only for that time.
std::vector<Owned> workedForwardBackward() {
    std::vector<Owned> a;
    a.push_back(f64({3, 2}, kWorkedNode));
    a.push_back(f64({2, 2}, kWorkedT));
    a.push_back(i32({1, 3}, {2, 1, 1}));
    return a;
}

// The same chain without y, since seqlab_viterbi takes node and T alone.
std::vector<Owned> workedViterbi() {
    std::vector<Owned> a;
    a.push_back(f64({3, 2}, kWorkedNode));
    a.push_back(f64({2, 2}, kWorkedT));
    return a;
}

// ---------------------------------------------------------------------------------------
// seqlab_forwardBackward

TEST(SeqlabForwardBackward, WorkedExample) {
    // The temporary vector of arrays lives until the end of this statement, so the raw pointers
    // are valid during the whole call. Keeping the result of raw() on a temporary for a later
    // statement would leave them dangling.
    const Outputs o = callOk("seqlab_forwardBackward", raw(workedForwardBackward()), 4);
    // An assertion rather than an expectation, because the lines below index all four slots.
    ASSERT_EQ(o.values.size(), 4u);
    // log of the sum over the 8 labellings of exp(score).
    long double Z = 0;
    // Bit n of y is the zero-based state of node n, so 0 to 7 covers the 2^3 labellings. Node
    // scores are read at n + 3 * state and transitions at earlier + 2 * later. For y = 1 the
    // labels are 2 1 1 and the score is node[3] + T[1] + node[1] + T[0] + node[2] = 1 + 0 + 2 + 1
    // + 0 = 4.
    for (int y = 0; y < 8; ++y) {
        const int y0 = y & 1, y1 = (y >> 1) & 1, y2 = (y >> 2) & 1;
        const double score = kWorkedNode[0 + 3 * y0] + kWorkedT[y0 + 2 * y1] +
                             kWorkedNode[1 + 3 * y1] + kWorkedT[y1 + 2 * y2] +
                             kWorkedNode[2 + 3 * y2];  // small integers: exact
        Z += expl(static_cast<long double>(score));
    }
    // A tolerance is needed here, unlike in the kernel comparisons: this sum adds whole labellings
    // in long double, while the module works along the chain, so the roundings differ.
    EXPECT_NEAR(o.values[0][0], static_cast<double>(logl(Z)), 1e-14);
    const std::vector<double> &mu = o.values[1], &xi = o.values[2];
    EXPECT_EQ(o.dims[1], (std::vector<size_t>{3, 2}));
    EXPECT_EQ(o.dims[2], (std::vector<size_t>{2, 2}));
    // Each node is in exactly one state, so its two marginals, three elements apart in the
    // column-major mu, add up to 1.
    for (int n = 0; n < 3; ++n) EXPECT_NEAR(mu[n] + mu[n + 3], 1.0, 1e-15) << n;
    // xi is summed over the transitions and each transition contributes a total of 1, so three
    // nodes give 3 - 1 = 2.
    EXPECT_NEAR(xi[0] + xi[1] + xi[2] + xi[3], 2.0, 1e-15);
    EXPECT_EQ(o.values[3], (std::vector<double>{4}));  // 1 + 0 + 2 + 1 + 0
    EXPECT_EQ(o.dims[0], (std::vector<size_t>{1, 1}));
    EXPECT_EQ(o.dims[3], (std::vector<size_t>{1, 1}));
}

// With nlhs 0 to 4 the module creates what is asked for and nothing more (slot 0 holds ans
// with none), each output with the kernel's bits, with y or without.
TEST(SeqlabForwardBackward, OutputsForEachCountAskedFor) {
    // The exact numbers drawn do not matter and may differ between standard libraries, as the
    // expected values come from the kernel on the same data. The fixed seed makes a failure
    // repeatable.
    std::mt19937 g(3);
    std::normal_distribution<double> d(0.0, 1.0);
    for (double sigma : {1.0, 100.0}) {  // the scaled path and the log domain
        const int32_t N = 13, S = 6;
        std::vector<double> node(N * S), T(S * S);
        for (double &v : node) v = sigma * d(g);
        for (double &v : T) v = sigma * d(g);
        // Index 7 is 1 + 6 * 1, row 2 and column 2 of T: state 2 may not follow itself. This
        // brings an infinite score into both scales.
        T[7] = -kInf;
        std::vector<int32_t> y(N);
        // With S = 6 the labels run 1, 6, 5, 4, 3, 2, 1 and so on. Neighbours always differ, so
        // the labelling avoids the forbidden step from 2 to 2 and its score stays finite. A change
        // to the step or to T[7] has to keep that true for the labelScore comparison to mean much.
        for (int32_t n = 0; n < N; ++n) y[n] = 1 + (n * 5) % S;
        const Kernel k = forwardBackwardKernel(node, N, S, T);
        const double score = labelScore(node.data(), N, S, T.data(), y.data());
        std::vector<Owned> a;
        a.push_back(f64({size_t(N), size_t(S)}, node));
        a.push_back(f64({size_t(S), size_t(S)}, T));
        a.push_back(column(y));
        // Without y the loop stops at three outputs, since asking for labelScore would then be
        // refused.
        for (size_t nrhs : {2, 3})
            for (int nlhs = 0; nlhs <= (nrhs == 3 ? 4 : 3); ++nlhs) {
                std::vector<const mxArray *> in = raw(a);
                // Cuts y's pointer off the list for the two-input calls; the array itself stays
                // owned by `a` for the next round.
                in.resize(nrhs);
                const Outputs o = callOk("seqlab_forwardBackward", in, nlhs);
                SCOPED_TRACE(testing::Message() << "sigma " << sigma << " nrhs " << nrhs
                                                << " nlhs " << nlhs);
                // The host leaves room for one output even when none is asked for, so nlhs 0 and
                // nlhs 1 both expect a single array.
                const size_t want = nlhs < 1 ? 1 : nlhs;
                EXPECT_EQ(o.created, want);
                ASSERT_EQ(o.values.size(), want);
                EXPECT_EQ(bitsOf(o.values[0].at(0)), bitsOf(k.logZ));
                if (nlhs >= 2) {
                    EXPECT_EQ(bits(o.values[1]), bits(k.mu));
                }
                if (nlhs >= 3) {
                    EXPECT_EQ(bits(o.values[2]), bits(k.xi));
                }
                if (nlhs >= 4) {
                    EXPECT_EQ(bits(o.values[3]), bits({score}));
                }
            }
    }
}

// Only the number of elements in y matters, not its orientation: a column, a row and a vector
// along the third dimension all give the labelling 2 1 1 and its score 4.
TEST(SeqlabForwardBackward, AnyShapeOfY) {
    for (const std::vector<size_t> &dims : std::vector<std::vector<size_t>>{{3, 1}, {1, 3}, {1, 1, 3}}) {
        std::vector<Owned> a = workedForwardBackward();
        a[2] = i32(dims, {2, 1, 1});
        EXPECT_EQ(callOk("seqlab_forwardBackward", raw(a), 4).values.at(3),
                  (std::vector<double>{4}));
    }
}

// A chain without nodes has exactly one labelling, the empty one, of score 0, so log Z = log 1 =
// 0, with or without states. Four nodes and no states have no labelling, so the sum is empty and
// log Z = log 0 = -Inf.
TEST(SeqlabForwardBackward, EmptyChains) {
    struct Case {
        const char *what;
        size_t N, S;
        double logZ;
    } cases[] = {{"no nodes", 0, 3, 0.0}, {"no nodes, no states", 0, 0, 0.0},
                 {"no states", 4, 0, -kInf}};
    for (const Case &c : cases) {
        std::vector<Owned> a;
        a.push_back(make(mxDOUBLE_CLASS, {c.N, c.S}));
        a.push_back(make(mxDOUBLE_CLASS, {c.S, c.S}));
        a.push_back(make(mxINT32_CLASS, {c.N, 1}));  // no valid label without states
        std::vector<const mxArray *> in = raw(a);
        // For four nodes without states, y is left out together with the labelScore output,
        // because the range 1 to S is empty and any label would be refused. The nodeless cases
        // keep y, which then has no elements to test.
        if (c.N > 0) in.resize(2);
        const Outputs o = callOk("seqlab_forwardBackward", in, in.size() == 3 ? 4 : 3);
        // Bits rather than values, so that a log Z of -0.0 for the empty chain would fail.
        EXPECT_EQ(bits({o.values[0].at(0)}), bits({c.logZ})) << c.what;
        EXPECT_EQ(o.dims[1], (std::vector<size_t>{c.N, c.S})) << c.what;
        EXPECT_EQ(o.dims[2], (std::vector<size_t>{c.S, c.S})) << c.what;
        // N = 0: xi = zeros(S); S = 0: both empty.
        EXPECT_EQ(bits(o.values[2]), bits(std::vector<double>(c.S * c.S, 0.0))) << c.what;
        if (in.size() == 3) {
            EXPECT_EQ(o.values[3], (std::vector<double>{0})) << c.what;
        }
    }
}

// Pins both the wording of each refusal and the order of the tests. Cases with two defects fix
// which one is reported: input count, then output count, then node, T and y in that order. Within
// one argument the class comes before complexity, and for y the element count comes before the
// label range. Reordering the module's checks changes which message these cases see.
TEST(SeqlabForwardBackward, RefusedCalls) {
    const char *kTooFew = "Too few inputs: needs node and T (and y for labelScore)";
    const char *kTooMany = "Too many inputs: takes node, T and y";
    const char *kOutputs = "Too many outputs: logZ, mu, xi and labelScore are returned";
    const char *kNeedsY =
        "labelScore needs y: [logZ, mu, xi, labelScore] = seqlab_forwardBackward(node, T, y)";
    const char *kT = "T must be size(node,2)-by-size(node,2)";
    const char *kLabels = "y must hold labels from 1 to size(node,2)";
    // Appends a spare argument to reach four inputs. Its content is irrelevant, as the count is
    // refused first.
    auto fourth = [](std::vector<Owned> &a) { a.push_back(scalar(1)); };
    // Each row names the case, changes a fresh set of worked arguments, and gives the number of
    // inputs passed and the expected message, with the number of outputs at the end where it
    // matters. The oversized dimensions are chosen to look plausible when cut to 32 bits: 2^32 + 3
    // rows would read as 3, and 2^32 - 1 columns as -1. Their other dimension is 0, so the arrays
    // need no element storage.
    const Refusal cases[] = {
        {"no inputs", [](auto &) {}, 0, kTooFew},
        {"one input", [](auto &) {}, 1, kTooFew},
        {"one input, five outputs", [](auto &) {}, 1, kTooFew, 5},
        {"four inputs", fourth, 4, kTooMany},
        {"four inputs, five outputs", fourth, 4, kTooMany, 5},
        {"five outputs", [](auto &) {}, 3, kOutputs, 5},
        {"five outputs before the class of node",
         [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {3, 2})); }, 3, kOutputs, 5},
        {"four outputs without y", [](auto &) {}, 2, kNeedsY, 4},
        {"four outputs without y, before the class of node",
         [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {3, 2})); }, 2, kNeedsY, 4},
        {"single node", [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {3, 2})); }, 3,
         "node must be double"},
        {"int32 node", [](auto &a) { set(a, 0, make(mxINT32_CLASS, {3, 2})); }, 3,
         "node must be double"},
        {"sparse node",
         [](auto &a) { set(a, 0, Owned(standin::createSparse(3, 2, 2), standin::destroy)); }, 3,
         "node must be full, not sparse"},
        {"complex node", [](auto &a) { set(a, 0, complexOf(mxDOUBLE_CLASS, {3, 2})); }, 3,
         "node must be real, not complex"},
        {"complex int32 node: the class first",
         [](auto &a) { set(a, 0, complexOf(mxINT32_CLASS, {3, 2})); }, 3, "node must be double"},
        {"node rows beyond int32",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {(size_t(1) << 32) + 3, 0})); }, 3,
         "node has a dimension beyond the int32 range"},
        {"empty node whose cut column count reads as -1",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {0, (size_t(1) << 32) - 1})); }, 3,
         "node has a dimension beyond the int32 range"},
        {"3-D node", [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {3, 2, 2})); }, 3,
         "node must be an N-by-S matrix"},
        {"3-D node without pages", [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {3, 2, 0})); }, 3,
         "node must be an N-by-S matrix"},
        {"node before T",
         [](auto &a) {
             set(a, 0, complexOf(mxDOUBLE_CLASS, {3, 2}));
             set(a, 1, make(mxINT32_CLASS, {2, 2}));
         },
         3, "node must be real, not complex"},
        {"single T", [](auto &a) { set(a, 1, make(mxSINGLE_CLASS, {2, 2})); }, 3,
         "T must be double"},
        {"sparse T",
         [](auto &a) { set(a, 1, Owned(standin::createSparse(2, 2, 2), standin::destroy)); }, 3,
         "T must be full, not sparse"},
        {"complex T", [](auto &a) { set(a, 1, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 3,
         "T must be real, not complex"},
        {"T 2-by-3", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {2, 3})); }, 3, kT},
        {"T 4-by-1", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {4, 1})); }, 3, kT},
        {"T 1-by-1", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {1, 1})); }, 3, kT},
        {"T 3-D", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {2, 2, 2})); }, 3, kT},
        {"T empty", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {0, 0})); }, 3, kT},
        {"T before y",
         [](auto &a) {
             set(a, 1, make(mxDOUBLE_CLASS, {3, 3}));
             set(a, 2, make(mxDOUBLE_CLASS, {1, 3}));
         },
         3, kT},
        {"double y", [](auto &a) { set(a, 2, f64({1, 3}, {2, 1, 1})); }, 3, "y must be int32"},
        {"uint32 y", [](auto &a) { set(a, 2, make(mxUINT32_CLASS, {1, 3})); }, 3,
         "y must be int32"},
        {"complex double y: the class first",
         [](auto &a) { set(a, 2, complexOf(mxDOUBLE_CLASS, {1, 3})); }, 3, "y must be int32"},
        {"complex y", [](auto &a) { set(a, 2, complexOf(mxINT32_CLASS, {1, 3})); }, 3,
         "y must be real, not complex"},
        {"complex y of the wrong count: complex first",
         [](auto &a) { set(a, 2, complexOf(mxINT32_CLASS, {1, 2})); }, 3,
         "y must be real, not complex"},
        {"y one short", [](auto &a) { set(a, 2, i32({1, 2}, {2, 1})); }, 3,
         "y must hold size(node,1) elements"},
        {"y one long", [](auto &a) { set(a, 2, i32({4, 1}, {2, 1, 1, 1})); }, 3,
         "y must hold size(node,1) elements"},
        {"y short and out of range: the count first", [](auto &a) { set(a, 2, i32({1, 2}, {0, 0})); },
         3, "y must hold size(node,1) elements"},
        {"label 0", [](auto &a) { set(a, 2, i32({1, 3}, {2, 0, 1})); }, 3, kLabels},
        {"label S + 1", [](auto &a) { set(a, 2, i32({1, 3}, {2, 1, 3})); }, 3, kLabels},
        {"label -1", [](auto &a) { set(a, 2, i32({1, 3}, {-1, 1, 1})); }, 3, kLabels},
        {"lowest int32", [](auto &a) { set(a, 2, i32({1, 3}, {2, 1, INT32_MIN})); }, 3, kLabels},
        {"highest int32", [](auto &a) { set(a, 2, i32({1, 3}, {INT32_MAX, 1, 1})); }, 3, kLabels},
        // y is tested whenever it is given, whether labelScore is asked for or not.
        {"label 0, one output", [](auto &a) { set(a, 2, i32({1, 3}, {2, 0, 1})); }, 3, kLabels, 1},
        {"label 0, no output", [](auto &a) { set(a, 2, i32({1, 3}, {2, 0, 1})); }, 3, kLabels, 0},
        {"labels with no states",
         [](auto &a) {
             set(a, 0, make(mxDOUBLE_CLASS, {3, 0}));
             set(a, 1, make(mxDOUBLE_CLASS, {0, 0}));
             set(a, 2, i32({3, 1}, {1, 1, 1}));
         },
         3, kLabels},
    };
    // The builder itself is passed, not its result, so that each case can start from unspoiled
    // arguments. The 4 is the number of outputs for rows that give none of their own, the full set
    // the module returns.
    for (const Refusal &c : cases)
        expectRefused("seqlab_forwardBackward", workedForwardBackward, c, 4);
}

// GiB, rounded up to a tenth, as the refusal words it.
double gibUp(uint64_t bytes) {
    // Integer arithmetic throughout, so that the rounding up is exact. For 1.5 GiB plus one byte,
    // whole is 1 and rest is (2^29 + 1) * 10 = 5 * 2^30 + 10; the shift gives 5, the remainder 10
    // adds one more, and 16 tenths make 1.6. The remainder is below 2^30 before the multiplication
    // by ten, so rest cannot overflow.
    const uint64_t whole = bytes >> 30, rest = (bytes & ((uint64_t(1) << 30) - 1)) * 10;
    const uint64_t tenths =
        whole * 10 + (rest >> 30) + ((rest & ((uint64_t(1) << 30) - 1)) != 0 ? 1 : 0);
    // Dividing an exact count of tenths by 10 gives the double nearest to the decimal, the same
    // one that reading the printed figure gives. That is why the callers can compare with
    // EXPECT_EQ.
    return static_cast<double>(tenths) / 10;
}

// Checks a call refused for its memory: the figure of the need, and nothing asked of the host.
void expectMemoryRefusal(const char *module, const std::vector<const mxArray *> &in, int nlhs,
                         double wantNeed, const std::string &what) {
    // The result is kept whole here instead of going through callOk, which expects success and
    // does not return the error text or the journal.
    standin::CallResult r = standin::call(module, nlhs, in);
    EXPECT_FALSE(r.ok) << what;
    double need = 0, have = 0;
    // Takes the two figures out of the message. They start at 0, so if the message does not have
    // the expected form, the comparisons below fail as well.
    EXPECT_TRUE(memoryRefusal(r.error, "outputs and scratch", need, have)) << what << ": " << r.error;
    EXPECT_EQ(need, wantNeed) << what;
    // The memory available depends on the machine and cannot be predicted, so the test asks only
    // that it be less than the need.
    EXPECT_GT(need, have) << what;
    EXPECT_EQ(r.arraysCreated, 0u) << what;
    EXPECT_EQ(r.outputsSet, 0u) << what;
    // An empty journal says more than a zero count of created arrays: scratch requests would show
    // here too, so the weighing must come before the first request to the host.
    EXPECT_TRUE(r.journal.empty()) << what << ": the host was asked for arrays or scratch";
    standin::destroyOutputs(r);
}

// An array with dimensions but no elements behind them, for sizes that could not be allocated.
// INT32_MAX by 2^16 doubles would take about 2^50 bytes, or 1 PiB. It suits only calls that are
// refused on the dimensions alone.
Owned shell(const std::vector<size_t> &dims) {
    return Owned(standin::createShell(mxDOUBLE_CLASS, dims), standin::destroy);
}

// Outputs and scratch larger than the memory the process can still get are refused before
// anything is created; the need counts only the outputs asked for (the workspace, log Z and
// labelScore, then mu, then xi).  The arrays hold no elements: nothing may be read.
TEST(SeqlabForwardBackward, MoreThanTheMemoryIsRefused) {
    // The two cases make different terms large: the first the N * S ones, the second S * S, with
    // no nodes at all. 2^20 states give an xi of 2^40 doubles, which is 8 * 2^40 bytes.
    struct Case {
        const char *what;
        int32_t N, S;
    } cases[] = {{"2^31-1 nodes, 2^16 states", INT32_MAX, 1 << 16},
                 {"no nodes, 2^20 states: xi alone is 8 TiB", 0, 1 << 20}};
    for (const Case &c : cases) {
        const Owned node = shell({size_t(c.N), size_t(c.S)});
        const Owned T = shell({size_t(c.S), size_t(c.S)});
        // Refusal is expected from one output on, so the workspace alone has to be beyond the
        // memory in both cases, before mu and xi are counted.
        for (int nlhs = 1; nlhs <= 3; ++nlhs) {
            // The 2 stands for log Z and labelScore, one double each. Both are counted at every
            // nlhs, although labelScore is not asked for here.
            uint64_t doubles = forwardBackwardWork(c.N, c.S) + 2;
            // Widened before multiplying: INT32_MAX * 2^16 is near 2^47 and would overflow a
            // 32-bit product.
            if (nlhs >= 2) doubles += uint64_t(c.N) * uint64_t(c.S);
            if (nlhs >= 3) doubles += uint64_t(c.S) * uint64_t(c.S);
            expectMemoryRefusal("seqlab_forwardBackward", {node.get(), T.get()}, nlhs,
                                gibUp(doubles * 8), c.what + std::string(", nlhs ") +
                                                        std::to_string(nlhs));
        }
    }
    // Weighed last: a T of the wrong size is reported first.
    const Owned node = shell({size_t(INT32_MAX), size_t(1) << 16});
    // Three columns where 2^16 are needed, next to a node that is too large for the memory as
    // well, so the call has two reasons to be refused and the message shows which test ran first.
    const Owned T = shell({size_t(1) << 16, 3});
    standin::CallResult r = standin::call("seqlab_forwardBackward", 3, {node.get(), T.get()});
    EXPECT_EQ(r.error, "T must be size(node,2)-by-size(node,2)");
    standin::destroyOutputs(r);
}

// ---------------------------------------------------------------------------------------
// seqlab_viterbi

TEST(SeqlabViterbi, WorkedExample) {
    // The temporary arguments last until the end of this statement, which covers the call; callOk
    // has copied the outputs by then.
    const Outputs o = callOk("seqlab_viterbi", raw(workedViterbi()), 2);
    // Two labellings reach the best score: 1 1 1 gives 0 + 1 + 2 + 1 + 0 and 2 1 1 gives 1 + 0 + 2
    // + 1 + 0, both 4. The expected answer therefore also pins the tie rule, by which the lower
    // label wins at the first node.
    EXPECT_EQ(o.labels, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(o.dims[0], (std::vector<size_t>{3, 1}));
    EXPECT_EQ(o.values[1], (std::vector<double>{4}));  // 0 + 1 + 2 + 1 + 0
    EXPECT_EQ(o.dims[1], (std::vector<size_t>{1, 1}));
}

// nlhs 0 to 2, the kernel's labels and bits, and best as labelScore of the labels.
TEST(SeqlabViterbi, OutputsForEachCountAskedFor) {
    std::mt19937 g(4);
    std::normal_distribution<double> d(0.0, 3.0);
    const int32_t N = 21, S = 9;
    std::vector<double> node(N * S), T(S * S);
    for (double &v : node) v = d(g);
    for (double &v : T) v = d(g);
    // Index 3 is row 4, column 1 of T, so label 1 may not follow label 4.
    T[3] = -kInf;
    // The back pointers take one int32 per node and state; delta holds two vectors of S scores.
    // None of it is compared, only the labels and the best score.
    std::vector<int32_t> labels(N), back(N * S);
    std::vector<double> delta(2 * S);
    const double best = viterbi(node.data(), N, S, T.data(), labels.data(), back.data(), delta.data());
    std::vector<Owned> a;
    a.push_back(f64({size_t(N), size_t(S)}, node));
    a.push_back(f64({size_t(S), size_t(S)}, T));
    for (int nlhs = 0; nlhs <= 2; ++nlhs) {
        const Outputs o = callOk("seqlab_viterbi", raw(a), nlhs);
        const size_t want = nlhs < 1 ? 1 : nlhs;
        EXPECT_EQ(o.created, want) << nlhs;
        // Checked for nlhs 0 as well, where the labels are the one output created.
        EXPECT_EQ(o.labels, labels) << nlhs;
        EXPECT_EQ(o.dims[0], (std::vector<size_t>{size_t(N), 1})) << nlhs;
        if (nlhs == 2) {
            EXPECT_EQ(bits(o.values[1]), bits({best}));
            // Equal bits, not merely close values: best must be what labelScore gets by scoring
            // the returned labels, so the two must round alike. A viterbi that added node and
            // transition scores in another grouping could return the right labels and still fail
            // here.
            EXPECT_EQ(bits(o.values[1]),
                      bits({labelScore(node.data(), N, S, T.data(), labels.data())}));
        }
    }
}

// As with log Z, a chain without nodes has the empty labelling of score 0, and nodes without
// states have none, so best is -Inf. There are still four labels to return in that case, and each
// is 0, which lies outside the valid range from 1.
TEST(SeqlabViterbi, EmptyChains) {
    struct Case {
        const char *what;
        size_t N, S;
        std::vector<int32_t> labels;
        double best;
    } cases[] = {{"no nodes", 0, 3, {}, 0.0}, {"no nodes, no states", 0, 0, {}, 0.0},
                 {"no states", 4, 0, {0, 0, 0, 0}, -kInf}};
    for (const Case &c : cases) {
        std::vector<Owned> a;
        a.push_back(make(mxDOUBLE_CLASS, {c.N, c.S}));
        a.push_back(make(mxDOUBLE_CLASS, {c.S, c.S}));
        const Outputs o = callOk("seqlab_viterbi", raw(a), 2);
        EXPECT_EQ(o.dims[0], (std::vector<size_t>{c.N, 1})) << c.what;
        EXPECT_EQ(o.labels, c.labels) << c.what;
        EXPECT_EQ(bits(o.values[1]), bits({c.best})) << c.what;
    }
}

// The order pinned here is input count, output count, node, then T. The dimensions 2^32 + 3 by 0
// would pass for 3 by 0 if cut to 32 bits, and T as 1-by-4 has the right number of elements but
// the wrong shape, so counting elements is not enough.
TEST(SeqlabViterbi, RefusedCalls) {
    const char *kTooFew = "Too few inputs: needs node and T";
    const char *kTooMany = "Too many inputs: takes node and T";
    const char *kOutputs = "Too many outputs: only labels and best are returned";
    const char *kT = "T must be size(node,2)-by-size(node,2)";
    // A plausible y as the third argument: this module refuses it by the count alone.
    auto third = [](std::vector<Owned> &a) { a.push_back(i32({1, 3}, {1, 1, 1})); };
    const Refusal cases[] = {
        {"no inputs", [](auto &) {}, 0, kTooFew},
        {"one input", [](auto &) {}, 1, kTooFew},
        {"one input, three outputs", [](auto &) {}, 1, kTooFew, 3},
        {"three inputs", third, 3, kTooMany},
        {"three inputs, three outputs", third, 3, kTooMany, 3},
        {"three outputs", [](auto &) {}, 2, kOutputs, 3},
        {"three outputs before the class of node",
         [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {3, 2})); }, 2, kOutputs, 3},
        {"single node", [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {3, 2})); }, 2,
         "node must be double"},
        {"logical node", [](auto &a) { set(a, 0, make(mxLOGICAL_CLASS, {3, 2})); }, 2,
         "node must be double"},
        {"sparse node",
         [](auto &a) { set(a, 0, Owned(standin::createSparse(3, 2, 2), standin::destroy)); }, 2,
         "node must be full, not sparse"},
        {"complex node", [](auto &a) { set(a, 0, complexOf(mxDOUBLE_CLASS, {3, 2})); }, 2,
         "node must be real, not complex"},
        {"node rows beyond int32",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {(size_t(1) << 32) + 3, 0})); }, 2,
         "node has a dimension beyond the int32 range"},
        {"3-D node", [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {3, 2, 2})); }, 2,
         "node must be an N-by-S matrix"},
        {"node before T",
         [](auto &a) {
             set(a, 0, make(mxDOUBLE_CLASS, {3, 2, 2}));
             set(a, 1, make(mxSINGLE_CLASS, {2, 2}));
         },
         2, "node must be an N-by-S matrix"},
        {"single T", [](auto &a) { set(a, 1, make(mxSINGLE_CLASS, {2, 2})); }, 2,
         "T must be double"},
        {"sparse T",
         [](auto &a) { set(a, 1, Owned(standin::createSparse(2, 2, 2), standin::destroy)); }, 2,
         "T must be full, not sparse"},
        {"complex T", [](auto &a) { set(a, 1, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 2,
         "T must be real, not complex"},
        {"T 2-by-3", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {2, 3})); }, 2, kT},
        {"T 1-by-4", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {1, 4})); }, 2, kT},
        {"T 3-D", [](auto &a) { set(a, 1, make(mxDOUBLE_CLASS, {2, 2, 2})); }, 2, kT},
    };
    for (const Refusal &c : cases) expectRefused("seqlab_viterbi", workedViterbi, c, 2);
}

// The arrays are shells, so the module has to decide from the dimensions before it reads a score
// or asks for an output.
TEST(SeqlabViterbi, MoreThanTheMemoryIsRefused) {
    const int32_t N = INT32_MAX, S = 1 << 16;
    const Owned node = shell({size_t(N), size_t(S)});
    const Owned T = shell({size_t(S), size_t(S)});
    // labels and the back pointers (int32), the two delta vectors and best (doubles).
    const uint64_t bytes = uint64_t(N) * (S + 1) * 4 + (2 * uint64_t(S) + 1) * 8;
    // Both counts expect the same figure, about 512 TiB: best is a single double and is counted
    // whether it is asked for or not.
    for (int nlhs : {1, 2})
        expectMemoryRefusal("seqlab_viterbi", {node.get(), T.get()}, nlhs, gibUp(bytes),
                            "nlhs " + std::to_string(nlhs));
}

// ---------------------------------------------------------------------------------------
// seqlab_addExpectedCounts

// The help file's call: three nodes, one feature of two values, two states; mu and xi are
// the worked chain's marginals; the accumulators hold -0.0, so that any visit shows.
std::vector<Owned> workedExpectedCounts() {
    // Takes the marginals from the kernel rather than from written constants, so the example
    // follows the chain if its scores change.
    const Kernel k = forwardBackwardKernel(kWorkedNode, 3, 2, kWorkedT);
    std::vector<Owned> a;
    // Adding even +0.0 to -0.0 gives +0.0, which changes the bits. An element that still holds
    // -0.0 after the call was therefore not added to, unless by another -0.0.
    a.push_back(f64({2, 2}, {-0.0, -0.0, -0.0, -0.0}));  // nodeAcc
    a.push_back(f64({2, 1}, {-0.0, -0.0}));              // startAcc
    a.push_back(f64({2, 1}, {-0.0, -0.0}));              // endAcc
    a.push_back(f64({2, 2}, {-0.0, -0.0, -0.0, -0.0}));  // transAcc
    // One entry per node for the single feature. The 0 means that the second node lacks the
    // feature, so it adds nothing to nodeAcc.
    a.push_back(column(std::vector<int32_t>{1, 0, 2}));  // x
    a.push_back(f64({3, 2}, k.mu));                      // mu
    a.push_back(f64({2, 2}, k.xi));                      // xi
    // The first value of feature f goes to row featureStart(f), so value v goes to row
    // featureStart(f) + v - 1: here 1 + 2 - 1 = 2 for the third node. x has one column, so the
    // first entry is the one that is needed; a longer featureStart is accepted.
    a.push_back(row(std::vector<int32_t>{1, 3}));        // featureStart
    return a;
}

// The module returns nothing: it writes the counts into the first four arguments in place,
// although they arrive as const pointers. The caller therefore reads its own arrays after this
// helper returns. No array may be created and no scratch may be left, even when the module had to
// copy mu or xi.
void expectAdded(const std::vector<const mxArray *> &in) {
    standin::CallResult r = standin::call("seqlab_addExpectedCounts", 0, in);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.scratchLeft, 0u);
    EXPECT_EQ(r.outputsSet, 0u);
    standin::destroyOutputs(r);
}

TEST(SeqlabAddExpectedCounts, WorkedExample) {
    std::vector<Owned> a = workedExpectedCounts();
    // mu is 3 x 2 and column-major, so node n has elements n and n + 3. Those of the second node,
    // mu[1] and mu[4], appear in none of the expected accumulators below: its feature value is 0
    // and it is neither the first nor the last node.
    const std::vector<double> mu = elements(a[5].get()), xi = elements(a[6].get());
    expectAdded(raw(a));
    // nodeAcc(1, :) = mu(1, :), nodeAcc(2, :) = mu(3, :), startAcc = mu(1, :)',
    // endAcc = mu(3, :)', transAcc = xi; -0.0 + m is m.
    EXPECT_EQ(bits(elements(a[0].get())), bits({mu[0], mu[2], mu[3], mu[5]}));
    // startAcc takes the first node's two marginals, and endAcc on the next line takes the last
    // node's.
    EXPECT_EQ(bits(elements(a[1].get())), bits({mu[0], mu[3]}));
    EXPECT_EQ(bits(elements(a[2].get())), bits({mu[2], mu[5]}));
    EXPECT_EQ(bits(elements(a[3].get())), bits(xi));
}

// The module against the kernel on a larger random call with room to spare in every
// accumulator.
TEST(SeqlabAddExpectedCounts, MatchesTheKernelOnARandomCall) {
    // Three features of four values each use rows 1 to 12, so rows 13 and 14 of nodeAcc must keep
    // their bits. startAcc likewise has two elements more than the 11 states.
    const int32_t N = 45, F = 3, S = 11, R = 14;
    std::vector<int32_t> fs = {1, 5, 9, 13};
    std::vector<int32_t> x(N * F);
    // Every sixth entry is 0, a node without that feature. The others run through 1 to 4: i = 5
    // gives 1 + 85 % 4 = 2. No value exceeds 4, so a feature never reaches into the rows of the
    // next one.
    for (int32_t i = 0; i < N * F; ++i) x[i] = (i * 31) % 6 == 0 ? 0 : 1 + (i * 17) % 4;
    std::mt19937 g(6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> mu(N * S), xi(S * S), node(R * S), start(S + 2), end(S), trans(S * S);
    for (double &v : mu) v = u(g);
    for (double &v : xi) v = 40 * u(g);
    // The -0.0 entries show whether an element was visited at all, and the others show that the
    // counts are added to what was there instead of replacing it.
    for (size_t i = 0; i < node.size(); ++i) node[i] = i % 5 == 0 ? -0.0 : 0.5 * i;
    // Near 1e16 neighbouring doubles are 2 apart, so adding an xi entry between 0 and 40 is
    // rounded. The result then depends on how the additions are made, and the bit comparison can
    // notice it.
    for (size_t i = 0; i < trans.size(); ++i) trans[i] = i % 3 == 0 ? -0.0 : 1e16 + i;
    std::vector<Owned> a;
    a.push_back(f64({size_t(R), size_t(S)}, node));
    // One vector goes in as a column and the next as a row, since startAcc and endAcc are taken by
    // element count.
    a.push_back(column(start));
    a.push_back(row(end));
    a.push_back(f64({size_t(S), size_t(S)}, trans));
    a.push_back(i32({size_t(N), size_t(F)}, x));
    a.push_back(f64({size_t(N), size_t(S)}, mu));
    a.push_back(f64({size_t(S), size_t(S)}, xi));
    a.push_back(column(fs));
    // The kernel adds into these vectors in place, so it must run after the arrays for the module
    // have been filled from them. The other way round the module would start from accumulators
    // that already hold the counts.
    addExpectedCounts(node.data(), R, start.data(), end.data(), trans.data(), x.data(), N, F,
                      mu.data(), xi.data(), S, fs.data());
    expectAdded(raw(a));
    EXPECT_EQ(bits(elements(a[0].get())), bits(node));
    EXPECT_EQ(bits(elements(a[1].get())), bits(start));
    EXPECT_EQ(bits(elements(a[2].get())), bits(end));
    EXPECT_EQ(bits(elements(a[3].get())), bits(trans));
}

// Either empty dimension leaves nothing to add, and the call must still succeed. In the case
// without states the accumulators keep their worked sizes and are thus larger than S = 0 asks for,
// which is allowed.
TEST(SeqlabAddExpectedCounts, NothingChangesWithoutNodesOrStates) {
    struct Case {
        const char *what;
        size_t N, S;
    } cases[] = {{"no nodes", 0, 2}, {"no states", 3, 0}};
    for (const Case &c : cases) {
        std::vector<Owned> a = workedExpectedCounts();
        set(a, 4, make(mxINT32_CLASS, {c.N, 1}));
        set(a, 5, make(mxDOUBLE_CLASS, {c.N, c.S}));
        set(a, 6, make(mxDOUBLE_CLASS, {c.S, c.S}));
        // Whole-byte snapshots, because the accumulators start at -0.0 and a stray addition of
        // zero would not show in a comparison of values.
        std::vector<std::vector<unsigned char>> before;
        for (int i = 0; i < 4; ++i) before.push_back(standin::bytes(a[i].get()));
        expectAdded(raw(a));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(standin::bytes(a[i].get()), before[i]) << c.what;
    }
}

// mu or xi passed as an accumulator as well is read as it was at the call: the module gives
// what the kernel gives on copies.  Also one array as both startAcc and endAcc.
TEST(SeqlabAddExpectedCounts, MuAndXiAsAccumulatorsAreReadAsAtTheCall) {
    // With mu as nodeAcc, element (1,1) of the shared array goes from 0.25 to 0.25 + 0.25 = 0.5.
    // The first element of startAcc must still gain the old 0.25, giving 1 + 0.25 = 1.25, and not
    // the 0.5 that a read after that write would find.
    const int32_t N = 3, S = 2, F = 1;
    const std::vector<int32_t> x = {1, 0, 2}, fs = {1};
    const std::vector<double> mu0 = {0.25, 0.5, 0.125, 0.75, 0.5, 0.875}, xi0 = {0.5, 0.25, 1, 0.25};
    // Which accumulator (0 nodeAcc .. 3 transAcc) is mu's array, which xi's, and whether
    // endAcc is startAcc's array; -1: none.
    struct Case {
        const char *what;
        int muAs, xiAs;
        bool startIsEnd;
    } cases[] = {{"mu as nodeAcc", 0, -1, false},     {"mu as startAcc", 1, -1, false},
                 {"mu as endAcc", 2, -1, false},      {"mu as transAcc", 3, -1, false},
                 {"xi as nodeAcc", -1, 0, false},     {"xi as transAcc", -1, 3, false},
                 {"xi as startAcc", -1, 1, false},    {"mu as nodeAcc, xi as transAcc", 0, 3, false},
                 {"mu as startAcc and endAcc", 1, -1, true}, {"startAcc as endAcc", -1, -1, true}};
    for (const Case &c : cases) {
        // The accumulators' own contents: nodeAcc N x S (or xi's 2 x 2), the rest -0.0 and 1.
        std::vector<std::vector<double>> acc = {{-0.0, 1, -0.0, 1, -0.0, 1}, {1, -0.0}, {-0.0, 1},
                                                {1, 1, -0.0, -0.0}};
        // The shapes go with `acc` entry by entry. Where mu or xi takes an accumulator's place,
        // its shape replaces the one here, and it may then hold more elements than the accumulator
        // needs, such as mu's six for a startAcc of two.
        std::vector<std::vector<size_t>> dims = {{3, 2}, {2, 1}, {1, 2}, {2, 2}};
        if (c.muAs >= 0) {
            acc[c.muAs] = mu0;
            dims[c.muAs] = {3, 2};
        }
        if (c.xiAs >= 0) {
            acc[c.xiAs] = xi0;
            dims[c.xiAs] = {2, 2};
        }
        // This comes after the replacements above, so that when mu serves as startAcc, endAcc
        // starts from mu's contents too.
        if (c.startIsEnd) {
            acc[2] = acc[1];
            dims[2] = dims[1];
        }
        // The kernel works on these copies and reads mu0 and xi0 from separate storage, so its own
        // additions cannot change what it reads. That gives the expected result for the shared
        // arrays.
        std::vector<std::vector<double>> want = acc;
        // When one array serves as both, the kernel gets the same pointer twice, so the first
        // node's and the last node's marginals add up in want[1] and want[2] stays as it was.
        double *end = c.startIsEnd ? want[1].data() : want[2].data();
        // Three rows normally and two when xi stands in for nodeAcc. Both are enough, since
        // featureStart 1 and values up to 2 reach row 2 at most.
        const int32_t R = static_cast<int32_t>(dims[0][0]);
        addExpectedCounts(want[0].data(), R, want[1].data(), end, want[3].data(), x.data(), N, F,
                          mu0.data(), xi0.data(), S, fs.data());

        std::vector<Owned> a;
        for (int i = 0; i < 4; ++i) a.push_back(f64(dims[i], acc[i]));
        a.push_back(column(x));
        a.push_back(f64({3, 2}, mu0));
        a.push_back(f64({2, 2}, xi0));
        a.push_back(column(fs));
        std::vector<const mxArray *> in = raw(a);
        // The sharing is made here by repeating the pointer; equal contents in two arrays would
        // not test it. The separate mu and xi arrays made above are then not passed, but `a` still
        // owns them, and no array is freed twice.
        if (c.muAs >= 0) in[5] = in[c.muAs];
        if (c.xiAs >= 0) in[6] = in[c.xiAs];
        if (c.startIsEnd) in[2] = in[1];
        expectAdded(in);
        for (int i = 0; i < 4; ++i) {
            // endAcc is startAcc's array in these cases, so it is compared with want[1], where the
            // kernel gathered both counts.
            const int from = c.startIsEnd && i == 2 ? 1 : i;
            EXPECT_EQ(bits(elements(in[i])), bits(want[from])) << c.what << ": accumulator " << i;
        }
    }
}

// mu passed as nodeAcc too is copied first; a copy larger than the memory the process can
// still get is refused before anything is written.  mu, xi, nodeAcc and transAcc hold no
// elements (x has no features, so no row is read).
TEST(SeqlabAddExpectedCounts, ACopyLargerThanTheMemoryIsRefused) {
    // With no feature columns in x and an empty featureStart, no row of nodeAcc is selected, so
    // the call passes the argument tests with arrays that have no elements behind them.
    const int32_t N = INT32_MAX, S = 1 << 16;
    const Owned mu = shell({size_t(N), size_t(S)});
    const Owned xi = shell({size_t(S), size_t(S)});
    const Owned trans = shell({size_t(S), size_t(S)});
    const Owned start = make(mxDOUBLE_CLASS, {size_t(S), 1});
    const Owned end = make(mxDOUBLE_CLASS, {size_t(S), 1});
    const Owned x = make(mxINT32_CLASS, {size_t(N), 0});
    const Owned fs = make(mxINT32_CLASS, {0, 0});
    // The same pointer stands first as nodeAcc and sixth as mu, which is what makes the module
    // need a copy.
    const std::vector<const mxArray *> in = {mu.get(), start.get(), end.get(), trans.get(),
                                             x.get(),  mu.get(),    xi.get(),  fs.get()};
    const std::vector<unsigned char> startBefore = standin::bytes(start.get());
    standin::CallResult r = standin::call("seqlab_addExpectedCounts", 0, in);
    EXPECT_FALSE(r.ok);
    double need = 0, have = 0;
    EXPECT_TRUE(memoryRefusal(r.error, "scratch", need, have)) << r.error;
    // The figure counts both mu and xi and one double more, although only mu is shared with an
    // accumulator in this call.
    EXPECT_EQ(need, gibUp((uint64_t(N) * S + uint64_t(S) * S + 1) * 8));
    EXPECT_GT(need, have);
    EXPECT_TRUE(r.journal.empty()) << "the host was asked for scratch";
    // startAcc and endAcc are real arrays, unlike the shells, so they can show whether anything
    // was added before the refusal.
    EXPECT_EQ(standin::bytes(start.get()), startBefore);
    EXPECT_EQ(standin::bytes(end.get()), std::vector<unsigned char>(size_t(S) * 8, 0));
    standin::destroyOutputs(r);
}

// Pins a longer order than the other two tables: input count, output count, the classes of x and
// featureStart, their complexity, each accumulator in full, the shape of x, mu, xi, then the sizes
// of nodeAcc and featureStart. All of it has to come before the first addition, since the
// accumulators are changed in place and a late refusal would leave them half updated.
TEST(SeqlabAddExpectedCounts, RefusedCalls) {
    const char *kTooFew =
        "Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart";
    const char *kTooMany =
        "Too many inputs: takes nodeAcc, startAcc, endAcc, transAcc, x, mu, xi, featureStart";
    const char *kOutputs =
        "Too many outputs: none is returned; the counts go into nodeAcc, startAcc, endAcc and "
        "transAcc in place";
    const char *kMu = "mu must be size(x,1)-by-S";
    const char *kXi = "xi must be size(mu,2)-by-size(mu,2)";
    const char *kOutside = "x selects a row outside nodeAcc";
    auto ninth = [](std::vector<Owned> &a) { a.push_back(scalar(1)); };
    // The accumulators, mu and xi must all be full, so this makes the sparse double that each of
    // them is tried with.
    auto sparse = [](size_t m, size_t n) { return Owned(standin::createSparse(m, n, 1), standin::destroy); };
    // The last cases concern the row that x selects, featureStart + value - 1. Value 3 gives row 3
    // of a two-row nodeAcc, and a one-row nodeAcc is refused for value 2 although it has four
    // elements, because each row is tested and not the element count. With INT32_MAX for both
    // start and value the sum does not fit in 32 bits, so it must be formed in a wider type to be
    // seen as outside.
    const Refusal cases[] = {
        {"seven inputs", [](auto &) {}, 7, kTooFew},
        {"seven inputs, one output", [](auto &) {}, 7, kTooFew, 1},
        {"nine inputs", ninth, 9, kTooMany},
        {"nine inputs, one output", ninth, 9, kTooMany, 1},
        // Asking for an output: the counts would be written and the statement then fail.
        {"one output", [](auto &) {}, 8, kOutputs, 1},
        {"two outputs", [](auto &) {}, 8, kOutputs, 2},
        {"count of outputs before the class of x",
         [](auto &a) { set(a, 4, column(std::vector<double>{1, 0, 2})); }, 8, kOutputs, 1},
        {"double x", [](auto &a) { set(a, 4, column(std::vector<double>{1, 0, 2})); }, 8,
         "x must be int32"},
        {"x before featureStart",
         [](auto &a) {
             set(a, 4, make(mxUINT8_CLASS, {3, 1}));
             set(a, 7, make(mxDOUBLE_CLASS, {1, 2}));
         },
         8, "x must be int32"},
        {"double featureStart", [](auto &a) { set(a, 7, row(std::vector<double>{1, 3})); }, 8,
         "featureStart must be int32"},
        {"the classes before complex x",
         [](auto &a) {
             set(a, 4, complexOf(mxINT32_CLASS, {3, 1}));
             set(a, 7, make(mxINT16_CLASS, {1, 2}));
         },
         8, "featureStart must be int32"},
        {"complex x", [](auto &a) { set(a, 4, complexOf(mxINT32_CLASS, {3, 1})); }, 8,
         "x must be real, not complex"},
        {"complex featureStart", [](auto &a) { set(a, 7, complexOf(mxINT32_CLASS, {1, 2})); }, 8,
         "featureStart must be real, not complex"},
        {"complex x before the accumulators",
         [](auto &a) {
             set(a, 4, complexOf(mxINT32_CLASS, {3, 1}));
             set(a, 0, make(mxSINGLE_CLASS, {2, 2}));
         },
         8, "x must be real, not complex"},
        {"single nodeAcc", [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {2, 2})); }, 8,
         "nodeAcc must be double"},
        {"int32 startAcc", [](auto &a) { set(a, 1, make(mxINT32_CLASS, {2, 1})); }, 8,
         "startAcc must be double"},
        {"logical endAcc", [](auto &a) { set(a, 2, make(mxLOGICAL_CLASS, {2, 1})); }, 8,
         "endAcc must be double"},
        {"int64 transAcc", [](auto &a) { set(a, 3, make(mxINT64_CLASS, {2, 2})); }, 8,
         "transAcc must be double"},
        {"sparse nodeAcc", [&](auto &a) { set(a, 0, sparse(2, 2)); }, 8,
         "nodeAcc must be full, not sparse"},
        {"sparse startAcc", [&](auto &a) { set(a, 1, sparse(2, 1)); }, 8,
         "startAcc must be full, not sparse"},
        {"sparse endAcc", [&](auto &a) { set(a, 2, sparse(2, 1)); }, 8,
         "endAcc must be full, not sparse"},
        {"sparse transAcc", [&](auto &a) { set(a, 3, sparse(2, 2)); }, 8,
         "transAcc must be full, not sparse"},
        {"complex nodeAcc", [](auto &a) { set(a, 0, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 8,
         "nodeAcc must be real, not complex"},
        {"complex startAcc", [](auto &a) { set(a, 1, complexOf(mxDOUBLE_CLASS, {2, 1})); }, 8,
         "startAcc must be real, not complex"},
        {"complex endAcc", [](auto &a) { set(a, 2, complexOf(mxDOUBLE_CLASS, {2, 1})); }, 8,
         "endAcc must be real, not complex"},
        {"complex transAcc", [](auto &a) { set(a, 3, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 8,
         "transAcc must be real, not complex"},
        {"each accumulator in full before the next",
         [](auto &a) {
             set(a, 0, complexOf(mxDOUBLE_CLASS, {2, 2}));
             set(a, 2, make(mxSINGLE_CLASS, {2, 1}));
         },
         8, "nodeAcc must be real, not complex"},
        {"accumulators before the shape of x",
         [](auto &a) {
             set(a, 3, make(mxSINGLE_CLASS, {2, 2}));
             set(a, 4, make(mxINT32_CLASS, {3, 1, 0}));
         },
         8, "transAcc must be double"},
        {"x rows beyond int32",
         [](auto &a) { set(a, 4, make(mxINT32_CLASS, {(size_t(1) << 32) + 3, 0})); }, 8,
         "x has a dimension beyond the int32 range"},
        {"3-D x without pages", [](auto &a) { set(a, 4, make(mxINT32_CLASS, {3, 1, 0})); }, 8,
         "x must hold size(x,1)*size(x,2) elements"},
        {"x before mu",
         [](auto &a) {
             set(a, 4, make(mxINT32_CLASS, {3, 1, 0}));
             set(a, 5, make(mxSINGLE_CLASS, {3, 2}));
         },
         8, "x must hold size(x,1)*size(x,2) elements"},
        {"single mu", [](auto &a) { set(a, 5, make(mxSINGLE_CLASS, {3, 2})); }, 8,
         "mu must be double"},
        {"sparse mu", [&](auto &a) { set(a, 5, sparse(3, 2)); }, 8, "mu must be full, not sparse"},
        {"complex mu", [](auto &a) { set(a, 5, complexOf(mxDOUBLE_CLASS, {3, 2})); }, 8,
         "mu must be real, not complex"},
        {"empty mu whose cut column count reads as -1",
         [](auto &a) { set(a, 5, make(mxDOUBLE_CLASS, {0, (size_t(1) << 32) - 1})); }, 8,
         "mu has a dimension beyond the int32 range"},
        {"mu of 2 rows", [](auto &a) { set(a, 5, make(mxDOUBLE_CLASS, {2, 2})); }, 8, kMu},
        {"mu 3-D", [](auto &a) { set(a, 5, make(mxDOUBLE_CLASS, {3, 2, 2})); }, 8, kMu},
        {"mu of one state: xi 2-by-2 no longer fits",
         [](auto &a) { set(a, 5, make(mxDOUBLE_CLASS, {3, 1})); }, 8, kXi},
        {"mu before xi",
         [](auto &a) {
             set(a, 5, make(mxDOUBLE_CLASS, {2, 2}));
             set(a, 6, make(mxSINGLE_CLASS, {2, 2}));
         },
         8, kMu},
        {"single xi", [](auto &a) { set(a, 6, make(mxSINGLE_CLASS, {2, 2})); }, 8,
         "xi must be double"},
        {"sparse xi", [&](auto &a) { set(a, 6, sparse(2, 2)); }, 8, "xi must be full, not sparse"},
        {"complex xi", [](auto &a) { set(a, 6, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 8,
         "xi must be real, not complex"},
        {"xi 4-by-1", [](auto &a) { set(a, 6, make(mxDOUBLE_CLASS, {4, 1})); }, 8, kXi},
        {"xi 3-D", [](auto &a) { set(a, 6, make(mxDOUBLE_CLASS, {2, 2, 2})); }, 8, kXi},
        {"xi before the shape of nodeAcc",
         [](auto &a) {
             set(a, 6, make(mxDOUBLE_CLASS, {3, 3}));
             set(a, 0, make(mxDOUBLE_CLASS, {(size_t(1) << 32) + 2, 0}));
         },
         8, kXi},
        {"nodeAcc rows beyond int32",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {(size_t(1) << 32) + 2, 0})); }, 8,
         "nodeAcc has a dimension beyond the int32 range"},
        {"featureStart empty", [](auto &a) { set(a, 7, make(mxINT32_CLASS, {0, 0})); }, 8,
         "featureStart must hold size(x,2) elements"},
        {"featureStart before nodeAcc's columns",
         [](auto &a) {
             set(a, 7, make(mxINT32_CLASS, {0, 0}));
             set(a, 0, f64({2, 1}, {-0.0, -0.0}));
         },
         8, "featureStart must hold size(x,2) elements"},
        {"nodeAcc one column", [](auto &a) { set(a, 0, f64({2, 1}, {-0.0, -0.0})); }, 8,
         "nodeAcc must have at least size(mu,2) columns"},
        {"nodeAcc one element short",
         [](auto &a) { set(a, 0, f64({3, 1}, {-0.0, -0.0, -0.0})); }, 8,
         "nodeAcc must have at least size(mu,2) columns"},
        {"startAcc one short", [](auto &a) { set(a, 1, f64({1, 1}, {-0.0})); }, 8,
         "startAcc must hold size(mu,2) elements"},
        {"endAcc one short", [](auto &a) { set(a, 2, f64({1, 1}, {-0.0})); }, 8,
         "endAcc must hold size(mu,2) elements"},
        {"transAcc one short", [](auto &a) { set(a, 3, f64({3, 1}, {-0.0, -0.0, -0.0})); }, 8,
         "transAcc must hold size(mu,2)^2 elements"},
        {"value past nodeAcc", [](auto &a) { set(a, 4, column(std::vector<int32_t>{1, 0, 3})); },
         8, kOutside},
        {"value before nodeAcc",
         [](auto &a) { set(a, 4, column(std::vector<int32_t>{-1, 0, 2})); }, 8, kOutside},
        {"one row of nodeAcc", [](auto &a) { set(a, 0, f64({1, 4}, {-0.0, -0.0, -0.0, -0.0})); },
         8, kOutside},
        {"row beyond int32",
         [](auto &a) {
             set(a, 4, column(std::vector<int32_t>{INT32_MAX, 0, 2}));
             set(a, 7, column(std::vector<int32_t>{INT32_MAX}));
         },
         8, kOutside},
    };
    // Zero is the ordinary number of outputs here; the rows that ask for one or more give their
    // own count.
    for (const Refusal &c : cases)
        expectRefused("seqlab_addExpectedCounts", workedExpectedCounts, c, 0);
}

}  // namespace
