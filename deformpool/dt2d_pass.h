// The lock-step passes of dt2d: many lines of equal length transformed together, each line
// getting exactly what dt1d gives it.  One algorithm (dt2d_pass_impl.h) over a small vector
// layer; every instruction-set build of it is one kernel in the table below, and dt2d runs
// the fastest one the CPU supports, chosen once.  Internal to dt2d; the tests and the fuzz
// targets reach every kernel through this header.
#ifndef DEFORMPOOL_DT2D_PASS_H
#define DEFORMPOOL_DT2D_PASS_H

#include <cstddef>
#include <cstdint>

#include "dt.h"
#include "dt_terms.h"

namespace dtpass {

// The lines of one pass: line i's source position q is src[i*srcLane + q*srcStep]
// (q < n), its output position p goes to dst/ptr[i*dstLane + p*dstStep] (p < dstLen).
// dt2d's columns have srcStep = dstStep = 1, its rows srcLane = dstLane = 1.
//
// The lines may also carry a table (indexed as src): every output position then gets, at
// its place in `carried` (indexed as dst), the carry entry of the source it chose, as dt2d's
// rows carry the first pass's choices through the second (its index step).  Every position
// written to ptr and carried is offset by `origin` (dt2d's rows give 1: one-based indices).
// Every line's sources (and carry entries) are read before any of its outputs is written,
// so src may be dst and carry may be carried, with the same indexing.
struct Lines {
    const double *src;
    int32_t srcLane, srcStep, n;
    double *dst;
    int32_t *ptr;
    int32_t dstLane, dstStep, dstLen;
    int32_t count;
    const int32_t *carry = nullptr;
    int32_t *carried = nullptr;
    int32_t origin = 0;
};

// Longest line, in sources or outputs, that the envelope case of every kernel takes; longer
// ones go through dt1d.  It bounds the scratch (tens of MiB at most) and keeps positions
// singles.
constexpr int32_t kMaxLine = int32_t(1) << 16;

// A run of lines of any multiple of this length fills every kernel's vectors whole.  A line's
// result never depends on the lines it runs with, so a pass may be split into such runs.
constexpr int32_t kTaskAlign = 16;

// One instruction-set build of the pass.
struct Kernel {
    const char *name;
    int lanes;              // lines per vector
    bool (*supported)();    // whether this CPU can run it
    // Bytes of scratch that run() needs in the envelope case for lines of n sources onto
    // dstLen positions; 0 where such lines are too long for the lock-step pass (run() must
    // not be called for them).  The linear case takes lines of any length and no scratch.
    size_t (*scratchBytes)(int32_t n, int32_t dstLen);
    // Lines that run() takes together in the envelope case (where scratchBytes is not 0).
    int32_t (*blockLines)(int32_t n, int32_t dstLen);
    // Transforms every line of `lines` (n >= 1, dstLen >= 1) in dt1d's linear case when
    // `linear`, else in its envelope case.  There `scratch` holds scratchBytes(n, dstLen)
    // bytes, aligned to 64; its contents on entry do not matter.  The linear case ignores it.
    void (*run)(const Lines &lines, const dtterms::LineCoeffs &c, bool linear, void *scratch);
};

// dt2d's contract (dt.h), through the given kernel; dt2d itself uses bestKernel().
void dt2dWith(const Kernel &kernel, const double *val, int32_t M, int32_t N,
              const double *cpWeights, const double *pcWeights, const double *cpMean,
              const double *cpVar, const double *pcMean, const double *pcVar, int32_t outM,
              int32_t outN, double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest,
              int32_t *colArg);

// dt2dMany's contract (dt.h), through the given kernel, with threads only where each would
// have at least minWork line positions of work (dt2dMany uses kMinThreadWork; tests lower it
// so that small maps run threaded too).
bool dt2dManyWith(const Kernel &kernel, const DtMap *maps, int32_t count, int threads,
                  double minWork, bool (*interrupted)() = nullptr);
// Measured with the team kept between calls, AVX-512 and AVX2 kernels (bench_threads'
// threshold group, a map onto a grid of its size): two threads gain nothing below about
// 1.3e5 line positions, where waking a parked thread costs as much as its share, while four
// and more gain from about 1.2e5 (a 160^2 map: 1.6x on four threads).  So a call takes threads
// only from three shares of work, 1.2e5 line positions (a 157^2 map), and then one thread per
// share: eight for a 256^2 map.
constexpr double kMinThreadWork = 40960;
constexpr double kMinTeamShares = 3;

// Threads for a call of `work` line positions with minWork per thread, of `asked` (0: as many
// as availableCpus(), which is looked up only where threads pay at all): none but the
// caller's below kMinTeamShares shares, then one per share.
int teamFor(double work, double minWork, int asked);

// Whether dt2d keeps its intermediate table in the first N columns of the score and rowIdx
// outputs, which have its leading dimension, rather than in colBest and colArg: where it
// fits them (N <= outN) and the row pass runs in a kernel, which reads every line before
// writing it.
bool tableInOutputs(int32_t N, int32_t outN);

// Every build compiled in, fastest first; `count` receives their number.  The portable
// builds come last and run everywhere.
const Kernel *kernels(size_t &count);

// The first kernel of the table that this CPU supports, chosen on the first call.
const Kernel &bestKernel();

// Each build's entry points, defined in its own translation unit (dt2d_pass_<build>.cpp),
// which is compiled for its instruction set.  Reach them only through kernels(), which
// knows which of them this CPU can run.
#define DT_PASS_BUILD(build)                                                              \
    size_t scratch_##build(int32_t n, int32_t dstLen);                                    \
    int32_t lines_##build(int32_t n, int32_t dstLen);                                     \
    void run_##build(const Lines &lines, const dtterms::LineCoeffs &c, bool linear, void *scratch);
DT_PASS_BUILD(portable2)
DT_PASS_BUILD(portable4)
DT_PASS_BUILD(portable8)
#if defined(DT_HAVE_X86_PASSES)
DT_PASS_BUILD(avx2)
DT_PASS_BUILD(avx512)
#endif
#if defined(DT_HAVE_NEON_PASS)
DT_PASS_BUILD(neon)
#endif
#undef DT_PASS_BUILD

}  // namespace dtpass

#endif
