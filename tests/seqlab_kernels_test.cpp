// The kernels against the plain loops of seqlab_literal.h, bit for bit, on random layouts
// and on starting contents full of the values where the order and the count of additions
// show: -0.0, quiet and signalling NaNs with payloads, +-Inf, 2^53, and magnitudes far
// apart.  Labels include 0, negatives, values above S and the int32 extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "seqlab/seqlab.h"
#include "tests/seqlab_literal.h"

namespace {

uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

const double kQuietNaN = fromBits(0x7ff8000000000123ull);
const double kNegQuietNaN = fromBits(0xfff80000000abcdeull);
const double kSignallingNaN = fromBits(0x7ff0000000000123ull);  // quiet: kQuietNaN
const double kOtherSignallingNaN = fromBits(0x7ff0000000000457ull);
const double kTwo53 = 9007199254740992.0;

// Index of the first element whose bits differ, or -1.
long firstDifference(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<long>(i);
    return -1;
}

// A random chain-model layout: F features with 1..6 values each, node block of P rows.
struct Layout {
    int32_t N, F, S, P;
    std::vector<int32_t> featureStart;  // F + 1 entries
    std::vector<int32_t> x;             // N * F
    std::vector<int32_t> y;             // N
};

Layout randomLayout(std::mt19937 &g, int32_t N, int32_t F, int32_t S, double absent) {
    Layout L{N, F, S, 0, {}, {}, {}};
    std::uniform_int_distribution<int> values(1, 6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    L.featureStart.push_back(1);
    for (int32_t f = 0; f < F; ++f) L.featureStart.push_back(L.featureStart.back() + values(g));
    L.P = L.featureStart[F] - 1;
    L.x.resize(static_cast<size_t>(N) * F);
    for (int32_t f = 0; f < F; ++f)
        for (int32_t n = 0; n < N; ++n) {
            int32_t v = 0;
            if (u(g) >= absent) {
                // Mostly inside the feature's own range; sometimes any row of the block,
                // reached by a value past the range or by a negative one.
                const int32_t own = L.featureStart[f + 1] - L.featureStart[f];
                v = u(g) < 0.8 ? 1 + static_cast<int32_t>(u(g) * own)
                               : static_cast<int32_t>(u(g) * L.P) + 2 - L.featureStart[f];
                if (v == 0) v = 1;
            }
            L.x[n + static_cast<size_t>(f) * N] = v;
        }
    std::uniform_int_distribution<int32_t> labels(-1, S + 2);
    for (int32_t n = 0; n < N; ++n) {
        const double r = u(g);
        L.y.push_back(r < 0.02   ? std::numeric_limits<int32_t>::min()
                      : r < 0.04 ? std::numeric_limits<int32_t>::max()
                      : r < 0.7  ? 1 + static_cast<int32_t>(u(g) * S)  // in range, often repeated
                                 : labels(g));
    }
    return L;
}

// Values where one addition more or less, or another order, shows in the bits.  When two
// NaNs meet in one addition, which payload survives depends on the operand order the
// compiler picks for a + b (IEEE 754 leaves it open, C++ does not fix it), so sums of
// weights use NaNs of one payload only (`onePayload`).  The accumulators of
// addLabelCounts only ever gain 1.0 or 0.0 and keep NaNs of every kind.
double specialValue(std::mt19937 &g, bool onePayload) {
    static const double table[] = {0.0,    -0.0,     kQuietNaN,  kSignallingNaN, kNegQuietNaN,
                                   kOtherSignallingNaN, HUGE_VAL, -HUGE_VAL,  kTwo53,
                                   kTwo53 - 1.0, -kTwo53, -1.0,       1.0,            1e16,
                                   -1e16,  0.1,      1e-300,     3.0};
    const size_t count = sizeof table / sizeof table[0];
    std::uniform_int_distribution<size_t> pick(0, count - 1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    size_t k = pick(g);
    if (onePayload && (k == 4 || k == 5)) k = 2;  // the NaNs of other payloads
    return k + 1 == count ? u(g) : table[k];
}

std::vector<double> specials(std::mt19937 &g, size_t count, bool onePayload = false) {
    std::vector<double> v(count);
    for (double &d : v) d = specialValue(g, onePayload);
    return v;
}

struct Sizes {
    int32_t N, F, S;
};
// State counts on both sides of the kernels' block of 8; one and two nodes; no features.
const Sizes kSizes[] = {{0, 2, 3},  {1, 3, 5},  {2, 2, 8},   {3, 0, 4},   {5, 1, 1},
                        {7, 4, 9},  {13, 3, 16}, {20, 5, 17}, {40, 2, 23}, {64, 6, 0},
                        {33, 3, 7}, {50, 8, 40}, {2, 1, 2}};

// Runs both versions on L, with weights of the special values; the tail past (P + 2) * S
// is junk that must not be read into any result.
void compareStateScores(const Layout &L, std::mt19937 &g) {
    const std::vector<double> weights =
        specials(g, static_cast<size_t>(L.P + 2) * (L.S > 0 ? L.S : 0) + 3, true);
    std::vector<double> want(static_cast<size_t>(L.N) * (L.S > 0 ? L.S : 0), 0.0);
    std::vector<double> got(want.size(), 0.0);
    literal::stateScores(L.x.data(), L.N, L.F, weights.data(), L.featureStart.data(), L.S,
                         want.data());
    stateScores(L.x.data(), L.N, L.F, weights.data(), L.featureStart.data(), L.S, got.data());
    ASSERT_EQ(firstDifference(got, want), -1) << "N=" << L.N << " F=" << L.F << " S=" << L.S;
}

TEST(SeqlabKernels, StateScoresMatchesThePlainLoopsBitForBit) {
    std::mt19937 g(20240601);
    for (const Sizes &z : kSizes)
        for (double absent : {0.0, 0.3, 1.0})
            for (int trial = 0; trial < 4; ++trial)
                compareStateScores(randomLayout(g, z.N, z.F, z.S, absent), g);
}

// Runs both versions from the same starting contents, R >= P rows in nodeAcc.
void compareAddLabelCounts(const Layout &L, int32_t R, std::mt19937 &g, bool shareStartEnd) {
    const int32_t S = L.S;
    const size_t rs = static_cast<size_t>(R) * (S > 0 ? S : 0);
    const size_t ss = static_cast<size_t>(S > 0 ? S : 0);
    struct Acc {
        std::vector<double> node, start, end, trans;
    } want{specials(g, rs), specials(g, ss), specials(g, ss), specials(g, ss * ss)};
    if (shareStartEnd) want.end = want.start;
    Acc got = want;
    auto run = [&](Acc &a, auto kernel) {
        double *end = shareStartEnd ? a.start.data() : a.end.data();
        kernel(a.node.data(), R, a.start.data(), end, a.trans.data(), L.x.data(), L.N, L.F,
               L.y.data(), S, L.featureStart.data());
    };
    run(want, [](auto... a) { literal::addLabelCounts(a...); });
    run(got, [](auto... a) { addLabelCounts(a...); });
    const auto where = [&] {
        return testing::Message() << "N=" << L.N << " F=" << L.F << " S=" << S << " R=" << R;
    };
    ASSERT_EQ(firstDifference(got.node, want.node), -1) << "nodeAcc " << where();
    ASSERT_EQ(firstDifference(got.start, want.start), -1) << "startAcc " << where();
    ASSERT_EQ(firstDifference(got.end, want.end), -1) << "endAcc " << where();
    ASSERT_EQ(firstDifference(got.trans, want.trans), -1) << "transAcc " << where();
}

TEST(SeqlabKernels, AddLabelCountsMatchesThePlainLoopsBitForBit) {
    std::mt19937 g(777);
    for (const Sizes &z : kSizes)
        for (double absent : {0.0, 0.4, 1.0})
            for (int trial = 0; trial < 4; ++trial) {
                const Layout L = randomLayout(g, z.N, z.F, z.S, absent);
                compareAddLabelCounts(L, L.P + (trial % 2) * 3, g, false);
                compareAddLabelCounts(L, L.P, g, true);  // one array as startAcc and endAcc
            }
}

// Layouts past the kernels' fixed buffers and 64-node mask words.  stateScores: whole words
// with every value present and words that mix, more features than it masks at once (64 words
// of nodes), more nodes than it masks at once (65,536).  addLabelCounts, with more than a third
// of the values absent: many chunks of 4,096 (node, feature) steps, and (rows = 40,000) blocks
// of states whose columns of nodeAcc fill a group alone; with fewer absent, or more features
// than a chunk holds, the values tested in each pass.
TEST(SeqlabKernels, KernelsMatchThePlainLoopsAcrossBufferBoundaries) {
    struct Case {
        int32_t N, F, S;
        double absent;
        int32_t rows;  // of nodeAcc; 0: P
    };
    const Case cases[] = {{200, 3, 9, 0.0, 0},      {200, 3, 9, 0.02, 0},
                          {4100, 20, 3, 0.0, 0},    {4100, 20, 10, 0.5, 0},
                          {65600, 2, 2, 0.1, 0},    {65600, 2, 3, 0.6, 0},
                          {600, 8, 20, 0.5, 40000}, {3, 4100, 2, 0.0, 0},
                          {3, 4100, 9, 0.5, 0}};
    std::mt19937 g(4242);
    for (const Case &c : cases) {
        const Layout L = randomLayout(g, c.N, c.F, c.S, c.absent);
        compareStateScores(L, g);
        compareAddLabelCounts(L, c.rows > 0 ? c.rows : L.P, g, false);
    }
}

// Long label runs over few states: many repeated pairs, so that elements of transAcc and
// nodeAcc take several 1.0 additions between their 0.0 ones.
TEST(SeqlabKernels, AddLabelCountsRepeatedPairsMatchThePlainLoops) {
    std::mt19937 g(99);
    for (int32_t S : {1, 2, 3, 9}) {
        Layout L = randomLayout(g, 300, 2, S, 0.2);
        std::uniform_int_distribution<int32_t> labels(0, S + 1);
        for (int32_t &y : L.y) y = labels(g);
        compareAddLabelCounts(L, L.P, g, false);
    }
}

// Adding +0.0 is what lets the transition step add its zeros once: it must leave every
// double alone except -0.0 (-> +0.0) and a signalling NaN (-> the quiet NaN with the same
// payload), and a second +0.0 must change nothing more.  volatile keeps the additions
// at run time, as in the kernels.
TEST(SeqlabKernels, AddingPositiveZeroChangesOnlyNegativeZeroAndSignallingNaN) {
    volatile double zero = 0.0;
    const double samples[] = {kQuietNaN, kNegQuietNaN, HUGE_VAL, -HUGE_VAL, kTwo53,
                              -kTwo53,   1e-310,       -1e-310,  1.0,       -1.0};
    for (double v : samples) {
        const double once = v + zero;
        EXPECT_EQ(bitsOf(once), bitsOf(v)) << std::hex << bitsOf(v);
    }
    const double negZero = -0.0;
    EXPECT_EQ(bitsOf(negZero + zero), bitsOf(0.0));
    const double quieted = kSignallingNaN + zero;
    EXPECT_EQ(bitsOf(quieted), bitsOf(kSignallingNaN) | 0x0008000000000000ull);
    EXPECT_EQ(bitsOf(quieted + zero), bitsOf(quieted));
    // A sum with 1.0 is never -0.0 nor signalling, so zeros after it change nothing.
    const double sum = -1.0 + 1.0;
    EXPECT_EQ(bitsOf(sum), bitsOf(0.0));
}

// One transition over a single element holding each special value: N = 2 and S = 1, so
// the one element gets exactly one addition, 1.0 or 0.0.
TEST(SeqlabKernels, TransitionOfSpecialValues) {
    const int32_t fs[] = {1};
    for (double start : {-0.0, kQuietNaN, kNegQuietNaN, kOtherSignallingNaN, kTwo53, -HUGE_VAL})
        for (int32_t second : {1, 2}) {
            const int32_t y[] = {1, second};
            double node = 5.0, a = 0.0, b = 0.0;
            double want = start, got = start;
            literal::addLabelCounts(&node, 0, &a, &b, &want, nullptr, 2, 0, y, 1, fs);
            a = b = 0.0;
            addLabelCounts(&node, 0, &a, &b, &got, nullptr, 2, 0, y, 1, fs);
            EXPECT_EQ(bitsOf(got), bitsOf(want)) << std::hex << bitsOf(start) << " " << second;
        }
}

}  // namespace
