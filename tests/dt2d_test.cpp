// Grid transform: worked cases, the coefficients of each axis and term, empty maps and empty
// parent grids, bit-for-bit agreement with two passes of the line transform, and brute-force
// maxima on random small maps.
#include "deformpool/dt.h"
#include "tests/dt_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using dttest::kDstCanary;
using dttest::kInf;
using dttest::kNaN;
using dttest::kPtrCanary;
using dttest::sameDouble;

// Weights are ordered x quadratic, x linear, y quadratic, y linear, so axis a has its quadratic
// weight at 2*a and its linear one at 2*a+1; x runs over columns and y over rows. With the
// defaults every weight is 0 and every var is 1, so an axis a case does not mention adds nothing
// and never divides by zero.
struct Params {
    std::array<double, 4> cpW{{0, 0, 0, 0}};
    std::array<double, 4> pcW{{0, 0, 0, 0}};
    std::array<double, 2> cpMean{{0, 0}};
    std::array<double, 2> cpVar{{1, 1}};
    std::array<double, 2> pcMean{{0, 0}};
    std::array<double, 2> pcVar{{1, 1}};

    // Each setter replaces all the values of its group and returns the same object, so a case can
    // be built in one expression and the order of the chained calls does not matter.
    Params &cp(double xq, double xl, double yq, double yl) {
        cpW = {{xq, xl, yq, yl}};
        return *this;
    }
    Params &pc(double xq, double xl, double yq, double yl) {
        pcW = {{xq, xl, yq, yl}};
        return *this;
    }
    Params &cpMu(double x, double y) {
        cpMean = {{x, y}};
        return *this;
    }
    Params &cpSigma(double x, double y) {
        cpVar = {{x, y}};
        return *this;
    }
    Params &pcMu(double x, double y) {
        pcMean = {{x, y}};
        return *this;
    }
    Params &pcSigma(double x, double y) {
        pcVar = {{x, y}};
        return *this;
    }
};

// Text for the failure traces of the random tests. The seeds of single trials are not recorded, so
// this string is what lets a failing parameter set be rebuilt by hand.
std::string describe(const Params &p) {
    std::string s;
    auto add = [&](const char *name, const double *v, int n) {
        s += name;
        s += " (";
        for (int i = 0; i < n; ++i) s += (i ? ", " : "") + dttest::show(v[i]);
        s += ") ";
    };
    add("cpWeights", p.cpW.data(), 4);
    add("pcWeights", p.pcW.data(), 4);
    add("cpMean", p.cpMean.data(), 2);
    add("cpVar", p.cpVar.data(), 2);
    add("pcMean", p.pcMean.data(), 2);
    add("pcVar", p.pcVar.data(), 2);
    return s;
}

// Outputs of one call.  Each output holds outM*outN elements followed by kTail canaries;
// the scratch tables hold exactly N*outM elements, so the sanitizers see any overrun.
constexpr size_t kTail = 3;

struct GridRun {
    int32_t outM = 0, outN = 0;
    std::vector<double> score;
    std::vector<int32_t> colIdx, rowIdx;

    // Tests the signs before casting: a negative size turned into size_t would become huge, and
    // two negative sizes would multiply to a positive count. An empty or negative grid counts as
    // 0, which leaves just the canary tail in each output.
    size_t count() const {
        return outM > 0 && outN > 0 ? static_cast<size_t>(outM) * static_cast<size_t>(outN) : 0;
    }
};

// Calls dt2d with every output and scratch element preset to a canary, so an element that was not
// written can be told from one that was. val must hold M*N elements in column-major order; its
// length is not checked here.
GridRun runGrid(const std::vector<double> &val, int32_t M, int32_t N, const Params &p,
                int32_t outM, int32_t outN) {
    GridRun r;
    r.outM = outM;
    r.outN = outN;
    r.score.assign(r.count() + kTail, kDstCanary);
    r.colIdx.assign(r.count() + kTail, kPtrCanary);
    r.rowIdx.assign(r.count() + kTail, kPtrCanary);
    // Pass 1 produces outM results for each of the N map columns, so N = 3 and outM = 2 need 6
    // elements. The size does not depend on outN: scratch can exist although no output does.
    const size_t scratch = N > 0 && outM > 0 ? static_cast<size_t>(N) * outM : 0;
    std::vector<double> colBest(scratch, kDstCanary);
    std::vector<int32_t> colArg(scratch, kPtrCanary);
    // Empty vectors are passed as explicit null pointers, because data() of an empty vector may or
    // may not be null. The outputs are never null, since they hold at least the tail.
    dt2d(val.empty() ? nullptr : val.data(), M, N, p.cpW.data(), p.pcW.data(), p.cpMean.data(),
         p.cpVar.data(), p.pcMean.data(), p.pcVar.data(), outM, outN, r.score.data(),
         r.colIdx.data(), r.rowIdx.data(), colBest.empty() ? nullptr : colBest.data(),
         colArg.empty() ? nullptr : colArg.data());
    return r;
}

// Starts at count(), so for an empty parent grid this covers the whole of each output, which makes
// it the check that nothing was written.
void expectTailUntouched(const GridRun &r) {
    for (size_t e = r.count(); e < r.score.size(); ++e) {
        EXPECT_TRUE(sameDouble(kDstCanary, r.score[e])) << "element " << e;
        EXPECT_EQ(kPtrCanary, r.colIdx[e]) << "element " << e;
        EXPECT_EQ(kPtrCanary, r.rowIdx[e]) << "element " << e;
    }
}

// Indices in the outputs are one-based, hence 1..N and 1..M; 0 is kept for maps without any child
// position. A failing ASSERT leaves this helper alone, not the test that called it, so a caller
// that goes on to use the indices as subscripts has to look at HasFailure() first.
void expectIndicesInRange(const GridRun &r, int32_t M, int32_t N) {
    for (size_t j = 0; j < r.count(); ++j) {
        ASSERT_TRUE(r.colIdx[j] >= 1 && r.colIdx[j] <= N) << "element " << j << ": "
                                                           << r.colIdx[j];
        ASSERT_TRUE(r.rowIdx[j] >= 1 && r.rowIdx[j] <= M) << "element " << j << ": "
                                                           << r.rowIdx[j];
        // Compares bit patterns because a score may be NaN, which differs from everything under
        // ==. A score still equal to the canary means the element was skipped.
        ASSERT_NE(dttest::bitsOf(r.score[j]), dttest::bitsOf(kDstCanary)) << "element " << j;
    }
}

// ---------------------------------------------------------------------------------------
// Worked cases.  Sizes are rows x columns, lists in column-major order.

struct GridCase {
    const char *name;
    int32_t M, N;
    std::vector<double> val;
    Params p;
    int32_t outM, outN;
    // Expected outputs in column-major order of the parent grid: row y, column x is element y +
    // x*outM. The index lists are one-based and must be as long as the score list.
    std::vector<double> score;
    std::vector<int32_t> colIdx, rowIdx;
    uint64_t ulps;  // 0: exact bits
};

// Printed parameters are the case name, which keeps ctest's test list readable.
void PrintTo(const GridCase &k, std::ostream *os) { *os << k.name; }

class GridExample : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridExample, ScoresAndIndices) {
    const GridCase &k = GetParam();
    const GridRun r = runGrid(k.val, k.M, k.N, k.p, k.outM, k.outN);
    // Protects the loop below, which reads the expected lists up to count(), from a case whose
    // list is shorter than its grid.
    ASSERT_EQ(r.count(), k.score.size());
    for (size_t j = 0; j < r.count(); ++j) {
        SCOPED_TRACE("element " + std::to_string(j));
        if (k.ulps == 0)
            EXPECT_TRUE(sameDouble(k.score[j], r.score[j]));
        else
            EXPECT_TRUE(dttest::withinUlps(k.score[j], r.score[j], k.ulps));
        EXPECT_EQ(k.colIdx[j], r.colIdx[j]);
        EXPECT_EQ(k.rowIdx[j], r.rowIdx[j]);
    }
    expectTailUntouched(r);
}

// Index list for cases in which one child position wins at every parent position.
std::vector<int32_t> all(size_t n, int32_t v) { return std::vector<int32_t>(n, v); }

// First case, parent (0, 0): child 6 lies 1 row and 2 columns away, the weights add to 0.2 on x
// and 0.3 on y, so 6 - 0.2*4 - 0.3*1 = 4.9; exchanged axes would give 4.6. Second case, parent row
// 1, column 0: child 9 gives 9 - 1 - 1 = 7 from column 2, row 3. The row must be looked up in that
// column, as column 1 has its own best row, 1.
INSTANTIATE_TEST_SUITE_P(
    Dt2d, GridExample,
    ::testing::Values(
        GridCase{"WeightsBelongToTheirAxis", 2, 3, {1, 2, 3, 4, 5, 6},
                 Params().cp(0.1, 0, 0.2, 0).pc(0.1, 0, 0.1, 0), 2, 3,
                 {4.9, 5.2, 5.5, 5.8, 5.7, 6.0}, all(6, 3), all(6, 2), 2},
        GridCase{"RowComesFromTheWinningColumn", 3, 2, {5, 0, 0, 0, 0, 9},
                 Params().cp(1, 0, 1, 0), 3, 2, {5, 7, 8, 5, 8, 9}, {1, 2, 2, 2, 2, 2},
                 {1, 3, 3, 3, 3, 3}, 0},
        GridCase{"ChildToParentMeanAndLinearWeight", 1, 1, {0},
                 Params().cp(1, 1, 1, 0).cpMu(1, 0), 2, 3, {0, -1, -2, -3, -6, -7}, all(6, 1),
                 all(6, 1), 0},
        GridCase{"ParentToChildMeanAndLinearWeight", 1, 1, {0},
                 Params().cp(0, 0, 1, 0).pc(1, 1, 0, 0).pcMu(1, 0), 2, 3,
                 {0, -1, 0, -1, -2, -3}, all(6, 1), all(6, 1), 0},
        GridCase{"VarIsTheUnitOfDisplacement", 1, 1, {0},
                 Params().cp(1, 0, 1, 0).cpSigma(2, 4), 3, 3,
                 {0, -0.0625, -0.25, -0.25, -0.3125, -0.5, -1, -1.0625, -1.25}, all(9, 1),
                 all(9, 1), 0},
        // Parent grid larger than the map in both directions, then smaller.
        GridCase{"LargerParentGrid", 1, 2, {0, 3}, Params().cp(1, 0, 1, 0), 2, 4,
                 {2, 1, 3, 2, 2, 1, -1, -2}, all(8, 2), all(8, 1), 0},
        GridCase{"SmallerParentGrid", 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 7},
                 Params().cp(1, 0, 1, 0), 1, 2, {0, 2}, {1, 3}, {1, 3}, 0}),
    [](const ::testing::TestParamInfo<GridCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Quadratic coefficients are the negated weight over the var squared, one division.  On a
// 1 x 1 map the score one step away on an axis is exactly that coefficient, and for these
// weights and vars dividing by the var twice gives a different double.

struct CoeffCase {
    const char *name;
    Params p;
    int32_t outM, outN;
    double expected;  // score at parent row outM-1, column outN-1
    // The value of -weight / var / var. It is stored so that the test can show the case tells the
    // two ways of computing apart.
    double twoDivisions;
};

void PrintTo(const CoeffCase &k, std::ostream *os) { *os << k.name; }

class QuadraticCoefficient : public ::testing::TestWithParam<CoeffCase> {};

TEST_P(QuadraticCoefficient, IsOneDivisionBySquaredVar) {
    const CoeffCase &k = GetParam();
    // If both values had the same bits, the comparison below would pass for either formula and
    // prove nothing.
    ASSERT_NE(dttest::bitsOf(k.expected), dttest::bitsOf(k.twoDivisions));
    const GridRun r = runGrid({0}, 1, 1, k.p, k.outM, k.outN);
    // count() - 1 is the last real element; the vector itself goes on with the canary tail.
    EXPECT_TRUE(sameDouble(k.expected, r.score[r.count() - 1]));
}

INSTANTIATE_TEST_SUITE_P(
    Dt2d, QuadraticCoefficient,
    ::testing::Values(
        CoeffCase{"ChildToParentX", Params().cp(1, 0, 0, 0).cpSigma(0.7, 1), 1, 2,
                  -2.0408163265306127, -2.0408163265306123},
        CoeffCase{"ParentToChildX", Params().pc(0.7, 0, 0, 0).pcSigma(3, 1), 1, 2,
                  -0.077777777777777779, -0.077777777777777765},
        CoeffCase{"ChildToParentY", Params().cp(0, 0, 2.5, 0).cpSigma(1, 0.3), 2, 1,
                  -27.777777777777779, -27.777777777777782},
        CoeffCase{"ParentToChildY", Params().pc(0, 0, 0.1, 0).pcSigma(1, 1.3), 2, 1,
                  -0.059171597633136092, -0.059171597633136098}),
    [](const ::testing::TestParamInfo<CoeffCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Lines on the edge of rounding (see roundingCases), in either pass.  With vars 1 each
// coefficient is the negated weight, so the line transform sees the case's coefficients
// exactly; the other axis has all weights 0 and adds nothing.

struct PassRounding {
    dttest::RoundingCase k;
    bool rows;  // pass 1 (a one-column map) or pass 2 (a one-row map)
};

void PrintTo(const PassRounding &k, std::ostream *os) { *os << k.k.name; }

class BoundaryRoundingInPass : public ::testing::TestWithParam<PassRounding> {};

// Runs the same line through one pass at a time by making the map a single column or a single row,
// then checks at which parent position the winner changes from source 0 to the case's source.
TEST_P(BoundaryRoundingInPass, TakeoverPosition) {
    const dttest::RoundingCase &k = GetParam().k;
    const bool rows = GetParam().rows;
    const dttest::Coeffs &c = k.c;
    Params p;
    // The weights are negated here because the transform negates them again: -(-a1) / (1 * 1) is
    // a1 with the same bits. Means are passed on unchanged, in the y slot for rows and the x slot
    // for columns.
    if (rows)
        p.cp(0, 0, -c.a1, -c.b1).pc(0, 0, -c.a2, -c.b2).cpMu(0, c.m1).pcMu(0, c.m2);
    else
        p.cp(-c.a1, -c.b1, 0, 0).pc(-c.a2, -c.b2, 0, 0).cpMu(c.m1, 0).pcMu(c.m2, 0);
    const int32_t n = static_cast<int32_t>(k.src.size());
    // With a single output row or column the column-major element number equals the position along
    // the line, so the loop can use t directly for both shapes.
    const GridRun r = rows ? runGrid(k.src, n, 1, p, k.dstLen, 1)
                           : runGrid(k.src, 1, n, p, 1, k.dstLen);
    for (int32_t t = 0; t < k.dstLen; ++t) {
        SCOPED_TRACE("parent position " + std::to_string(t));
        // Source 0 holds every position before takeover, and k.source holds takeover itself and
        // all later ones. With takeover 3, position 2 still expects source 0 and position 3 the
        // other.
        const int32_t u = t >= k.takeover ? k.source : 0;
        // The axis the line runs along reports u + 1; the other axis has just one child position
        // and must report 1.
        EXPECT_EQ(rows ? u + 1 : 1, r.rowIdx[t]);
        EXPECT_EQ(rows ? 1 : u + 1, r.colIdx[t]);
        EXPECT_TRUE(sameDouble(dttest::lineScore(t, u, k.src[u], c), r.score[t]));
    }
}

// Each rounding case is used twice, once per pass, and the name generator adds Rows or Columns
// because test names within a suite must be unique.
std::vector<PassRounding> passRoundingCases() {
    std::vector<PassRounding> v;
    for (const dttest::RoundingCase &k : dttest::roundingCases()) {
        v.push_back({k, true});
        v.push_back({k, false});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Dt2d, BoundaryRoundingInPass, ::testing::ValuesIn(passRoundingCases()),
    [](const ::testing::TestParamInfo<PassRounding> &i) {
        return std::string(i.param.k.name) + (i.param.rows ? "Rows" : "Columns");
    });

// ---------------------------------------------------------------------------------------
// Empty maps and empty parent grids.

struct EmptyCase {
    const char *name;
    int32_t M, N, outM, outN;
};

void PrintTo(const EmptyCase &k, std::ostream *os) { *os << k.name; }

class EmptyMap : public ::testing::TestWithParam<EmptyCase> {};

// No child position exists: every parent position gets -inf and both indices 0, and the
// outputs keep their outM x outN shape (nothing beyond it is touched).
TEST_P(EmptyMap, MeansNoChildPosition) {
    const EmptyCase &k = GetParam();
    const GridRun r = runGrid({}, k.M, k.N, Params().cp(1, 0, 1, 0), k.outM, k.outN);
    // Without this a case with an empty parent grid would skip the loop and pass unchecked; such
    // cases belong to EmptyParentGrid.
    ASSERT_GT(r.count(), 0u);
    for (size_t j = 0; j < r.count(); ++j) {
        EXPECT_TRUE(sameDouble(-kInf, r.score[j])) << "element " << j;
        EXPECT_EQ(0, r.colIdx[j]) << "element " << j;
        EXPECT_EQ(0, r.rowIdx[j]) << "element " << j;
    }
    expectTailUntouched(r);
}

// The cases differ in scratch as well: NoRows has 3 columns and 2 parent rows, so 6 scratch
// elements exist, while NoColumns has none and passes null pointers. The result must be the same
// for both.
INSTANTIATE_TEST_SUITE_P(
    Dt2d, EmptyMap,
    ::testing::Values(EmptyCase{"NoRows", 0, 3, 2, 4}, EmptyCase{"NoColumns", 3, 0, 4, 2},
                      EmptyCase{"NoRowsNoColumns", 0, 0, 1, 1},
                      EmptyCase{"NoRowsSingleOutput", 0, 1, 1, 1}),
    [](const ::testing::TestParamInfo<EmptyCase> &i) { return std::string(i.param.name); });

class EmptyParentGrid : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyParentGrid, WritesNothing) {
    const EmptyCase &k = GetParam();
    // Sizes are clamped before multiplying so the vector length cannot go negative. A 2 x 3 map
    // gets six ones, a finite map that would give scores if anything were written; a map with no
    // rows or no columns is passed as null.
    const std::vector<double> val(static_cast<size_t>(std::max(k.M, 0) * std::max(k.N, 0)), 1.0);
    const GridRun r = runGrid(val, k.M, k.N, Params().cp(1, 0, 1, 0), k.outM, k.outN);
    // Confirms that the case really describes an empty parent grid, so the tail check that follows
    // covers all of each output.
    ASSERT_EQ(0u, r.count());
    expectTailUntouched(r);
}

// NoParentColumns still has 3 * 3 scratch elements, so pass 1 has room to work there although
// there is nothing to output; with no parent rows the scratch is null as well.
INSTANTIATE_TEST_SUITE_P(
    Dt2d, EmptyParentGrid,
    ::testing::Values(EmptyCase{"NoParentRows", 2, 3, 0, 3},
                      // No scratch exists here (null pointers): forming colBest + i*outM
                      // for pass 1 would already be pointer arithmetic outside any array.
                      EmptyCase{"NegativeParentRows", 2, 3, -2, 3},
                      EmptyCase{"NoParentColumns", 2, 3, 3, 0},
                      EmptyCase{"NegativeParentColumns", 2, 3, 3, -1},
                      EmptyCase{"NoParentRowsOrColumns", 2, 3, 0, 0},
                      EmptyCase{"EmptyMapNoParentRows", 0, 3, 0, 2},
                      EmptyCase{"EmptyMapNegativeParentColumns", 3, 0, 2, -1},
                      EmptyCase{"EmptyMapNoColumnsNoParentRows", 2, 0, -1, 2}),
    [](const ::testing::TestParamInfo<EmptyCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Random small maps.

std::mt19937 &rng() {
    // One generator with a fixed seed serves both property tests. The draws of a test therefore
    // depend on those made before it: running one alone, or adding a draw, changes all the later
    // trials.
    static std::mt19937 g(19937u);
    return g;
}
// Both ends are included, so uniformInt(0, 3) == 0 holds in one of four draws on average;
// uniformReal leaves out its upper end.
int uniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }
double uniformReal(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng());
}
// Draws a multiple of 1/den between lo and hi, both included: grid(-1, 2, 4) picks from -4/4 to
// 8/4, 13 values. lo*den and hi*den should be whole numbers, since the casts cut off any fraction.
double grid(double lo, double hi, int den) {
    return uniformInt(static_cast<int>(lo * den), static_cast<int>(hi * den)) /
           static_cast<double>(den);
}

// Parameters of one axis for which its pass yields the maximum: both quadratic weights 0
// (linear case with a1 = a2 = 0) or a1 + a2 < 0 with one of them at most -1e-7 (envelope
// case).  One quadratic weight may be negative.  `exact` draws small dyadic values and
// power-of-two vars, so that every score is exact and ties are frequent.
void drawAxis(Params &p, int axis, bool exact) {
    auto var = [&]() {
        static const double pow2[] = {0.5, 1, 2};
        return exact ? pow2[uniformInt(0, 2)] : uniformReal(0.5, 3);
    };
    // The vars have to be drawn before the quadratic weights, because the acceptance test below
    // divides by them.
    p.cpVar[axis] = var();
    p.pcVar[axis] = var();
    // One draw in four takes the linear case. It needs its own branch, since the loop below
    // rejects a1 = a2 = 0.
    if (uniformInt(0, 3) == 0) {
        p.cpW[2 * axis] = p.pcW[2 * axis] = 0;
    } else {
        // Draws again until the pair is accepted. Weights 1 and -0.5 with vars 1 give a1 = -1, a2
        // = 0.5, sum -0.5, and pass; weights -0.5 and 1 with vars 1 and 2 give a1 = 0.5, a2 =
        // -0.25, sum 0.25, and are drawn again.
        for (;;) {
            p.cpW[2 * axis] = exact ? grid(-1, 2, 4) : uniformReal(-1, 2);
            p.pcW[2 * axis] = exact ? grid(-1, 2, 4) : uniformReal(-1, 2);
            const double a1 = -p.cpW[2 * axis] / (p.cpVar[axis] * p.cpVar[axis]);
            const double a2 = -p.pcW[2 * axis] / (p.pcVar[axis] * p.pcVar[axis]);
            if (a1 + a2 < 0 && (a1 <= -1e-7 || a2 <= -1e-7)) break;
        }
    }
    // Linear weights and means need no such test: they shift the parabola of the axis but leave
    // its curvature, and so the existence of the envelope, as it is.
    p.cpW[2 * axis + 1] = exact ? grid(-1, 1, 4) : uniformReal(-1, 1);
    p.pcW[2 * axis + 1] = exact ? grid(-1, 1, 4) : uniformReal(-1, 1);
    p.cpMean[axis] = exact ? grid(-2, 2, 2) : uniformReal(-2, 2);
    p.pcMean[axis] = exact ? grid(-2, 2, 2) : uniformReal(-2, 2);
}

// Deformation term of one axis written the plain way: parent coordinate t, child c.
double deform(const Params &p, int axis, int32_t t, int32_t c, double *magnitude) {
    // The two displacements treat their means with opposite signs, and the linear terms differ in
    // sign too: t2 adds, t4 subtracts. For t = 2, c = 0, var 1, mean 1 and both weights 1, the
    // child-to-parent part has u = 3 and gives -9 + 3 = -6, while the parent-to-child part has w =
    // 1 and gives -1 - 1 = -2.
    const double u = (t + p.cpMean[axis] - c) / p.cpVar[axis];
    const double w = (t - p.pcMean[axis] - c) / p.pcVar[axis];
    const double t1 = -p.cpW[2 * axis] * u * u, t2 = p.cpW[2 * axis + 1] * u;
    const double t3 = -p.pcW[2 * axis] * w * w, t4 = -p.pcW[2 * axis + 1] * w;
    *magnitude = std::fabs(t1) + std::fabs(t2) + std::fabs(t3) + std::fabs(t4);
    // The terms can cancel, so the sum says little about its rounding error; the caller uses the
    // sum of absolute values for that instead.
    return t1 + t2 + t3 + t4;
}

TEST(Dt2dProperty, ReportsABruteForceMaximiser) {
    for (int trial = 0; trial < 1500; ++trial) {
        // Even trials use values for which sums are exact and demand equal bits and equal indices;
        // odd trials use general reals and allow a tolerance.
        const bool exact = trial % 2 == 0;
        const int32_t M = uniformInt(1, 6), N = uniformInt(1, 6);
        const int32_t outM = uniformInt(1, 9), outN = uniformInt(1, 9);
        std::vector<double> val(static_cast<size_t>(M * N));
        // Seven integer values on up to 36 cells give many equal children, which exercises the tie
        // rule.
        for (double &v : val) v = uniformInt(-3, 3);
        Params p;
        drawAxis(p, 0, exact);
        drawAxis(p, 1, exact);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(M) + " x " +
                     std::to_string(N) + " map onto " + std::to_string(outM) + " x " +
                     std::to_string(outN) + ", " + describe(p));
        const GridRun r = runGrid(val, M, N, p, outM, outN);
        expectIndicesInRange(r, M, N);
        expectTailUntouched(r);
        // The reported indices are used as subscripts into total below, so the test must stop here
        // if they are out of range.
        if (HasFailure()) return;

        for (int32_t x = 0; x < outN; ++x) {
            for (int32_t y = 0; y < outM; ++y) {
                const size_t j = static_cast<size_t>(y + x * outM);
                double best = -kInf, scale = 0;
                int32_t bestRow = -1, bestCol = -1;
                // Keeps the total of every child, so that the position dt2d reports can be scored
                // independently of the score it reports.
                std::vector<double> total(static_cast<size_t>(M * N));
                // Columns outer, rows inner: the first maximiser found is the one with the
                // smallest column and, within it, the smallest row.
                for (int32_t i = 0; i < N; ++i) {
                    double magX;
                    const double dx = deform(p, 0, x, i, &magX);
                    for (int32_t rr = 0; rr < M; ++rr) {
                        double magY;
                        const double dy = deform(p, 1, y, rr, &magY);
                        const double v = val[static_cast<size_t>(rr + i * M)];
                        const double t = v + dx + dy;
                        total[static_cast<size_t>(rr + i * M)] = t;
                        // The largest sum of magnitudes over all children, not just the winner's,
                        // because rounding in any of them may decide which one wins.
                        scale = std::max(scale, std::fabs(v) + magX + magY);
                        // The strict comparison keeps the first of several equal totals. A
                        // constant map with all weights 0 therefore expects row 0, column 0 at
                        // every parent position.
                        if (t > best) {
                            best = t;
                            bestRow = rr;
                            bestCol = i;
                        }
                    }
                }
                const int32_t col = r.colIdx[j] - 1, row = r.rowIdx[j] - 1;
                const double attained = total[static_cast<size_t>(row + col * M)];
                SCOPED_TRACE("parent (" + std::to_string(y) + ", " + std::to_string(x) + ")");
                if (exact) {
                    ASSERT_TRUE(sameDouble(best, r.score[j]));
                    ASSERT_EQ(bestCol, col);
                    ASSERT_EQ(bestRow, row);
                } else {
                    // The tolerance grows with the size of the terms: a scale of 10 allows about
                    // 7e-14. Indices are not compared here, because rounding can swap two nearly
                    // equal children; instead the child reported must itself reach the maximum
                    // within the tolerance.
                    const double tol = 32 * std::numeric_limits<double>::epsilon() * scale;
                    ASSERT_NEAR(best, r.score[j], tol);
                    ASSERT_NEAR(best, attained, tol);
                }
            }
        }
    }
}

// The grid transform is defined as two passes of the line transform: the row terms are added
// to the child score first and the column terms afterwards, each in the line transform's
// order.  Compare bit for bit on arbitrary parameters, non-finite ones included.
TEST(Dt2dProperty, MatchesTwoPassesOfTheLineTransform) {
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.5, kInf, -kInf, kNaN, 1e30, 1e-5};
    // About one parameter in five is a special value. The upper limit 9 is the last index of
    // specials and has to follow the length of that list.
    auto param = [&]() {
        return uniformInt(0, 4) == 0 ? specials[uniformInt(0, 9)] : uniformReal(-2, 2);
    };
    for (int trial = 0; trial < 1500; ++trial) {
        const int32_t M = uniformInt(1, 7), N = uniformInt(1, 7);
        const int32_t outM = uniformInt(1, 9), outN = uniformInt(1, 9);
        std::vector<double> val(static_cast<size_t>(M * N));
        for (double &v : val)
            v = uniformInt(0, 9) == 0 ? specials[uniformInt(0, 9)] : uniformReal(-5, 5);
        Params p;
        for (double &w : p.cpW) w = param();
        for (double &w : p.pcW) w = param();
        for (int a = 0; a < 2; ++a) {
            p.cpMean[a] = param();
            p.pcMean[a] = param();
            // A var of 0 is drawn on purpose in about one case in ten: the divisions then give
            // infinite or NaN coefficients, and both ways of computing must still agree.
            p.cpVar[a] = uniformInt(0, 9) == 0 ? 0.0 : uniformReal(0.3, 3);
            p.pcVar[a] = uniformInt(0, 9) == 0 ? 0.0 : uniformReal(0.3, 3);
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + describe(p));
        const GridRun r = runGrid(val, M, N, p, outM, outN);
        // Holds for NaN and infinite scores too: as long as the map has a child position, both
        // indices must name one.
        expectIndicesInRange(r, M, N);
        expectTailUntouched(r);

        // Has to repeat the arithmetic of dt2d exactly, with the quadratic weight divided once by
        // the squared var, as the QuadraticCoefficient cases require. A different order of
        // operations could change the last bit and fail the comparison.
        auto coeffs = [&](int axis) {
            const double cv = p.cpVar[axis], pv = p.pcVar[axis];
            return dttest::Coeffs{-p.cpW[2 * axis] / (cv * cv), -p.cpW[2 * axis + 1] / cv,
                                  -p.pcW[2 * axis] / (pv * pv), -p.pcW[2 * axis + 1] / pv,
                                  p.cpMean[axis], p.pcMean[axis]};
        };
        // Axis 1 (rows) supplies the first pass and axis 0 (columns) the second; the scores are
        // rounded in that order, so it cannot be exchanged.
        const dttest::Coeffs cy = coeffs(1), cx = coeffs(0);
        // Result of pass 1: outM elements per map column, stored column after column, with the
        // winning row of each in colArg.
        std::vector<double> colBest(static_cast<size_t>(N * outM));
        std::vector<int32_t> colArg(colBest.size());
        // Pass 1 works down each map column with stride 1 and turns its M values into outM.
        for (int32_t i = 0; i < N; ++i)
            dt1d(val.data() + i * M, colBest.data() + i * outM, colArg.data() + i * outM, 1, M,
                 cy.a1, cy.b1, cy.a2, cy.b2, cy.m1, cy.m2, outM);
        std::vector<double> score(static_cast<size_t>(outM * outN));
        std::vector<int32_t> col(score.size());
        // Pass 2 works along each parent row, with stride outM for input and output alike. With
        // outM = 4 and N = 3, row 1 reads colBest elements 1, 5 and 9.
        for (int32_t y = 0; y < outM; ++y)
            dt1d(colBest.data() + y, score.data() + y, col.data() + y, outM, N, cx.a1, cx.b1,
                 cx.a2, cx.b2, cx.m1, cx.m2, outN);
        for (size_t j = 0; j < score.size(); ++j) {
            // Recovers the parent row from the element number: with outM = 4, element 9 is row 1
            // of column 2.
            const int32_t y = static_cast<int32_t>(j) % outM;
            ASSERT_TRUE(sameDouble(score[j], r.score[j])) << "element " << j;
            ASSERT_EQ(col[j] + 1, r.colIdx[j]) << "element " << j;
            // The row is taken from pass 1 at the column that won pass 2, for the same parent row.
            // The line transform's indices start at 0 and those of dt2d at 1, hence the + 1 on
            // both.
            ASSERT_EQ(colArg[static_cast<size_t>(y + col[j] * outM)] + 1, r.rowIdx[j])
                << "element " << j;
        }
    }
}

}  // namespace
