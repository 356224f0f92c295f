// Every build of forwardBackward that this CPU can run gives the baseline build's bits, on
// both of its paths (scaled probabilities and the log domain) and on the special cases, for
// state counts around the padding of its vectors (multiples of 8) and its blocks of 24 and 32.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "seqlab/forward_backward.h"
#include "seqlab/seqlab.h"

namespace {

std::vector<uint64_t> bits(const std::vector<double> &v) {
    std::vector<uint64_t> u(v.size());
    if (!v.empty()) std::memcpy(u.data(), v.data(), v.size() * sizeof(double));
    return u;
}
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

struct Case {
    int32_t N, S;
    std::vector<double> node, T;
};

// Scores of spread `sd`; `forbid` of the entries -Inf.
Case randomCase(std::mt19937 &g, int32_t N, int32_t S, double sd, double forbid) {
    std::normal_distribution<double> d(0.0, sd);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Case c{N, S, std::vector<double>(size_t(N) * S), std::vector<double>(size_t(S) * S)};
    for (double &v : c.node) v = u(g) < forbid ? -INFINITY : d(g);
    for (double &v : c.T) v = u(g) < forbid ? -INFINITY : d(g);
    return c;
}

struct Result {
    double logZ;
    std::vector<double> mu, xi;
};

Result run(const fbbuild::Build &b, const Case &c) {
    Result r{0.0, std::vector<double>(size_t(c.N) * c.S), std::vector<double>(size_t(c.S) * c.S)};
    // The workspace starts as NaN: nothing may depend on what it held.
    std::vector<double> work(forwardBackwardWork(c.N, c.S) + 1, NAN);
    r.logZ = b.run(c.node.data(), c.N, c.S, c.T.data(), r.mu.data(), r.xi.data(), work.data());
    return r;
}

TEST(ForwardBackwardBuilds, EveryBuildGivesTheBaselineBits) {
    size_t count = 0;
    const fbbuild::Build *builds = fbbuild::builds(count);
    const fbbuild::Build &baseline = builds[count - 1];
    ASSERT_STREQ(baseline.name, "baseline");
    std::mt19937 g(2027);
    std::vector<Case> cases;
    for (int32_t S : {1, 2, 7, 8, 9, 16, 22, 24, 25, 31, 32, 33, 40, 57, 64})
        for (double sd : {1.0, 30.0, 300.0})  // scaled; mostly scaled; log domain
            for (double forbid : {0.0, 0.2}) cases.push_back(randomCase(g, 1 + S % 13 * 3, S, sd, forbid));
    cases.push_back(randomCase(g, 0, 5, 1.0, 0.0));
    Case nan = randomCase(g, 6, 9, 1.0, 0.0);
    nan.node[17] = NAN;
    cases.push_back(nan);
    cases.push_back(randomCase(g, 6, 9, 1.0, 1.0));  // every score -Inf

    int ran = 0;
    for (size_t k = 0; k + 1 < count; ++k) {
        if (!builds[k].supported()) continue;
        ++ran;
        for (const Case &c : cases) {
            const Result want = run(baseline, c), got = run(builds[k], c);
            SCOPED_TRACE(::testing::Message() << builds[k].name << " N " << c.N << " S " << c.S);
            EXPECT_EQ(bits(got.logZ), bits(want.logZ));
            EXPECT_EQ(bits(got.mu), bits(want.mu));
            EXPECT_EQ(bits(got.xi), bits(want.xi));
        }
    }
    if (ran == 0) GTEST_SKIP() << "this CPU runs the baseline build only";
}

TEST(ForwardBackwardBuilds, TheChosenBuildIsSupported) {
    EXPECT_TRUE(fbbuild::best().supported());
}

}  // namespace
