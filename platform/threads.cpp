// Threads for the modules that share a call's work: the environment setting, the CPUs
// available, and the team kept between calls.
//
// Linux: raw pthreads, so that no C++ runtime newer than the modules' floor is needed
// (std::thread is GLIBCXX_3.4.22).  glibc 2.34 moved the pthread functions into libc under
// new versions; the ones here are bound to their first versions, which every glibc since
// has kept, so a module built on a new system still loads where libc is as old as 2.28
// (there they live in libpthread, which the module lists among its needed libraries).
#include "threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
        if (value > team::kMaxThreads) return -1;
    }
    return value >= 1 ? static_cast<int>(value) : -1;
}

#if !defined(_WIN32)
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
int team::cgroupCpus(const char *cgroupFile, const char *root) {
    int best = 0;
    procfiles::visitCgroups(cgroupFile, root, "cpu", visitQuota, &best);
    return best;
}

#endif

int team::threadSetting() {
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

int team::availableCpus() {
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

namespace {

// The primitives of the kept team, one lock and condition variables on it.
#if defined(_WIN32)
struct Lock {
    SRWLOCK l = SRWLOCK_INIT;
    void lock() { AcquireSRWLockExclusive(&l); }
    void unlock() { ReleaseSRWLockExclusive(&l); }
};
struct Cond {
    CONDITION_VARIABLE c = CONDITION_VARIABLE_INIT;
    void wait(Lock &l) { SleepConditionVariableSRW(&c, &l.l, INFINITE, 0); }
    void signal() { WakeConditionVariable(&c); }
};
using Thread = HANDLE;
#else
struct Lock {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};
struct Cond {
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    void wait(Lock &l) { pthread_cond_wait(&c, &l.m); }
    // Each has one waiter at most: the Latch's broadcast serves, and the module needs no
    // pthread function more.
    void signal() { pthread_cond_broadcast(&c); }
};
using Thread = pthread_t;
#endif

// Whether ready() holds within `us` microseconds: a thread of a running call looks this long
// for what it waits for before it sleeps, since waking a sleeping thread costs tens of
// microseconds (more on a virtual machine, where an idle CPU is handed back to the host).
template <class Ready>
bool readySoon(int us, Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int spin = 0; spin < 64; ++spin) {
            if (ready()) return true;
#if defined(__x86_64__) || defined(_M_X64)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            __asm__ __volatile__("yield");
#endif
        }
        if (Clock::now() >= until) return ready();
    }
}

// Starts Fn(arg) on a new thread that blocks every signal, so that the host's handlers keep
// running on the host's own threads.  False when no thread could be started.  Nothing is
// allocated for it.
template <void *(*Fn)(void *)>
bool startThread(Thread *t, void *arg);
void joinThread(Thread t);

// Starts workers 1 .. workers-1 of body on threads of their own, runs worker 0 on the calling
// thread, and joins them: a team for one call.  A worker that cannot be started is left out.
void runCallTeam(int first, int workers, void (*body)(void *, int), void *ctx);

// The team kept between calls: `started` threads, each parked on its own condition variable
// until a call offers it a worker number, or until the team is ended.  The caller wakes the
// first of the threads it offers work (which wake the others) and starts on its own share;
// a thread that has not taken its offer by the time the caller is done with its share (a
// sleeping thread can take tens of microseconds to wake) has it withdrawn, and the call does
// not wait for it.  The process
// that made the team owns it: a forked child never touches it (its lock and condition
// variables may be held by threads the child does not have) and makes a team of its own.
// One call at a time uses it; a call that finds it in use runs a team of its own.
struct Kept {
    struct Slot {
        Kept *team;
        int index;                    // worker index + 1 in the calls that offer it work
        uint64_t seen;                // the last call it has seen
        std::atomic<uint64_t> offer;  // the call whose work it may take; 0: none
        Cond wake;
        Thread thread;
    };

    explicit Kept(int keep) : slots(new Slot[keep > 0 ? keep : 1]), most(keep) {
#if !defined(_WIN32)
        pid = getpid();
#endif
    }
    ~Kept() { delete[] slots; }

#if !defined(_WIN32)
    pid_t pid;
#endif
    Slot *slots;
    const int most;  // threads the team keeps at most
    int started = 0;
    std::atomic<bool> busy{false};

    // Guarded by lock: the current call (its number, what its workers run, how many) and
    // the end of the team.
    Lock lock;
    Cond finished;
    uint64_t call = 0;
    void (*body)(void *, int) = nullptr;
    void *ctx = nullptr;
    int offered = 0;  // kept threads offered work in it
    bool ending = false;
    std::atomic<int> running{0};  // offers of the current call not yet withdrawn or done

    static void *entry(void *p);
    void wakeAfter(int index, int upTo);
    void park(Slot &s);
    void done();
    void run(int workers, void (*body)(void *, int), void *ctx);
    void end();
};

void *Kept::entry(void *p) {
    Slot *s = static_cast<Slot *>(p);
    s->team->park(*s);
    return nullptr;
}

// Worker index i wakes workers 2i+1 and 2i+2 (the caller is 0), once it has taken its own
// work: each wake is a system call that costs microseconds (many more on a virtual machine),
// so that a team wakes in a few steps rather than one thread after another.
void Kept::wakeAfter(int index, int upTo) {
    for (int w = 2 * index + 1; w <= 2 * index + 2 && w <= upTo; ++w) slots[w - 1].wake.signal();
}

// One offer of the current call done or withdrawn.
void Kept::done() {
    if (running.fetch_sub(1) == 1) {
        // Under the lock, so that a caller about to wait sees the count first.
        lock.lock();
        finished.signal();
        lock.unlock();
    }
}

void Kept::park(Slot &s) {
    lock.lock();
    for (;;) {
        while (!ending && call == s.seen) s.wake.wait(lock);
        if (ending) break;
        s.seen = call;
        void (*const fn)(void *, int) = body;
        void *const arg = ctx;
        const int upTo = offered;
        lock.unlock();
        // The work of the call just seen, where it is still offered to this thread.
        uint64_t mine = s.seen;
        if (s.offer.compare_exchange_strong(mine, 0)) {
            wakeAfter(s.index, upTo);
            fn(arg, s.index);
            done();
        }
        lock.lock();
    }
    lock.unlock();
}

// Runs workers 0 .. workers-1, the first on the calling thread, then as many as it keeps on
// its own threads (starting those it has not yet started), the rest on threads of this call.
void Kept::run(int workers, void (*fn)(void *, int), void *arg) {
    while (started < most && started < workers - 1) {
        Slot &s = slots[started];
        s.team = this;
        s.index = started + 1;
        s.seen = call;  // only this thread changes call, and not while it starts threads
        s.offer = 0;
        if (!startThread<entry>(&s.thread, &s)) break;
        ++started;
    }
    const int kept = started < workers - 1 ? started : workers - 1;
    lock.lock();
    const uint64_t now = ++call;
    body = fn;
    ctx = arg;
    running = kept;
    offered = kept;
    for (int i = 0; i < kept; ++i) slots[i].offer = now;
    lock.unlock();
    wakeAfter(0, kept);
    // Workers beyond what the team keeps run on threads of this call; worker 0 is the
    // calling thread's, after them.
    runCallTeam(kept + 1, workers, fn, arg);
    // Offers not yet taken are withdrawn: their share is done.
    for (int i = 0; i < kept; ++i) {
        uint64_t untaken = now;
        if (slots[i].offer.compare_exchange_strong(untaken, 0)) done();
    }
    // The others are most often about to finish: look for a while before sleeping.
    if (!readySoon(100, [this] { return running.load() == 0; })) {
        lock.lock();
        while (running.load() > 0) finished.wait(lock);
        lock.unlock();
    }
}

void Kept::end() {
    lock.lock();
    ending = true;
    lock.unlock();
    for (int i = 0; i < started; ++i) slots[i].wake.signal();
    for (int i = 0; i < started; ++i) joinThread(slots[i].thread);
    started = 0;
}

std::atomic<Kept *> keptTeam{nullptr};

// The kept team of this process, made where there is none (or only the team of the process
// this one was forked from, which is left as it is), or null.
Kept *ownTeam() {
    Kept *k = keptTeam.load();
#if !defined(_WIN32)
    if (k && k->pid != getpid()) {
        // Forked: that team's threads are not in this process.  Its memory is left alone.
        keptTeam.compare_exchange_strong(k, nullptr);
        k = keptTeam.load();
        if (k && k->pid != getpid()) return nullptr;
    }
#endif
    if (k) return k;
    const int cpus = team::availableCpus();
    Kept *made = nullptr;
    try {
        made = new Kept(cpus - 1);
    } catch (const std::bad_alloc &) {
        return nullptr;  // the call makes a team of its own
    }
    if (keptTeam.compare_exchange_strong(k, made)) return made;
    delete made;  // another host thread made one first
    return k;
}

#if defined(_WIN32)
// Each thread holds a reference to the module, which it gives back as it ends: a host that
// unloads the module without running its exit function leaves it loaded, with the team
// parked, rather than unmapping code that threads still run.
template <void *(*Fn)(void *)>
unsigned __stdcall holdingEntry(void *arg) {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&holdingEntry<Fn>), &self);
    Fn(arg);
    if (self) FreeLibraryAndExitThread(self, 0);
    return 0;
}

template <void *(*Fn)(void *)>
bool startThread(Thread *t, void *arg) {
    const uintptr_t h = _beginthreadex(nullptr, 0, holdingEntry<Fn>, arg, 0, nullptr);
    if (h == 0) return false;
    *t = reinterpret_cast<HANDLE>(h);
    return true;
}

void joinThread(Thread t) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
#else
template <void *(*Fn)(void *)>
bool startThread(Thread *t, void *arg) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const bool ok = pthread_create(t, nullptr, Fn, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void joinThread(Thread t) { pthread_join(t, nullptr); }

// A module unloaded without its exit function ends its team here, before its code goes.
// A parked thread ends without touching the loader: it runs no thread-local destructor.
struct EndAtUnload {
    ~EndAtUnload() { team::endTeam(); }
} endAtUnload;
#endif

struct CallStart {
    void (*body)(void *, int);
    void *ctx;
    int worker;
};

void *callEntry(void *p) {
    const CallStart *s = static_cast<const CallStart *>(p);
    s->body(s->ctx, s->worker);
    return nullptr;
}

void runCallTeam(int first, int workers, void (*body)(void *, int), void *ctx) {
    const int extra = workers > first ? workers - first : 0;
    std::vector<CallStart> starts(size_t(extra > 0 ? extra : 0));
    std::vector<Thread> threads(starts.size());
    int started = 0;
    for (int w = first; w < workers; ++w) {
        starts[size_t(started)] = CallStart{body, ctx, w};
        if (!startThread<callEntry>(&threads[size_t(started)], &starts[size_t(started)])) break;
        ++started;
    }
    body(ctx, 0);
    for (int i = 0; i < started; ++i) joinThread(threads[size_t(i)]);
}

}  // namespace

void team::runTeam(int workers, void (*body)(void *, int), void *ctx) {
    if (workers <= 1) {
        body(ctx, 0);
        return;
    }
    Kept *k = ownTeam();
    bool idle = false;
    if (k && k->busy.compare_exchange_strong(idle, true)) {
        k->run(workers, body, ctx);
        k->busy = false;
        return;
    }
    runCallTeam(1, workers, body, ctx);
}

void team::endTeam() {
    Kept *k = keptTeam.exchange(nullptr);
    if (!k) return;
#if !defined(_WIN32)
    if (k->pid != getpid()) return;  // the parent's team: nothing of it runs here
#endif
    // The host ends a module between calls; a call of another host thread still running on
    // the team is waited for.
    for (bool idle = false; !k->busy.compare_exchange_weak(idle, true); idle = false) {
#if defined(_WIN32)
        Sleep(1);
#else
        sched_yield();
#endif
    }
    k->end();
    delete k;
}

#if defined(_WIN32)
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *),
              "Latch holds each in one pointer");
team::Latch::Latch() : lock_(nullptr), cond_(nullptr) {}  // SRWLOCK_INIT, CONDITION_VARIABLE_INIT
team::Latch::~Latch() {}
void team::Latch::raise() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    raised_ = true;
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cond_));
}
void team::Latch::wait() {
    if (readySoon(50, [this] { return raised_.load(); })) return;
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
    while (!raised_)
        SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cond_),
                                  reinterpret_cast<PSRWLOCK>(&lock_), INFINITE, 0);
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}
#else
team::Latch::Latch() : mutex_(PTHREAD_MUTEX_INITIALIZER), cond_(PTHREAD_COND_INITIALIZER) {}
team::Latch::~Latch() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}
void team::Latch::raise() {
    pthread_mutex_lock(&mutex_);
    raised_ = true;
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}
void team::Latch::wait() {
    if (readySoon(50, [this] { return raised_.load(); })) return;
    pthread_mutex_lock(&mutex_);
    while (!raised_) pthread_cond_wait(&cond_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}
#endif
