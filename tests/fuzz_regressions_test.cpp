// Calls that the fuzz targets under fuzz/ found to fault, kept as ordinary tests so that
// every build (and the sanitizer build) checks them.  Each case names what went wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "standin/loader.h"

namespace {

using Owned = std::unique_ptr<mxArray, void (*)(mxArray *)>;

Owned make(mxClassID cls, const std::vector<size_t> &dims) {
    mxArray *a = standin::create(cls, dims);
    EXPECT_NE(a, nullptr);
    return Owned(a, standin::destroy);
}

Owned int32s(const std::vector<size_t> &dims, const std::vector<int32_t> &v) {
    Owned a = make(mxINT32_CLASS, dims);
    auto *p = static_cast<int32_t *>(mxGetData(a.get()));
    for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
    return a;
}

Owned doubles(const std::vector<size_t> &dims, double fill) {
    Owned a = make(mxDOUBLE_CLASS, dims);
    const size_t n = mxGetNumberOfElements(a.get());
    for (size_t i = 0; i < n; ++i) mxGetPr(a.get())[i] = fill;
    return a;
}

// The call must be refused with `message`, change no argument, create nothing and leave
// no scratch.
void expectRefused(const std::string &module, int nlhs, const std::vector<const mxArray *> &in,
                   const std::string &message) {
    std::vector<std::vector<unsigned char>> before;
    for (const mxArray *a : in) before.push_back(standin::bytes(a));
    standin::CallResult r = standin::call(module, nlhs, in);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, message);
    EXPECT_EQ(r.arraysCreated, 0u);
    EXPECT_EQ(r.scratchLeft, 0u);
    for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(standin::bytes(in[k]), before[k]) << k;
    standin::destroyOutputs(r);
}

// An empty array whose column count does not fit 32 bits reaches a module cut to its low 32
// bits through the 32-bit dimension interface: 0 x (2^32 - 1) as 0 x -1, 0 x (2^32 + 3) as
// 0 x 3.  The dimension test stopped at the 0 and took F = -1, and seqlab_stateScores then read
// featureStart[-1] (found by fuzz_stateScores); a cut that comes out 0 or more passed the
// test, so that seqlab_viterbi and seqlab_forwardBackward took a 0 x (2^32 + 3) node for a
// 0 x 3 one with a 3 x 3 T (found by fuzz_viterbi).  Every module must refuse such an x or
// node before reading anything.
struct WideEmpty {
    const char *name;
    size_t columns;
};
void PrintTo(const WideEmpty &c, std::ostream *os) { *os << c.name << " (0 x " << c.columns << ")"; }

class EmptyWithCutColumns : public ::testing::TestWithParam<WideEmpty> {
protected:
    // The column count as the 32-bit interface gives it, where it is not negative: the S (or
    // F) that a module which missed the cut would take.
    size_t cut() const {
        const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(GetParam().columns));
        return c > 0 ? static_cast<size_t>(c) : 0;
    }
};

TEST_P(EmptyWithCutColumns, StateScoresRefuses) {
    Owned x = make(mxINT32_CLASS, {0, GetParam().columns});
    Owned weights = doubles({8, 1}, 1.0);
    Owned featureStart = int32s({4, 1}, {1, 3, 3, 3});
    Owned numStates = int32s({1, 1}, {2});
    expectRefused("seqlab_stateScores", 1,
                  {x.get(), weights.get(), featureStart.get(), numStates.get()},
                  "x has a dimension beyond the int32 range");
}

TEST_P(EmptyWithCutColumns, AddLabelCountsRefuses) {
    Owned nodeAcc = doubles({2, 2}, 0.0), startAcc = doubles({2, 1}, 0.0),
          endAcc = doubles({2, 1}, 0.0), transAcc = doubles({2, 2}, 0.0);
    Owned x = make(mxINT32_CLASS, {0, GetParam().columns});
    Owned y = make(mxINT32_CLASS, {0, 1});
    Owned numStates = int32s({1, 1}, {2});
    Owned featureStart = int32s({4, 1}, {1, 3, 3, 3});
    expectRefused("seqlab_addLabelCounts", 0,
                  {nodeAcc.get(), startAcc.get(), endAcc.get(), transAcc.get(), x.get(), y.get(),
                   numStates.get(), featureStart.get()},
                  "x has a dimension beyond the int32 range");
}

TEST_P(EmptyWithCutColumns, AddExpectedCountsRefuses) {
    Owned nodeAcc = doubles({2, 2}, 0.0), startAcc = doubles({2, 1}, 0.0),
          endAcc = doubles({2, 1}, 0.0), transAcc = doubles({2, 2}, 0.0);
    Owned x = make(mxINT32_CLASS, {0, GetParam().columns});
    Owned mu = make(mxDOUBLE_CLASS, {0, 2});
    Owned xi = doubles({2, 2}, 0.0);
    Owned featureStart = int32s({4, 1}, {1, 3, 3, 3});
    expectRefused("seqlab_addExpectedCounts", 0,
                  {nodeAcc.get(), startAcc.get(), endAcc.get(), transAcc.get(), x.get(), mu.get(),
                   xi.get(), featureStart.get()},
                  "x has a dimension beyond the int32 range");
}

TEST_P(EmptyWithCutColumns, InferenceRefuses) {
    Owned node = make(mxDOUBLE_CLASS, {0, GetParam().columns});
    Owned T = doubles({cut(), cut()}, 0.0);
    Owned y = make(mxINT32_CLASS, {0, 1});
    const std::string message = "node has a dimension beyond the int32 range";
    expectRefused("seqlab_viterbi", 2, {node.get(), T.get()}, message);
    expectRefused("seqlab_forwardBackward", 3, {node.get(), T.get()}, message);
    expectRefused("seqlab_forwardBackward", 4, {node.get(), T.get(), y.get()}, message);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, EmptyWithCutColumns,
                         ::testing::Values(WideEmpty{"AllOnes", 0xffffffffu},
                                           WideEmpty{"TwoToThe31", 0x80000000u},
                                           WideEmpty{"Above64Bit32", (size_t(1) << 33) - 2},
                                           WideEmpty{"CutToZero", size_t(1) << 32},
                                           WideEmpty{"CutToThree", (size_t(1) << 32) + 3}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
