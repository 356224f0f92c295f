// The kernel's pseudo-files that tell a process what it may use (Linux): reading one, and
// finding the directories of the cgroups the process belongs to.  The thread default reads
// its CPU quota through these, the memory test of a large call its memory limit.  Host-free.
#ifndef PLATFORM_PROC_FILES_H
#define PLATFORM_PROC_FILES_H

#if !defined(_WIN32)
#include <string>

namespace procfiles {

// The first bytes of a small file (what the kernel's pseudo-files hold, up to 4 KiB), as a
// string; empty where it cannot be read.  Plain system calls: a threaded call reads a few of
// these every time, and a stdio stream costs more calls per file.
std::string readSmall(const std::string &path);

// Reads what a caller wants from one cgroup's directory (dir, no slash at the end; "v2": the
// unified hierarchy's file names) and says whether it found it there.
using CgroupVisit = bool (*)(const std::string &dir, bool v2, void *ctx);

// Visits, nearest first, the directory of every cgroup that cgroupFile (the form of
// /proc/self/cgroup) lists for `controller`, and of each of its ancestors, in the cgroup file
// systems mounted at root: the unified hierarchy (v2, the line "0::PATH") in root itself, a v1
// hierarchy in root/<its controllers>, and where no directory there had what the visit looks
// for, in root/<controller> (a controller mounted alone, or linked under its own name).  A path
// the mount does not show (a container whose own cgroup is the mount's root) is walked up to
// what it does show.
void visitCgroups(const char *cgroupFile, const char *root, const char *controller,
                  CgroupVisit visit, void *ctx);

}  // namespace procfiles

#endif
#endif
