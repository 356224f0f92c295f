// The fast grid transform must give exactly the literal transform's bits: every score,
// every index, on every input, and touch nothing outside its arrays.  Every build of the
// lock-step pass that this CPU can run is checked, through dt2d and line by line against
// dt1d; the portable builds run everywhere, at the widths of the native ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "deformpool/dt_terms.h"
#include "platform/hugepages.h"
#include "tests/reference/dt2d_literal.h"
#include "tests/reference/pool_inputs.h"

namespace {

using poolinputs::Params;
using poolinputs::Rng;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kGuard = 5;
constexpr uint64_t kGarbage = 0x7FF4DEADBEEF0001ull;  // a signalling-NaN pattern
constexpr int32_t kGarbageInt = -123456789;

uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The same bits, except that any NaN matches any NaN: when both operands of an addition
// are NaN, which one comes out depends on the operand order the compiler picks for the
// commutative operation, and that differs between builds (the sanitizer build, say).
bool sameScore(double a, double b) { return (a != a && b != b) || bitsOf(a) == bitsOf(b); }

double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Output and scratch arrays of one dt2d call, each with guard elements on both sides.
struct Run {
    std::vector<double> score, colBest;
    std::vector<int32_t> colIdx, rowIdx, colArg;

    Run(int32_t outM, int32_t outN, int32_t N) {
        const size_t out = outM > 0 && outN > 0 ? size_t(outM) * size_t(outN) : 0;
        const size_t mid = outM > 0 && N > 0 ? size_t(outM) * size_t(N) : 0;
        score.assign(out + 2 * kGuard, fromBits(kGarbage));
        colBest.assign(mid + 2 * kGuard, fromBits(kGarbage));
        colIdx.assign(out + 2 * kGuard, kGarbageInt);
        rowIdx.assign(out + 2 * kGuard, kGarbageInt);
        colArg.assign(mid + 2 * kGuard, kGarbageInt);
    }
};

std::string describe(int32_t M, int32_t N, int32_t outM, int32_t outN, const Params &p) {
    std::string s = "map " + std::to_string(M) + "x" + std::to_string(N) + " grid " +
                    std::to_string(outM) + "x" + std::to_string(outN) + " cpW";
    for (double w : p.cpWeights) s += " " + std::to_string(w);
    s += " pcW";
    for (double w : p.pcWeights) s += " " + std::to_string(w);
    s += " var " + std::to_string(p.cpVar[0]) + "," + std::to_string(p.cpVar[1]) + "/" +
         std::to_string(p.pcVar[0]) + "," + std::to_string(p.pcVar[1]);
    return s;
}

// One map of a test: its input, the fast transform's arrays and the literal one's.
struct PoolCase {
    std::vector<double> val;
    int32_t M, N, outM, outN;
    Params p;
    Run fast, lit;
    PoolCase(std::vector<double> v, int32_t m, int32_t n, int32_t om, int32_t on, const Params &q)
        : val(std::move(v)), M(m), N(n), outM(om), outN(on), p(q), fast(om, on, n), lit(om, on, n) {}
    DtMap map() {
        return DtMap{val.empty() ? nullptr : val.data(), M, N, p.cpWeights, p.pcWeights,
                     p.cpMean, p.cpVar, p.pcMean, p.pcVar, outM, outN,
                     fast.score.data() + kGuard, fast.colIdx.data() + kGuard,
                     fast.rowIdx.data() + kGuard, fast.colBest.data() + kGuard,
                     fast.colArg.data() + kGuard};
    }
};

// Runs the literal transform on the case and compares every element of the fast one's
// results, guards included.  Returns false (after reporting) on the first difference.
bool matchesLiteral(const dtpass::Kernel &kernel, PoolCase &c, int threads) {
    const double *v = c.val.empty() ? nullptr : c.val.data();
    const int32_t M = c.M, N = c.N, outM = c.outM, outN = c.outN;
    const Params &p = c.p;
    Run &fast = c.fast, &lit = c.lit;
    dt2dLiteral(v, M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean, p.pcVar, outM,
                outN, lit.score.data() + kGuard, lit.colIdx.data() + kGuard,
                lit.rowIdx.data() + kGuard, lit.colBest.data() + kGuard,
                lit.colArg.data() + kGuard);
    for (size_t j = 0; j < fast.score.size(); ++j) {
        if (!sameScore(fast.score[j], lit.score[j]) || fast.colIdx[j] != lit.colIdx[j] ||
            fast.rowIdx[j] != lit.rowIdx[j]) {
            ADD_FAILURE() << kernel.name << ", " << threads << " threads: "
                          << describe(M, N, outM, outN, p) << ": output element "
                          << long(j) - kGuard << " is " << fast.score[j] << " ("
                          << fast.colIdx[j] << ", " << fast.rowIdx[j] << "), literal "
                          << lit.score[j] << " (" << lit.colIdx[j] << ", " << lit.rowIdx[j]
                          << ")";
            return false;
        }
    }
    // The scratch contents are not part of the result, but nothing may land outside it.
    for (int32_t g = 0; g < kGuard; ++g) {
        for (size_t j : {size_t(g), fast.colBest.size() - 1 - size_t(g)}) {
            if (bitsOf(fast.colBest[j]) != kGarbage || fast.colArg[j] != kGarbageInt) {
                ADD_FAILURE() << describe(M, N, outM, outN, p) << ": scratch guard written";
                return false;
            }
        }
    }
    return true;
}

// dt2d on one map, through the given kernel, against the literal transform.  With threads,
// through dt2dMany's path with the threshold at its lowest, so that the smallest maps are
// shared out too.
bool sameAsLiteral(const dtpass::Kernel &kernel, const std::vector<double> &val, int32_t M,
                   int32_t N, int32_t outM, int32_t outN, const Params &p, int threads = 0) {
    PoolCase c(val, M, N, outM, outN, p);
    const DtMap m = c.map();
    if (threads == 0)
        dtpass::dt2dWith(kernel, m.val, M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar,
                         p.pcMean, p.pcVar, outM, outN, m.score, m.colIdx, m.rowIdx,
                         m.colBest, m.colArg);
    else
        dtpass::dt2dManyWith(kernel, &m, 1, threads, 1.0);
    return matchesLiteral(kernel, c, threads);
}

// Thread counts of the threaded tests: the caller's thread alone, and counts that share the
// tasks out unevenly.
constexpr int kThreadCounts[] = {1, 2, 3, 7};

// Source values of the kinds that exercise the envelope's corners.
enum class Values { Ties, Continuous, Special, MinusInfFirst, Huge, Extremes };

double drawValue(Rng &rng, Values kind) {
    switch (kind) {
    case Values::Ties: return static_cast<double>(rng.range(-2, 2));
    case Values::Continuous: return 4.0 * rng.unit() - 2.0;
    case Values::Special: {
        const int32_t r = rng.range(0, 9);
        if (r == 0) return kNaN;
        if (r == 1) return kInf;
        if (r == 2) return -kInf;
        if (r == 3) return -1e25;
        return static_cast<double>(rng.range(-3, 3));
    }
    case Values::MinusInfFirst: return rng.range(0, 3) == 0 ? -kInf : rng.unit();
    case Values::Huge: return rng.range(0, 1) ? 1e30 * rng.unit() : -1e30 * rng.unit();
    case Values::Extremes: {
        // Few distinct values, so that infinite and out-of-range boundaries meet each other.
        const double pick[] = {-kInf, kInf, kNaN, -1e30, 1e30, -1e25, 0.0, 1.0};
        return pick[rng.range(0, 7)];
    }
    }
    return 0.0;
}

std::vector<double> drawMap(Rng &rng, int32_t M, int32_t N, Values kind) {
    std::vector<double> v(size_t(M) * size_t(N));
    for (double &x : v) x = drawValue(rng, kind);
    if (kind == Values::MinusInfFirst)
        for (int32_t i = 0; i < N; ++i) v[size_t(i) * size_t(M)] = -kInf;
    return v;
}

// One axis's weights, means and vars, chosen to land in every case of the line transform.
enum class Axis { Penalty, AnySign, FlatSum, Linear, ZeroVar, Threshold };

void drawAxis(Rng &rng, Params &p, int axis, Axis kind) {
    double &cq = p.cpWeights[2 * axis], &cl = p.cpWeights[2 * axis + 1];
    double &pq = p.pcWeights[2 * axis], &pl = p.pcWeights[2 * axis + 1];
    // Means on a quarter grid so that boundaries often fall exactly on positions.
    p.cpMean[axis] = 0.25 * rng.range(-8, 8);
    p.pcMean[axis] = 0.25 * rng.range(-8, 8);
    p.cpVar[axis] = rng.range(0, 1) ? 1.0 : 0.5 + 2.5 * rng.unit();
    p.pcVar[axis] = rng.range(0, 1) ? 1.0 : 0.5 + 2.5 * rng.unit();
    cl = 0.5 * rng.unit() - 0.25;
    pl = 0.5 * rng.unit() - 0.25;
    switch (kind) {
    case Axis::Penalty:  // a1 + a2 < 0: the true maximum
        cq = 0.01 + rng.unit();
        pq = rng.range(0, 2) ? rng.unit() : 0.0;
        break;
    case Axis::AnySign:  // includes a1 + a2 > 0 with one term below the threshold
        cq = 2.0 * rng.unit() - 1.0;
        pq = 2.0 * rng.unit() - 1.0;
        break;
    case Axis::FlatSum:  // a1 = -a2: zero divisor in every boundary
        p.cpVar[axis] = p.pcVar[axis] = 1.0;
        cq = 0.5;
        pq = -0.5;
        break;
    case Axis::Linear:  // both coefficients above the threshold
        cq = rng.range(0, 1) ? 0.0 : -rng.unit();
        pq = rng.range(0, 1) ? 0.0 : -rng.unit();
        break;
    case Axis::ZeroVar:  // infinite or NaN coefficients
        p.cpVar[axis] = 0.0;
        cq = rng.range(0, 1) ? 0.0 : 0.5;
        break;
    case Axis::Threshold:  // a1 = a2 = -1e-7 exactly: still the envelope case
        p.cpVar[axis] = p.pcVar[axis] = 1.0;
        cq = pq = 1e-7;
        break;
    }
}

int32_t drawLength(Rng &rng) {
    const int32_t r = rng.range(0, 9);
    if (r == 0) return 1;
    if (r <= 6) return rng.range(2, 20);
    return rng.range(21, 45);
}

int32_t drawGrid(Rng &rng, int32_t size) {
    const int32_t r = rng.range(0, 19);
    if (r == 0) return rng.range(-2, 0);
    if (r <= 6) return size;
    return rng.range(1, 2 * size + 3);
}

// The builds of the lock-step pass, by name, for parameterised tests; a build this CPU
// cannot run is skipped with the reason.
std::vector<const dtpass::Kernel *> allKernels() {
    size_t count = 0;
    const dtpass::Kernel *k = dtpass::kernels(count);
    std::vector<const dtpass::Kernel *> v;
    for (size_t i = 0; i < count; ++i) v.push_back(k + i);
    return v;
}

class PoolBuild : public testing::TestWithParam<const dtpass::Kernel *> {
protected:
    const dtpass::Kernel &kernel() const { return *GetParam(); }
    void SetUp() override {
        if (!GetParam()->supported())
            GTEST_SKIP() << "pass build " << GetParam()->name << " needs an instruction set this CPU lacks";
    }
};

std::string kernelName(const testing::TestParamInfo<const dtpass::Kernel *> &info) {
    return info.param->name;
}

}  // namespace

// GoogleTest finds a pointer parameter's printer beside the pointee's type.
namespace dtpass {
static void PrintTo(const Kernel *k, std::ostream *os) {
    *os << k->name << " (" << k->lanes << " lanes)";
}
}  // namespace dtpass

namespace {

TEST_P(PoolBuild, RandomMapsParametersAndGrids) {
    const Values kinds[] = {Values::Ties,          Values::Continuous, Values::Special,
                            Values::MinusInfFirst, Values::Huge,       Values::Extremes};
    const Axis axes[] = {Axis::Penalty, Axis::AnySign, Axis::FlatSum,
                         Axis::Linear,  Axis::ZeroVar, Axis::Threshold};
    Rng rng(20240607);
    int failures = 0;
    for (int trial = 0; trial < 3000 && failures < 5; ++trial) {
        const int32_t M = drawLength(rng), N = drawLength(rng);
        const int32_t outM = drawGrid(rng, M), outN = drawGrid(rng, N);
        Params p{};
        // Mostly the common case on both axes, otherwise any mixture.
        const bool common = rng.range(0, 2) == 0;
        drawAxis(rng, p, 0, common ? Axis::Penalty : axes[rng.range(0, 5)]);
        drawAxis(rng, p, 1, common ? Axis::Penalty : axes[rng.range(0, 5)]);
        const std::vector<double> val = drawMap(rng, M, N, kinds[rng.range(0, 5)]);
        if (!sameAsLiteral(kernel(), val, M, N, outM, outN, p)) ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST_P(PoolBuild, EmptyMapsAndEmptyGrids) {
    const Params p = poolinputs::scoreParams();
    const std::vector<double> one(12, 1.0);
    struct Case {
        int32_t M, N, outM, outN;
    };
    const Case cases[] = {{0, 3, 2, 2}, {3, 0, 2, 2}, {0, 0, 4, 1}, {0, 3, 0, 2},
                          {3, 0, 2, 0}, {0, 0, -1, -1}, {3, 4, 0, 5}, {3, 4, 5, 0},
                          {3, 4, -3, -3}, {1, 1, 3, 3}};
    for (const Case &c : cases) {
        const std::vector<double> val(one.begin(), one.begin() + c.M * c.N);
        EXPECT_TRUE(sameAsLiteral(kernel(), val, c.M, c.N, c.outM, c.outN, p))
            << c.M << "x" << c.N << " onto " << c.outM << "x" << c.outN;
    }
}

// The maps the benchmarks time, at the sizes that fit a test's budget, maps of fewer lines
// than a vector, lines longer than the lock-step pass takes (they go through dt1d), and
// grids wider and narrower than the map, with row counts on and off the index step's
// blocks (the intermediate table is kept in the outputs only where the grid is as wide as
// the map and its rows go through the kernel).
TEST_P(PoolBuild, BenchmarkInputsAndOddShapes) {
    struct Case {
        int32_t M, N, outM, outN;
    };
    for (const Case c : {Case{64, 64, 64, 64}, Case{256, 256, 256, 256}, Case{300, 300, 300, 300},
                         Case{128, 128, 256, 256}, Case{256, 256, 100, 100}, Case{1, 7, 3, 5},
                         Case{7, 1, 9, 2}, Case{3, 200, 5, 130}, Case{1, 70000, 1, 3},
                         Case{70000, 1, 2, 1}, Case{2, 3, 70000, 2}, Case{2, 3, 5, 70000},
                         Case{40, 9, 129, 9}, Case{40, 10, 129, 9}}) {
        const std::vector<double> val = poolinputs::scoreMap(c.M, c.N, 7);
        EXPECT_TRUE(sameAsLiteral(kernel(), val, c.M, c.N, c.outM, c.outN,
                                  poolinputs::scoreParams()));
        const std::vector<double> bin =
            poolinputs::binaryMap(c.M, c.N, 11, 50, poolinputs::kBinaryLow);
        EXPECT_TRUE(sameAsLiteral(kernel(), bin, c.M, c.N, c.outM, c.outN,
                                  poolinputs::binaryParams()));
    }
}

// Threads share out the lines of each pass and the rows of the index step; no result may
// change with their number.  Random maps and parameters (every case of the line transform),
// and the shapes above, whose lines run past one task and whose tables live in the outputs or
// in scratch.
TEST_P(PoolBuild, ThreadsChangeNothing) {
    const Values kinds[] = {Values::Ties,          Values::Continuous, Values::Special,
                            Values::MinusInfFirst, Values::Huge,       Values::Extremes};
    const Axis axes[] = {Axis::Penalty, Axis::AnySign, Axis::FlatSum,
                         Axis::Linear,  Axis::ZeroVar, Axis::Threshold};
    struct Shape {
        int32_t M, N, outM, outN;
    };
    const Shape shapes[] = {{256, 256, 256, 256}, {300, 300, 300, 300}, {37, 53, 41, 29},
                            {3, 200, 5, 130},     {200, 3, 130, 5},     {1, 70000, 1, 3},
                            {2, 3, 70000, 2},     {40, 9, 129, 9},      {40, 10, 129, 9},
                            {129, 33, 17, 65},    {65, 17, 33, 129}};
    Rng rng(4711);
    for (int threads : kThreadCounts) {
        int failures = 0;
        for (int trial = 0; trial < 400 && failures < 3; ++trial) {
            const int32_t M = drawLength(rng) * (trial % 4 == 0 ? 3 : 1);
            const int32_t N = drawLength(rng) * (trial % 4 == 1 ? 3 : 1);
            const int32_t outM = drawGrid(rng, M), outN = drawGrid(rng, N);
            Params p{};
            drawAxis(rng, p, 0, axes[rng.range(0, 5)]);
            drawAxis(rng, p, 1, axes[rng.range(0, 5)]);
            const std::vector<double> val = drawMap(rng, M, N, kinds[rng.range(0, 5)]);
            if (!sameAsLiteral(kernel(), val, M, N, outM, outN, p, threads)) ++failures;
        }
        EXPECT_EQ(failures, 0) << threads << " threads";
        for (const Shape &c : shapes) {
            EXPECT_TRUE(sameAsLiteral(kernel(), poolinputs::scoreMap(c.M, c.N, 7), c.M, c.N,
                                      c.outM, c.outN, poolinputs::scoreParams(), threads));
            EXPECT_TRUE(sameAsLiteral(kernel(),
                                      poolinputs::binaryMap(c.M, c.N, 11, 50, poolinputs::kBinaryLow),
                                      c.M, c.N, c.outM, c.outN, poolinputs::binaryParams(),
                                      threads));
        }
    }
}

// Many maps in one call: small ones run whole on some thread, large ones are split, empty
// maps and grids come between them; each map must get what it gets alone.  Once with the
// threshold at its lowest, once with the one dt2dMany uses.
TEST_P(PoolBuild, ManyMapsInOneCall) {
    const Values kinds[] = {Values::Ties, Values::Continuous, Values::Special, Values::Huge};
    const Axis axes[] = {Axis::Penalty, Axis::AnySign, Axis::Linear, Axis::ZeroVar};
    for (double minWork : {1.0, dtpass::kMinThreadWork}) {
        for (int threads : kThreadCounts) {
            Rng rng(1234 + threads);
            std::vector<PoolCase> cases;
            cases.reserve(64);
            for (int k = 0; k < 60; ++k) {
                const int32_t M = k % 7 == 3 ? 0 : drawLength(rng);
                const int32_t N = k % 11 == 5 ? 0 : drawLength(rng);
                Params p{};
                drawAxis(rng, p, 0, axes[rng.range(0, 3)]);
                drawAxis(rng, p, 1, axes[rng.range(0, 3)]);
                cases.emplace_back(drawMap(rng, M, N, kinds[rng.range(0, 3)]), M, N,
                                   drawGrid(rng, M), drawGrid(rng, N), p);
            }
            // Maps with most of the call's work, so that they are split into tasks.
            cases.emplace_back(poolinputs::scoreMap(301, 257, 3), 301, 257, 263, 311,
                               poolinputs::scoreParams());
            cases.emplace_back(poolinputs::scoreMap(400, 90, 5), 400, 90, 420, 60,
                               poolinputs::scoreParams());
            cases.emplace_back(poolinputs::binaryMap(200, 300, 11, 50, poolinputs::kBinaryLow),
                               200, 300, 200, 300, poolinputs::binaryParams());
            std::vector<DtMap> maps;
            for (PoolCase &c : cases) maps.push_back(c.map());
            dtpass::dt2dManyWith(kernel(), maps.data(), int32_t(maps.size()), threads, minWork);
            for (PoolCase &c : cases)
                EXPECT_TRUE(matchesLiteral(kernel(), c, threads)) << "minWork " << minWork;
        }
    }
}

// Where the system refuses the huge-page advice, or has no huge pages, a call goes on with
// ordinary pages and the same bits: maps whose outputs, table and threads' scratch are all
// large enough to be advised, with every advice refused.
int refusedAdvice = 0;
int refuseAdvice(void *, size_t) {
    ++refusedAdvice;
    return -1;
}

TEST_P(PoolBuild, RefusedHugePageAdviceChangesNothing) {
    struct Case {
        int32_t M, N, outM, outN;
    };
    refusedAdvice = 0;
    const hugepages::Advise keep = hugepages::setAdvise(refuseAdvice);
    for (const Case c : {Case{1024, 1024, 1024, 1024}, Case{1024, 1100, 1024, 1000}})
        for (int threads : {1, 3})
            EXPECT_TRUE(sameAsLiteral(kernel(), poolinputs::scoreMap(c.M, c.N, 7), c.M, c.N,
                                      c.outM, c.outN, poolinputs::scoreParams(), threads));
    hugepages::setAdvise(keep);
#if defined(__linux__)
    EXPECT_GT(refusedAdvice, 0);
#endif
}

// Each build's pass against dt1d, line by line, in both cases and in both layouts dt2d
// uses: lines one after another (columns) and lines side by side (rows); counts up to past
// one block of lines, lengths up to a few hundred.
TEST_P(PoolBuild, PassMatchesDt1dLineByLine) {
    Rng rng(99);
    const Values kinds[] = {Values::Ties,          Values::Continuous, Values::Special,
                            Values::MinusInfFirst, Values::Huge,       Values::Extremes};
    const Axis axes[] = {Axis::Penalty, Axis::AnySign, Axis::Linear, Axis::Threshold};
    int failures = 0;
    for (int trial = 0; trial < 1500 && failures < 5; ++trial) {
        const int32_t lines = rng.range(0, 4) ? rng.range(1, 21) : rng.range(22, 140);
        const int32_t n = rng.range(0, 20) ? drawLength(rng) : rng.range(46, 300);
        const int32_t dstLen = std::max<int32_t>(1, drawGrid(rng, n));
        const bool sideBySide = rng.range(0, 1) == 1;
        Params p{};
        drawAxis(rng, p, 0, axes[rng.range(0, 3)]);
        const dtterms::LineCoeffs c{-p.cpWeights[0] / (p.cpVar[0] * p.cpVar[0]),
                                    -p.cpWeights[1] / p.cpVar[0],
                                    -p.pcWeights[0] / (p.pcVar[0] * p.pcVar[0]),
                                    -p.pcWeights[1] / p.pcVar[0], p.cpMean[0], p.pcMean[0]};
        // Side by side: a stride of lines + 2 leaves two untouched elements per step.
        const int32_t step = sideBySide ? lines + 2 : 1;
        const int32_t srcLane = sideBySide ? 1 : n;
        const int32_t dstLane = sideBySide ? 1 : dstLen;
        const size_t srcSize = sideBySide ? size_t(n) * step : size_t(n) * lines;
        const size_t dstSize = sideBySide ? size_t(dstLen) * step : size_t(dstLen) * lines;
        std::vector<double> src(srcSize);
        const Values kind = kinds[rng.range(0, 5)];
        for (double &x : src) x = drawValue(rng, kind);
        std::vector<double> dstFast(dstSize + kGuard, fromBits(kGarbage)), dstRef = dstFast;
        std::vector<int32_t> ptrFast(dstSize + kGuard, kGarbageInt), ptrRef = ptrFast;
        // Scratch starts as garbage too: its contents on entry must not matter.
        std::vector<unsigned char> scratch(kernel().scratchBytes(n, dstLen) + 64, 0xA5);
        void *aligned = scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64;
        const dtpass::Lines L{src.data(), srcLane, step, n, dstFast.data(), ptrFast.data(),
                              dstLane, step, dstLen, lines};
        kernel().run(L, c, dtterms::isLinear(c), aligned);
        for (int32_t i = 0; i < lines; ++i)
            dt1d(src.data() + i * srcLane, dstRef.data() + i * dstLane,
                 ptrRef.data() + i * dstLane, step, n, c.a1, c.b1, c.a2, c.b2, c.m1, c.m2,
                 dstLen);
        for (size_t j = 0; j < dstFast.size(); ++j) {
            if (!sameScore(dstFast[j], dstRef[j]) || ptrFast[j] != ptrRef[j]) {
                ADD_FAILURE() << kernel().name << ": " << lines << " lines of " << n
                              << " onto " << dstLen << (sideBySide ? " side by side" : "")
                              << (dtterms::isLinear(c) ? ", linear" : "") << ", element " << j
                              << ": " << dstFast[j] << "/" << ptrFast[j] << " vs dt1d "
                              << dstRef[j] << "/" << ptrRef[j];
                ++failures;
                break;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Boundaries are singles: two sources whose boundary is 3 - 2^-30 in double, which rounds to
// the single 3, so that output position 3 stays with source 0 although source 1 scores a
// little higher there (what dt1d does).  A build that left its boundaries in double would
// hand position 3 to source 1.  Random maps meet such a boundary too rarely to show it.
TEST_P(PoolBuild, BoundariesAreRoundedToSingles) {
    const double s0 = 5.0 - std::ldexp(1.0, -29), s1 = 0.0;
    const dtterms::LineCoeffs c{-1.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // f_u(p) = s_u - (p - u)^2
    for (int32_t lines = 1; lines <= 17; ++lines) {
        std::vector<double> src;
        for (int32_t i = 0; i < lines; ++i) src.insert(src.end(), {s0, s1});
        const int32_t dstLen = 5;
        std::vector<double> dst(size_t(dstLen) * lines), ref(dst.size());
        std::vector<int32_t> ptr(dst.size()), refPtr(dst.size());
        std::vector<unsigned char> scratch(kernel().scratchBytes(2, dstLen) + 64);
        void *aligned = scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64;
        const dtpass::Lines L{src.data(), 2, 1, 2, dst.data(), ptr.data(), dstLen, 1, dstLen, lines};
        kernel().run(L, c, false, aligned);
        for (int32_t i = 0; i < lines; ++i) {
            dt1d(src.data() + 2 * i, ref.data() + dstLen * i, refPtr.data() + dstLen * i, 1, 2,
                 c.a1, c.b1, c.a2, c.b2, c.m1, c.m2, dstLen);
            ASSERT_EQ(refPtr[size_t(dstLen) * i + 3], 0) << "dt1d's own choice at position 3";
            for (int32_t p = 0; p < dstLen; ++p) {
                const size_t j = size_t(dstLen) * i + p;
                EXPECT_TRUE(ptr[j] == refPtr[j] && sameScore(dst[j], ref[j]))
                    << lines << " lines, line " << i << ", position " << p << ": source "
                    << ptr[j] << " where dt1d takes " << refPtr[j];
            }
        }
    }
}

// Carried choices: lines that carry a table give each output the carry entry of the
// source dt1d picks, and with origin 1 both that and the position one-based, in either
// layout of the lines (side by side, as dt2d's rows; one after another, walked a tile at a
// time) and in both of dt1d's cases.  Line counts up to 17 end on a partial vector and a
// partial chunk, and 33 has two whole chunks of 16 before its last line (lines one after
// another are copied in a chunk at a time, each over the last); lines of 70 sources cross
// a tile's edge.
TEST_P(PoolBuild, CarriedChoicesInEveryLayout) {
    struct Layout {
        bool sideBySide, linear;
    };
    const dtterms::LineCoeffs envelope{-0.05, 0.01, -0.02, 0.0, 0.5, 0.25};
    const dtterms::LineCoeffs linear{0.0, 0.01, 0.0, 0.005, 0.5, 0.25};
    const int32_t n = 70, dstLen = 67;
    for (const Layout lay : {Layout{true, false}, Layout{false, false}, Layout{true, true},
                             Layout{false, true}}) {
        const dtterms::LineCoeffs &c = lay.linear ? linear : envelope;
        for (int32_t lines = 1; lines <= 33; lines += lines < 17 ? 1 : 16) {
            const std::vector<double> src = poolinputs::scoreMap(n, lines, 40 + lines);
            std::vector<int32_t> carry(src.size());
            for (size_t k = 0; k < carry.size(); ++k) carry[k] = int32_t(7 * k + 3);
            std::vector<double> dst(size_t(dstLen) * lines);
            std::vector<int32_t> ptr(dst.size()), carried(dst.size());
            std::vector<unsigned char> scratch(kernel().scratchBytes(n, dstLen) + 64);
            void *aligned =
                scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64;
            // Side by side: line i's source q at i + q*lines; else at q + i*n.
            const int32_t srcLane = lay.sideBySide ? 1 : n, srcStep = lay.sideBySide ? lines : 1;
            const int32_t dstLane = lay.sideBySide ? 1 : dstLen;
            const int32_t dstStep = lay.sideBySide ? lines : 1;
            dtpass::Lines L{src.data(), srcLane, srcStep, n, dst.data(), ptr.data(),
                            dstLane, dstStep, dstLen, lines};
            L.carry = carry.data();
            L.carried = carried.data();
            L.origin = 1;
            kernel().run(L, c, lay.linear, aligned);
            std::vector<double> line(n), ref(dstLen);
            std::vector<int32_t> refPtr(dstLen);
            for (int32_t i = 0; i < lines; ++i) {
                for (int32_t q = 0; q < n; ++q) line[q] = src[size_t(i) * srcLane + size_t(q) * srcStep];
                dt1d(line.data(), ref.data(), refPtr.data(), 1, n, c.a1, c.b1, c.a2, c.b2, c.m1,
                     c.m2, dstLen);
                for (int32_t p = 0; p < dstLen; ++p) {
                    const size_t j = size_t(i) * dstLane + size_t(p) * dstStep;
                    const int32_t want = carry[size_t(i) * srcLane + size_t(refPtr[p]) * srcStep];
                    ASSERT_TRUE(ptr[j] == refPtr[p] + 1 && carried[j] == want + 1 &&
                                sameScore(dst[j], ref[p]))
                        << (lay.sideBySide ? "side by side" : "one after another")
                        << (lay.linear ? ", linear" : ", envelope") << ", " << lines
                        << " lines, line " << i << ", position " << p;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, PoolBuild, testing::ValuesIn(allKernels()), kernelName);

}  // namespace
