// DtScratchBound against what dt2dMany really takes: the most bytes this program holds from
// operator new during a call (the maps' arrays are made before it) never exceed the bound the
// modules weigh the call with, on one thread or many, for maps whose lines go through the
// lock-step kernel or through dt1d, alone or many in a call.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "platform/threads.h"
#include "tests/reference/pool_inputs.h"

// Every block from operator new carries its size in front, so that the bytes held can be
// counted as they come and go, and their highest count kept.
namespace {
std::atomic<int64_t> held{0}, most{0};
constexpr size_t kHeader = 64;  // keeps the blocks' alignment
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(size_t size) {
    char *p = static_cast<char *>(std::malloc(size + kHeader));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<size_t *>(p) = size;
    const int64_t now = held.fetch_add(int64_t(size)) + int64_t(size);
    for (int64_t m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    return p + kHeader;
}
void operator delete(void *q) noexcept {
    if (!q) return;
    char *p = static_cast<char *>(q) - kHeader;
    held.fetch_sub(int64_t(*reinterpret_cast<size_t *>(p)));
    std::free(p);
}
void operator delete(void *q, size_t) noexcept { operator delete(q); }

namespace {

struct Shape {
    int32_t M, N, outM, outN;
};

// A call's maps with their arrays, and what it takes beyond them.
struct Maps {
    std::vector<std::vector<double>> vals, scores, colBests;
    std::vector<std::vector<int32_t>> colIdxs, rowIdxs, colArgs;
    std::vector<DtMap> maps;
};

const double kW[4] = {0.2, 0.1, 0.3, -0.05}, kMean[2] = {0.5, -0.5}, kVar[2] = {1.5, 2};

void make(const std::vector<Shape> &shapes, Maps &m) {
    const size_t n = shapes.size();
    for (auto *v : {&m.vals, &m.scores, &m.colBests}) v->resize(n);
    for (auto *v : {&m.colIdxs, &m.rowIdxs, &m.colArgs}) v->resize(n);
    for (size_t k = 0; k < n; ++k) {
        const Shape &s = shapes[k];
        m.vals[k] = poolinputs::scoreMap(s.M, s.N, k + 1);
        const size_t grid = size_t(s.outM) * size_t(s.outN), table = size_t(s.N) * size_t(s.outM);
        m.scores[k].assign(grid, 0.0);
        m.colIdxs[k].assign(grid, 0);
        m.rowIdxs[k].assign(grid, 0);
        m.colBests[k].assign(table, 0.0);
        m.colArgs[k].assign(table, 0);
        m.maps.push_back(DtMap{m.vals[k].data(), s.M, s.N, kW, kW, kMean, kVar, kMean, kVar,
                               s.outM, s.outN, m.scores[k].data(), m.colIdxs[k].data(),
                               m.rowIdxs[k].data(), m.colBests[k].data(), m.colArgs[k].data()});
    }
}

struct Case {
    const char *name;
    std::vector<Shape> shapes;
    std::vector<int> threads;  // settings; 0 is the default
};

const int32_t kLong = dtpass::kMaxLine + 5;  // a line the kernel leaves to dt1d

const Case kCases[] = {
    {"one small map", {{3, 4, 2, 5}}, {0, 1, 4}},
    {"512 squared onto its size", {{512, 512, 512, 512}}, {0, 1, 3, 7}},
    {"512 squared onto a grid twice its size", {{512, 512, 1024, 1024}}, {1, 8}},
    {"a wide map onto a narrow grid (tables in colBest)", {{300, 900, 300, 200}}, {1, 5}},
    {"long columns", {{kLong, 40, 3, 40}}, {1, 4, 16}},
    {"long rows", {{2, kLong, 40, 3}}, {1, 4, 16}},
    {"a long line and small maps", {{kLong, 2, 3, 2}, {16, 16, 16, 16}, {40, 30, 40, 30}}, {1, 3}},
    {"a pyramid of 48 maps",
     [] {
         std::vector<Shape> s;
         for (int l = 0; l < 12; ++l)
             for (int j = 0; j < 4; ++j) {
                 const int32_t m = 120 >> (l / 3), n = 160 >> (l / 3);
                 s.push_back({m, n, m, n});
             }
         return s;
     }(),
     {0, 1, 8}},
    {"many threads asked for, fewer blocks allowed", {{1024, 1024, 1024, 1024}}, {64, 1024}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ScratchBound : public testing::TestWithParam<Case> {};

TEST_P(ScratchBound, HoldsWhatTheCallTakes) {
    const Case &c = GetParam();
    Maps m;
    make(c.shapes, m);
    DtScratchBound bound;
    for (const Shape &s : c.shapes) bound.add(s.M, s.N, s.outM, s.outN);
    // The kept team's own bookkeeping is made once, by the first threaded call, and kept:
    // not a call's scratch.
    team::runTeam(2, [](void *, int) {}, nullptr);
    for (int threads : c.threads) {
        const int team = threads > 0 ? threads : team::availableCpus();
        const int64_t before = held.load();
        most = before;
        dt2dMany(m.maps.data(), int32_t(m.maps.size()), threads);
        const int64_t took = most.load() - before;
        EXPECT_EQ(held.load(), before) << threads << " threads: all released";
        EXPECT_LE(uint64_t(took), bound.bytes(team)) << threads << " threads";
        // The bound for the most threads the work allows holds every team.
        EXPECT_LE(bound.bytes(team), bound.bytes(INT32_MAX)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Dt2dMany, ScratchBound, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) {
                             std::string s = std::to_string(i.index) + "_";
                             for (const char *p = i.param.name; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

}  // namespace
