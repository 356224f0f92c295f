// Lock-step envelope transform of L independent lines of equal length.  Internal to dt2d.
//
// Every line gets exactly what dt1d gives it in its envelope case: each boundary, score and
// comparison below is dt1d's own expression, operation for operation, evaluated per line.
// What changes is only the schedule.  The L lines advance through the source positions
// together, so the serial chain of one line's boundary computation overlaps with the other
// lines', and the data-dependent branches (pop another entry? move to the next entry?) are
// taken once for all L lines instead of once per line; within a line the decisions are made
// with selects.  Boundaries are kept as doubles holding the single-precision value: a float
// widens to double exactly, so comparing the widened values gives the float comparison's
// result, NaN included.
//
// This header is included by more than one translation unit, each compiled for a different
// instruction set; everything in it has internal linkage so the copies never mix.
#ifndef DEFORMPOOL_DT2D_LANES_H
#define DEFORMPOOL_DT2D_LANES_H

#include <cstdint>

#include "dt_terms.h"

namespace dtlanes {
namespace {

// The sentinels, widened.
constexpr double kLow = dtterms::kLowSentinel;
constexpr double kHigh = dtterms::kHighSentinel;
using dtterms::kNegInf;
using dtterms::LineCoeffs;

// Work arrays for L lines of up to n sources, entry k of line l at k*L + l.
struct Stacks {
    double *pos;    // n*L entries: source positions, as exact doubles
    double *val;    // n*L entries: their source values
    double *bound;  // (n+1)*L entries: lower boundary of each entry, widened singles
};

// Transforms L lines.  Line l's source position q is src[l*srcLane + q*srcStep] (n >= 1
// positions); its output position p goes to dst/ptr[l*dstLane + p*dstStep] (dstLen >= 0).
template <int L>
void envelopeLines(const double *src, int32_t srcLane, int32_t srcStep, int32_t n,
                   double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep,
                   int32_t dstLen, const LineCoeffs &c, const Stacks &w) {
    double *const pos = w.pos;
    double *const val = w.val;
    double *const bound = w.bound;

    // Top entry of every line, mirrored in registers.
    int32_t k[L];
    double topU[L], topS[L], topZ[L];
    for (int l = 0; l < L; ++l) {
        const double s0 = src[l * srcLane];
        pos[l] = 0.0;
        val[l] = s0;
        bound[l] = kLow;
        k[l] = 0;
        topU[l] = 0.0;
        topS[l] = s0;
        topZ[l] = kLow;
    }

    for (int32_t q = 1; q < n; ++q) {
        const double qd = static_cast<double>(q);
        const double qq = qd * qd;
        double sq[L], s[L];
        bool skip[L];  // dt1d leaves sources at -inf out of the envelope
        for (int l = 0; l < L; ++l) {
            sq[l] = src[l * srcLane + q * srcStep];
            skip[l] = sq[l] == kNegInf;
            s[l] = dtterms::boundary(qd, qq, sq[l], topU[l], topS[l], c);
        }
        // Pop while the top entry's own boundary is at or above the new one.  Entry 0 is
        // never popped; where it would be, q replaces it below.
        for (;;) {
            bool any = false;
            for (int l = 0; l < L; ++l) any |= !skip[l] & (k[l] > 0) & (topZ[l] >= s[l]);
            if (!any) break;
            for (int l = 0; l < L; ++l) {
                const bool pop = !skip[l] & (k[l] > 0) & (topZ[l] >= s[l]);
                const int32_t kk = k[l] - static_cast<int32_t>(pop);
                k[l] = kk;
                topU[l] = pos[kk * L + l];
                topS[l] = val[kk * L + l];
                topZ[l] = bound[kk * L + l];
                const double ns = dtterms::boundary(qd, qq, sq[l], topU[l], topS[l], c);
                s[l] = pop ? ns : s[l];
            }
        }
        // Push q, or let it take entry 0's place when it beats entry 0 down to the lower
        // sentinel (only possible with k == 0 here).
        for (int l = 0; l < L; ++l) {
            if (skip[l]) continue;
            const bool rep = topZ[l] >= s[l];
            const int32_t kk = rep ? 0 : k[l] + 1;
            const double z = rep ? kLow : s[l];
            pos[kk * L + l] = qd;
            val[kk * L + l] = sq[l];
            bound[kk * L + l] = z;
            k[l] = kk;
            topU[l] = qd;
            topS[l] = sq[l];
            topZ[l] = z;
        }
    }
    for (int l = 0; l < L; ++l) bound[(k[l] + 1) * L + l] = kHigh;

    // Reading: entry j serves the output positions up to its upper boundary; a position on
    // a boundary stays with the lower entry.  The upper sentinel stops every line.
    int32_t j[L];
    for (int l = 0; l < L; ++l) j[l] = 0;
    for (int32_t p = 0; p < dstLen; ++p) {
        const double pf = static_cast<double>(static_cast<float>(p));
        for (;;) {
            bool any = false;
            for (int l = 0; l < L; ++l) {
                const bool adv = pf > bound[(j[l] + 1) * L + l];
                j[l] += static_cast<int32_t>(adv);
                any |= adv;
            }
            if (!any) break;
        }
        const double pd = static_cast<double>(p);
        for (int l = 0; l < L; ++l) {
            const double u = pos[j[l] * L + l];
            dst[l * dstLane + p * dstStep] = dtterms::score(pd, u, val[j[l] * L + l], c);
            ptr[l * dstLane + p * dstStep] = static_cast<int32_t>(u);
        }
    }
}

// All lines of one pass, L at a time; the last few lines go through narrower groups.
// Line i starts at src + i*srcLane and dst/ptr + i*dstLane.
template <int L>
void envelopePass(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                  int32_t n, double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep,
                  int32_t dstLen, const LineCoeffs &c, const Stacks &w) {
    int32_t i = 0;
    for (; i + L <= lines; i += L)
        envelopeLines<L>(src + i * srcLane, srcLane, srcStep, n, dst + i * dstLane,
                         ptr + i * dstLane, dstLane, dstStep, dstLen, c, w);
    if constexpr (L > 1) {
        if (i < lines)
            envelopePass<L / 2>(src + i * srcLane, lines - i, srcLane, srcStep, n,
                                dst + i * dstLane, ptr + i * dstLane, dstLane, dstStep,
                                dstLen, c, w);
    }
}

}  // namespace
}  // namespace dtlanes

#endif
