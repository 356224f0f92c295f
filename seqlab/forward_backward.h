// The builds of forwardBackward, one per instruction set the compiler can target, and the
// choice of one for this machine, made once.  Every build gives the same bits; the tests run
// each one the CPU supports against the baseline one.
#ifndef SEQLAB_FORWARD_BACKWARD_H
#define SEQLAB_FORWARD_BACKWARD_H

#include <cstddef>
#include <cstdint>

namespace fbbuild {

// The length of the workspace's vectors over S states: S rounded up to a multiple of 8.
inline int64_t padded(int32_t S) { return (static_cast<int64_t>(S > 0 ? S : 0) + 7) / 8 * 8; }

struct Build {
    const char *name;
    bool (*supported)();  // whether this CPU can run it
    // forwardBackward's contract (seqlab.h).
    double (*run)(const double *node, int32_t N, int32_t S, const double *T, double *mu,
                  double *xi, double *work);
};

// Every build compiled in, the widest first; the last is the baseline, which runs anywhere.
const Build *builds(size_t &count);
// The first build of builds() that the CPU supports.
const Build &best();

}  // namespace fbbuild

#endif
