// Line transform: worked cases bit for bit, strides, the case threshold, non-finite sources,
// the cases with no usable source or an underflowing envelope stack, and brute-force checks
// of the maximum on random small lines.
#include "deformpool/dt.h"
#include "tests/dt_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using dttest::Coeffs;
using dttest::kDstCanary;
using dttest::kInf;
using dttest::kNaN;
using dttest::kPtrCanary;
using dttest::sameDouble;

// Source and output lines laid out at a stride.  Source elements between the strided ones
// hold NaN, so reading one would show in the results; output elements between them and one
// stride past the end hold canaries.
struct LineRun {
    std::vector<double> src;
    std::vector<double> dst;
    std::vector<int32_t> ptr;
    int32_t step = 1;
    int32_t dstLen = 0;

    double score(int32_t p) const { return dst[static_cast<size_t>(p * step)]; }
    int32_t pos(int32_t p) const { return ptr[static_cast<size_t>(p * step)]; }
};

LineRun runLine(const std::vector<double> &values, int32_t step, const Coeffs &c,
                int32_t dstLen) {
    LineRun r;
    r.step = step;
    r.dstLen = dstLen;
    r.src.assign(values.size() * static_cast<size_t>(step), kNaN);
    for (size_t v = 0; v < values.size(); ++v) r.src[v * static_cast<size_t>(step)] = values[v];
    const size_t outSize = static_cast<size_t>(std::max(dstLen, 0) + 1) * static_cast<size_t>(step);
    r.dst.assign(outSize, kDstCanary);
    r.ptr.assign(outSize, kPtrCanary);
    dt1d(r.src.data(), r.dst.data(), r.ptr.data(), step, static_cast<int32_t>(values.size()),
         c.a1, c.b1, c.a2, c.b2, c.m1, c.m2, dstLen);
    return r;
}

// Every strided output element written with an in-range position, every other element
// untouched.
void expectWrittenExactlyOnLine(const LineRun &r, int32_t srcLen) {
    for (size_t e = 0; e < r.dst.size(); ++e) {
        const bool onLine = e % static_cast<size_t>(r.step) == 0 &&
                            e < static_cast<size_t>(std::max(r.dstLen, 0)) * r.step;
        SCOPED_TRACE("element " + std::to_string(e));
        if (onLine) {
            EXPECT_NE(dttest::bitsOf(r.dst[e]), dttest::bitsOf(kDstCanary));
            EXPECT_GE(r.ptr[e], 0);
            EXPECT_LT(r.ptr[e], srcLen);
        } else {
            EXPECT_TRUE(sameDouble(kDstCanary, r.dst[e]));
            EXPECT_EQ(kPtrCanary, r.ptr[e]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Worked cases: exact scores and positions.

struct LineCase {
    const char *name;
    std::vector<double> src;
    Coeffs c;
    int32_t step;
    std::vector<double> dst;
    std::vector<int32_t> ptr;
};

// Printed parameters are the case name, which keeps ctest's test list readable.
void PrintTo(const LineCase &k, std::ostream *os) { *os << k.name; }

class LineExample : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineExample, ExactScoresAndPositions) {
    const LineCase &k = GetParam();
    ASSERT_EQ(k.dst.size(), k.ptr.size());
    const int32_t dstLen = static_cast<int32_t>(k.dst.size());
    const LineRun r = runLine(k.src, k.step, k.c, dstLen);
    for (int32_t p = 0; p < dstLen; ++p) {
        SCOPED_TRACE("p = " + std::to_string(p));
        EXPECT_TRUE(sameDouble(k.dst[p], r.score(p)));
        EXPECT_EQ(k.ptr[p], r.pos(p));
    }
    expectWrittenExactlyOnLine(r, static_cast<int32_t>(k.src.size()));
}

const Coeffs kZero{0, 0, 0, 0, 0, 0};
const Coeffs kHalfDown{-0.5, 0, -0.5, 0, 0, 0};
const Coeffs kUnitDown{-1, 0, -1, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Dt1d, LineExample,
    ::testing::Values(
        LineCase{"SingleSource", {5}, {-1, 0.5, -1, 0.25, 1, 2}, 1,
                 {-1, -1.25, -5.5, -13.75}, {0, 0, 0, 0}},
        // At p = 0 both sources score 0; the smaller position is reported.
        LineCase{"BoundaryOnOutputPosition", {0, 1}, kHalfDown, 1, {0, 1, 0}, {0, 1, 1}},
        LineCase{"BoundaryOnOutputPositionStep2", {0, 1}, kHalfDown, 2, {0, 1, 0}, {0, 1, 1}},
        // Source 1's boundaries with 0 and with 2 coincide, so it leaves the stack.
        LineCase{"ThreeParabolasThroughOnePoint", {0, 1, 4}, kHalfDown, 1, {0, 3, 4, 3},
                 {0, 2, 2, 2}},
        LineCase{"GeneralLineStep3",
                 {3, -1, 2.5, 0},
                 {-0.3, 0.1, -0.7, -0.2, 0.5, -1.5},
                 3,
                 {1.9000000000000001, 2.1999999999999997, 0.5, -2, -5.7, -11.399999999999999},
                 {2, 2, 2, 3, 3, 3}},
        LineCase{"EnvelopeWithUpwardSum", {0, 3, 1, 2}, {-1, 0, 2, 0, 0, 0}, 1,
                 {0, 1, 1, 2, 3}, {0, 0, 2, 2, 3}},
        LineCase{"LinearTiesKeepEarliest", {2, 2, 2, 2}, kZero, 1, {2, 2, 2, 2},
                 {0, 0, 0, 0}},
        LineCase{"LinearSlopeTies", {0, -1, -2}, {0, 1, 0, 0, 0, 0}, 1, {0, -1, -2},
                 {0, 0, 0}},
        LineCase{"LinearSlopeTiesStep2", {0, -1, -2}, {0, 1, 0, 0, 0, 0}, 2, {0, -1, -2},
                 {0, 0, 0}},
        // The quadratic terms are left out of the choice and kept in the scores.
        LineCase{"LinearWithPositiveQuadratics", {0, 3, 1}, {0.5, 0, 0.5, 0, 0, 0}, 1,
                 {4, 3, 4}, {1, 1, 1}},
        LineCase{"ShortOutputSearchesWholeLine", {1, 2, 3, 100}, kZero, 1, {100, 100},
                 {3, 3}},
        // The NaN boundary pushed for source 1 is never passed while reading.
        LineCase{"NaNSourceInEnvelope", {0, kNaN, 1, 0}, kUnitDown, 1, {0, -2, -8, -18, -32},
                 {0, 0, 0, 0, 0}},
        LineCase{"NegInfAfterFirstSource", {0, -kInf, 1}, kUnitDown, 1, {0, -1, 1}, {0, 2, 2}},
        // The boundary of about 2.5e24 lies above the upper sentinel and is never passed.
        LineCase{"BoundaryAboveUpperSentinel", {0, -1e25}, kUnitDown, 1, {0, -2, -8},
                 {0, 0, 0}}),
    [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Lines on the edge of rounding: which source is reported where depends on forming the
// boundary and the linear key in the defined order, in double, the boundary rounded once.

class BoundaryRounding : public ::testing::TestWithParam<dttest::RoundingCase> {};

TEST_P(BoundaryRounding, TakeoverPosition) {
    const dttest::RoundingCase &k = GetParam();
    const LineRun r = runLine(k.src, 1, k.c, k.dstLen);
    for (int32_t p = 0; p < k.dstLen; ++p) {
        SCOPED_TRACE("p = " + std::to_string(p));
        const int32_t u = p >= k.takeover ? k.source : 0;
        EXPECT_EQ(u, r.pos(p));
        EXPECT_TRUE(sameDouble(dttest::lineScore(p, u, k.src[u], k.c), r.score(p)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dt1d, BoundaryRounding, ::testing::ValuesIn(dttest::roundingCases()),
    [](const ::testing::TestParamInfo<dttest::RoundingCase> &i) {
        return std::string(i.param.name);
    });

// ---------------------------------------------------------------------------------------
// Case threshold.  Each input makes the two cases disagree: a linear choice would report one
// source at p = 0, the envelope another.

struct ThresholdCase {
    const char *name;
    std::vector<double> src;
    Coeffs c;
    int32_t expectedPos;  // position reported at p = 0
};

void PrintTo(const ThresholdCase &k, std::ostream *os) { *os << k.name; }

class CaseThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(CaseThreshold, SelectsTheCase) {
    const ThresholdCase &k = GetParam();
    const LineRun r = runLine(k.src, 1, k.c, 1);
    EXPECT_EQ(k.expectedPos, r.pos(0));
    EXPECT_TRUE(sameDouble(dttest::lineScore(0, k.expectedPos, k.src[k.expectedPos], k.c),
                           r.score(0)));
}

// With src = {0.01, 0} and an offset of 1e5 the linear part prefers source 0, while the
// quadratic terms, tiny as they are, favour source 1 by about 0.01.
const double kTh = -1e-7;
const double kThNear = std::nextafter(-1e-7, 0.0);

INSTANTIATE_TEST_SUITE_P(
    Dt1d, CaseThreshold,
    ::testing::Values(
        ThresholdCase{"BothAtThresholdIsEnvelope", {0.01, 0}, {kTh, 0, kTh, 0, 1e5, 0}, 1},
        ThresholdCase{"BothOneStepCloserIsLinear", {0.01, 0}, {kThNear, 0, kThNear, 0, 1e5, 0},
                      0},
        ThresholdCase{"FirstAtThresholdIsEnvelope", {0.01, 0}, {kTh, 0, 0, 0, 1e5, 0}, 1},
        ThresholdCase{"FirstOneStepCloserIsLinear", {0.01, 0}, {kThNear, 0, 0, 0, 1e5, 0}, 0},
        ThresholdCase{"SecondAtThresholdIsEnvelope", {0.01, 0}, {0, 0, kTh, 0, 0, -1e5}, 1},
        ThresholdCase{"SecondOneStepCloserIsLinear", {0.01, 0}, {0, 0, kThNear, 0, 0, -1e5},
                      0},
        // NaN boundaries keep the envelope on source 0; a linear choice would take source 1.
        ThresholdCase{"NaNFirstIsEnvelope", {0, 1}, {kNaN, 0, 0, 0, 0, 0}, 0},
        ThresholdCase{"NaNSecondIsEnvelope", {0, 1}, {0, 0, kNaN, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<ThresholdCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Lengths that write nothing.

struct NothingCase {
    const char *name;
    int32_t srcLen;
    int32_t dstLen;
    Coeffs c;
};

void PrintTo(const NothingCase &k, std::ostream *os) { *os << k.name; }

class WritesNothing : public ::testing::TestWithParam<NothingCase> {};

TEST_P(WritesNothing, LeavesOutputsUntouched) {
    const NothingCase &k = GetParam();
    // With srcLen <= 0 there is no source line at all.
    std::vector<double> src(static_cast<size_t>(std::max(k.srcLen, 0)), 1.0);
    std::vector<double> dst(8, kDstCanary);
    std::vector<int32_t> ptr(8, kPtrCanary);
    dt1d(k.srcLen > 0 ? src.data() : nullptr, dst.data(), ptr.data(), 1, k.srcLen, k.c.a1,
         k.c.b1, k.c.a2, k.c.b2, k.c.m1, k.c.m2, k.dstLen);
    for (size_t e = 0; e < dst.size(); ++e) {
        EXPECT_TRUE(sameDouble(kDstCanary, dst[e])) << "element " << e;
        EXPECT_EQ(kPtrCanary, ptr[e]) << "element " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dt1d, WritesNothing,
    ::testing::Values(NothingCase{"LinearDstLen0", 3, 0, kZero},
                      NothingCase{"LinearDstLenNegative", 3, -4, kZero},
                      NothingCase{"EnvelopeDstLen0", 3, 0, kUnitDown},
                      NothingCase{"EnvelopeDstLenNegative", 3, -1, kUnitDown},
                      NothingCase{"LinearSrcLen0", 0, 5, kZero},
                      NothingCase{"LinearSrcLenNegative", -2, 5, kZero},
                      NothingCase{"EnvelopeSrcLen0", 0, 5, kUnitDown},
                      NothingCase{"EnvelopeSrcLenNegative", -1, 5, kUnitDown}),
    [](const ::testing::TestParamInfo<NothingCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Linear case in which no source scores above -1e20: the best source that is not NaN is
// taken (earliest on ties), source 0 when all are NaN, and every output is written.

struct FallbackCase {
    const char *name;
    std::vector<double> src;
    Coeffs c;
    int32_t expectedPos;
};

void PrintTo(const FallbackCase &k, std::ostream *os) { *os << k.name; }

class LinearFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LinearFallback, ChoosesASourceAndWritesEveryOutput) {
    const FallbackCase &k = GetParam();
    const int32_t dstLen = 4;
    const LineRun r = runLine(k.src, 2, k.c, dstLen);
    for (int32_t p = 0; p < dstLen; ++p) {
        SCOPED_TRACE("p = " + std::to_string(p));
        EXPECT_EQ(k.expectedPos, r.pos(p));
        EXPECT_TRUE(sameDouble(dttest::lineScore(p, k.expectedPos, k.src[k.expectedPos], k.c),
                               r.score(p)));
    }
    expectWrittenExactlyOnLine(r, static_cast<int32_t>(k.src.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Dt1d, LinearFallback,
    ::testing::Values(
        FallbackCase{"AllExactlyAtFloor", {-1e20, -1e20, -1e20}, kZero, 0},
        FallbackCase{"AllBelowFloorTakesHighest", {-3e20, -1e21, -2e20, -5e20}, kZero, 2},
        FallbackCase{"AllNegInf", {-kInf, -kInf, -kInf}, kZero, 0},
        FallbackCase{"NegInfBeatsNaN", {kNaN, -kInf, kNaN}, kZero, 1},
        FallbackCase{"BelowFloorBeatsNegInf", {-kInf, -3e20, -kInf}, kZero, 1},
        FallbackCase{"AllNaNTakesFirst", {kNaN, kNaN}, kZero, 0},
        // The slope decides among sources below the floor too: t = src + v*(b1 - b2).
        FallbackCase{"SlopeDecidesBelowFloor", {-2e20, -2e20, -2e20}, {0, 1e19, 0, 0, 0, 0},
                     2},
        // Positive quadratics stay out of the choice and in the scores.
        FallbackCase{"PositiveQuadraticsBelowFloor", {-kInf, -5e20, -4e20},
                     {0.5, 0, 0.5, 0, 0, 0}, 2}),
    [](const ::testing::TestParamInfo<FallbackCase> &i) { return std::string(i.param.name); });

TEST(Dt1dLinear, SourceJustAboveFloorIsChosenByTheUsualRule) {
    // -9e19 is the only score above -1e20, although -1e20 is higher than -1e21 and -inf.
    const LineRun r = runLine({-1e20, -9e19, -1e21}, 1, kZero, 2);
    EXPECT_EQ(1, r.pos(0));
    EXPECT_EQ(1, r.pos(1));
}

// ---------------------------------------------------------------------------------------
// Envelope stack that would drop below entry 0.  Each case reports in-range positions at
// every output; where a1 + a2 < 0 and the scores are finite the reported score is also the
// maximum over all sources.

struct UnderflowCase {
    const char *name;
    std::vector<double> src;
    Coeffs c;
    std::vector<int32_t> ptr;  // expected positions, one per output
};

void PrintTo(const UnderflowCase &k, std::ostream *os) { *os << k.name; }

class EnvelopeUnderflow : public ::testing::TestWithParam<UnderflowCase> {};

TEST_P(EnvelopeUnderflow, StaysInRangeAndWritesEveryOutput) {
    const UnderflowCase &k = GetParam();
    const int32_t srcLen = static_cast<int32_t>(k.src.size());
    const int32_t dstLen = static_cast<int32_t>(k.ptr.size());
    const LineRun r = runLine(k.src, 1, k.c, dstLen);
    expectWrittenExactlyOnLine(r, srcLen);
    const bool downward = k.c.a1 + k.c.a2 < 0;
    for (int32_t p = 0; p < dstLen; ++p) {
        SCOPED_TRACE("p = " + std::to_string(p));
        EXPECT_EQ(k.ptr[p], r.pos(p));
        const int32_t u = r.pos(p);
        if (u < 0 || u >= srcLen) continue;
        EXPECT_TRUE(sameDouble(dttest::lineScore(p, u, k.src[u], k.c), r.score(p)));
        if (!downward) continue;
        double best = -kInf;
        for (int32_t v = 0; v < srcLen; ++v)
            best = std::max(best, dttest::plainScore(p, v, k.src[v], k.c, nullptr));
        EXPECT_TRUE(dttest::withinUlps(best, r.score(p), 4));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dt1d, EnvelopeUnderflow,
    ::testing::Values(
        // Every source outscores a source 0 at -inf: source 1 takes its place.
        UnderflowCase{"FirstSourceNegInf", {-kInf, 1, 0}, kUnitDown, {1, 1, 2, 2}},
        UnderflowCase{"FirstSourceNegInfLongerLine", {-kInf, 3, 0, 0, 5, -kInf, 1}, kHalfDown,
                      {1, 1, 1, 4, 4, 4, 4, 6}},
        // Boundary of about -2.5e29 against source 0.
        UnderflowCase{"LaterSourceFarAbove", {0, 1e30}, kUnitDown, {1, 1, 1}},
        // 4e20 puts the boundary exactly on the lower sentinel.
        UnderflowCase{"BoundaryEqualToLowerSentinel", {0, 4e20, 4e20}, kUnitDown,
                      {1, 1, 2, 2}},
        // 3.99e20 puts it just above: an ordinary push that still wins every output.
        UnderflowCase{"BoundaryJustAboveLowerSentinel", {0, 3.99e20}, kUnitDown, {1, 1}},
        // Sources 1 and 2 are popped before source 3 replaces entry 0; source 4 ties with it
        // and takes over above p = 3.5.
        UnderflowCase{"ReplacesEntry0AfterPops", {0, 1, 2, 2e21, 2e21}, kUnitDown,
                      {3, 3, 3, 3, 4, 4, 4}},
        // a1 + a2 = 0: the divisor is zero and a negative numerator gives -inf.  There is no
        // maximum to match; only the range and the writes are checked beyond the positions.
        UnderflowCase{"ZeroDivisorNegativeNumerator", {0, -1}, {-1, 0, 1, 0, 0, 0}, {1, 1, 1}},
        UnderflowCase{"ZeroDivisorMixedNumerators", {0, -1, 5, -3}, {-1, 0, 1, 0, 0, 0},
                      {3, 3, 3, 3}}),
    [](const ::testing::TestParamInfo<UnderflowCase> &i) { return std::string(i.param.name); });

TEST(Dt1dEnvelope, SentinelsAreTheNearestSinglesToPlusMinus1e20) {
    EXPECT_EQ(0xE0AD78ECu, dttest::bitsOf(-1e20f));
    EXPECT_EQ(0x60AD78ECu, dttest::bitsOf(1e20f));
    // The fixture above relies on (4e20 - 2) / -4 rounding to exactly the lower sentinel.
    EXPECT_EQ(0xE0AD78ECu, dttest::bitsOf(static_cast<float>((4e20 - 2) / -4)));
    EXPECT_GT(static_cast<float>((3.99e20 - 2) / -4), -1e20f);
}

TEST(Dt1dEnvelope, NegInfSourcesInARowHideNoLaterSource) {
    // Two -inf sources next to each other would make a NaN boundary (-inf - -inf) that the
    // reading never passes.  Sources at -inf are left out of the envelope instead, so the
    // maximum is still found, as with -inf padding around a score map.
    struct Case {
        std::vector<double> src;
        std::vector<int32_t> ptr;
    };
    const Case cases[] = {
        {{-kInf, -kInf, 2}, {2, 2, 2, 2}},
        {{1, -kInf, -kInf, 100}, {3, 3, 3, 3}},
        {{-kInf, -kInf, 0, -kInf, -kInf, -kInf, 0, -kInf}, {2, 2, 2, 2, 2, 6, 6, 6}},
        {{-kInf, -kInf, -kInf}, {0, 0, 0}},
    };
    for (const Case &k : cases) {
        const int32_t srcLen = static_cast<int32_t>(k.src.size());
        const int32_t dstLen = static_cast<int32_t>(k.ptr.size());
        const LineRun r = runLine(k.src, 2, kUnitDown, dstLen);
        expectWrittenExactlyOnLine(r, srcLen);
        for (int32_t p = 0; p < dstLen; ++p) {
            SCOPED_TRACE("src[1] = " + std::to_string(k.src[1]) + ", length " +
                         std::to_string(srcLen) + ", p = " + std::to_string(p));
            EXPECT_EQ(k.ptr[p], r.pos(p));
            double best = -kInf;
            for (int32_t v = 0; v < srcLen; ++v)
                best = std::max(best, dttest::plainScore(p, v, k.src[v], kUnitDown, nullptr));
            EXPECT_TRUE(sameDouble(best, r.score(p)));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Random small lines.

std::mt19937 &rng() {
    static std::mt19937 g(20240611u);
    return g;
}

int uniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }
double uniformReal(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng());
}
// A multiple of 1/den in [lo, hi].
double grid(double lo, double hi, int den) {
    return uniformInt(static_cast<int>(lo * den), static_cast<int>(hi * den)) /
           static_cast<double>(den);
}

// Coefficients for which the transform yields the maximum: the envelope case with
// a1 + a2 < 0, or the linear case with a1 = a2 = 0.  `exact` draws small dyadic values, for
// which every score is exact and ties are frequent.
Coeffs maximisingCoeffs(bool exact) {
    Coeffs c{};
    if (uniformInt(0, 3) == 0) {
        c.a1 = c.a2 = 0;
    } else {
        do {
            c.a1 = exact ? grid(-2, 1, 4) : uniformReal(-2, 1);
            c.a2 = exact ? grid(-2, 1, 4) : uniformReal(-2, 1);
        } while (!(c.a1 + c.a2 < 0) || !(c.a1 <= -1e-7 || c.a2 <= -1e-7));
    }
    c.b1 = exact ? grid(-2, 2, 4) : uniformReal(-2, 2);
    c.b2 = exact ? grid(-2, 2, 4) : uniformReal(-2, 2);
    c.m1 = exact ? grid(-3, 3, 2) : uniformReal(-3, 3);
    c.m2 = exact ? grid(-3, 3, 2) : uniformReal(-3, 3);
    return c;
}

TEST(Dt1dProperty, ReportsABruteForceMaximiser) {
    for (int trial = 0; trial < 4000; ++trial) {
        const bool exact = trial % 2 == 0;
        const int32_t srcLen = uniformInt(1, 12);
        const int32_t dstLen = uniformInt(0, 16);
        const int32_t step = uniformInt(1, 3);
        std::vector<double> src(static_cast<size_t>(srcLen));
        for (double &s : src) s = uniformInt(-4, 4);
        const Coeffs c = maximisingCoeffs(exact);
        SCOPED_TRACE("trial " + std::to_string(trial) + " srcLen " + std::to_string(srcLen) +
                     " dstLen " + std::to_string(dstLen) + " step " + std::to_string(step) +
                     " a1 " + dttest::show(c.a1) + " a2 " + dttest::show(c.a2) + " b1 " +
                     dttest::show(c.b1) + " b2 " + dttest::show(c.b2) + " m1 " +
                     dttest::show(c.m1) + " m2 " + dttest::show(c.m2));
        const LineRun r = runLine(src, step, c, dstLen);
        expectWrittenExactlyOnLine(r, srcLen);
        for (int32_t p = 0; p < dstLen; ++p) {
            double best = -kInf, scale = 0;
            int32_t firstBest = -1;
            std::vector<double> f(static_cast<size_t>(srcLen));
            for (int32_t v = 0; v < srcLen; ++v) {
                double mag;
                f[v] = dttest::plainScore(p, v, src[v], c, &mag);
                scale = std::max(scale, mag);
                if (f[v] > best) {
                    best = f[v];
                    firstBest = v;
                }
            }
            const int32_t u = r.pos(p);
            ASSERT_TRUE(u >= 0 && u < srcLen) << "p = " << p;
            // The written score is the chosen source's score, bit for bit.
            ASSERT_TRUE(sameDouble(dttest::lineScore(p, u, src[u], c), r.score(p)))
                << "p = " << p;
            if (exact) {
                // Exact arithmetic: the maximum itself, and on ties the smallest position.
                ASSERT_TRUE(sameDouble(best, r.score(p))) << "p = " << p;
                ASSERT_EQ(firstBest, u) << "p = " << p;
            } else {
                const double tol = 16 * std::numeric_limits<double>::epsilon() * scale;
                ASSERT_NEAR(best, r.score(p), tol) << "p = " << p;
                ASSERT_NEAR(best, f[u], tol) << "p = " << p;
            }
        }
    }
}

// Any coefficients and any source values, NaN and infinities included: positions stay in
// range, every output is written with the score of the reported source, nothing else is
// touched.  Run under the sanitizers this also shows that no scratch is overrun.
TEST(Dt1dProperty, SoundForArbitraryInputs) {
    const double specials[] = {0.0, -0.0, 1.0, -1.0, kInf, -kInf, kNaN, 1e30, -1e30, -1e-7,
                               std::nextafter(-1e-7, 0.0), 1e-300, -4e20};
    auto anyValue = [&]() {
        return uniformInt(0, 2) == 0 ? specials[uniformInt(0, 12)] : uniformReal(-3, 3);
    };
    for (int trial = 0; trial < 4000; ++trial) {
        const int32_t srcLen = uniformInt(1, 14);
        const int32_t dstLen = uniformInt(-1, 18);
        const int32_t step = uniformInt(1, 3);
        std::vector<double> src(static_cast<size_t>(srcLen));
        for (double &s : src) s = uniformInt(0, 3) == 0 ? anyValue() : uniformInt(-4, 4);
        const Coeffs c{anyValue(), anyValue(), anyValue(), anyValue(), anyValue(), anyValue()};
        SCOPED_TRACE("trial " + std::to_string(trial));
        const LineRun r = runLine(src, step, c, dstLen);
        expectWrittenExactlyOnLine(r, srcLen);
        for (int32_t p = 0; p < dstLen; ++p) {
            const int32_t u = r.pos(p);
            ASSERT_TRUE(u >= 0 && u < srcLen) << "p = " << p;
            ASSERT_TRUE(sameDouble(dttest::lineScore(p, u, src[u], c), r.score(p)))
                << "p = " << p;
        }
        if (HasFailure()) return;
    }
}

}  // namespace
