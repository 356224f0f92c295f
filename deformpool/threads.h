// The few operating-system services that let dt2d share a call's work among threads: the
// thread setting a user gives through the environment, the CPUs the process may run on, and a
// team of threads that lives for one call.  Nothing here knows the host; nothing outlives the
// call that starts it, so a module can be unloaded, or its process forked, between calls.
#ifndef DEFORMPOOL_THREADS_H
#define DEFORMPOOL_THREADS_H

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace dtthreads {

// Most threads a setting may ask for.
constexpr int kMaxThreads = 1024;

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

// Runs body(ctx, w) for w = 0 .. workers-1: worker 0 on the calling thread, each other one on
// a thread started for it, which blocks every signal.  Returns when every started thread has
// returned and been joined.  A thread that cannot be started is left out; its share of the
// work must therefore be work that the others can take (dt2d's workers take tasks from a
// shared counter).  body must not throw.
void runTeam(int workers, void (*body)(void *ctx, int worker), void *ctx);

// A flag that threads of a team wait for and one of them raises.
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
    bool raised_ = false;
};

}  // namespace dtthreads

#endif
