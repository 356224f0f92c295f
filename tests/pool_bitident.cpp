// The fast grid transform must give exactly the literal transform's bits: every score,
// every index, on every input, and touch nothing outside its arrays.  The lock-step passes
// are also checked line by line against dt1d, once per instruction-set build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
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

// Runs dt2d and the literal transform on the same input and compares every element,
// guards included.  Returns false (after reporting) on the first difference.
bool sameAsLiteral(const std::vector<double> &val, int32_t M, int32_t N, int32_t outM,
                   int32_t outN, const Params &p) {
    Run fast(outM, outN, N), lit(outM, outN, N);
    const double *v = val.empty() ? nullptr : val.data();
    dt2d(v, M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean, p.pcVar, outM, outN,
         fast.score.data() + kGuard, fast.colIdx.data() + kGuard, fast.rowIdx.data() + kGuard,
         fast.colBest.data() + kGuard, fast.colArg.data() + kGuard);
    dt2dLiteral(v, M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean, p.pcVar, outM,
                outN, lit.score.data() + kGuard, lit.colIdx.data() + kGuard,
                lit.rowIdx.data() + kGuard, lit.colBest.data() + kGuard,
                lit.colArg.data() + kGuard);
    for (size_t j = 0; j < fast.score.size(); ++j) {
        if (!sameScore(fast.score[j], lit.score[j]) || fast.colIdx[j] != lit.colIdx[j] ||
            fast.rowIdx[j] != lit.rowIdx[j]) {
            ADD_FAILURE() << describe(M, N, outM, outN, p) << ": output element "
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

TEST(PoolBitIdentity, RandomMapsParametersAndGrids) {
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
        if (!sameAsLiteral(val, M, N, outM, outN, p)) ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST(PoolBitIdentity, EmptyMapsAndEmptyGrids) {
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
        EXPECT_TRUE(sameAsLiteral(val, c.M, c.N, c.outM, c.outN, p))
            << c.M << "x" << c.N << " onto " << c.outM << "x" << c.outN;
    }
}

// The maps the benchmarks time, at the sizes that fit a test's budget.
TEST(PoolBitIdentity, BenchmarkInputs) {
    struct Case {
        int32_t size, grid;
    };
    for (const Case c : {Case{64, 64}, Case{256, 256}, Case{300, 300}, Case{128, 256},
                         Case{256, 100}}) {
        const std::vector<double> val = poolinputs::scoreMap(c.size, c.size, 7);
        EXPECT_TRUE(sameAsLiteral(val, c.size, c.size, c.grid, c.grid,
                                  poolinputs::scoreParams()));
        const std::vector<double> bin =
            poolinputs::binaryMap(c.size, c.size, 11, 50, poolinputs::kBinaryLow);
        EXPECT_TRUE(sameAsLiteral(bin, c.size, c.size, c.grid, c.grid,
                                  poolinputs::binaryParams()));
    }
}

// Each instruction-set build of the lock-step pass against dt1d, line by line, in both
// layouts dt2d uses: lines one after another (columns) and lines side by side (rows).
struct PassBuild {
    const char *name;
    dtpass::PassFn fn;
    bool available;
};

std::vector<PassBuild> passBuilds() {
    std::vector<PassBuild> b{{"baseline", dtpass::passBaseline, true}};
#if defined(DT_HAVE_AVX2_PASS)
    __builtin_cpu_init();
    b.push_back({"avx2", dtpass::passAvx2, __builtin_cpu_supports("avx2") != 0});
    b.push_back({"avx512", dtpass::passAvx512,
                 __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                     __builtin_cpu_supports("avx512dq")});
#endif
    return b;
}

TEST(PoolPass, EveryBuildMatchesDt1dLineByLine) {
    Rng rng(99);
    const Values kinds[] = {Values::Ties,          Values::Continuous, Values::Special,
                            Values::MinusInfFirst, Values::Huge,       Values::Extremes};
    for (const PassBuild &build : passBuilds()) {
        if (!build.available) {
            std::printf("pass build %s: not supported by this CPU, skipped\n", build.name);
            continue;
        }
        int failures = 0;
        for (int trial = 0; trial < 1500 && failures < 5; ++trial) {
            const int32_t lines = rng.range(1, 21);
            const int32_t n = drawLength(rng);
            const int32_t dstLen = drawGrid(rng, n);
            const bool sideBySide = rng.range(0, 1) == 1;
            Params p{};
            drawAxis(rng, p, 0, rng.range(0, 1) ? Axis::Penalty : Axis::AnySign);
            const double a1 = -p.cpWeights[0] / (p.cpVar[0] * p.cpVar[0]);
            const double b1 = -p.cpWeights[1] / p.cpVar[0];
            const double a2 = -p.pcWeights[0] / (p.pcVar[0] * p.pcVar[0]);
            const double b2 = -p.pcWeights[1] / p.pcVar[0];
            if (a1 > -1e-7 && a2 > -1e-7) continue;  // the pass serves the envelope case
            const double coeffs[6] = {a1, b1, a2, b2, p.cpMean[0], p.pcMean[0]};
            const int32_t len = std::max<int32_t>(dstLen, 0);
            // Side by side: a stride of lines + 2 leaves two untouched elements per step.
            const int32_t step = sideBySide ? lines + 2 : 1;
            const int32_t srcLane = sideBySide ? 1 : n;
            const int32_t dstLane = sideBySide ? 1 : len;
            const size_t srcSize = sideBySide ? size_t(n) * step : size_t(n) * lines;
            const size_t dstSize = sideBySide ? size_t(len) * step : size_t(len) * lines;
            std::vector<double> src(srcSize);
            const Values kind = kinds[rng.range(0, 5)];
            for (double &x : src) x = drawValue(rng, kind);
            std::vector<double> dstFast(dstSize + kGuard, fromBits(kGarbage)), dstRef = dstFast;
            std::vector<int32_t> ptrFast(dstSize + kGuard, kGarbageInt), ptrRef = ptrFast;
            std::vector<double> workPos(size_t(n + 1) * dtpass::kMaxLanes);
            std::vector<double> workVal(workPos.size()), workBound(workPos.size());
            build.fn(src.data(), lines, srcLane, step, n, dstFast.data(), ptrFast.data(),
                     dstLane, step, dstLen, coeffs, workPos.data(), workVal.data(),
                     workBound.data());
            for (int32_t i = 0; i < lines; ++i)
                dt1d(src.data() + i * srcLane, dstRef.data() + i * dstLane,
                     ptrRef.data() + i * dstLane, step, n, a1, b1, a2, b2, coeffs[4],
                     coeffs[5], dstLen);
            for (size_t j = 0; j < dstFast.size(); ++j) {
                if (!sameScore(dstFast[j], dstRef[j]) || ptrFast[j] != ptrRef[j]) {
                    ADD_FAILURE() << build.name << ": " << lines << " lines of " << n
                                  << " onto " << dstLen << (sideBySide ? " side by side" : "")
                                  << ", element " << j << ": " << dstFast[j] << "/"
                                  << ptrFast[j] << " vs dt1d " << dstRef[j] << "/"
                                  << ptrRef[j];
                    ++failures;
                    break;
                }
            }
        }
        EXPECT_EQ(failures, 0) << build.name;
    }
}

}  // namespace
