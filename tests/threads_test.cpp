// The thread services behind dt2dMany: the environment setting as the user writes it, the
// CPUs available (affinity and cgroup quota), the team's workers, a call stopped by the
// caller's poll, and a failed allocation in a worker, which must reach the caller's thread
// after every worker has ended.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "tests/thread_test_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/fake_tree.h"
#endif

// Allocation failure on request: while failing is set, operator new of this program throws
// in every thread but the one that asked, for blocks of a quarter MiB and more (dt1d's work
// arrays for long lines), and counts the failures.
namespace {
std::atomic<bool> failing{false};
std::atomic<int> failures{0};
std::thread::id asking;
}  // namespace

// GCC sees the replaced operator new's malloc and warns at every free here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(size_t size) {
    if (failing.load() && size >= (size_t(1) << 18) && std::this_thread::get_id() != asking) {
        ++failures;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

TEST(ThreadSettingValue, WholeNumbersFromOneTo1024) {
    const ThreadSetting keep(nullptr);
    struct Case {
        const char *value;
        int expected;
    };
    const Case cases[] = {{nullptr, 0}, {"", 0},      {"1", 1},     {"7", 7},     {"1024", 1024},
                          {"0007", 7},  {"0", -1},    {"1025", -1}, {"-3", -1},   {"+3", -1},
                          {" 4", -1},   {"4 ", -1},   {"4.0", -1},  {"1e2", -1},  {"abc", -1},
                          {"99999999999999999999", -1}};
    for (const Case &c : cases) {
        ThreadSetting::set(c.value);
        EXPECT_EQ(team::threadSetting(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// Worker 0 runs on the caller's thread; every other worker runs once, while worker 0 is still
// at work.  One that has not begun when worker 0 is done is left out (its share is the
// others'), so here worker 0 waits, up to ten seconds, until the others have run; a worker 0
// that does not wait sees each of them run once at most.
TEST(Team, EveryWorkerRunsOnceTheFirstOnTheCallersThread) {
    for (bool wait : {true, false}) {
        for (int workers : {1, 2, 3, 7, 33}) {
            SCOPED_TRACE(workers);
            std::vector<std::atomic<int>> runs(static_cast<size_t>(workers));
            struct Ctx {
                std::vector<std::atomic<int>> *runs;
                std::thread::id caller;
                bool wait;
                std::atomic<int> others{0};
                std::atomic<bool> firstOnCaller{false};
            } ctx{&runs, std::this_thread::get_id(), wait};
            team::runTeam(
                workers,
                [](void *p, int w) {
                    Ctx &c = *static_cast<Ctx *>(p);
                    ++(*c.runs)[size_t(w)];
                    if (w > 0) {
                        ++c.others;
                        return;
                    }
                    c.firstOnCaller = std::this_thread::get_id() == c.caller;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (c.wait && c.others.load() < int(c.runs->size()) - 1 &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                },
                &ctx);
            EXPECT_EQ(runs[0].load(), 1);
            for (int w = 1; w < workers; ++w) {
                if (wait)
                    EXPECT_EQ(runs[size_t(w)].load(), 1) << w;
                else
                    EXPECT_LE(runs[size_t(w)].load(), 1) << w;
            }
            EXPECT_TRUE(ctx.firstOnCaller.load());
        }
    }
}

#if !defined(_WIN32)

// The host's signal handlers run on its own threads only.
TEST(Team, WorkersBlockEverySignal) {
    std::atomic<int> unblocked{0};
    team::runTeam(
        4,
        [](void *p, int w) {
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            if (w > 0 && (!sigismember(&now, SIGINT) || !sigismember(&now, SIGTERM)))
                ++*static_cast<std::atomic<int> *>(p);
        },
        &unblocked);
    EXPECT_EQ(unblocked.load(), 0);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's mask is restored";
}

// Linux states of this process's threads other than the caller's ('S': asleep).
std::string otherThreadStates() {
    std::string states;
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR *d = opendir("/proc/self/task");
    if (!d) return states;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size()) states += line[close + 2];
    }
    closedir(d);
    return states;
}

// The team is kept between calls, parked asleep, grown as a call needs more of it, and ended
// by endTeam; a call of more workers than the team keeps joins the extra ones itself.
TEST(Team, KeptBetweenCallsAsleepUntilEnded) {
    const int cpus = team::availableCpus();
    if (cpus < 4) GTEST_SKIP() << "the team keeps " << cpus - 1 << " threads here";
    const auto none = [](void *, int) {};
    team::endTeam();
    team::runTeam(2, none, nullptr);
    // Counted with one kept thread: a sanitizer's runtime may have started one of its own
    // with the first thread created.
    const int base = threadsSettled(1 << 30) - 1;
    team::runTeam(3, none, nullptr);
    EXPECT_EQ(threadsSettled(base + 2), base + 2) << "grown by one";
    team::runTeam(2, none, nullptr);
    EXPECT_EQ(threadsSettled(base + 2), base + 2) << "a smaller call leaves the rest parked";
    team::runTeam(cpus + 3, none, nullptr);
    EXPECT_EQ(threadsSettled(base + cpus - 1), base + cpus - 1) << "extra threads are joined";
    // Parked threads sleep; give a woken one a moment to go back to sleep.
    std::string states;
    for (int tries = 0; tries < 200; ++tries) {
        states = otherThreadStates();
        if (states.find_first_not_of('S') == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(states.find_first_not_of('S'), std::string::npos) << states;
    team::endTeam();
    EXPECT_EQ(threadsSettled(base), base);
    team::endTeam();  // none to end
}

// The default follows the affinity mask of the calling thread, not the machine.
TEST(AvailableCpus, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_LE(team::availableCpus(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    int seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = team::availableCpus();
        else seen = -1;
    }).join();
    if (seen < 0) GTEST_SKIP() << "cannot restrict a thread's affinity here";
    EXPECT_EQ(seen, 1);
}

// A cgroup tree of a test's own, in the form the kernel shows.
class CgroupTree : public FakeTree {
protected:
    int cpus(const std::string &cgroupLines) {
        file("/proc-cgroup", cgroupLines);
        return team::cgroupCpus((root_ + "/proc-cgroup").c_str(), (root_ + "/fs").c_str());
    }
};

TEST_F(CgroupTree, V2QuotaOfTheGroupOrAnAncestor) {
    file("/fs/a/b/cpu.max", "max 100000\n");
    file("/fs/a/cpu.max", "150000 100000\n");
    EXPECT_EQ(cpus("0::/a/b\n"), 2) << "1.5 CPUs round up";
    file("/fs/a/b/cpu.max", "50000 100000\n");
    EXPECT_EQ(cpus("0::/a/b\n"), 1);
    EXPECT_EQ(cpus("0::/elsewhere\n"), 0) << "no quota set anywhere";
    file("/fs/cpu.max", "400000 100000\n");
    EXPECT_EQ(cpus("0::/not/in/this/mount\n"), 4) << "walked up to the mount's root";
}

TEST_F(CgroupTree, V1QuotaAndPeriod) {
    file("/fs/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n");
    file("/fs/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cpus("5:cpu,cpuacct:/job\n"), 0) << "-1 is no quota";
    file("/fs/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n");
    EXPECT_EQ(cpus("5:memory:/job\n5:cpu,cpuacct:/job\n"), 3);
    file("/fs/cpu/other/cpu.cfs_quota_us", "250000\n");
    file("/fs/cpu/other/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cpus("2:cpu:/other\n"), 3) << "mounted as cpu alone";
    EXPECT_EQ(cpus("2:cpu:/other\n0::/\n"), 3) << "the lower of v1 and v2";
}

TEST_F(CgroupTree, NothingReadable) {
    EXPECT_EQ(team::cgroupCpus((root_ + "/missing").c_str(), root_.c_str()), 0);
    EXPECT_EQ(cpus("garbage\n\n::\n"), 0);
}
#endif

// A call that is asked to stop.  The caller's poll answers true from its firesAt-th question
// on (0: never), and counts the questions, and those asked on any thread but the caller's.
namespace poll {
std::thread::id caller;
int firesAt = 0;
std::atomic<int> asked{0}, elsewhere{0};
std::atomic<bool> fired{false};

void reset(int at) {
    caller = std::this_thread::get_id();
    firesAt = at;
    asked = 0;
    elsewhere = 0;
    fired = false;
}

bool ask() {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    const int n = ++asked;
    if (firesAt == 0 || n < firesAt) return false;
    fired = true;
    return true;
}
}  // namespace poll

// The best pass kernel, counting its runs (one per task) and those begun on the caller's
// thread after the poll fired.  While `holding`, a run on any other thread first waits, ten
// seconds at most, until the poll has fired: every worker then has a task in hand when it
// fires, and none can finish a phase before the caller has asked.
namespace pass {
const dtpass::Kernel *inner = &dtpass::bestKernel();
std::atomic<int> runs{0}, callerAfter{0};
std::atomic<bool> holding{false};

void run(const dtpass::Lines &lines, const dtterms::LineCoeffs &c, bool linear, void *scratch) {
    ++runs;
    if (std::this_thread::get_id() == poll::caller) {
        if (poll::fired.load()) ++callerAfter;
    } else if (holding.load()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!poll::fired.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    inner->run(lines, c, linear, scratch);
}

dtpass::Kernel counting() {
    dtpass::Kernel k = *inner;
    k.run = run;
    return k;
}
}  // namespace pass

// Before a call: the poll to fire at its at-th question, the runs not yet counted.
void freshCall(int at) {
    poll::reset(at);
    pass::runs = 0;
    pass::callerAfter = 0;
}

// Maps of a stop test, with their outputs, refilled with canaries before each call.  The
// last map has most of the work (a threaded call splits it) and its table in its outputs
// (N <= outN), so that its colIdx is written by the row pass alone.
struct StopCase {
    struct One {
        int32_t M, N, outM, outN;
        std::vector<double> val, score;
        std::vector<int32_t> colIdx, rowIdx;
    };
    const char *name;
    std::vector<One> maps;
    const double w[4] = {0.05, 0.01, 0.04, -0.01}, pw[4] = {0.02, 0, 0.03, 0.005};
    const double mean[2] = {0.5, -0.25}, var[2] = {1, 1};

    StopCase(const char *label, int smalls) : name(label) {
        uint64_t seed = 1;
        const auto add = [&](int32_t M, int32_t N, int32_t outM, int32_t outN) {
            One m{M, N, outM, outN, std::vector<double>(size_t(M) * size_t(N)), {}, {}, {}};
            for (double &v : m.val)
                v = double((seed = seed * 6364136223846793005u + 1) >> 11) * 0x1p-53;
            maps.push_back(std::move(m));
        };
        for (int k = 0; k < smalls; ++k) add(8 + k % 13, 5 + k % 17, 9 + k % 7, 24);
        add(520, 600, 500, 640);
    }
    std::vector<DtMap> clear() {
        std::vector<DtMap> list;
        for (One &m : maps) {
            const size_t out = size_t(m.outM) * size_t(m.outN);
            m.score.assign(out, -12345.6789);
            m.colIdx.assign(out, -777);
            m.rowIdx.assign(out, -777);
            list.push_back(DtMap{m.val.data(), m.M, m.N, w, pw, mean, var, mean, var, m.outM,
                                 m.outN, m.score.data(), m.colIdx.data(), m.rowIdx.data(),
                                 nullptr, nullptr});
        }
        return list;
    }
    // Every map's outputs, their bytes one after another.
    std::vector<unsigned char> outputs() const {
        std::vector<unsigned char> bytes;
        const auto put = [&bytes](const void *p, size_t n) {
            const unsigned char *b = static_cast<const unsigned char *>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        for (const One &m : maps) {
            put(m.score.data(), m.score.size() * sizeof(double));
            put(m.colIdx.data(), m.colIdx.size() * sizeof(int32_t));
            put(m.rowIdx.data(), m.rowIdx.size() * sizeof(int32_t));
        }
        return bytes;
    }
};

// A poll that fires at its first, second or a middle question, or never, on one to eight
// threads, on one large map and on small maps run whole with a large one split: the call
// returns false exactly when the poll fired, which is asked on the caller's thread only and
// never again once it has fired; on one thread exactly the tasks before it ran.  Where it
// never fires, the outputs are those of a call without a poll.  After a stopped call the
// same call without a poll gives those bits again, and no thread of the call is left.
TEST(Stop, ThePollOnTheCallersThreadEndsTheCall) {
    const dtpass::Kernel kernel = pass::counting();
    const int kThreadCounts[] = {1, 2, 3, 8};
    for (StopCase c : {StopCase("one map", 0), StopCase("small maps and a large one", 40)}) {
        SCOPED_TRACE(c.name);
        std::vector<DtMap> maps = c.clear();
        const int32_t count = int32_t(maps.size());
        dtpass::dt2dManyWith(kernel, maps.data(), count, 1, 1.0);
        const std::vector<unsigned char> want = c.outputs();
        freshCall(0);
        maps = c.clear();
        ASSERT_TRUE(dtpass::dt2dManyWith(kernel, maps.data(), count, 1, 1.0, poll::ask));
        ASSERT_TRUE(c.outputs() == want);
        const int tasks = pass::runs.load();
        ASSERT_EQ(poll::asked.load(), tasks) << "one question before each task";
        // A sanitizer's runtime may start a thread of its own with the first thread created:
        // count after a call on the most threads.
        dtpass::dt2dManyWith(kernel, maps.data(), count, 8, 1.0);
#if !defined(_WIN32)
        const int before = threadsSettled(1 << 30);
#endif
        for (int threads : kThreadCounts) {
            for (int at : {1, 2, tasks / 2, 0}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, poll firing at " +
                             std::to_string(at));
                freshCall(at);
                maps = c.clear();
                const bool whole = dtpass::dt2dManyWith(kernel, maps.data(), count, threads,
                                                        1.0, poll::ask);
                EXPECT_EQ(whole, !poll::fired.load());
                EXPECT_EQ(poll::elsewhere.load(), 0);
                EXPECT_EQ(pass::callerAfter.load(), 0);
                if (poll::fired) {
                    EXPECT_EQ(poll::asked.load(), at);
                } else {
                    EXPECT_TRUE(c.outputs() == want);
                }
                if (threads == 1) {
                    EXPECT_EQ(whole, at == 0);
                    EXPECT_EQ(pass::runs.load(), whole ? tasks : at - 1);
                }
#if !defined(_WIN32)
                EXPECT_LE(threadsSettled(before), before) << "every worker has ended";
#endif
                maps = c.clear();
                EXPECT_TRUE(dtpass::dt2dManyWith(kernel, maps.data(), count, threads, 1.0));
                EXPECT_TRUE(c.outputs() == want) << "the call after";
            }
        }
        // dt2dMany passes its poll on.
        freshCall(1);
        maps = c.clear();
        EXPECT_FALSE(dt2dMany(maps.data(), count, 1, poll::ask));
        EXPECT_EQ(poll::asked.load(), 1);
    }
}

// Once the poll fires, the tasks in hand finish and no other task starts: with every worker
// holding a column task when the caller first asks, the large map's row pass, which alone
// writes its colIdx, never begins, and on one thread nothing is written at all.
TEST(Stop, OnlyTheTasksInHandFinish) {
    const dtpass::Kernel kernel = pass::counting();
    pass::holding = true;
    for (StopCase c : {StopCase("one map", 0), StopCase("small maps and a large one", 40)}) {
        SCOPED_TRACE(c.name);
        std::vector<DtMap> maps = c.clear();
        const std::vector<unsigned char> untouched = c.outputs();
        const std::vector<int32_t> canaries = c.maps.back().colIdx;
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            freshCall(1);
            maps = c.clear();
            EXPECT_FALSE(dtpass::dt2dManyWith(kernel, maps.data(), int32_t(maps.size()),
                                              threads, 1.0, poll::ask));
            EXPECT_EQ(pass::callerAfter.load(), 0);
            EXPECT_TRUE(c.maps.back().colIdx == canaries) << "a row task ran";
            if (threads == 1) {
                EXPECT_EQ(pass::runs.load(), 0);
                EXPECT_TRUE(c.outputs() == untouched);
            }
        }
    }
    pass::holding = false;
}

// Lines longer than the lock-step pass takes go through dt1d, which allocates its work
// arrays; when that fails in a worker, the call throws std::bad_alloc on the caller's thread,
// and only after every worker has ended: after a stopped call too, and with a poll that
// never fires.
TEST(Team, FailedAllocationInAWorkerReachesTheCaller) {
    const dtpass::Kernel &kernel = dtpass::bestKernel();
    const int32_t M = dtpass::kMaxLine + 5, N = 40, outM = 3, outN = 40;
    std::vector<double> val(size_t(M) * N, 1.0);
    std::vector<double> score(size_t(outM) * outN), colBest(size_t(N) * outM);
    std::vector<int32_t> colIdx(score.size()), rowIdx(score.size()), colArg(colBest.size());
    const double w[4] = {1, 0, 1, 0}, zero[2] = {0, 0}, one[2] = {1, 1};
    const DtMap map{val.data(),   M,           N,         w,           w,           zero,
                    one,          zero,        one,       outM,        outN,        score.data(),
                    colIdx.data(), rowIdx.data(), colBest.data(), colArg.data()};
    asking = std::this_thread::get_id();
    // A sanitizer's runtime may start a thread of its own with the first thread created,
    // and keep it: count after one call.
    dtpass::dt2dManyWith(kernel, &map, 1, 4, 1.0);
#if !defined(_WIN32)
    const int before = threadsSettled(1 << 30);
#endif
    freshCall(1);
    EXPECT_FALSE(dtpass::dt2dManyWith(kernel, &map, 1, 4, 1.0, poll::ask));
    // The caller's thread takes tasks too and never fails; until a worker has taken one,
    // the call must throw exactly when a worker's allocation failed.
    for (int attempt = 0; attempt < 50 && failures.load() == 0; ++attempt) {
        freshCall(0);
        failing = true;
        bool threw = false;
        try {
            dtpass::dt2dManyWith(kernel, &map, 1, 4, 1.0, attempt % 2 ? nullptr : poll::ask);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        failing = false;
        EXPECT_EQ(threw, failures.load() > 0);
#if !defined(_WIN32)
        EXPECT_EQ(threadsSettled(before), before) << "every worker has ended";
#endif
    }
    EXPECT_GT(failures.load(), 0) << "no worker thread ever took a task";
    // And the same call succeeds once allocations do.
    dtpass::dt2dManyWith(kernel, &map, 1, 4, 1.0);
    EXPECT_EQ(colIdx[0], 1);
    EXPECT_EQ(rowIdx[0], 1);
}

}  // namespace
