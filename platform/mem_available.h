// What a call may still take: the memory the process can get, read only for calls large enough
// to be at risk, and the refusal of a call that needs more.  A call that the system cannot back
// would otherwise end the whole session (Linux's out-of-memory killer) rather than one call.
// Host-free: the modules weigh their calls here before their first creation and end the call
// with the text through the host.
#ifndef PLATFORM_MEM_AVAILABLE_H
#define PLATFORM_MEM_AVAILABLE_H

#include <cstddef>
#include <cstdint>

namespace memavail {

constexpr uint64_t kUnknown = UINT64_MAX;

// Sums and products of byte counts that stop at UINT64_MAX instead of wrapping: one call can
// ask for more than 2^64 bytes.
inline uint64_t addSat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t mulSat(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Bytes this process can still get, or kUnknown where nothing can be read.  Linux: the
// available memory and free swap (/proc/meminfo's MemAvailable + SwapFree), each lowered to
// what the process's cgroups still allow (v2: memory.max and memory.swap.max less what the
// group uses; v1: memory.limit_in_bytes, and memory.memsw.limit_in_bytes for memory and swap
// together, less the usage), the group's inactive file cache counting as free, as the kernel
// reclaims it before it kills.  Windows: the memory the process can still commit
// (GlobalMemoryStatusEx's ullAvailPageFile, which counts physical memory and page file
// together).  Elsewhere kUnknown.
uint64_t availableMemory();

#if !defined(_WIN32)
// availableMemory() from the given files: meminfo in the form of /proc/meminfo, cgroupFile in
// the form of /proc/self/cgroup, the cgroup file systems mounted at root.  availableMemory()
// reads /proc/meminfo, /proc/self/cgroup and /sys/fs/cgroup.
uint64_t availableMemoryFrom(const char *meminfo, const char *cgroupFile, const char *root);
#endif

// Calls that need no more than this are never weighed, so they read nothing.
constexpr uint64_t kWeighedAbove = uint64_t(1) << 30;

// Room for the longest refusal.
constexpr size_t kRefusalSize = 192;

// Whether a call that needs `need` bytes for `what` ("outputs and scratch") is refused: where
// the need is above kWeighedAbove and above what available() gives (and that is known), writes
// "This call needs X GiB for its <what>, more than the Y GiB of memory available to this
// process" into text and returns true.  X and Y have one decimal, X rounded up and Y down, so
// that X is always the larger.  available() runs only for calls that are weighed.
bool refuse(uint64_t need, const char *what, char (&text)[kRefusalSize],
            uint64_t (*available)() = availableMemory);

}  // namespace memavail

#endif
