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

// An empty x whose column count does not fit 32 bits: 0 x (2^32 - 1) reaches the module as
// 0 x -1 through the 32-bit dimension interface.  The dimension test stopped at the 0 and
// took F = -1, and seqlab_stateScores then read featureStart[-1] (found by
// fuzz_stateScores).  Both modules must refuse such an x before reading anything.
struct WideEmptyX {
    const char *name;
    size_t columns;
};
void PrintTo(const WideEmptyX &c, std::ostream *os) { *os << c.name << " (0 x " << c.columns << ")"; }

class EmptyXWithCutColumns : public ::testing::TestWithParam<WideEmptyX> {};

TEST_P(EmptyXWithCutColumns, StateScoresRefuses) {
    Owned x = make(mxINT32_CLASS, {0, GetParam().columns});
    Owned weights = doubles({8, 1}, 1.0);
    Owned featureStart = int32s({2, 1}, {1, 3});
    Owned numStates = int32s({1, 1}, {2});
    expectRefused("seqlab_stateScores", 1,
                  {x.get(), weights.get(), featureStart.get(), numStates.get()},
                  "x has a dimension beyond the int32 range");
}

TEST_P(EmptyXWithCutColumns, AddLabelCountsRefuses) {
    Owned nodeAcc = doubles({2, 2}, 0.0), startAcc = doubles({2, 1}, 0.0),
          endAcc = doubles({2, 1}, 0.0), transAcc = doubles({2, 2}, 0.0);
    Owned x = make(mxINT32_CLASS, {0, GetParam().columns});
    Owned y = int32s({1, 1}, {1});
    Owned numStates = int32s({1, 1}, {2});
    Owned featureStart = int32s({2, 1}, {1, 3});
    expectRefused("seqlab_addLabelCounts", 0,
                  {nodeAcc.get(), startAcc.get(), endAcc.get(), transAcc.get(), x.get(), y.get(),
                   numStates.get(), featureStart.get()},
                  "x has a dimension beyond the int32 range");
}

INSTANTIATE_TEST_SUITE_P(Fuzz, EmptyXWithCutColumns,
                         ::testing::Values(WideEmptyX{"AllOnes", 0xffffffffu},
                                           WideEmptyX{"TwoToThe31", 0x80000000u},
                                           WideEmptyX{"Above64Bit32", (size_t(1) << 33) - 2}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
