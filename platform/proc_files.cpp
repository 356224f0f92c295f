// See proc_files.h.  Linux only; empty elsewhere.
#include "proc_files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

namespace {

// Visits the cgroup at `path` under `mount` and each of its ancestors; true where one of
// them had what the visit looks for.
bool walkUp(const std::string &mount, std::string path, bool v2, procfiles::CgroupVisit visit,
            void *ctx) {
    bool found = false;
    // From "/a/b" the walk goes on to "/a" and then "/", where it ends; a path without a slash
    // goes straight to "/". A hit does not stop it, since an ancestor can set a tighter limit.
    for (;;) {
        if (visit(mount + path, v2, ctx)) found = true;
        if (path.empty() || path == "/") return found;
        const size_t cut = path.find_last_of('/');
        path = cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
    }
}

}  // namespace

std::string procfiles::readSmall(const std::string &path) {
    char buf[4096];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    size_t got = 0;
    // One read may return less than the whole file, so reading goes on until end of file, an error
    // or 4095 bytes; bytes got before an error are kept.
    for (;;) {
        const ssize_t n = read(fd, buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
        if (got == sizeof buf - 1) break;
    }
    close(fd);
    return std::string(buf, got);
}

void procfiles::visitCgroups(const char *cgroupFile, const char *root, const char *controller,
                             CgroupVisit visit, void *ctx) {
    const std::string lines = readSmall(cgroupFile);
    const std::string alone = controller;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        const std::string l = lines.substr(at, end - at);
        at = end + 1;
        // Only the first two colons split a line, so the path may hold colons itself:
        // "4:cpu,cpuacct:/x" gives a = 1, b = 13 and path "/x".
        const size_t a = l.find(':');
        const size_t b = a == std::string::npos ? a : l.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = l.substr(a + 1, b - a - 1);
        const std::string path = l.substr(b + 1);
        // An empty list is visited whichever controller is asked for. Otherwise the added commas
        // make whole names match: "cpu" is found in ",cpu,cpuacct," but not in ",cpuset,".
        if (controllers.empty()) {
            walkUp(root, path, true, visit, ctx);
        } else if ((',' + controllers + ',').find(',' + alone + ',') != std::string::npos) {
            // Mounted by its list of controllers, or as the controller alone.
            if (!walkUp(std::string(root) + "/" + controllers, path, false, visit, ctx) &&
                controllers != alone)
                walkUp(std::string(root) + "/" + alone, path, false, visit, ctx);
        }
    }
}

#endif
