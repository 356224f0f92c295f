// Threads for dt2d: the environment setting, the CPUs available, and call-long teams.
//
// Linux: raw pthreads, so that no C++ runtime newer than the modules' floor is needed
// (std::thread is GLIBCXX_3.4.22).  glibc 2.34 moved the pthread functions into libc under
// new versions; the ones here are bound to their first versions, which every glibc since
// has kept, so a module built on a new system still loads where libc is as old as 2.28
// (there they live in libpthread, which the module lists among its needed libraries).
#include "threads.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "platform/proc_files.h"
#endif

#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask,pthread_sigmask@GLIBC_2.2.5");
#elif defined(__GLIBC__) && defined(__aarch64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.17");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.17");
__asm__(".symver pthread_sigmask,pthread_sigmask@GLIBC_2.17");
#endif

namespace {

constexpr const char *kSettingName = "DEFORMPOOL_NUM_THREADS";

// A whole number from 1 to kMaxThreads in decimal digits, or -1.
int parseSetting(const char *s) {
    if (*s == '\0') return 0;
    long value = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return -1;
        value = value * 10 + (*s - '0');
        if (value > dtthreads::kMaxThreads) return -1;
    }
    return value >= 1 ? static_cast<int>(value) : -1;
}

struct Start {
    void (*body)(void *, int);
    void *ctx;
    int worker;
};

#if defined(_WIN32)
unsigned __stdcall threadEntry(void *p) {
    const Start *s = static_cast<const Start *>(p);
    s->body(s->ctx, s->worker);
    return 0;
}
#else
void *threadEntry(void *p) {
    const Start *s = static_cast<const Start *>(p);
    s->body(s->ctx, s->worker);
    return nullptr;
}

int affinityCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    // More CPUs than a cpu_set_t holds.
    for (int n = 2 * CPU_SETSIZE; n <= (1 << 20); n *= 2) {
        cpu_set_t *big = CPU_ALLOC(n);
        if (!big) return 1;
        const size_t size = CPU_ALLOC_SIZE(n);
        const int count = sched_getaffinity(0, size, big) == 0 ? CPU_COUNT_S(size, big) : -1;
        CPU_FREE(big);
        if (count >= 0) return count;
    }
    return 1;
}

// Lowers the CPU quota in ctx (int, 0: none yet) to the quota (quota / period, rounded up) of
// the cgroup at dir, where it sets one.  v2 keeps both numbers in one file ("max 100000" or
// "200000 100000"), v1 in two.
bool visitQuota(const std::string &dir, bool v2, void *ctx) {
    int &best = *static_cast<int *>(ctx);
    double quota = -1, period = 0;
    if (v2) {
        const std::string max = procfiles::readSmall(dir + "/cpu.max");
        if (max.compare(0, 3, "max") != 0 &&
            std::sscanf(max.c_str(), "%lf %lf", &quota, &period) != 2)
            quota = -1;
    } else if (std::sscanf(procfiles::readSmall(dir + "/cpu.cfs_quota_us").c_str(), "%lf",
                           &quota) == 1 &&
               quota > 0) {
        if (std::sscanf(procfiles::readSmall(dir + "/cpu.cfs_period_us").c_str(), "%lf",
                        &period) != 1)
            period = 0;
    }
    if (!(quota > 0 && period > 0)) return false;
    double cpus = quota / period;
    const int n = cpus < 1 ? 1 : cpus > 1e6 ? 1000000 : static_cast<int>(cpus);
    const int up = n < cpus ? n + 1 : n;
    if (best == 0 || up < best) best = up;
    return true;
}

#endif

}  // namespace

#if !defined(_WIN32)
int dtthreads::cgroupCpus(const char *cgroupFile, const char *root) {
    int best = 0;
    procfiles::visitCgroups(cgroupFile, root, "cpu", visitQuota, &best);
    return best;
}

#endif

int dtthreads::threadSetting() {
#if defined(_WIN32)
    char small[64];
    DWORD n = GetEnvironmentVariableA(kSettingName, small, sizeof small);
    if (n == 0) return 0;  // unset, or empty
    if (n < sizeof small) return parseSetting(small);
    std::string value(n, '\0');
    n = GetEnvironmentVariableA(kSettingName, &value[0], n);
    value.resize(n);
    return parseSetting(value.c_str());
#else
    const char *value = std::getenv(kSettingName);
    return value ? parseSetting(value) : 0;
#endif
}

int dtthreads::availableCpus() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
#else
    int n = affinityCpus();
    const int quota = cgroupCpus("/proc/self/cgroup", "/sys/fs/cgroup");
    if (quota > 0 && quota < n) n = quota;
    return n < 1 ? 1 : n;
#endif
}

void dtthreads::runTeam(int workers, void (*body)(void *, int), void *ctx) {
    if (workers <= 1) {
        body(ctx, 0);
        return;
    }
    std::vector<Start> starts(static_cast<size_t>(workers));
    int started = 0;
#if defined(_WIN32)
    std::vector<HANDLE> threads(static_cast<size_t>(workers));
    for (int w = 1; w < workers; ++w) {
        starts[w] = Start{body, ctx, w};
        const uintptr_t h = _beginthreadex(nullptr, 0, threadEntry, &starts[w], 0, nullptr);
        if (h == 0) break;
        threads[started++] = reinterpret_cast<HANDLE>(h);
    }
    body(ctx, 0);
    for (int i = 0; i < started; ++i) {
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
#else
    std::vector<pthread_t> threads(static_cast<size_t>(workers));
    // Workers inherit a mask that blocks every signal, so that the host's handlers keep
    // running on the host's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int w = 1; w < workers; ++w) {
        starts[w] = Start{body, ctx, w};
        if (pthread_create(&threads[started], nullptr, threadEntry, &starts[w]) != 0) break;
        ++started;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    body(ctx, 0);
    for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
#endif
}

#if defined(_WIN32)
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *),
              "Latch holds each in one pointer");
dtthreads::Latch::Latch() : lock_(nullptr), cond_(nullptr) {}  // SRWLOCK_INIT, CONDITION_VARIABLE_INIT
dtthreads::Latch::~Latch() {}
void dtthreads::Latch::raise() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    raised_ = true;
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cond_));
}
void dtthreads::Latch::wait() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    while (!raised_)
        SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cond_),
                                  reinterpret_cast<PSRWLOCK>(&lock_), INFINITE, 0);
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}
#else
dtthreads::Latch::Latch() : mutex_(PTHREAD_MUTEX_INITIALIZER), cond_(PTHREAD_COND_INITIALIZER) {}
dtthreads::Latch::~Latch() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}
void dtthreads::Latch::raise() {
    pthread_mutex_lock(&mutex_);
    raised_ = true;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}
void dtthreads::Latch::wait() {
    pthread_mutex_lock(&mutex_);
    while (!raised_) pthread_cond_wait(&cond_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}
#endif
