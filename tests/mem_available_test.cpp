// What a call may still take: the figures read from fake meminfo and cgroup trees (v1 and v2,
// ancestors, "max", swap, unreadable files), the refusal's text and its rounding, and that a
// call of 1 GiB or less reads nothing.
#include "platform/mem_available.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include "tests/fake_tree.h"
#endif

namespace {

// Both are uint64_t so that products such as 64 * kGiB are worked out in 64 bits; in 32-bit int
// they would overflow.
constexpr uint64_t kMiB = uint64_t(1) << 20, kGiB = uint64_t(1) << 30;
constexpr uint64_t kUnknown = memavail::kUnknown;

// Each operation is tried on both sides of its limit. UINT64_MAX - 1 + 2 would wrap to 0 and must
// stop at UINT64_MAX, while UINT64_MAX - 2 + 2 reaches that value exactly.
TEST(SaturatingBytes, StopAtTheLargestCount) {
    EXPECT_EQ(memavail::addSat(UINT64_MAX - 1, 2), UINT64_MAX);
    EXPECT_EQ(memavail::addSat(UINT64_MAX - 2, 2), UINT64_MAX);
    EXPECT_EQ(memavail::addSat(3, 4), 7u);
    // The product is 2^64, which wraps to 0 in plain 64-bit arithmetic; the next one, 2^63, still
    // fits and must come out exact.
    EXPECT_EQ(memavail::mulSat(uint64_t(1) << 32, uint64_t(1) << 32), UINT64_MAX);
    EXPECT_EQ(memavail::mulSat(uint64_t(1) << 31, uint64_t(1) << 32), uint64_t(1) << 63);
    // A zero factor needs its own case because an overflow check that divides by that factor would
    // divide by zero.
    EXPECT_EQ(memavail::mulSat(0, UINT64_MAX), 0u);
    EXPECT_EQ(memavail::mulSat(UINT64_MAX, 1), UINT64_MAX);
}

// The figure refuse() is given, and how often it was asked for it.
uint64_t gHave = 0;
int gReads = 0;
// Handed to refuse() as its source of the available figure. It takes no argument, so a test sets
// the value in gHave beforehand; both globals outlive a test, so one that counts reads must first
// set gReads to 0.
uint64_t have() {
    ++gReads;
    return gHave;
}

// With nothing available, a comparison would refuse both nonzero needs, so their acceptance shows
// that the 1 GiB threshold is applied before the figure matters.
TEST(Refusal, CallsOfAGiBOrLessReadNothing) {
    char text[memavail::kRefusalSize];
    gHave = 0;
    gReads = 0;
    for (uint64_t need : {uint64_t(0), 700 * kMiB, kGiB})
        EXPECT_FALSE(memavail::refuse(need, "outputs", text, have)) << need;
    // The count covers all three calls above, the one of exactly 1 GiB included. One byte more
    // crosses the threshold, and then the figure is asked for once.
    EXPECT_EQ(gReads, 0);
    EXPECT_TRUE(memavail::refuse(kGiB + 1, "outputs", text, have));
    EXPECT_EQ(gReads, 1);
}

// The message shows tenths of a GiB, with the need rounded up and the available figure down, so
// that a refusal never prints two equal numbers. For a need of 2 GiB against one byte less,
// rounding to nearest would print 2.0 twice; here the text says 2.0 and 1.9.
TEST(Refusal, NeedRoundedUpAvailableDown) {
    struct Case {
        uint64_t need, have;
        const char *text;  // null: accepted
    };
    // The first case is one byte either side of 1.5 GiB, giving 1.6 and 1.4. UINT64_MAX is one
    // byte short of 2^64, or 17179869184 GiB, so it rounds up to that; adding a rounding term to
    // the byte count before dividing would wrap.
    const Case cases[] = {
        {3 * kGiB / 2 + 1, 3 * kGiB / 2 - 1,
         "This call needs 1.6 GiB for its outputs and scratch, more than the 1.4 GiB of memory "
         "available to this process"},
        {2 * kGiB, 2 * kGiB - 1,
         "This call needs 2.0 GiB for its outputs and scratch, more than the 1.9 GiB of memory "
         "available to this process"},
        {kGiB + 1, kGiB,
         "This call needs 1.1 GiB for its outputs and scratch, more than the 1.0 GiB of memory "
         "available to this process"},
        {5 * kGiB, kGiB + kGiB / 20,  // 1.05 GiB
         "This call needs 5.0 GiB for its outputs and scratch, more than the 1.0 GiB of memory "
         "available to this process"},
        {10 * kGiB, 0,
         "This call needs 10.0 GiB for its outputs and scratch, more than the 0.0 GiB of memory "
         "available to this process"},
        {UINT64_MAX, 20 * kGiB,
         "This call needs 17179869184.0 GiB for its outputs and scratch, more than the 20.0 GiB "
         "of memory available to this process"},
        {UINT64_MAX, UINT64_MAX - 1,
         "This call needs 17179869184.0 GiB for its outputs and scratch, more than the "
         "17179869183.9 GiB of memory available to this process"},
        {5 * kGiB, 5 * kGiB, nullptr},  // exactly what there is
        {5 * kGiB, 6 * kGiB, nullptr},
        {UINT64_MAX, kUnknown, nullptr},  // nothing could be read
    };
    for (const Case &c : cases) {
        char text[memavail::kRefusalSize];
        gHave = c.have;
        const bool refused = memavail::refuse(c.need, "outputs and scratch", text, have);
        // A null text doubles as the expected outcome, so one table holds both refusals and
        // acceptances.
        EXPECT_EQ(refused, c.text != nullptr) << c.need << " of " << c.have;
        // The buffer starts uninitialised, so it is read only after a refusal, and only where the
        // case has a text to compare.
        if (refused && c.text) {
            EXPECT_STREQ(text, c.text) << c.need << " of " << c.have;
        }
    }
}

// This reads the real system, whose figure differs from machine to machine, so it checks only that
// there is one and that it is not zero.
TEST(AvailableMemory, ThisMachineTellsIt) {
#if defined(__linux__) || defined(_WIN32)
    const uint64_t n = memavail::availableMemory();
    EXPECT_NE(n, kUnknown);
    EXPECT_GT(n, 0u);
#else
    GTEST_SKIP() << "no figure is read on this system";
#endif
}

#if !defined(_WIN32)

// 8 GiB available, 1 GiB of swap free.
const char *const kMeminfo =
    "MemTotal:       33554432 kB\nMemFree:         1000000 kB\nMemAvailable:    8388608 kB\n"
    "SwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n";

// One fake system and the bytes it should report. A null meminfo or cgroup is made unreadable by
// not writing the file at all.
struct Tree {
    const char *name;
    const char *meminfo;  // null: unreadable
    const char *cgroup;   // /proc/self/cgroup; null: unreadable
    std::vector<std::pair<const char *, std::string>> files;  // under the cgroup mount
    uint64_t expected;
};

// Gives a number the way the single-value files of the table hold it, in decimal with a newline at
// the end.
std::string n(uint64_t v) { return std::to_string(v) + "\n"; }

// Expected values are the memory still to be had plus the swap. kMeminfo alone gives 8 + 1 = 9
// GiB. In the first v2 group, 4 GiB of limit less 1 GiB of usage, plus 536870912 bytes (0.5 GiB)
// of inactive file cache and 1 GiB of swap, gives 4.5 GiB. Usage 4096 bytes above the limit must
// count as no memory left, not as a wrapped unsigned difference. In the memsw case, memory and
// swap would come to 2 + 1 GiB, but the joint limit leaves 3.25 - 1 = 2.25 GiB.
const Tree kTrees[] = {
    {"meminfo alone", kMeminfo, nullptr, {}, 9 * kGiB},
    {"meminfo without SwapFree", "MemAvailable: 8388608 kB\n", nullptr, {}, 8 * kGiB},
    {"no MemAvailable (kernels before 3.14) and no cgroup", "MemFree: 100 kB\n", nullptr, {},
     kUnknown},
    {"nothing readable", nullptr, nullptr, {}, kUnknown},
    {"v2: the group's limit, its inactive file cache counted free",
     kMeminfo,
     "0::/a/b\n",
     {{"/a/b/memory.max", n(4 * kGiB)},
      {"/a/b/memory.current", n(kGiB)},
      {"/a/b/memory.stat", "anon 1000\nfile 900000000\nactive_file 5\ninactive_file 536870912\n"},
      {"/a/b/memory.swap.max", "max\n"},
      {"/a/b/memory.swap.current", "0\n"}},
     3 * kGiB + kGiB / 2 + kGiB},
    {"v2: an ancestor's limit below the group's \"max\"",
     kMeminfo,
     "0::/a/b\n",
     {{"/a/b/memory.max", "max\n"},
      {"/a/b/memory.current", n(kGiB)},
      {"/a/memory.max", n(2 * kGiB)},
      {"/a/memory.current", n(3 * kGiB / 2)}},
     kGiB / 2 + kGiB},
    {"v2: no swap for the group",
     kMeminfo,
     "0::/a\n",
     {{"/a/memory.max", n(4 * kGiB)},
      {"/a/memory.current", n(kGiB)},
      {"/a/memory.swap.max", "0\n"},
      {"/a/memory.swap.current", "0\n"}},
     3 * kGiB},
    {"v2: swap limited by an ancestor, partly used",
     kMeminfo,
     "0::/a/b\n",
     {{"/a/memory.swap.max", n(512 * kMiB)}, {"/a/memory.swap.current", n(256 * kMiB)}},
     8 * kGiB + 256 * kMiB},
    {"v2: a limit above what the system has",
     kMeminfo,
     "0::/a\n",
     {{"/a/memory.max", n(64 * kGiB)}, {"/a/memory.current", n(kGiB)}},
     9 * kGiB},
    {"v2: usage above the limit leaves only swap",
     kMeminfo,
     "0::/a\n",
     {{"/a/memory.max", n(kGiB)}, {"/a/memory.current", n(kGiB + 4096)}},
     kGiB},
    {"v2: a path the mount does not show, walked up to the mount's root",
     kMeminfo,
     "0::/not/in/this/mount\n",
     {{"/memory.max", n(2 * kGiB)}, {"/memory.current", n(kGiB)}},
     2 * kGiB},
    {"v2: files that hold no number",
     kMeminfo,
     "0::/a\n",
     {{"/a/memory.max", "lots\n"},
      {"/a/memory.current", n(kGiB)},
      {"/a/memory.swap.max", "-5\n"},
      {"/a/memory.swap.current", "0\n"}},
     9 * kGiB},
    {"v2 alone where meminfo cannot be read",
     nullptr,
     "0::/a\n",
     {{"/a/memory.max", n(2 * kGiB)},
      {"/a/memory.current", n(kGiB)},
      {"/a/memory.swap.max", "0\n"},
      {"/a/memory.swap.current", "0\n"}},
     kGiB},
    {"v2 memory limit alone, swap unknown, meminfo unreadable",
     nullptr,
     "0::/a\n",
     {{"/a/memory.max", n(2 * kGiB)}, {"/a/memory.current", n(kGiB)}},
     kUnknown},
    {"v1: limit less usage, total_inactive_file counted free",
     kMeminfo,
     "9:pids:/x\n4:memory:/job\n",
     {{"/memory/job/memory.limit_in_bytes", n(3 * kGiB)},
      {"/memory/job/memory.usage_in_bytes", n(kGiB)},
      {"/memory/job/memory.stat", "inactive_file 0\ntotal_inactive_file 536870912\n"}},
     2 * kGiB + kGiB / 2 + kGiB},
    {"v1: no limit reads as nearly 2^63",
     kMeminfo,
     "4:memory:/job\n",
     {{"/memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
      {"/memory/job/memory.usage_in_bytes", n(kGiB)}},
     9 * kGiB},
    {"v1: an ancestor's limit",
     kMeminfo,
     "4:memory:/a/job\n",
     {{"/memory/a/job/memory.limit_in_bytes", "9223372036854771712\n"},
      {"/memory/a/job/memory.usage_in_bytes", n(kGiB)},
      {"/memory/a/memory.limit_in_bytes", n(2 * kGiB)},
      {"/memory/a/memory.usage_in_bytes", n(kGiB)}},
     2 * kGiB},
    {"v1: memory and swap together (memsw)",
     kMeminfo,
     "4:memory:/job\n",
     {{"/memory/job/memory.limit_in_bytes", n(3 * kGiB)},
      {"/memory/job/memory.usage_in_bytes", n(kGiB)},
      {"/memory/job/memory.memsw.limit_in_bytes", n(3 * kGiB + kGiB / 4)},
      {"/memory/job/memory.memsw.usage_in_bytes", n(kGiB)}},
     2 * kGiB + kGiB / 4},
    {"v1: mounted with another controller, or alone under its own name",
     kMeminfo,
     "3:hugetlb,memory:/job\n",
     {{"/memory/job/memory.limit_in_bytes", n(2 * kGiB)},
      {"/memory/job/memory.usage_in_bytes", n(kGiB)}},
     2 * kGiB},
    {"v1 and v2: the lower",
     kMeminfo,
     "4:memory:/job\n0::/a\n",
     {{"/memory/job/memory.limit_in_bytes", n(3 * kGiB)},
      {"/memory/job/memory.usage_in_bytes", n(kGiB)},
      {"/a/memory.max", n(kGiB)},
      {"/a/memory.current", n(kGiB / 2)}},
     kGiB / 2 + kGiB},
    {"a line for another controller only",
     kMeminfo,
     "5:cpu,cpuacct:/job\n",
     {{"/cpu,cpuacct/job/memory.limit_in_bytes", n(kGiB)},
      {"/cpu,cpuacct/job/memory.usage_in_bytes", "0\n"}},
     9 * kGiB},
};

// FakeTree already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MemoryTree : public FakeTree, public testing::WithParamInterface<Tree> {};

TEST_P(MemoryTree, GivesWhatTheProcessCanStillGet) {
    const Tree &t = GetParam();
    // Each case gets a fresh root from SetUp, so a file skipped here does not exist when the
    // figure is read.
    if (t.meminfo) file("/meminfo", t.meminfo);
    if (t.cgroup) file("/cgroup", t.cgroup);
    for (const auto &f : t.files) file(std::string("/fs") + f.first, f.second);
    // The three paths take the place of /proc/meminfo, /proc/self/cgroup and the cgroup mount, so
    // the result depends on the tree just written and not on the host's limits.
    EXPECT_EQ(memavail::availableMemoryFrom(at("/meminfo").c_str(), at("/cgroup").c_str(),
                                            at("/fs").c_str()),
              t.expected);
}

// GoogleTest finds this through the namespace of Tree and shows the case's description in a
// failure instead of the raw bytes of the struct.
void PrintTo(const Tree &t, std::ostream *os) { *os << t.name; }

INSTANTIATE_TEST_SUITE_P(Trees, MemoryTree, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<Tree> &i) {
                             // Test names must be unique, and the index in front keeps them so
                             // even if two descriptions become equal once their punctuation is
                             // replaced. The first case becomes 0_meminfo_alone.
                             std::string s = std::to_string(i.index) + "_";
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. The cast is needed because isalnum is undefined for a
                             // negative char.
                             for (const char *p = i.param.name; *p; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

#endif

}  // namespace
