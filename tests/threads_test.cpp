// The thread services behind dt2dMany: the environment setting as the user writes it, the
// CPUs available (affinity and cgroup quota), the team's workers, and a failed allocation in
// a worker, which must reach the caller's thread after every worker has ended.
#include "deformpool/threads.h"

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
        EXPECT_EQ(dtthreads::threadSetting(), c.expected) << (c.value ? c.value : "(unset)");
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
            dtthreads::runTeam(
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
    dtthreads::runTeam(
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
    const int cpus = dtthreads::availableCpus();
    if (cpus < 4) GTEST_SKIP() << "the team keeps " << cpus - 1 << " threads here";
    const auto none = [](void *, int) {};
    dtthreads::endTeam();
    dtthreads::runTeam(2, none, nullptr);
    // Counted with one kept thread: a sanitizer's runtime may have started one of its own
    // with the first thread created.
    const int base = threadsSettled(1 << 30) - 1;
    dtthreads::runTeam(3, none, nullptr);
    EXPECT_EQ(threadsSettled(base + 2), base + 2) << "grown by one";
    dtthreads::runTeam(2, none, nullptr);
    EXPECT_EQ(threadsSettled(base + 2), base + 2) << "a smaller call leaves the rest parked";
    dtthreads::runTeam(cpus + 3, none, nullptr);
    EXPECT_EQ(threadsSettled(base + cpus - 1), base + cpus - 1) << "extra threads are joined";
    // Parked threads sleep; give a woken one a moment to go back to sleep.
    std::string states;
    for (int tries = 0; tries < 200; ++tries) {
        states = otherThreadStates();
        if (states.find_first_not_of('S') == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(states.find_first_not_of('S'), std::string::npos) << states;
    dtthreads::endTeam();
    EXPECT_EQ(threadsSettled(base), base);
    dtthreads::endTeam();  // none to end
}

// The default follows the affinity mask of the calling thread, not the machine.
TEST(AvailableCpus, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_LE(dtthreads::availableCpus(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    int seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = dtthreads::availableCpus();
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
        return dtthreads::cgroupCpus((root_ + "/proc-cgroup").c_str(), (root_ + "/fs").c_str());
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
    EXPECT_EQ(dtthreads::cgroupCpus((root_ + "/missing").c_str(), root_.c_str()), 0);
    EXPECT_EQ(cpus("garbage\n\n::\n"), 0);
}
#endif

// Lines longer than the lock-step pass takes go through dt1d, which allocates its work
// arrays; when that fails in a worker, the call throws std::bad_alloc on the caller's thread,
// and only after every worker has ended.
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
    // The caller's thread takes tasks too and never fails; until a worker has taken one,
    // the call must throw exactly when a worker's allocation failed.
    for (int attempt = 0; attempt < 50 && failures.load() == 0; ++attempt) {
        failing = true;
        bool threw = false;
        try {
            dtpass::dt2dManyWith(kernel, &map, 1, 4, 1.0);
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
