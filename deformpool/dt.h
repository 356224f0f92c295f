// Distance transforms behind deformation pooling: a 1-D upper-envelope transform over a
// strided line, and the separable 2-D transform that runs it down columns then along rows.
// Host-free: plain pointers, 32-bit counts and strides, no state between calls.
//
// Results are defined bit for bit: every score is built in IEEE double arithmetic in a fixed
// order (build with -ffp-contract=off), envelope boundaries are held in single precision.
//
// Cases the basic algorithm leaves open, and what these functions do about them:
//  - dt1d with srcLen <= 0 has no source to report: it writes nothing and allocates nothing.
//  - Linear case with no source scoring above -1e20: the choice falls back to the source with
//    the highest score that is not NaN (earliest on ties, so -inf still counts); when every
//    score is NaN, source 0.  Every output position is then written as usual.
//  - Envelope case: a source after position 0 that scores -inf never enters the envelope.
//    It can never be the only best source, and left in, two -inf sources in a row would make
//    a NaN boundary (-inf - -inf) that the reading never passes, so that every source after
//    them would be ignored.  Source 0 at -inf stays as entry 0 until a source replaces it.
//  - Envelope case where a new source q pushes the boundary against entry 0 to or below the
//    lower sentinel (source 0 at -inf, q outscoring entry 0 by more than the single range,
//    a1 + a2 = 0 with a negative numerator): q replaces entry 0, which keeps the stack
//    non-empty and matches the rule "a boundary at or below the one beneath removes the entry".
//  - dt2d with an empty map (M or N zero): no dt1d call is made; every element of the
//    outM x outN outputs is written as "no child position": score -inf, both indices 0.
// Every position dt1d reports lies in 0 .. srcLen-1, so dt2d's indices lie in 1 .. M and 1 .. N.
#ifndef DEFORMPOOL_DT_H
#define DEFORMPOOL_DT_H

#include <cstdint>

// For p = 0 .. dstLen-1 writes dst[p*step] (best score) and ptr[p*step] (0-based source
// position), with f_v(p) = src[v*step] + a1*d1^2 - b1*d1 + a2*d2^2 + b2*d2,
// d1 = p + m1 - v, d2 = p - m2 - v.  Elements between the strided ones are not touched.
// Takes its two work arrays from operator new on every call (srcLen >= 1); an allocation
// failure throws std::bad_alloc before anything is written.
void dt1d(const double *src, double *dst, int32_t *ptr, int32_t step, int32_t srcLen,
          double a1, double b1, double a2, double b2, double m1, double m2, int32_t dstLen);

// Pools the M x N column-major map val onto an outM x outN parent grid.  Writes score and the
// 1-based colIdx / rowIdx of the child position that gives it.  colBest and colArg are scratch
// of N*outM entries each, used only when M, N, outM and outN are all positive and the
// intermediate table does not fit the outputs (N > outN, or outN > 2^16); they may be null
// otherwise.  Weight quadruples are (x quad, x lin, y quad, y lin); mean and var pairs are
// (x, y).  The caller keeps M*N, N*outM and outM*outN within int32.
void dt2d(const double *val, int32_t M, int32_t N, const double *cpWeights,
          const double *pcWeights, const double *cpMean, const double *cpVar,
          const double *pcMean, const double *pcVar, int32_t outM, int32_t outN,
          double *score, int32_t *colIdx, int32_t *rowIdx, double *colBest, int32_t *colArg);

// dt2d's arguments for one map, for dt2dMany.
struct DtMap {
    const double *val;
    int32_t M, N;
    const double *cpWeights, *pcWeights, *cpMean, *cpVar, *pcMean, *pcVar;
    int32_t outM, outN;
    double *score;
    int32_t *colIdx, *rowIdx;
    double *colBest;  // null where dt2dNeedsScratch is false
    int32_t *colArg;
};

// Whether dt2d reads and writes colBest and colArg for a map of these sizes.
bool dt2dNeedsScratch(int32_t M, int32_t N, int32_t outM, int32_t outN);

// Pools every map of maps[0 .. count-1] exactly as dt2d does, bit for bit, on up to
// `threads` threads, the caller's among them (0: as many as availableCpus() in
// platform/threads.h).  A call with too little work for threads to gain runs on the caller's
// thread; otherwise the lines of each pass, and small maps whole, are shared out among the
// threads of the team kept between calls (platform/threads.h), which are done with the maps
// before it returns.  A failed allocation of a worker (dt1d's work arrays, for lines too long
// for the lock-step pass) throws std::bad_alloc on the caller's thread once every worker is
// done.
// Before anything is written, each array of 4 MiB or more that the call writes (every
// output, and colBest and colArg where dt2dNeedsScratch) is advised for huge pages on the
// whole 2 MiB pages inside it (Linux, platform/hugepages.h); the advice stays on that memory.
// `interrupted`, where given, is asked on the caller's thread only, between the caller's own
// tasks (never by another thread, never while holding a lock): before each run of one map's
// lines it starts, a millisecond's work or less at 4096 by 4096.  Once it returns true
// it is not asked again, no further task is started by any thread, the tasks in hand
// finish, every worker is done and the call returns false, with the outputs partly written
// (a worker's failed allocation still throws).  Returns true when every map was pooled.
bool dt2dMany(const DtMap *maps, int32_t count, int threads, bool (*interrupted)() = nullptr);

// An upper bound on the memory dt2dMany takes for itself in one call (its scratch blocks,
// dt1d's work arrays for long lines and its bookkeeping; not the maps' arrays, colBest and
// colArg), known before any of the call's arrays exists, so that the call can be weighed
// before its first creation.  add() each map's sizes, then ask bytes().
class DtScratchBound {
public:
    void add(int32_t M, int32_t N, int32_t outM, int32_t outN);
    // For a call on up to `team` threads (the setting, or availableCpus() where it is unset).
    uint64_t bytes(int team) const;

private:
    uint64_t maps_ = 0;
    uint64_t block_ = 0;      // a thread's scratch block, the largest any map asks for
    uint64_t longLine_ = 0;   // dt1d's work arrays for the longest line it runs
    uint64_t longLines_ = 0;  // lines that dt1d runs, over all maps
    double work_ = 0;
};

#endif
