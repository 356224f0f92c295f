// The few operating-system services of the modules that share a call's work among threads:
// the thread setting a user gives through the environment, the CPUs the process may run on,
// and a team of threads kept, parked, between calls.  Nothing here knows the host.  The team is the
// one thing that outlives a call: no input, result, scratch or setting is kept with it.  The
// host ends it before it unloads the module (endTeam, through the module's exit function); on
// Linux a module unloaded without that ends it as its library goes.  A forked child leaves
// its parent's team alone and makes its own.
#ifndef PLATFORM_THREADS_H
#define PLATFORM_THREADS_H

#include <atomic>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace team {

// Most threads a setting may ask for.
constexpr int kMaxThreads = 1024;

// The refusal of a call made while the setting is neither unset nor valid (threadSetting() -1).
constexpr const char *kSettingMessage =
    "DEFORMPOOL_NUM_THREADS must be a whole number from 1 to 1024";

// DEFORMPOOL_NUM_THREADS, read now (so that a setenv in the running host counts): 0 when it
// is unset or empty, its value when it is a whole number from 1 to kMaxThreads (decimal
// digits only), -1 for anything else.  On Windows it is read from the process environment
// (GetEnvironmentVariableA), which the host's setenv changes, not from the C runtime's copy.
int threadSetting();

// How many CPUs this process may run on, at least 1: the calling thread's affinity mask,
// lowered to the CPU quota of its cgroup where one is set (Linux); the process affinity mask
// (Windows).  Never merely the machine's count of processors.
int availableCpus();

// The lowest CPU quota (quota / period, rounded up) that the cgroups listed in cgroupFile
// (the form of /proc/self/cgroup) set, read from the cgroup file systems mounted at root (v2
// there, v1 in root/<controllers>); 0 where none is set or none can be read.  A cgroup and
// each of its ancestors count; a path the mount does not show (a container whose own cgroup
// is the mount's root) is walked up to what it does show.  availableCpus() reads
// /proc/self/cgroup and /sys/fs/cgroup.  Linux only.
#if !defined(_WIN32)
int cgroupCpus(const char *cgroupFile, const char *root);
#endif

// Runs body(ctx, w) for w = 0 .. workers-1: worker 0 on the calling thread, the others on
// threads that block every signal.  Up to availableCpus() - 1 of them (counted when the team
// is made) are the kept team's, started by the first call that needs them and parked between
// calls without using a CPU; the rest are started for this call and joined before it returns.
// Returns when every worker that began has returned.  A worker whose thread cannot be
// started, or whose kept thread has not woken by the time worker 0 returns, is left out: it
// never begins.  Its share of the work must therefore be work that the others can take
// (dt2d's workers, for one, take tasks from a shared counter, and worker 0 returns only once
// none is left).  A call that finds the team in use by another host thread runs on threads of its
// own.  body must not throw.
void runTeam(int workers, void (*body)(void *ctx, int worker), void *ctx);

// Ends the kept team: wakes its threads, joins them and frees it; the next threaded call makes
// a new one.  For the module's exit function, which the host runs before it unloads the
// module, never while a call of the module runs.  In a forked child it only drops the
// parent's team.
void endTeam();

// A flag that threads of a team wait for and one of them raises.  A waiter looks for it for a
// few microseconds before it sleeps: within a call the wait is most often short.
class Latch {
public:
    Latch();
    ~Latch();
    Latch(const Latch &) = delete;
    Latch &operator=(const Latch &) = delete;
    void raise();
    void wait();

private:
#if defined(_WIN32)
    void *lock_;  // an SRWLOCK and a CONDITION_VARIABLE, each one pointer
    void *cond_;
#else
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
#endif
    std::atomic<bool> raised_{false};
};

}  // namespace team

#endif
