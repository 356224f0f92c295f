// See mem_available.h.
#include "mem_available.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string>

#include "proc_files.h"
#endif

namespace {

#if !defined(_WIN32)

// The number at the start of s (decimal digits, then the end or white space); false for
// anything else ("max", empty, a sign).
bool number(const std::string &s, uint64_t &value) {
    size_t i = 0;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = memavail::addSat(memavail::mulSat(v, 10), uint64_t(s[i] - '0'));
    if (i == 0 || (i < s.size() && s[i] != '\n' && s[i] != ' ' && s[i] != '\t')) return false;
    value = v;
    return true;
}

bool readNumber(const std::string &path, uint64_t &value) {
    return number(procfiles::readSmall(path), value);
}

// The value of the line "key value..." of a key-value file (memory.stat, /proc/meminfo with
// the colon in the key); false where there is none.
bool field(const std::string &text, const std::string &key, uint64_t &value) {
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, key.size(), key) == 0 && at + key.size() < text.size() &&
            (text[at + key.size()] == ' ' || text[at + key.size()] == '\t')) {
            size_t v = at + key.size();
            while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
            size_t end = text.find('\n', v);
            return number(text.substr(v, end == std::string::npos ? end : end - v), value);
        }
        const size_t next = text.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return false;
}

// What a limit leaves: limit less usage, the reclaimable part of the usage not counted.
uint64_t left(uint64_t limit, uint64_t usage, uint64_t reclaimable) {
    const uint64_t held = usage > reclaimable ? usage - reclaimable : 0;
    return limit > held ? limit - held : 0;
}

// What the process can still get: of memory, of swap, and of the two together (v1's memsw),
// each the system's figure lowered to what its cgroups allow; kUnknown where nothing tells.
struct Limits {
    uint64_t memory = memavail::kUnknown, swap = memavail::kUnknown, both = memavail::kUnknown;
};

void lower(uint64_t &to, uint64_t v) {
    if (v < to) to = v;
}

// Lowers the limits in ctx to what the cgroup at dir still allows.  The group's memory.stat,
// which the kernel adds up over the group's descendants on every read, is read only where the
// limit could lower the figure: its reclaimable file cache only ever raises what is left.
bool visitGroup(const std::string &dir, bool v2, void *ctx) {
    Limits &l = *static_cast<Limits *>(ctx);
    uint64_t inactive = memavail::kUnknown;
    const auto reclaimable = [&] {
        if (inactive == memavail::kUnknown &&
            !field(procfiles::readSmall(dir + "/memory.stat"),
                   v2 ? "inactive_file" : "total_inactive_file", inactive))
            inactive = 0;
        return inactive;
    };
    const auto lowerBy = [&](uint64_t &to, uint64_t limit, uint64_t usage, bool cache) {
        if (left(limit, usage, 0) < to) lower(to, left(limit, usage, cache ? reclaimable() : 0));
    };
    uint64_t limit = 0, usage = 0;
    bool found = false;
    if (v2) {
        // memory.max is "max" where the group sets no limit.
        if (readNumber(dir + "/memory.max", limit) && readNumber(dir + "/memory.current", usage)) {
            lowerBy(l.memory, limit, usage, true);
            found = true;
        }
        if (readNumber(dir + "/memory.swap.max", limit) &&
            readNumber(dir + "/memory.swap.current", usage)) {
            lowerBy(l.swap, limit, usage, false);
            found = true;
        }
    } else {
        // Usage and limits count the group's descendants, and so does total_inactive_file.
        // No limit reads as a number near 2^63.
        if (readNumber(dir + "/memory.limit_in_bytes", limit) &&
            readNumber(dir + "/memory.usage_in_bytes", usage)) {
            lowerBy(l.memory, limit, usage, true);
            found = true;
        }
        if (readNumber(dir + "/memory.memsw.limit_in_bytes", limit) &&
            readNumber(dir + "/memory.memsw.usage_in_bytes", usage)) {
            lowerBy(l.both, limit, usage, true);
            found = true;
        }
    }
    return found;
}

#endif

// Tenths of a GiB in `bytes`, rounded up or down.
uint64_t tenths(uint64_t bytes, bool up) {
    const uint64_t whole = bytes >> 30, rest = (bytes & ((uint64_t(1) << 30) - 1)) * 10;
    return whole * 10 + (rest >> 30) + (up && (rest & ((uint64_t(1) << 30) - 1)) != 0 ? 1 : 0);
}

// Appends "W.T" for t tenths; no locale is consulted.
void putTenths(char *text, size_t &n, size_t size, uint64_t t) {
    char digits[24];
    int d = 0;
    digits[d++] = static_cast<char>('0' + t % 10);
    digits[d++] = '.';
    for (uint64_t w = t / 10; w > 0 || d == 2; w /= 10)
        digits[d++] = static_cast<char>('0' + w % 10);
    while (d > 0 && n + 1 < size) text[n++] = digits[--d];
}

void put(char *text, size_t &n, size_t size, const char *s) {
    for (; *s && n + 1 < size; ++s) text[n++] = *s;
}

}  // namespace

#if !defined(_WIN32)
uint64_t memavail::availableMemoryFrom(const char *meminfo, const char *cgroupFile,
                                       const char *root) {
    Limits l;
    const std::string info = procfiles::readSmall(meminfo);
    uint64_t memory = 0, swap = 0;
    // Kernels before 3.14 have no MemAvailable: then only the cgroups tell.
    const bool system = field(info, "MemAvailable:", memory);
    if (system) {
        if (!field(info, "SwapFree:", swap)) swap = 0;
        l.memory = mulSat(memory, 1024);
        l.swap = mulSat(swap, 1024);
        l.both = addSat(l.memory, l.swap);
    }
    procfiles::visitCgroups(cgroupFile, root, "memory", visitGroup, &l);
    if (!system && l.memory == kUnknown && l.both == kUnknown) return kUnknown;
    uint64_t total = addSat(l.memory, l.swap);
    lower(total, l.both);
    return total;
}
#endif

uint64_t memavail::availableMemory() {
#if defined(_WIN32)
    MEMORYSTATUSEX s;
    s.dwLength = sizeof s;
    if (!GlobalMemoryStatusEx(&s)) return kUnknown;
    return s.ullAvailPageFile < s.ullAvailVirtual ? s.ullAvailPageFile : s.ullAvailVirtual;
#elif defined(__linux__)
    return availableMemoryFrom("/proc/meminfo", "/proc/self/cgroup", "/sys/fs/cgroup");
#else
    return kUnknown;
#endif
}

bool memavail::refuse(uint64_t need, const char *what, char (&text)[kRefusalSize],
                      uint64_t (*available)()) {
    if (need <= kWeighedAbove) return false;
    const uint64_t have = available();
    if (have == kUnknown || need <= have) return false;
    size_t n = 0;
    put(text, n, sizeof text, "This call needs ");
    putTenths(text, n, sizeof text, tenths(need, true));
    put(text, n, sizeof text, " GiB for its ");
    put(text, n, sizeof text, what);
    put(text, n, sizeof text, ", more than the ");
    putTenths(text, n, sizeof text, tenths(have, false));
    put(text, n, sizeof text, " GiB of memory available to this process");
    text[n] = '\0';
    return true;
}
