// DEFORMPOOL_NUM_THREADS for the life of a test, set where the modules read it (on Windows the
// process environment, as a host's setenv changes it), and put back as it was.
#ifndef DP_TESTS_THREAD_SETTING_H
#define DP_TESTS_THREAD_SETTING_H

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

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

#endif
