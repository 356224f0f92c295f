// Helpers of the tests of threaded calls: the thread setting for the life of a test, and the
// threads the process has.
#ifndef DP_TESTS_THREAD_TEST_UTIL_H
#define DP_TESTS_THREAD_TEST_UTIL_H

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

// DEFORMPOOL_NUM_THREADS for the life of a test, set where the modules read it (on Windows the
// process environment, as a host's setenv changes it), and put back as it was.
class ThreadSetting {
public:
    explicit ThreadSetting(const char *value) {
#if defined(_WIN32)
        char old[64];
        const DWORD n = GetEnvironmentVariableA(kName, old, sizeof old);
        had_ = n > 0 && n < sizeof old;
        if (had_) old_ = old;
#else
        const char *old = std::getenv(kName);
        had_ = old != nullptr;
        if (had_) old_ = old;
#endif
        set(value);
    }
    ~ThreadSetting() { set(had_ ? old_.c_str() : nullptr); }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;

    // null unsets it.
    static void set(const char *value) {
#if defined(_WIN32)
        SetEnvironmentVariableA(kName, value);
#else
        if (value)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
#endif
    }

private:
    static constexpr const char *kName = "DEFORMPOOL_NUM_THREADS";
    bool had_ = false;
    std::string old_;
};

// Threads of this process (/proc/self/task), -1 where that cannot be read.  A thread that
// has been joined may still be listed for a moment while the kernel (or an emulator such as
// qemu-user) finishes it, so this waits, up to two seconds, until there are at most
// `expected`; then it gives what it sees.
inline int threadsSettled(int expected) {
#if defined(__linux__)
    int n = -1;
    for (int tries = 0; tries < 2000; ++tries) {
        DIR *d = opendir("/proc/self/task");
        if (!d) return -1;
        n = 0;
        while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
        if (n <= expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n;
#else
    (void)expected;
    return -1;
#endif
}

#endif
