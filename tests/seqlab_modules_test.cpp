// seqlab_stateScores and seqlab_addLabelCounts as the host calls them: through the loader
// and the stand-in host.  Worked examples, the edge cases of the layout, and tables of
// refused calls, each of which must leave every argument as it was and create nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/loader.h"
#include "tests/memory_refusal.h"
#include "tests/seqlab_literal.h"
#include "tests/seqlab_module_util.h"

namespace {

using namespace seqlab_test;

// ---------------------------------------------------------------------------------------
// seqlab_stateScores

struct Scores {
    // Both members are copies, so they stay valid after the output array is destroyed. The values
    // run column by column: node n of state s is at n + s * N.
    std::vector<size_t> dims;
    std::vector<double> values;
};

// Runs a call that must succeed and create exactly one array, its result. The checks do not stop
// the test: after a failed call the caller gets an empty Scores, and its own comparisons then
// report that as well.
Scores stateScores(const std::vector<Owned> &args, int nlhs = 1) {
    standin::CallResult r = standin::call("seqlab_stateScores", nlhs, raw(args));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.arraysCreated, 1u);
    EXPECT_EQ(r.scratchLeft, 0u);
    Scores s;
    // The slot is tested before it is read, so a call that failed or left plhs[0] null ends in a
    // reported failure and not in a null access.
    if (r.ok && !r.outputs.empty() && r.outputs[0]) {
        s.dims = standin::dims(r.outputs[0]);
        s.values = elements(r.outputs[0]);
    } else {
        ADD_FAILURE() << "no result in plhs[0]";
    }
    standin::destroyOutputs(r);
    return s;
}

// Ten is the exact need of the worked example: (P + 2) * S = (3 + 2) * 2. Entries 1 to 3 are the
// node block of the first state and 4 to 6 that of the second, 7 and 8 are the start biases, 9 and
// 10 the end biases.
std::vector<double> tenWeights() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }

// Two nodes, two features; featureStart (1, 3, 4): P = 3; two states.
std::vector<Owned> workedStateScores() {
    std::vector<Owned> a;
    // Stored by column, so the first node has value 1 for the first feature and none (0) for the
    // second, and the second node has the values 2 and 1. Feature f with value v selects the
    // zero-based row featureStart[f] + v - 2, here row 0 for the first node and rows 1 and 2 for
    // the second.
    a.push_back(i32({2, 2}, {1, 2, 0, 1}));
    a.push_back(column(tenWeights()));
    a.push_back(column(std::vector<int32_t>{1, 3, 4}));
    a.push_back(scalar(2));
    return a;
}

TEST(SeqlabStateScores, WorkedExample) {
    // The first node takes row 0, (1, 4), and the start biases (7, 8), which gives (8, 12). The
    // second takes row 1, (2, 5), row 2, (3, 6), and the end biases (9, 10), which gives (14, 21).
    // The result is stored by column, hence 8, 14, 12, 21.
    const Scores s = stateScores(workedStateScores());
    EXPECT_EQ(s.dims, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(s.values, (std::vector<double>{8, 14, 12, 21}));  // rows (8, 12) and (14, 21)
}

// Slot 0 is filled with no output asked for (it holds ans) as with one.
TEST(SeqlabStateScores, FillsTheResultWithNoneOrOneOutput) {
    for (int nlhs : {0, 1}) {
        const Scores s = stateScores(workedStateScores(), nlhs);
        EXPECT_EQ(s.values, (std::vector<double>{8, 14, 12, 21})) << "nlhs " << nlhs;
    }
}

TEST(SeqlabStateScores, ShapesOfWeightsAndFeatureStartDoNotMatter) {
    const std::vector<double> want = {8, 14, 12, 21};
    std::vector<double> longer = tenWeights();
    // These three lie past the ten weights in use. If the bias blocks were located from the end of
    // the array instead of from P * S, they would be picked up and 1e300 would swamp the scores.
    longer.insert(longer.end(), {1e300, -0.0, 77});
    // Each variant keeps the leading elements in storage order and changes only the shape or what
    // follows them. The -9 comes after the closing entry of featureStart, which is found at index
    // size(x,2) and not at the end; the 99 comes after the one element of num_states that counts.
    const std::vector<std::function<void(std::vector<Owned> &)>> variants = {
        [](std::vector<Owned> &a) { a[1] = row(tenWeights()); },
        [&](std::vector<Owned> &a) { a[1] = column(longer); },
        [](std::vector<Owned> &a) { a[1] = f64({2, 5}, tenWeights()); },
        [](std::vector<Owned> &a) { a[2] = row(std::vector<int32_t>{1, 3, 4}); },
        [](std::vector<Owned> &a) { a[2] = column(std::vector<int32_t>{1, 3, 4, -9}); },
        [](std::vector<Owned> &a) { a[3] = i32({1, 2}, {2, 99}); },
    };
    for (size_t k = 0; k < variants.size(); ++k) {
        // A fresh base for each variant, so that one change does not carry over into the next.
        std::vector<Owned> a = workedStateScores();
        variants[k](a);
        EXPECT_EQ(stateScores(a).values, want) << "variant " << k;
    }
}

TEST(SeqlabStateScores, ThreeDimensionalXUsesItsFirstPage) {
    std::vector<Owned> a = workedStateScores();
    // The page is left out because x is indexed as n + f * N with f below size(x,2), which is 2
    // here. The value 3 of the second feature would give the zero-based row 3 + 3 - 2 = 4, outside
    // the three rows of the node block, so reading it could not go unnoticed.
    a[0] = i32({2, 2, 2}, {1, 2, 0, 1, 3, 3, 3, 3});  // second page would select row 4
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{8, 14, 12, 21}));
}

TEST(SeqlabStateScores, OneNodeGetsFeaturesThenStartThenEndBias) {
    std::vector<Owned> a = workedStateScores();
    // With N = 1 the first and the last node are the same, so both biases land on it. The sums are
    // 21 and 29.
    a[0] = i32({1, 2}, {2, 1});  // rows 2 and 3: (2, 5) + (3, 6)
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{2 + 3 + 7 + 9, 5 + 6 + 8 + 10}));
    // The order shows in the rounding: 1 + 2^53 - 2^53 gives 0, 1 + (2^53 - 2^53) gives 1.
    a[0] = i32({1, 1}, {1});
    // The feature weight 1 goes in first, and 1 + 2^53 is a tie that rounds to the even 2^53; the
    // end bias then brings it to 0. Adding the two biases together before the feature weight would
    // leave 1, so the expected 0 fixes the order of the additions.
    a[1] = column(std::vector<double>{1, 9007199254740992.0, -9007199254740992.0});
    a[2] = column(std::vector<int32_t>{1, 2});  // P = 1
    a[3] = scalar(1);
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{0}));
}

TEST(SeqlabStateScores, NodesWithoutFeatureValuesGetOnlyTheirBiases) {
    std::vector<Owned> a = workedStateScores();
    // A value of 0 means the feature is absent and is skipped. What remains is the start bias on
    // the first node, the end bias on the last and nothing on the middle one: (7, 0, 9) for the
    // first state and (8, 0, 10) for the second.
    a[0] = i32({3, 2}, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{7, 0, 9, 8, 0, 10}));
    a[0] = i32({3, 0}, {});  // no features: featureStart holds only its closing entry
    // With no features the closing entry is featureStart[0]. The 4 keeps P at 3, so the biases are
    // still found at weights 7 to 10 and the scores stay the same although no row is ever
    // selected.
    a[2] = column(std::vector<int32_t>{4});
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{7, 0, 9, 8, 0, 10}));
}

TEST(SeqlabStateScores, AValuePastItsFeatureSelectsALaterRow) {
    std::vector<Owned> a = workedStateScores();
    // A value is checked against the whole node block and not against the range of its own
    // feature: 1 + 3 - 2 = 2 is a row below P = 3, so the call is accepted.
    a[0] = i32({1, 2}, {3, 0});  // value 3 of feature 1 is row 3, the row of feature 2
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{3 + 7 + 9, 6 + 8 + 10}));
    // Only 0 means absent. A negative value is used like any other as long as its row falls inside
    // the block, here 3 - 1 - 2 = 0.
    a[0] = i32({1, 2}, {0, -1});  // value -1 of feature 2 is row 1
    EXPECT_EQ(stateScores(a).values, (std::vector<double>{1 + 7 + 9, 4 + 8 + 10}));
}

TEST(SeqlabStateScores, EmptyResults) {
    struct Case {
        const char *name;
        bool noNodes;
        int32_t numStates;
        // An empty result keeps its shape: the number of nodes stays in the first dimension and
        // the number of states in the second, with a negative num_states counted as 0.
        std::vector<size_t> want;
    } cases[] = {{"num_states 0", false, 0, {2, 0}},
                 {"negative num_states", false, -3, {2, 0}},
                 {"no nodes", true, 2, {0, 2}}};
    for (const Case &c : cases) {
        std::vector<Owned> a = workedStateScores();
        if (c.noNodes) a[0] = make(mxINT32_CLASS, {0, 2});
        a[3] = scalar(c.numStates);
        // With no states the length needed, (P + 2) * S, is zero, so an empty array is long
        // enough. The case without nodes keeps its ten weights, since it still has two states.
        if (c.numStates <= 0) a[1] = make(mxDOUBLE_CLASS, {0, 0});  // not read
        const Scores s = stateScores(a);
        EXPECT_EQ(s.dims, c.want) << c.name;
        EXPECT_TRUE(s.values.empty()) << c.name;
    }
}

// The module against the plain loops on a larger random call.
TEST(SeqlabStateScores, MatchesThePlainLoopsOnARandomCall) {
    const int32_t N = 57, F = 4, S = 13;
    std::vector<int32_t> fs = {1, 6, 8, 15, 20};
    // The closing entry 20 gives a node block of 19 rows, so the weights below number (19 + 2) *
    // 13 = 273.
    const int32_t P = fs[F] - 1;
    std::vector<int32_t> x(N * F);
    for (int32_t i = 0; i < N * F; ++i) {
        // own is the number of values of feature f, taken from two neighbouring entries of
        // featureStart. Values run from 1 to own, so no row falls outside the block, and every
        // fifth entry of x is 0 to mix in absent features. The formulas are fixed, so each run
        // checks the same data.
        const int32_t f = i / N, own = fs[f + 1] - fs[f];
        x[i] = (i * 7919) % 5 == 0 ? 0 : 1 + (i * 104729) % own;
    }
    std::vector<double> w((P + 2) * S);
    // Weights near 1e17 and above are mixed with small ones, so sums round differently when the
    // order of the additions changes. That makes the comparison of bits below a test of the order
    // and not only of the totals.
    for (size_t i = 0; i < w.size(); ++i) w[i] = (i % 3 == 0 ? 1e17 : 1.0) * (0.37 * i - 11.0);
    // The plain loops add into what is already there, so want has to start at zero to stand for a
    // newly created result.
    std::vector<double> want(N * S, 0.0);
    literal::stateScores(x.data(), N, F, w.data(), fs.data(), S, want.data());
    std::vector<Owned> a;
    a.push_back(i32({size_t(N), size_t(F)}, x));
    a.push_back(column(w));
    a.push_back(row(fs));
    a.push_back(scalar(S));
    // Bits and not values: a sum that differs in its last place, or in the sign of a zero, counts
    // as a mismatch.
    EXPECT_EQ(bits(stateScores(a).values), bits(want));
}

// ---------------------------------------------------------------------------------------
// seqlab_addLabelCounts

standin::CallResult addLabelCounts(const std::vector<Owned> &args) {
    // No output is asked for, because the counts are added into the first four arguments
    // themselves. Callers therefore read their results from args after the call.
    return standin::call("seqlab_addLabelCounts", 0, raw(args));
}

// Checks a call that must succeed without creating an array. The counts are not looked at here;
// each test reads them from its own arguments afterwards.
void expectAdded(const std::vector<Owned> &args) {
    standin::CallResult r = addLabelCounts(args);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.scratchLeft, 0u);
    // There is one output slot even when none is asked for, and the module has to leave it null.
    EXPECT_EQ(r.outputs.size(), 1u);
    if (!r.outputs.empty()) {
        EXPECT_EQ(r.outputs[0], nullptr);  // plhs untouched
    }
    standin::destroyOutputs(r);
}

// Three nodes, one feature with two values, two states, all accumulators zero.
std::vector<Owned> workedLabelCounts() {
    std::vector<Owned> a;
    // The accumulators take the slots 0 to 3 in the order nodeAcc, startAcc, endAcc, transAcc. The
    // tests replace arguments by these positions, and accumulators() reads them in the same order.
    a.push_back(make(mxDOUBLE_CLASS, {2, 2}));     // nodeAcc
    a.push_back(make(mxDOUBLE_CLASS, {2, 1}));     // startAcc
    a.push_back(make(mxDOUBLE_CLASS, {2, 1}));     // endAcc
    a.push_back(make(mxDOUBLE_CLASS, {2, 2}));     // transAcc
    a.push_back(column(std::vector<int32_t>{1, 0, 2}));  // x
    a.push_back(column(std::vector<int32_t>{1, 2, 2}));  // y
    a.push_back(scalar(2));                               // num_states
    a.push_back(column(std::vector<int32_t>{1, 3}));     // featureStart
    return a;
}

// Returns copies, so it has to be called after the module: a later call is not seen in a result
// taken earlier.
std::vector<std::vector<double>> accumulators(const std::vector<Owned> &a) {
    return {elements(a[0].get()), elements(a[1].get()), elements(a[2].get()),
            elements(a[3].get())};
}

TEST(SeqlabAddLabelCounts, WorkedExample) {
    std::vector<Owned> a = workedLabelCounts();
    // The first node has value 1 and label 1, which counts at row 0, column 0 of nodeAcc; the last
    // has value 2 and label 2, row 1, column 1. The middle node has no feature value but still
    // takes part in the transitions 1 to 2 and 2 to 2. These go to a + b * S, that is 0 + 1 * 2 =
    // 2 and 1 + 1 * 2 = 3.
    expectAdded(a);
    const auto acc = accumulators(a);
    EXPECT_EQ(acc[0], (std::vector<double>{1, 0, 0, 1}));  // rows (1, 0), (0, 1)
    EXPECT_EQ(acc[1], (std::vector<double>{1, 0}));
    EXPECT_EQ(acc[2], (std::vector<double>{0, 1}));
    EXPECT_EQ(acc[3], (std::vector<double>{0, 0, 1, 1}));  // rows (0, 1), (0, 1)
    // A second call adds on top: the caller sees the writes.
    expectAdded(a);
    EXPECT_EQ(elements(a[3].get()), (std::vector<double>{0, 0, 2, 2}));
}

// Every occurrence adds 1.0 by itself (2^53 + 1.0 rounds back to 2^53 each time, where one
// addition of 2.0 would give 2^53 + 2); a visited -0.0 becomes +0.0; an unvisited element
// keeps its bits.
TEST(SeqlabAddLabelCounts, OneAdditionPerVisit) {
    const double two53 = 9007199254740992.0;
    std::vector<Owned> a = workedLabelCounts();
    // Element 4 is row 1 of the second state, where each of the three nodes adds 1.0 without
    // effect. Element 1 is the same row for the first state: it gets three additions of 0.0, and
    // -0.0 + 0.0 is +0.0, so even a visit that counts nothing leaves a trace.
    a[0] = f64({3, 2}, {-0.0, -0.0, -0.0, -0.0, two53, -0.0});  // rows 0 and 2 not visited
    a[1] = f64({2, 1}, {-0.0, -0.0});
    a[2] = f64({2, 1}, {two53, -0.0});
    // Both transitions go from state 2 to state 2, element 3, which stays at 2^53 after two
    // additions. The other three elements are visited with 0.0 and turn positive.
    a[3] = f64({2, 2}, {-0.0, -0.0, -0.0, two53});
    a[4] = column(std::vector<int32_t>{2, 2, 2});  // row 1 at every node
    a[5] = column(std::vector<int32_t>{2, 2, 2});
    expectAdded(a);
    const auto acc = accumulators(a);
    EXPECT_EQ(bits(acc[0]), bits({-0.0, 0.0, -0.0, -0.0, two53, -0.0}));
    EXPECT_EQ(bits(acc[1]), bits({0.0, 1.0}));
    EXPECT_EQ(bits(acc[2]), bits({two53, 1.0}));
    EXPECT_EQ(bits(acc[3]), bits({0.0, 0.0, 0.0, two53}));
}

TEST(SeqlabAddLabelCounts, LabelsOutsideTheStatesAddOnlyZeros) {
    // Just below and just above the valid labels 1 and 2, then the ends of the range. At INT32_MIN
    // a test written as y - 1 == s would overflow, and a label used as an index would leave the
    // arrays.
    for (int32_t bad : {0, -1, 3, INT32_MIN, INT32_MAX}) {
        std::vector<Owned> a = workedLabelCounts();
        a[0] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
        a[1] = f64({2, 1}, {-0.0, -0.0});
        a[2] = f64({2, 1}, {-0.0, -0.0});
        a[3] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
        a[5] = column(std::vector<int32_t>{bad, bad, bad});
        expectAdded(a);
        // The worked x selects both rows of nodeAcc, and the three nodes give two transitions, so
        // every element of all four accumulators is visited. Each must end as +0.0: still -0.0
        // means it was skipped, 1.0 that a label was matched by mistake.
        for (const auto &acc : accumulators(a))
            EXPECT_EQ(bits(acc), bits(std::vector<double>(acc.size(), 0.0))) << bad;
    }
}

TEST(SeqlabAddLabelCounts, OneNodeLeavesTransAccUnvisited) {
    std::vector<Owned> a = workedLabelCounts();
    // One node has no successor, so the transition loop runs zero times and the -0.0 must survive.
    // The same node is both first and last, so startAcc and endAcc each count its label 2.
    a[3] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
    a[4] = column(std::vector<int32_t>{2});
    a[5] = column(std::vector<int32_t>{2});
    expectAdded(a);
    const auto acc = accumulators(a);
    EXPECT_EQ(acc[0], (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(acc[1], (std::vector<double>{0, 1}));
    EXPECT_EQ(acc[2], (std::vector<double>{0, 1}));
    EXPECT_EQ(bits(acc[3]), bits({-0.0, -0.0, -0.0, -0.0}));
}

TEST(SeqlabAddLabelCounts, NodeAccUnvisitedWithoutFeatureValues) {
    const std::vector<std::function<void(std::vector<Owned> &)>> variants = {
        [](std::vector<Owned> &a) { a[4] = column(std::vector<int32_t>{0, 0, 0}); },
        // No features: featureStart is not read, so it may be empty.
        [](std::vector<Owned> &a) {
            a[4] = make(mxINT32_CLASS, {3, 0});
            // Here featureStart needs only size(x,2) entries, which is none. There is no closing
            // entry to read, because the number of rows comes from nodeAcc itself;
            // seqlab_stateScores does need that entry to find its bias blocks.
            a[7] = make(mxINT32_CLASS, {0, 0});
        },
    };
    for (size_t k = 0; k < variants.size(); ++k) {
        std::vector<Owned> a = workedLabelCounts();
        a[0] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
        variants[k](a);
        expectAdded(a);
        const auto acc = accumulators(a);
        // Compared by bits, since == would accept a +0.0 left by a visit. The other three do not
        // depend on x and must hold the counts of the worked example.
        EXPECT_EQ(bits(acc[0]), bits({-0.0, -0.0, -0.0, -0.0})) << k;
        EXPECT_EQ(acc[1], (std::vector<double>{1, 0})) << k;
        EXPECT_EQ(acc[2], (std::vector<double>{0, 1})) << k;
        EXPECT_EQ(acc[3], (std::vector<double>{0, 0, 1, 1})) << k;
    }
}

TEST(SeqlabAddLabelCounts, NothingChangesWithoutStatesOrNodes) {
    const std::vector<std::function<void(std::vector<Owned> &)>> variants = {
        [](std::vector<Owned> &a) { a[6] = scalar(0); },
        [](std::vector<Owned> &a) { a[6] = scalar(-5); },
        [](std::vector<Owned> &a) {  // N = 0
            a[4] = make(mxINT32_CLASS, {0, 1});
            // An empty y goes with the empty x, as y needs one element for each node.
            a[5] = make(mxINT32_CLASS, {0, 0});
        },
    };
    for (size_t k = 0; k < variants.size(); ++k) {
        std::vector<Owned> a = workedLabelCounts();
        for (int i = 0; i < 4; ++i) {
            // Slots 0 and 3 are the 2 x 2 arrays nodeAcc and transAcc; slots 1 and 2 hold one
            // element for each of the two states.
            const size_t count = i == 0 || i == 3 ? 4 : 2;
            a[i] = f64(standin::dims(a[i].get()), std::vector<double>(count, -0.0));
        }
        // Applied after the refill, so that the variant sets only the size of the problem. With
        // -0.0 everywhere, a single addition of 0.0 would already show.
        variants[k](a);
        expectAdded(a);
        for (const auto &acc : accumulators(a))
            EXPECT_EQ(bits(acc), bits(std::vector<double>(acc.size(), -0.0))) << k;
    }
}

TEST(SeqlabAddLabelCounts, NodeAccWithExtraRowsUsesItsOwnStride) {
    std::vector<Owned> a = workedLabelCounts();
    // With four rows the second state starts at element 4, not 2. Value 1 goes to elements 0 and
    // 4, and value 2 to elements 1 and 5. A stride taken from featureStart, which describes two
    // rows, would write to elements 2 and 3.
    a[0] = f64({4, 2}, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0});
    expectAdded(a);
    // Rows 0 and 1 of each column as in the worked example; rows 2 and 3 untouched.
    EXPECT_EQ(bits(elements(a[0].get())), bits({1.0, 0.0, -0.0, -0.0, 0.0, 1.0, -0.0, -0.0}));
}

TEST(SeqlabAddLabelCounts, ShapesOfTheFlatArgumentsDoNotMatter) {
    // What counts here is the number of elements and their storage order, not the dimensions. A 1
    // x 2 startAcc is as good as a 2 x 1 one, and surplus elements at the end of endAcc or a
    // further column of nodeAcc are allowed.
    const std::vector<std::function<void(std::vector<Owned> &)>> variants = {
        [](std::vector<Owned> &a) { a[5] = row(std::vector<int32_t>{1, 2, 2}); },
        [](std::vector<Owned> &a) { a[1] = make(mxDOUBLE_CLASS, {1, 2}); },
        [](std::vector<Owned> &a) { a[2] = make(mxDOUBLE_CLASS, {1, 3}); },  // longer
        [](std::vector<Owned> &a) { a[3] = make(mxDOUBLE_CLASS, {4, 1}); },
        [](std::vector<Owned> &a) { a[0] = make(mxDOUBLE_CLASS, {2, 3}); },  // extra column
        [](std::vector<Owned> &a) { a[7] = row(std::vector<int32_t>{1, 3}); },
        // Only the first page of a 3-D x is read.
        [](std::vector<Owned> &a) { a[4] = i32({3, 1, 2}, {1, 0, 2, 2, 2, 2}); },
    };
    for (size_t k = 0; k < variants.size(); ++k) {
        std::vector<Owned> a = workedLabelCounts();
        variants[k](a);
        expectAdded(a);
        const auto acc = accumulators(a);
        // Single elements are compared and not whole vectors, because two of the variants make an
        // accumulator longer. The indices are those of the worked example: 0 and 3 in nodeAcc, 2
        // and 3 in transAcc.
        EXPECT_EQ(acc[0][0], 1) << k;
        EXPECT_EQ(acc[0][3], 1) << k;
        EXPECT_EQ(acc[0][1] + acc[0][2], 0) << k;
        EXPECT_EQ(acc[1][0], 1) << k;
        EXPECT_EQ(acc[2][1], 1) << k;
        EXPECT_EQ(acc[3][2] + acc[3][3], 2) << k;
    }
}

TEST(SeqlabAddLabelCounts, MatchesThePlainLoopsOnARandomCall) {
    // R is 14 although the features use only 12 rows, so the last two rows of each column must
    // keep their bits, and a wrong stride would show.
    const int32_t N = 45, F = 3, S = 11, R = 14;
    std::vector<int32_t> fs = {1, 5, 9, 13};
    std::vector<int32_t> x(N * F), y(N);
    for (int32_t i = 0; i < N * F; ++i) x[i] = (i * 31) % 6 == 0 ? 0 : 1 + (i * 17) % 4;
    // Labels run from -1 to 12 while the states are 1 to 11, so -1, 0 and 12 match no state and
    // add only zeros.
    for (int32_t n = 0; n < N; ++n) y[n] = (n * 13) % (S + 3) - 1;
    std::vector<double> node(R * S), start(S), end(S), trans(S * S);
    for (size_t i = 0; i < node.size(); ++i) node[i] = i % 5 == 0 ? -0.0 : 0.5 * i;
    // Above 2^53 neighbouring doubles are 2 apart, so near 1e16 adding 1.0 is a tie and may leave
    // the value as it was. Adding up the count first and storing it once could give other bits
    // than adding 1.0 at each visit. The -0.0 entries show which elements were visited.
    for (size_t i = 0; i < trans.size(); ++i) trans[i] = i % 3 == 0 ? -0.0 : 1e16 + i;
    std::vector<Owned> a;
    // The arrays are filled with copies here, before the plain loops run. Those loops write into
    // the vectors in place, so building the arguments after them would start the module from
    // counts that are already added.
    a.push_back(f64({size_t(R), size_t(S)}, node));
    a.push_back(column(start));
    a.push_back(row(end));
    a.push_back(f64({size_t(S), size_t(S)}, trans));
    a.push_back(i32({size_t(N), size_t(F)}, x));
    a.push_back(column(y));
    a.push_back(scalar(S));
    a.push_back(column(fs));
    literal::addLabelCounts(node.data(), R, start.data(), end.data(), trans.data(), x.data(), N,
                            F, y.data(), S, fs.data());
    expectAdded(a);
    const auto acc = accumulators(a);
    EXPECT_EQ(bits(acc[0]), bits(node));
    EXPECT_EQ(bits(acc[1]), bits(start));
    EXPECT_EQ(bits(acc[2]), bits(end));
    EXPECT_EQ(bits(acc[3]), bits(trans));
}

// ---------------------------------------------------------------------------------------
// Refused calls: the message, no argument changed, nothing created, nothing left behind.

// A worked-example call whose accumulators hold -0.0 everywhere, so that any visit shows.
std::vector<Owned> signedZeroLabelCounts() {
    std::vector<Owned> a = workedLabelCounts();
    // On a zero of positive sign an addition of 0.0 would leave no trace. On -0.0 it changes the
    // sign bit, and expectRefused compares bytes, so a call that began to count before it was
    // refused is caught.
    a[0] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
    a[1] = f64({2, 1}, {-0.0, -0.0});
    a[2] = f64({2, 1}, {-0.0, -0.0});
    a[3] = f64({2, 2}, {-0.0, -0.0, -0.0, -0.0});
    return a;
}

TEST(SeqlabStateScores, RefusedCalls) {
    // One message serves all three int32 arguments, so it does not tell which of them was wrong.
    const char *kClass = "{x,featureStart,num_states} must be int32";
    const char *kOutputs = "Too many outputs: only scores is returned";
    // The cases with two faults fix which one is reported: too few inputs, then the int32 classes,
    // then the count of outputs, then the weights. A complex argument comes after the classes but
    // before an empty num_states. Reordering the checks in the module changes these messages.
    const Refusal cases[] = {
        {"three inputs", [](auto &) {}, 3,
         "Too few inputs: needs x, weights, featureStart, num_states"},
        {"three inputs, two outputs", [](auto &) {}, 3,
         "Too few inputs: needs x, weights, featureStart, num_states", 2},
        {"two outputs", [](auto &) {}, 4, kOutputs, 2},
        {"five outputs", [](auto &) {}, 4, kOutputs, 5},
        {"class test before the count of outputs",
         [](auto &a) { set(a, 3, f64({1, 1}, {2})); }, 4, kClass, 2},
        {"count of outputs before the weights",
         [](auto &a) { set(a, 1, make(mxSINGLE_CLASS, {10, 1})); }, 4, kOutputs, 2},
        {"double x", [](auto &a) { set(a, 0, f64({2, 2}, {1, 2, 0, 1})); }, 4, kClass},
        {"double featureStart", [](auto &a) { set(a, 2, column(std::vector<double>{1, 3, 4})); },
         4, kClass},
        {"double num_states holding a whole number", [](auto &a) { set(a, 3, f64({1, 1}, {2})); },
         4, kClass},
        {"uint32 x", [](auto &a) { set(a, 0, make(mxUINT32_CLASS, {2, 2})); }, 4, kClass},
        {"class test before the weights and empty num_states",
         [](auto &a) {
             set(a, 1, make(mxSINGLE_CLASS, {10, 1}));
             set(a, 2, make(mxINT16_CLASS, {3, 1}));
             set(a, 3, make(mxINT32_CLASS, {0, 0}));
         },
         4, kClass},
        {"single weights", [](auto &a) { set(a, 1, make(mxSINGLE_CLASS, {10, 1})); }, 4,
         "weights must be double"},
        {"sparse weights", [](auto &a) { set(a, 1, Owned(standin::createSparse(10, 1, 3),
                                                          standin::destroy)); },
         4, "weights must be full, not sparse"},
        {"empty num_states", [](auto &a) { set(a, 3, make(mxINT32_CLASS, {1, 0})); }, 4,
         "num_states must not be empty"},
        // Complex storage: only the real parts would be read.
        {"complex x", [](auto &a) { set(a, 0, complexOf(mxINT32_CLASS, {2, 2})); }, 4,
         "x must be real, not complex"},
        {"complex weights", [](auto &a) { set(a, 1, complexOf(mxDOUBLE_CLASS, {10, 1})); }, 4,
         "weights must be real, not complex"},
        {"complex featureStart", [](auto &a) { set(a, 2, complexOf(mxINT32_CLASS, {3, 1})); },
         4, "featureStart must be real, not complex"},
        {"complex num_states", [](auto &a) { set(a, 3, complexOf(mxINT32_CLASS, {1, 1})); }, 4,
         "num_states must be real, not complex"},
        {"complex featureStart and empty num_states",
         [](auto &a) {
             set(a, 2, complexOf(mxINT32_CLASS, {3, 1}));
             set(a, 3, make(mxINT32_CLASS, {0, 0}));
         },
         4, "featureStart must be real, not complex"},
        {"class test before the complex x",
         [](auto &a) {
             set(a, 0, complexOf(mxINT32_CLASS, {2, 2}));
             set(a, 2, make(mxINT16_CLASS, {3, 1}));
         },
         4, kClass},
        {"x rows beyond int32",
         [](auto &a) { set(a, 0, make(mxINT32_CLASS, {(size_t(1) << 32) + 2, 0})); }, 4,
         "x has a dimension beyond the int32 range"},
        {"empty x whose cut column count reads as -1",
         [](auto &a) { set(a, 0, make(mxINT32_CLASS, {0, (size_t(1) << 32) - 1})); }, 4,
         "x has a dimension beyond the int32 range"},
        {"3-D x without pages", [](auto &a) { set(a, 0, make(mxINT32_CLASS, {2, 2, 0})); }, 4,
         "x must hold size(x,1)*size(x,2) elements"},
        {"featureStart without its closing entry",
         [](auto &a) { set(a, 2, column(std::vector<int32_t>{1, 3})); }, 4,
         "featureStart must hold size(x,2)+1 elements"},
        {"closing entry 0", [](auto &a) { set(a, 2, column(std::vector<int32_t>{1, 3, 0})); }, 4,
         "featureStart(size(x,2)+1) must be at least 1"},
        {"weights one short", [](auto &a) { set(a, 1, column(std::vector<double>(9, 1.0))); }, 4,
         "weights is shorter than the node block and the two bias blocks"},
        {"value past the block", [](auto &a) { set(a, 0, i32({2, 2}, {1, 2, 0, 2})); }, 4,
         "x selects a row outside the node block"},
        {"value before the block", [](auto &a) { set(a, 0, i32({2, 2}, {1, -1, 0, 1})); }, 4,
         "x selects a row outside the node block"},
        {"row beyond int32",
         [](auto &a) {
             set(a, 0, i32({2, 2}, {1, 2, 0, INT32_MAX}));
             set(a, 2, column(std::vector<int32_t>{1, INT32_MAX - 1, 4}));
         },
         4, "x selects a row outside the node block"},
    };
    // The size cases show what a cut to 32 bits would do: 2^32 + 2 rows would read as 2, and 2^32
    // - 1 columns as -1. "Value past the block" selects row 3 + 2 - 2 = 3 where the rows are 0 to
    // 2, "value before" selects 1 - 1 - 2 = -2. In "row beyond int32" the sum 2147483646 +
    // 2147483647 - 2 is 4294967291, so it has to be formed in a wider type.
    for (const Refusal &c : cases) expectRefused("seqlab_stateScores", workedStateScores, c, 1);
}

// A result larger than the memory the process can still get is refused before it is created:
// N x S doubles from inputs of a few MiB (x of no columns costs nothing), up to more than 2^64
// bytes, whose count stops at 2^64 - 1.  The figure of the need is exact; the memory
// available is whatever the machine has.
TEST(SeqlabStateScores, AResultLargerThanTheMemoryIsRefused) {
    const int32_t kMaxN = INT32_MAX;
    struct Case {
        const char *what;
        int32_t S;
        Owned weights;
        double need;  // GiB, rounded up
    };
    // The first result takes (2^31 - 1) * 2^16 * 8 bytes, just under 2^50, which rounds up to
    // 1048576 GiB. The second would take nearly 2^65 bytes; held at 2^64 - 1 it rounds up to 2^34
    // = 17179869184 GiB. With P = 0 the weights need only the two bias blocks, 2 * S doubles.
    Case cases[] = {
        {"2^31-1 nodes, 2^16 states", 1 << 16, make(mxDOUBLE_CLASS, {size_t(2) << 16, 1}),
         1048576.0},
        {"2^31-1 nodes and states: more than 2^64 bytes", kMaxN,
         Owned(standin::createShell(mxDOUBLE_CLASS, {size_t(2) * kMaxN, 1}), standin::destroy),
         17179869184.0},
    };
    // Not const, because the weights are moved out of the case: an Owned cannot be copied.
    for (Case &c : cases) {
        std::vector<Owned> a;
        a.push_back(make(mxINT32_CLASS, {size_t(kMaxN), 0}));
        a.push_back(std::move(c.weights));
        // The closing entry 1 gives P = 0, the smallest node block that is accepted. The other
        // checks therefore pass, and only the size of the result is left to refuse.
        a.push_back(column(std::vector<int32_t>{1}));
        a.push_back(scalar(c.S));
        standin::CallResult r = standin::call("seqlab_stateScores", 1, raw(a));
        EXPECT_FALSE(r.ok) << c.what;
        double need = 0, have = 0;
        EXPECT_TRUE(memoryRefusal(r.error, "outputs", need, have)) << c.what << ": " << r.error;
        EXPECT_EQ(need, c.need) << c.what;
        EXPECT_GT(need, have) << c.what;
        EXPECT_EQ(r.arraysCreated, 0u) << c.what;
        EXPECT_EQ(r.outputsSet, 0u) << c.what;
        // The refusal has to come from arithmetic on the sizes alone, without trying an allocation
        // and seeing it fail.
        EXPECT_TRUE(r.journal.empty()) << c.what << ": the host was asked for arrays or scratch";
        standin::destroyOutputs(r);
    }
    // Weighed last: a value of x outside the block is reported first.
    std::vector<Owned> a;
    // With P = 1 the value 5 selects row 1 + 5 - 2 = 4, outside the block. The result would be 2 x
    // 2^30 doubles, 16 GiB, and the weights have exactly the (1 + 2) * 2^30 elements needed, so
    // their length is not what gets reported.
    a.push_back(i32({2, 1}, {1, 5}));
    a.push_back(
        Owned(standin::createShell(mxDOUBLE_CLASS, {size_t(3) << 30, 1}), standin::destroy));
    a.push_back(column(std::vector<int32_t>{1, 2}));
    a.push_back(scalar(1 << 30));
    standin::CallResult r = standin::call("seqlab_stateScores", 1, raw(a));
    EXPECT_EQ(r.error, "x selects a row outside the node block");
    standin::destroyOutputs(r);
}

TEST(SeqlabAddLabelCounts, RefusedCalls) {
    const char *kTooFew =
        "Too few inputs: needs nodeAcc, startAcc, endAcc, transAcc, x, y, num_states, "
        "featureStart";
    const char *kOutputs =
        "Too many outputs: none is returned; the counts go into nodeAcc, startAcc, endAcc and "
        "transAcc in place";
    // Pairs of faults fix the order again: too few inputs, the class of y, the count of outputs,
    // then the other classes. "Complex nodeAcc before the class of endAcc" shows that the
    // accumulators are not first tested for class as a group, unlike the int32 arguments of
    // seqlab_stateScores.
    const Refusal cases[] = {
        {"seven inputs", [](auto &) {}, 7, kTooFew},
        {"seven inputs, one output", [](auto &) {}, 7, kTooFew, 1},
        // Asking for an output: the counts would be written and the statement then fail.
        {"one output", [](auto &) {}, 8, kOutputs, 1},
        {"two outputs", [](auto &) {}, 8, kOutputs, 2},
        {"y tested before the count of outputs",
         [](auto &a) { set(a, 5, column(std::vector<double>{1, 2, 2})); }, 8, "y must be int32",
         1},
        {"count of outputs before the class of x",
         [](auto &a) { set(a, 4, column(std::vector<double>{1, 0, 2})); }, 8, kOutputs, 1},
        {"double y", [](auto &a) { set(a, 5, column(std::vector<double>{1, 2, 2})); }, 8,
         "y must be int32"},
        {"y tested first",
         [](auto &a) {
             set(a, 5, make(mxUINT8_CLASS, {3, 1}));
             set(a, 4, make(mxDOUBLE_CLASS, {3, 1}));
             set(a, 0, make(mxSINGLE_CLASS, {2, 2}));
             set(a, 6, make(mxINT32_CLASS, {0, 0}));
         },
         8, "y must be int32"},
        {"double x", [](auto &a) { set(a, 4, column(std::vector<double>{1, 0, 2})); }, 8,
         "x must be int32"},
        {"double num_states holding a whole number", [](auto &a) { set(a, 6, f64({1, 1}, {2})); },
         8, "num_states must be int32"},
        {"int16 featureStart", [](auto &a) { set(a, 7, make(mxINT16_CLASS, {2, 1})); }, 8,
         "featureStart must be int32"},
        {"single nodeAcc", [](auto &a) { set(a, 0, make(mxSINGLE_CLASS, {2, 2})); }, 8,
         "nodeAcc must be double"},
        {"int32 startAcc", [](auto &a) { set(a, 1, make(mxINT32_CLASS, {2, 1})); }, 8,
         "startAcc must be double"},
        {"logical endAcc", [](auto &a) { set(a, 2, make(mxLOGICAL_CLASS, {2, 1})); }, 8,
         "endAcc must be double"},
        {"int64 transAcc", [](auto &a) { set(a, 3, make(mxINT64_CLASS, {2, 2})); }, 8,
         "transAcc must be double"},
        {"sparse nodeAcc",
         [](auto &a) { set(a, 0, Owned(standin::createSparse(2, 2, 1), standin::destroy)); }, 8,
         "nodeAcc must be full, not sparse"},
        {"sparse startAcc",
         [](auto &a) { set(a, 1, Owned(standin::createSparse(2, 1, 1), standin::destroy)); }, 8,
         "startAcc must be full, not sparse"},
        {"sparse endAcc",
         [](auto &a) { set(a, 2, Owned(standin::createSparse(2, 1, 1), standin::destroy)); }, 8,
         "endAcc must be full, not sparse"},
        {"sparse transAcc",
         [](auto &a) { set(a, 3, Owned(standin::createSparse(2, 2, 1), standin::destroy)); }, 8,
         "transAcc must be full, not sparse"},
        {"empty num_states", [](auto &a) { set(a, 6, make(mxINT32_CLASS, {0, 1})); }, 8,
         "num_states must not be empty"},
        // Complex storage: counts added into a complex accumulator can be lost on the way
        // back to the caller, and only the real parts of the others would be read.
        {"complex nodeAcc", [](auto &a) { set(a, 0, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 8,
         "nodeAcc must be real, not complex"},
        {"complex startAcc", [](auto &a) { set(a, 1, complexOf(mxDOUBLE_CLASS, {2, 1})); }, 8,
         "startAcc must be real, not complex"},
        {"complex endAcc", [](auto &a) { set(a, 2, complexOf(mxDOUBLE_CLASS, {2, 1})); }, 8,
         "endAcc must be real, not complex"},
        {"complex transAcc", [](auto &a) { set(a, 3, complexOf(mxDOUBLE_CLASS, {2, 2})); }, 8,
         "transAcc must be real, not complex"},
        {"complex x", [](auto &a) { set(a, 4, complexOf(mxINT32_CLASS, {3, 1})); }, 8,
         "x must be real, not complex"},
        {"complex y", [](auto &a) { set(a, 5, complexOf(mxINT32_CLASS, {3, 1})); }, 8,
         "y must be real, not complex"},
        {"complex num_states", [](auto &a) { set(a, 6, complexOf(mxINT32_CLASS, {1, 1})); }, 8,
         "num_states must be real, not complex"},
        {"complex featureStart", [](auto &a) { set(a, 7, complexOf(mxINT32_CLASS, {2, 1})); },
         8, "featureStart must be real, not complex"},
        {"complex transAcc, then x",
         [](auto &a) {
             set(a, 3, complexOf(mxDOUBLE_CLASS, {2, 2}));
             set(a, 4, complexOf(mxINT32_CLASS, {3, 1}));
         },
         8, "transAcc must be real, not complex"},
        // Each accumulator is tested in full before the next one.
        {"complex nodeAcc before the class of endAcc",
         [](auto &a) {
             set(a, 0, complexOf(mxDOUBLE_CLASS, {2, 2}));
             set(a, 2, make(mxSINGLE_CLASS, {2, 1}));
         },
         8, "nodeAcc must be real, not complex"},
        {"x rows beyond int32",
         [](auto &a) { set(a, 4, make(mxINT32_CLASS, {(size_t(1) << 32) + 3, 0})); }, 8,
         "x has a dimension beyond the int32 range"},
        {"3-D x without pages", [](auto &a) { set(a, 4, make(mxINT32_CLASS, {3, 1, 0})); }, 8,
         "x must hold size(x,1)*size(x,2) elements"},
        {"empty x whose cut column count reads as -1",
         [](auto &a) { set(a, 4, make(mxINT32_CLASS, {0, (size_t(1) << 32) - 1})); }, 8,
         "x has a dimension beyond the int32 range"},
        {"empty nodeAcc whose cut column count reads as -1",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {0, (size_t(1) << 32) - 1})); }, 8,
         "nodeAcc has a dimension beyond the int32 range"},
        {"nodeAcc rows beyond int32",
         [](auto &a) { set(a, 0, make(mxDOUBLE_CLASS, {(size_t(1) << 32) + 2, 0})); }, 8,
         "nodeAcc has a dimension beyond the int32 range"},
        {"y one short", [](auto &a) { set(a, 5, column(std::vector<int32_t>{1, 2})); }, 8,
         "y must hold size(x,1) elements"},
        {"featureStart empty", [](auto &a) { set(a, 7, make(mxINT32_CLASS, {0, 0})); }, 8,
         "featureStart must hold size(x,2) elements"},
        {"nodeAcc one column", [](auto &a) { set(a, 0, f64({2, 1}, {-0.0, -0.0})); }, 8,
         "nodeAcc must have at least num_states columns"},
        {"nodeAcc one element short", [](auto &a) { set(a, 0, f64({3, 1}, {-0.0, -0.0, -0.0})); },
         8, "nodeAcc must have at least num_states columns"},
        {"startAcc one short", [](auto &a) { set(a, 1, f64({1, 1}, {-0.0})); }, 8,
         "startAcc must hold num_states elements"},
        {"endAcc one short", [](auto &a) { set(a, 2, f64({1, 1}, {-0.0})); }, 8,
         "endAcc must hold num_states elements"},
        {"transAcc one short", [](auto &a) { set(a, 3, f64({3, 1}, {-0.0, -0.0, -0.0})); }, 8,
         "transAcc must hold num_states^2 elements"},
        {"value past nodeAcc", [](auto &a) { set(a, 4, column(std::vector<int32_t>{1, 0, 3})); },
         8, "x selects a row outside nodeAcc"},
        {"value before nodeAcc", [](auto &a) { set(a, 4, column(std::vector<int32_t>{-1, 0, 2})); },
         8, "x selects a row outside nodeAcc"},
        {"row beyond int32",
         [](auto &a) {
             set(a, 4, column(std::vector<int32_t>{INT32_MAX, 0, 2}));
             set(a, 7, column(std::vector<int32_t>{INT32_MAX}));
         },
         8, "x selects a row outside nodeAcc"},
    };
    // The usual count of outputs is 0 here, so cases that name none ask for none. "Value past
    // nodeAcc" selects row 1 + 3 - 2 = 2 of an array with rows 0 and 1. Since the first node of
    // "value past nodeAcc" is valid, the unchanged accumulators also prove that x is checked in
    // full before the first count is added.
    for (const Refusal &c : cases)
        expectRefused("seqlab_addLabelCounts", signedZeroLabelCounts, c, 0);
}

}  // namespace
