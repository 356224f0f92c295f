// Huge-page advice: the ranges advised are whole 2 MiB pages inside the memory advised, never
// a byte beyond it; a call advises its large arrays, and only those it writes, and its large
// scratch at a 2 MiB boundary.  The advice goes through a recording stand-in here, so nothing
// depends on the machine's huge-page mode.  (That a refused advice changes no result is
// checked with the literal transform, in pool_bitident.)
#include "platform/hugepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "tests/reference/pool_inputs.h"

namespace hugepages {
static bool operator==(const Range &a, const Range &b) {
    return a.first == b.first && a.bytes == b.bytes;
}
static void PrintTo(const Range &r, std::ostream *os) {
    *os << std::hex << "[0x" << r.first << ", +0x" << r.bytes << ")" << std::dec;
}
}  // namespace hugepages

namespace {

using hugepages::kHugePage;

constexpr size_t kMiB = size_t(1) << 20;

#if defined(__linux__)
constexpr bool kAdvises = true;
#else
constexpr bool kAdvises = false;
#endif

// Every advice given while it lives, none of it taken.
class Recorder {
public:
    Recorder() : keep_(hugepages::setAdvise(record)) { seen().clear(); }
    ~Recorder() { hugepages::setAdvise(keep_); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    static std::vector<hugepages::Range> &seen() {
        static std::vector<hugepages::Range> ranges;
        return ranges;
    }

private:
    static int record(void *p, size_t bytes) {
        seen().push_back(hugepages::Range{reinterpret_cast<uintptr_t>(p), bytes});
        return -1;
    }
    hugepages::Advise keep_;
};

// An address at a 2 MiB boundary: the ranges below are worked out from it and never touched.
constexpr uintptr_t kBase = uintptr_t(0x40) << 24;

TEST(HugePages, WholePagesAndTheArraysAdvised) {
    struct Case {
        uintptr_t at;
        size_t bytes;
        uintptr_t first;    // the whole pages, from kBase
        size_t pages;       // their bytes; 0: none
        const char *what;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "nothing"},
        {0, kHugePage - 1, 0, 0, "less than a page"},
        {0, kHugePage, 0, kHugePage, "one page exactly"},
        {8, kHugePage, 0, 0, "a page's bytes, off the boundary"},
        {0, 4 * kMiB - 8, 0, kHugePage, "just under 4 MiB, aligned start"},
        {0, 4 * kMiB, 0, 4 * kMiB, "4 MiB exactly aligned"},
        {16, 4 * kMiB, kHugePage, kHugePage, "4 MiB, unaligned start and end"},
        {16, 4 * kMiB - 16, kHugePage, kHugePage, "under 4 MiB, unaligned start, aligned end"},
        {kHugePage - 8, 4 * kMiB + 7, kHugePage, kHugePage, "end a byte short of a page"},
        {kHugePage - 8, 4 * kMiB + 8, kHugePage, 2 * kHugePage, "end on a boundary"},
        {64, 9 * kMiB + 100, kHugePage, 6 * kMiB, "9 MiB, unaligned"},
    };
    for (const Case &c : cases) {
        const void *p = reinterpret_cast<const void *>(kBase + c.at);
        const hugepages::Range pages = hugepages::wholePages(p, c.bytes);
        EXPECT_EQ(pages.bytes, c.pages) << c.what;
        if (c.pages > 0) {
            EXPECT_EQ(pages.first, kBase + c.first) << c.what;
        }
        // Arrays of 4 MiB and more are advised on exactly those pages, smaller ones not at all.
        const Recorder advice;
        hugepages::adviseArray(reinterpret_cast<void *>(kBase + c.at), c.bytes);
        std::vector<hugepages::Range> want;
        if (kAdvises && c.bytes >= hugepages::kMinArrayBytes)
            want.push_back(hugepages::Range{kBase + c.first, c.pages});
        EXPECT_EQ(Recorder::seen(), want) << c.what;
    }
    // A range at the very top of the address space has no boundary after its start.
    EXPECT_EQ(hugepages::wholePages(reinterpret_cast<const void *>(~uintptr_t(0) - 100), 50).bytes,
              0u);
    const Recorder advice;
    hugepages::adviseArray(nullptr, 8 * kMiB);
    EXPECT_TRUE(Recorder::seen().empty());
}

// A block of 2 MiB or more starts at a 2 MiB boundary and is advised before anything is
// written, on whole pages that all lie in its allocation (writing them all shows that under
// the address sanitizer); smaller blocks are 64-byte aligned and not advised.  A refused
// advice leaves the block as usable.
TEST(HugePages, BlocksOfTwoMiBAndMoreStartOnAPage) {
    for (size_t bytes : {size_t(0), size_t(1), size_t(64), kHugePage - 1, kHugePage,
                         kHugePage + 1, 5 * kMiB + 3}) {
        const Recorder advice;
        const hugepages::Block block(bytes);
        if (bytes == 0) {
            EXPECT_EQ(block.data(), nullptr);
            EXPECT_TRUE(Recorder::seen().empty());
            continue;
        }
        const uintptr_t at = reinterpret_cast<uintptr_t>(block.data());
        EXPECT_EQ(at % 64, 0u) << bytes;
        if (!kAdvises || bytes < kHugePage) {
            EXPECT_TRUE(Recorder::seen().empty()) << bytes;
            std::memset(block.data(), 1, bytes);
            continue;
        }
        EXPECT_EQ(at % kHugePage, 0u) << bytes;
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        ASSERT_EQ(Recorder::seen().size(), 1u) << bytes;
        EXPECT_EQ(Recorder::seen()[0], (hugepages::Range{at, whole})) << bytes;
        std::memset(block.data(), 1, whole);
    }
}

// One map's arrays, allocated as a host would (not at any boundary), with colBest and colArg
// present whether or not the call uses them.
struct Arrays {
    int32_t M, N, outM, outN;
    poolinputs::Params p = poolinputs::scoreParams();
    std::vector<double> val, score, colBest;
    std::vector<int32_t> colIdx, rowIdx, colArg;
    Arrays(int32_t m, int32_t n, int32_t om, int32_t on)
        : M(m), N(n), outM(om), outN(on), val(poolinputs::scoreMap(m, n, 7)),
          score(size_t(om) * on), colBest(size_t(n) * om), colIdx(score.size()),
          rowIdx(score.size()), colArg(colBest.size()) {}
    DtMap map() {
        return DtMap{val.data(),  M,        N,       p.cpWeights,   p.pcWeights,   p.cpMean,
                     p.cpVar,     p.pcMean, p.pcVar, outM,          outN,          score.data(),
                     colIdx.data(), rowIdx.data(), colBest.data(), colArg.data()};
    }
};

template <class T>
hugepages::Range span(std::vector<T> &v) {
    return hugepages::Range{reinterpret_cast<uintptr_t>(v.data()), v.size() * sizeof(T)};
}

bool overlaps(const hugepages::Range &a, const hugepages::Range &b) {
    return a.first < b.first + b.bytes && b.first < a.first + a.bytes;
}

// A call advises the whole pages of each array of 4 MiB and more that it writes, once each,
// before it writes them: the outputs always, colBest and colArg only where the table lives
// there.  Whatever else it advises is its scratch: whole pages clear of every array.
TEST(HugePages, ACallAdvisesTheLargeArraysItWrites) {
    struct Case {
        int32_t M, N, outM, outN;
        int threads;
        bool table;  // whether colBest and colArg are written
    };
    // 1024 x 1024 outputs: 8 MiB of scores, 4 MiB of each index.  A grid narrower than the
    // map keeps its table in colBest and colArg: 8.6 and 4.3 MiB for 1024 x 1100 onto
    // 1024 x 1000; onto 512 x 512, outputs of 2 and 1 MiB and a table of 4.3 and 2.1 MiB, of
    // which only colBest is advised.  A 300 x 300 map advises nothing.
    const Case cases[] = {{1024, 1024, 1024, 1024, 1, false},
                          {1024, 1024, 1024, 1024, 4, false},
                          {1024, 1100, 1024, 1000, 3, true},
                          {1024, 1100, 512, 512, 2, true},
                          {300, 300, 300, 300, 2, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(dt2dNeedsScratch(c.M, c.N, c.outM, c.outN), c.table);
        Arrays a(c.M, c.N, c.outM, c.outN);
        std::vector<hugepages::Range> written = {span(a.score), span(a.colIdx), span(a.rowIdx)};
        if (c.table) {
            written.push_back(span(a.colBest));
            written.push_back(span(a.colArg));
        }
        const std::vector<hugepages::Range> all = {span(a.val),   span(a.score),   span(a.colIdx),
                                                span(a.rowIdx), span(a.colBest), span(a.colArg)};
        const DtMap m = a.map();
        const Recorder advice;
        dtpass::dt2dManyWith(dtpass::bestKernel(), &m, 1, c.threads, 1.0);
        std::vector<hugepages::Range> want;
        if (kAdvises)
            for (const hugepages::Range &r : written)
                if (r.bytes >= hugepages::kMinArrayBytes)
                    want.push_back(hugepages::wholePages(reinterpret_cast<void *>(r.first), r.bytes));
        std::vector<hugepages::Range> arrays, scratch;
        for (const hugepages::Range &r : Recorder::seen()) {
            bool clear = true;
            for (const hugepages::Range &x : all) clear = clear && !overlaps(r, x);
            (clear ? scratch : arrays).push_back(r);
        }
        const std::string what = std::to_string(c.M) + "x" + std::to_string(c.N) + " onto " +
                                 std::to_string(c.outM) + "x" + std::to_string(c.outN) + ", " +
                                 std::to_string(c.threads) + " threads";
        EXPECT_EQ(arrays, want) << what;
        EXPECT_LE(scratch.size(), 1u) << what;
        for (const hugepages::Range &r : scratch)
            EXPECT_TRUE(r.first % kHugePage == 0 && r.bytes % kHugePage == 0 && r.bytes > 0)
                << what;
    }
}

}  // namespace
