// The data-set kernels against the loop of per-sequence kernels they stand for: the same bits
// for ll, every gradient element and every label, on 1, 2, 3, 8 and 1024 threads, over data
// sets that reach each of the kernel's paths (the node block copied or read in place, one
// chunk or many, row blocks with no entries, empty sequences, overlapping feature ranges,
// scores that send forward-backward to the log domain, -Inf and NaN weights).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dataset.h"
#include "seqlab.h"
#include "platform/hugepages.h"
#include "tests/reference/dataset_loop.h"

namespace {

using dataset_loop::Data;

struct Shape {
    const char *name;
    int32_t K, maxN, F, S, valuesPerFeature;
    double absent;  // share of absent values
    double scale;   // of the weights
    bool overlap;   // features share rows (featureStart not increasing)
    int32_t emptyEvery;
};

Data make(const Shape &c, uint32_t seed) {
    std::mt19937 rng(seed);
    Data d;
    d.F = c.F;
    d.S = c.S;
    d.featureStart.push_back(1);
    for (int32_t f = 0; f < c.F; ++f) {
        const int32_t next =
            c.overlap ? 1 + (f + 1) % 2 : d.featureStart.back() + c.valuesPerFeature;
        d.featureStart.push_back(next);
    }
    // Overlapping ranges: the rows of every feature are 0 .. valuesPerFeature - 1 + shift.
    if (c.overlap) d.featureStart.back() = 1 + c.valuesPerFeature + 1;
    d.P = d.featureStart.back() - 1;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, c.scale);
    for (int32_t k = 0; k < c.K; ++k) {
        const int32_t N = (c.emptyEvery > 0 && k % c.emptyEvery == 1)
                              ? 0
                              : 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(c.maxN));
        std::vector<int32_t> x(static_cast<size_t>(N) * c.F), y(static_cast<size_t>(N));
        for (int32_t f = 0; f < c.F; ++f) {
            const int64_t first = d.featureStart[f] - 1;  // row of value 1
            const int64_t room = d.P - first;             // values that stay inside
            for (int32_t n = 0; n < N; ++n) {
                if (u(rng) < c.absent) continue;
                // Small values more often, as real attribute values are.
                const double z = std::pow(u(rng), 3.0);
                x[n + static_cast<size_t>(f) * N] = 1 + static_cast<int32_t>(z * (room - 1));
            }
        }
        for (int32_t n = 0; n < N; ++n)
            y[n] = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(c.S));
        d.x.push_back(std::move(x));
        d.y.push_back(std::move(y));
    }
    d.theta.resize(static_cast<size_t>((d.P + 2) * c.S + int64_t(c.S) * c.S));
    for (double &t : d.theta) t = g(rng);
    d.index();
    return d;
}

using dataset_loop::bitsOf;
using dataset_loop::firstDifference;

const Shape kShapes[] = {
    // name, K, maxN, F, S, values, absent, scale, overlap, emptyEvery
    {"tiny", 3, 4, 2, 3, 3, 0.2, 1.0, false, 0},
    {"empty sequences", 40, 6, 3, 4, 5, 0.1, 1.0, false, 3},
    {"one state", 30, 5, 2, 1, 4, 0.0, 1.0, false, 0},
    {"many chunks, copied block", 900, 30, 5, 7, 40, 0.05, 1.0, false, 0},
    {"large block read in place", 20, 8, 3, 5, 20000, 0.3, 1.0, false, 0},
    {"many chunks and row blocks", 600, 20, 4, 3, 3000, 0.1, 1.0, false, 0},
    {"a block of most entries, in parts", 2000, 20, 2, 16, 50, 0.05, 1.0, false, 0},
    {"overlapping features", 200, 12, 4, 6, 30, 0.1, 1.0, true, 0},
    {"wide states, log domain", 60, 20, 3, 40, 25, 0.1, 200.0, false, 7},
    {"every value absent", 50, 10, 3, 4, 10, 1.0, 1.0, false, 0},
};

const int kThreads[] = {1, 2, 3, 7, 8, 1024};

TEST(SeqlabDataset, ObjectiveGivesTheLoopsBitsOnAnyThreads) {
    uint32_t seed = 11;
    for (const Shape &c : kShapes) {
        SCOPED_TRACE(c.name);
        const Data d = make(c, seed++);
        std::vector<double> gradRef;
        const double llRef = dataset_loop::objective(d.set, d.theta.data(), gradRef);
        for (int threads : kThreads) {
            SCOPED_TRACE(threads);
            double ll = 1.0, llOnly = 1.0;
            std::vector<double> grad(gradRef.size(), 7.0);
            ASSERT_TRUE(
                seqlab_data::objective(d.set, d.theta.data(), &ll, grad.data(), threads, nullptr));
            EXPECT_EQ(bitsOf(ll), bitsOf(llRef));
            EXPECT_EQ(firstDifference(grad, gradRef), -1);
            ASSERT_TRUE(
                seqlab_data::objective(d.set, d.theta.data(), &llOnly, nullptr, threads, nullptr));
            EXPECT_EQ(bitsOf(llOnly), bitsOf(llRef));
        }
    }
}

TEST(SeqlabDataset, DecodeGivesTheLoopsLabelsOnAnyThreads) {
    uint32_t seed = 101;
    for (const Shape &c : kShapes) {
        SCOPED_TRACE(c.name);
        const Data d = make(c, seed++);
        std::vector<std::vector<int32_t>> want;
        for (int32_t k = 0; k < d.set.K; ++k)
            want.push_back(dataset_loop::labels(d.set, d.theta.data(), k));
        for (int threads : kThreads) {
            SCOPED_TRACE(threads);
            std::vector<std::vector<int32_t>> got(d.x.size());
            std::vector<int32_t *> out;
            for (size_t k = 0; k < got.size(); ++k) {
                got[k].assign(d.y[k].size(), -5);
                out.push_back(got[k].data());
            }
            ASSERT_TRUE(seqlab_data::decode(d.set, d.theta.data(), out.data(), threads, nullptr));
            EXPECT_EQ(got, want);
        }
    }
}

// Weights of -Inf and NaN: the sequences they reach give -Inf or NaN terms, which the sums
// carry as the loop does.
TEST(SeqlabDataset, InfiniteAndNaNWeightsFollowTheLoop) {
    Data d = make({"special", 80, 9, 3, 5, 12, 0.1, 1.0, false, 5}, 7);
    d.theta[3] = -INFINITY;
    d.theta[d.P + 4] = NAN;
    d.theta[(d.P + 2) * d.S + 2] = -INFINITY;  // one transition
    std::vector<double> gradRef;
    const double llRef = dataset_loop::objective(d.set, d.theta.data(), gradRef);
    for (int threads : {1, 3}) {
        double ll;
        std::vector<double> grad(gradRef.size());
        ASSERT_TRUE(
            seqlab_data::objective(d.set, d.theta.data(), &ll, grad.data(), threads, nullptr));
        EXPECT_EQ(bitsOf(ll), bitsOf(llRef));
        EXPECT_EQ(firstDifference(grad, gradRef), -1);
    }
}

// Huge-page advice that the system refuses changes nothing; what is advised is whole 2 MiB
// pages, those of the gradient (the copy of the node block lies there) inside its storage.
std::vector<std::pair<uintptr_t, size_t>> &advised() {
    static std::vector<std::pair<uintptr_t, size_t>> ranges;
    return ranges;
}
int refuseAdvice(void *p, size_t bytes) {
    advised().push_back({reinterpret_cast<uintptr_t>(p), bytes});
    return -1;
}

TEST(SeqlabDataset, RefusedHugePageAdviceChangesNothing) {
    // About 800,000 gradient elements (6.4 MB).
    Data d = make({"advised", 400, 10, 2, 4, 100000, 0.1, 1.0, false, 0}, 21);
    std::vector<double> want;
    const double llWant = dataset_loop::objective(d.set, d.theta.data(), want);
    advised().clear();
    const hugepages::Advise keep = hugepages::setAdvise(refuseAdvice);
    std::vector<double> grad(want.size());
    double ll;
    const bool done = seqlab_data::objective(d.set, d.theta.data(), &ll, grad.data(), 1, nullptr);
    hugepages::setAdvise(keep);
    ASSERT_TRUE(done);
    EXPECT_EQ(bitsOf(ll), bitsOf(llWant));
    EXPECT_EQ(firstDifference(grad, want), -1);
    const uintptr_t first = reinterpret_cast<uintptr_t>(grad.data());
    const uintptr_t end = first + grad.size() * sizeof(double);
    bool gradAdvised = false;
    for (const auto &r : advised()) {
        EXPECT_EQ(r.first % hugepages::kHugePage, 0u);
        EXPECT_EQ(r.second % hugepages::kHugePage, 0u);
        if (r.first >= first && r.first < end) {
            gradAdvised = true;
            EXPECT_LE(r.first + r.second, end) << "advice past the gradient's storage";
        }
    }
#if defined(__linux__)
    EXPECT_TRUE(gradAdvised);
#endif
}

// An interrupt asked for before the first task: nothing runs and the call says so.
TEST(SeqlabDataset, InterruptedCallReturnsFalse) {
    const Data d = make(kShapes[3], 5);
    double ll = 0;
    std::vector<double> grad(d.theta.size());
    for (int threads : {1, 4}) {
        EXPECT_FALSE(seqlab_data::objective(d.set, d.theta.data(), &ll, grad.data(), threads,
                                            [] { return true; }));
    }
}

// A small data set stays on the caller's thread; a large one takes what it is allowed, never
// more than its tasks.
TEST(SeqlabDataset, TeamSizeFollowsTheWork) {
    const Data small = make(kShapes[0], 1);
    EXPECT_EQ(seqlab_data::teamSize(small.set, true, 8), 1);
    const Data large = make(kShapes[3], 2);
    EXPECT_EQ(seqlab_data::teamSize(large.set, true, 1), 1);
    EXPECT_EQ(seqlab_data::teamSize(large.set, true, 4), 4);
    EXPECT_LE(seqlab_data::teamSize(large.set, true, 1024), 1024);
    EXPECT_GT(seqlab_data::objectiveWorkspace(large.set, true, 8),
              seqlab_data::objectiveWorkspace(large.set, false, 8));
}

}  // namespace
