// AVX2 build of dt2d's lock-step pass: kLanes lines per group, in vectors of four lanes.
//
// Each lane is one line and evaluates dt1d's expressions in dt1d's order with the same
// IEEE operations (vector adds, multiplies and divisions round each lane exactly as the
// scalar ones do; this file is compiled without FMA and with contraction off).  Per-line
// decisions become lane masks.  At each source the boundaries against the top three
// entries are computed at once, so that up to two pops are selects; only when some line of
// the group pops three or more does dt1d's pop loop run.  The reading goes through
// first-position marks, as in the AVX-512 pass.
// The stacks of the group's lines are interleaved, entry k of lane l at k*kLanes + l.
// Lines left over after the groups go through the portable lock-step code.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "dt2d_lanes.h"
#include "dt2d_pass.h"

namespace {

// Every per-vector loop is unrolled, so that the lanes' state stays in registers.
#define DT_UNROLL _Pragma("GCC unroll 8")

struct VecCoeffs {
    __m256d a1, b1, a2, b2, m1, m2, a1x2, a2x2;
};

inline __m256d boundary(__m256d q, __m256d qq, __m256d sq, __m256d u, __m256d su,
                        const VecCoeffs &c) {
    const __m256d delta = _mm256_sub_pd(q, u);
    const __m256d s2 = _mm256_sub_pd(qq, _mm256_mul_pd(u, u));
    const __m256d A1 = _mm256_mul_pd(delta, c.a1x2);
    const __m256d A2 = _mm256_mul_pd(delta, c.a2x2);
    __m256d n = _mm256_sub_pd(sq, su);
    n = _mm256_add_pd(n, _mm256_mul_pd(delta, c.b1));
    n = _mm256_add_pd(n, _mm256_mul_pd(s2, c.a1));
    n = _mm256_sub_pd(n, _mm256_mul_pd(delta, c.b2));
    n = _mm256_add_pd(n, _mm256_mul_pd(s2, c.a2));
    n = _mm256_sub_pd(n, _mm256_mul_pd(A1, c.m1));
    n = _mm256_add_pd(n, _mm256_mul_pd(A2, c.m2));
    const __m256d D = _mm256_add_pd(A2, A1);
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(n, D)));
}

inline __m256d scoreAt(__m256d p, __m256d u, __m256d su, const VecCoeffs &c) {
    const __m256d d1 = _mm256_sub_pd(_mm256_add_pd(p, c.m1), u);
    const __m256d d2 = _mm256_sub_pd(_mm256_sub_pd(p, c.m2), u);
    __m256d r = _mm256_mul_pd(_mm256_mul_pd(d1, d1), c.a1);
    r = _mm256_add_pd(r, su);
    r = _mm256_sub_pd(r, _mm256_mul_pd(d1, c.b1));
    r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(d2, d2), c.a2));
    r = _mm256_add_pd(r, _mm256_mul_pd(d2, c.b2));
    return r;
}

// Four doubles from base[idx[0..3]], one scalar load each.  (Hardware gathers are slow on
// many x86 parts; these loads are few and mostly off the critical path.)
inline __m256d load4(const double *base, const int32_t *idx) {
    return _mm256_setr_pd(base[idx[0]], base[idx[1]], base[idx[2]], base[idx[3]]);
}

// Stack element index k*kLanes + lane for the four lanes of vector v, k held as exact
// doubles, written to idx.
template <int kLanes>
inline void stackIndex(__m256d k, int v, int32_t *idx) {
    const __m128i lane = _mm_setr_epi32(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
    const __m128i e = _mm_add_epi32(_mm_mullo_epi32(_mm256_cvtpd_epi32(k),
                                                    _mm_set1_epi32(kLanes)), lane);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(idx), e);
}

// kLanes lines: line l reads src[l*srcLane + q*srcStep] and writes dst/ptr[l*dstLane +
// p*dstStep].  The stacks hold positions (as exact doubles), values and boundaries; the
// top two entries of every line also stay in registers, so that a pop needs no load on
// the path from one boundary to the next.
template <int kVecs, bool kSideBySide>
void group(const double *src, int32_t srcLane, int32_t srcStep, int32_t n, double *dst,
           int32_t *ptr, int32_t dstLane, int32_t dstStep, int32_t dstLen, const VecCoeffs &c,
           double *pos, double *val, double *bound, int32_t *mark, double *markS) {
    constexpr int kLanes = 4 * kVecs;
    static_assert(kLanes <= dtpass::kMaxLanes, "work arrays are sized for kMaxLanes");
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d low = _mm256_set1_pd(dtlanes::kLow);
    const __m256d negInf = _mm256_set1_pd(dtlanes::kNegInf);
    const double *lineSrc[kLanes];
    for (int l = 0; l < kLanes; ++l) lineSrc[l] = src + l * srcLane;
    auto loadSrc = [&](int32_t q, int v) {
        const int32_t o = q * srcStep;
        if (kSideBySide) return _mm256_loadu_pd(src + o + 4 * v);
        const double *const *ls = lineSrc + 4 * v;
        return _mm256_setr_pd(ls[0][o], ls[1][o], ls[2][o], ls[3][o]);
    };

    // Entries k, k-1 and k-2 of every line are held in registers (top, second, third);
    // those below k are valid only where they exist.
    __m256d k[kVecs], topU[kVecs], topS[kVecs], topZ[kVecs], secU[kVecs], secS[kVecs],
        secZ[kVecs], thrU[kVecs], thrS[kVecs], thrZ[kVecs];
    DT_UNROLL
    for (int v = 0; v < kVecs; ++v) {
        const __m256d s0 = loadSrc(0, v);
        _mm256_storeu_pd(pos + 4 * v, zero);
        _mm256_storeu_pd(val + 4 * v, s0);
        _mm256_storeu_pd(bound + 4 * v, low);
        k[v] = zero;
        topU[v] = zero;
        topS[v] = s0;
        topZ[v] = low;
        secU[v] = thrU[v] = zero;
        secS[v] = thrS[v] = s0;
        secZ[v] = thrZ[v] = low;
    }
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d three = _mm256_set1_pd(3.0);

    alignas(32) double tmpU[4];
    alignas(32) double tmpZ[4];
    alignas(32) double tmpS[4];
    alignas(16) int32_t idx[4];
    for (int32_t q = 1; q < n; ++q) {
        const double qs = static_cast<double>(q);
        const __m256d qd = _mm256_set1_pd(qs);
        const __m256d qq = _mm256_set1_pd(qs * qs);
        // The boundaries of q against the top three entries are independent of each other,
        // so all three are computed at once.  dt1d computes the second only after popping
        // the top entry and the third only after popping two, and ends with the same one:
        // where a line pops at most two entries, its pops become selects.  Entry k-3 is
        // fetched ahead for the case of two pops.
        __m256d sq[kVecs], skip[kVecs], s1[kVecs], s2[kVecs], s3[kVecs], p1[kVecs],
            p2[kVecs], fthU[kVecs], fthS[kVecs], fthZ[kVecs];
        int deep = 0;
        DT_UNROLL
        for (int v = 0; v < kVecs; ++v) {
            stackIndex<kLanes>(_mm256_max_pd(_mm256_sub_pd(k[v], three), zero), v, idx);
            fthU[v] = load4(pos, idx);
            fthS[v] = load4(val, idx);
            fthZ[v] = load4(bound, idx);
            sq[v] = loadSrc(q, v);
            // dt1d leaves sources at -inf out of the envelope: such lanes keep their stack.
            skip[v] = _mm256_cmp_pd(sq[v], negInf, _CMP_EQ_OQ);
            s1[v] = boundary(qd, qq, sq[v], topU[v], topS[v], c);
            s2[v] = boundary(qd, qq, sq[v], secU[v], secS[v], c);
            s3[v] = boundary(qd, qq, sq[v], thrU[v], thrS[v], c);
            p1[v] = _mm256_andnot_pd(
                skip[v], _mm256_and_pd(_mm256_cmp_pd(k[v], zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(topZ[v], s1[v], _CMP_GE_OQ)));
            p2[v] = _mm256_and_pd(
                p1[v], _mm256_and_pd(_mm256_cmp_pd(k[v], one, _CMP_GT_OQ),
                                     _mm256_cmp_pd(secZ[v], s2[v], _CMP_GE_OQ)));
            const __m256d p3 = _mm256_and_pd(
                p2[v], _mm256_and_pd(_mm256_cmp_pd(k[v], two, _CMP_GT_OQ),
                                     _mm256_cmp_pd(thrZ[v], s3[v], _CMP_GE_OQ)));
            deep |= _mm256_movemask_pd(p3);
        }
        if (__builtin_expect(deep == 0, 1)) {
            DT_UNROLL
            for (int v = 0; v < kVecs; ++v) {
                const __m256d sk = skip[v];
                const __m256d a = p1[v], b = p2[v];
                const __m256d sv = _mm256_blendv_pd(_mm256_blendv_pd(s1[v], s2[v], a), s3[v], b);
                const __m256d zt =
                    _mm256_blendv_pd(_mm256_blendv_pd(topZ[v], secZ[v], a), thrZ[v], b);
                const __m256d kk = _mm256_sub_pd(
                    _mm256_sub_pd(k[v], _mm256_and_pd(a, one)), _mm256_and_pd(b, one));
                // Only a line left at entry 0 can still have the top boundary at or above
                // its new one: there q takes entry 0's place.
                const __m256d rep = _mm256_cmp_pd(zt, sv, _CMP_GE_OQ);
                k[v] = _mm256_blendv_pd(_mm256_blendv_pd(_mm256_add_pd(kk, one), zero, rep),
                                        k[v], sk);
                const __m256d z = _mm256_blendv_pd(sv, low, rep);
                const __m256d nsU =
                    _mm256_blendv_pd(_mm256_blendv_pd(topU[v], secU[v], a), thrU[v], b);
                const __m256d nsS =
                    _mm256_blendv_pd(_mm256_blendv_pd(topS[v], secS[v], a), thrS[v], b);
                const __m256d ntU =
                    _mm256_blendv_pd(_mm256_blendv_pd(secU[v], thrU[v], a), fthU[v], b);
                const __m256d ntS =
                    _mm256_blendv_pd(_mm256_blendv_pd(secS[v], thrS[v], a), fthS[v], b);
                const __m256d ntZ =
                    _mm256_blendv_pd(_mm256_blendv_pd(secZ[v], thrZ[v], a), fthZ[v], b);
                thrU[v] = _mm256_blendv_pd(ntU, thrU[v], sk);
                thrS[v] = _mm256_blendv_pd(ntS, thrS[v], sk);
                thrZ[v] = _mm256_blendv_pd(ntZ, thrZ[v], sk);
                secU[v] = _mm256_blendv_pd(nsU, secU[v], sk);
                secS[v] = _mm256_blendv_pd(nsS, secS[v], sk);
                secZ[v] = _mm256_blendv_pd(zt, secZ[v], sk);
                topU[v] = _mm256_blendv_pd(qd, topU[v], sk);
                topS[v] = _mm256_blendv_pd(sq[v], topS[v], sk);
                topZ[v] = _mm256_blendv_pd(z, topZ[v], sk);
            }
        } else {
            // Some line pops three entries or more: dt1d's loop, one pop per round for every
            // line that still pops, from the boundary against the top entry.
            __m256d s[kVecs];
            DT_UNROLL
            for (int v = 0; v < kVecs; ++v) s[v] = s1[v];
            for (;;) {
                __m256d pop[kVecs];
                int any = 0;
                DT_UNROLL
                for (int v = 0; v < kVecs; ++v) {
                    pop[v] = _mm256_andnot_pd(
                        skip[v], _mm256_and_pd(_mm256_cmp_pd(k[v], zero, _CMP_GT_OQ),
                                               _mm256_cmp_pd(topZ[v], s[v], _CMP_GE_OQ)));
                    any |= _mm256_movemask_pd(pop[v]);
                }
                if (!any) break;
                DT_UNROLL
                for (int v = 0; v < kVecs; ++v) {
                    k[v] = _mm256_sub_pd(k[v], _mm256_and_pd(pop[v], one));
                    topU[v] = _mm256_blendv_pd(topU[v], secU[v], pop[v]);
                    topS[v] = _mm256_blendv_pd(topS[v], secS[v], pop[v]);
                    topZ[v] = _mm256_blendv_pd(topZ[v], secZ[v], pop[v]);
                    const __m256d ns = boundary(qd, qq, sq[v], topU[v], topS[v], c);
                    s[v] = _mm256_blendv_pd(s[v], ns, pop[v]);
                    stackIndex<kLanes>(_mm256_max_pd(_mm256_sub_pd(k[v], one), zero), v, idx);
                    secU[v] = load4(pos, idx);
                    secS[v] = load4(val, idx);
                    secZ[v] = load4(bound, idx);
                }
            }
            DT_UNROLL
            for (int v = 0; v < kVecs; ++v) {
                const __m256d rep = _mm256_cmp_pd(topZ[v], s[v], _CMP_GE_OQ);
                const __m256d sk = skip[v];
                k[v] = _mm256_blendv_pd(
                    _mm256_blendv_pd(_mm256_add_pd(k[v], one), zero, rep), k[v], sk);
                const __m256d z = _mm256_blendv_pd(s[v], low, rep);
                secU[v] = _mm256_blendv_pd(_mm256_blendv_pd(topU[v], secU[v], rep), secU[v], sk);
                secS[v] = _mm256_blendv_pd(_mm256_blendv_pd(topS[v], secS[v], rep), secS[v], sk);
                secZ[v] = _mm256_blendv_pd(_mm256_blendv_pd(topZ[v], secZ[v], rep), secZ[v], sk);
                topU[v] = _mm256_blendv_pd(qd, topU[v], sk);
                topS[v] = _mm256_blendv_pd(sq[v], topS[v], sk);
                topZ[v] = _mm256_blendv_pd(z, topZ[v], sk);
                // The third entry from the stack (entries up to k-1 are all stored).
                stackIndex<kLanes>(_mm256_max_pd(_mm256_sub_pd(k[v], two), zero), v, idx);
                thrU[v] = load4(pos, idx);
                thrS[v] = load4(val, idx);
                thrZ[v] = load4(bound, idx);
            }
        }
        // The new top entry goes to the stack (skipped lanes rewrite theirs with itself).
        DT_UNROLL
        for (int v = 0; v < kVecs; ++v) {
            stackIndex<kLanes>(k[v], v, idx);
            _mm256_store_pd(tmpU, topU[v]);
            _mm256_store_pd(tmpZ, topZ[v]);
            _mm256_store_pd(tmpS, topS[v]);
            for (int i = 0; i < 4; ++i) {
                pos[idx[i]] = tmpU[i];
                val[idx[i]] = tmpS[i];
                bound[idx[i]] = tmpZ[i];
            }
        }
    }
    if (dstLen <= 0) return;

    // Reading.  dt1d walks each line's entries upwards and leaves entry e for the next one
    // at the first output position whose single-precision value lies above the next
    // entry's boundary; a position on a boundary stays below it and a NaN boundary is never
    // passed.  So entry e takes over at the first position above the largest boundary of
    // entries 1..e (NaN counting as +inf) and keeps it until a higher entry takes over.
    // Every entry, bottom up, marks its first position with its source position and value
    // (marks past the end go to a dump row), and a running maximum along the outputs hands
    // every position its entry (positions grow with the entries).  Every position below
    // 2^24 is a single, so the first one above a boundary z >= 0 is the next whole number.
    std::fill(mark, mark + static_cast<size_t>(dstLen) * kLanes, 0);
    const __m256d inf = _mm256_set1_pd(__builtin_inf());
    const __m256d limit = _mm256_set1_pd(static_cast<double>(dstLen));
    __m256d run[kVecs];
    double levels = 0.0;
    DT_UNROLL
    for (int v = 0; v < kVecs; ++v) {
        run[v] = low;
        _mm256_store_pd(tmpU, k[v]);
        for (int i = 0; i < 4; ++i) levels = std::max(levels, tmpU[i]);
    }
    alignas(16) int32_t at[4];
    for (int32_t e = 0; e <= static_cast<int32_t>(levels); ++e) {
        const __m256d ed = _mm256_set1_pd(static_cast<double>(e));
        DT_UNROLL
        for (int v = 0; v < kVecs; ++v) {
            const __m256d has = _mm256_cmp_pd(ed, k[v], _CMP_LE_OQ);
            const __m256i hasI = _mm256_castpd_si256(has);
            const int32_t o = e * kLanes + 4 * v;
            __m256d z = _mm256_maskload_pd(bound + o, hasI);
            z = _mm256_blendv_pd(z, inf, _mm256_cmp_pd(z, z, _CMP_UNORD_Q));
            run[v] = _mm256_max_pd(run[v], z);
            const __m256d live = _mm256_and_pd(has, _mm256_cmp_pd(run[v], limit, _CMP_LT_OQ));
            const __m256d first = _mm256_max_pd(
                _mm256_add_pd(_mm256_round_pd(run[v], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                              one),
                zero);
            _mm_store_si128(reinterpret_cast<__m128i *>(at),
                            _mm256_cvttpd_epi32(_mm256_blendv_pd(limit, first, live)));
            _mm_store_si128(reinterpret_cast<__m128i *>(idx),
                            _mm256_cvttpd_epi32(_mm256_maskload_pd(pos + o, hasI)));
            _mm256_store_pd(tmpS, _mm256_maskload_pd(val + o, hasI));
            for (int i = 0; i < 4; ++i) {
                mark[at[i] * kLanes + 4 * v + i] = idx[i];
                markS[at[i] * kLanes + 4 * v + i] = tmpS[i];
            }
        }
    }
    __m128i j[kVecs];
    __m256d cur[kVecs];
    DT_UNROLL
    for (int v = 0; v < kVecs; ++v) {
        j[v] = _mm_setzero_si128();
        cur[v] = loadSrc(0, v);
    }
    for (int32_t p = 0; p < dstLen; ++p) {
        const __m256d pd = _mm256_set1_pd(static_cast<double>(p));
        DT_UNROLL
        for (int v = 0; v < kVecs; ++v) {
            const int32_t o = p * kLanes + 4 * v;
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mark + o));
            const __m256i next = _mm256_cvtepi32_epi64(_mm_cmpgt_epi32(m, j[v]));
            j[v] = _mm_max_epi32(j[v], m);
            cur[v] = _mm256_blendv_pd(cur[v], _mm256_maskload_pd(markS + o, next),
                                      _mm256_castsi256_pd(next));
            const __m256d r = scoreAt(pd, _mm256_cvtepi32_pd(j[v]), cur[v], c);
            if (kSideBySide) {
                _mm256_storeu_pd(dst + p * dstStep + 4 * v, r);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(ptr + p * dstStep + 4 * v), j[v]);
            } else {
                _mm256_store_pd(tmpS, r);
                _mm_store_si128(reinterpret_cast<__m128i *>(idx), j[v]);
                for (int i = 0; i < 4; ++i) {
                    dst[(4 * v + i) * dstLane + p * dstStep] = tmpS[i];
                    ptr[(4 * v + i) * dstLane + p * dstStep] = idx[i];
                }
            }
        }
    }
}

}  // namespace

void dtpass::passAvx2(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                      int32_t n, double *dst, int32_t *ptr, int32_t dstLane, int32_t dstStep,
                      int32_t dstLen, const double *coeffs, double *workPos, double *workVal,
                      double *workBound) {
    VecCoeffs vc;
    vc.a1 = _mm256_set1_pd(coeffs[0]);
    vc.b1 = _mm256_set1_pd(coeffs[1]);
    vc.a2 = _mm256_set1_pd(coeffs[2]);
    vc.b2 = _mm256_set1_pd(coeffs[3]);
    vc.m1 = _mm256_set1_pd(coeffs[4]);
    vc.m2 = _mm256_set1_pd(coeffs[5]);
    vc.a1x2 = _mm256_set1_pd(coeffs[0] + coeffs[0]);
    vc.a2x2 = _mm256_set1_pd(coeffs[2] + coeffs[2]);
    // The reading counts on every output position being a single.
    if (dstLen > (int32_t(1) << 24)) {
        passBaseline(src, lines, srcLane, srcStep, n, dst, ptr, dstLane, dstStep, dstLen,
                     coeffs, workPos, workVal, workBound);
        return;
    }
    double *pos = workPos;
    const bool sideBySide = srcLane == 1 && dstLane == 1;
    // First-position marks of one group at a time, eight per output position.
    const size_t marks = (static_cast<size_t>(dstLen > 0 ? dstLen : 0) + 1) * 8;
    std::unique_ptr<int32_t[]> mark(new int32_t[marks]);
    std::unique_ptr<double[]> markS(new double[marks]);
    int32_t i = 0;
    // Rows side by side go sixteen at a time: each step then uses two whole cache lines of
    // the source and of the outputs per page visited.  Blocks of sixteen rows are copied
    // into contiguous scratch, sixteen values per position, transformed there and copied
    // back, so that the strided walk through the caller's arrays happens in plain copy
    // loops, which keep many loads and page walks in flight, instead of inside the
    // dependent envelope chain.  Values are only moved, never changed.  Columns are
    // contiguous and go eight at a time straight from and to the caller's arrays.
    if (lines >= 16 && sideBySide) {
        const size_t len = static_cast<size_t>(dstLen > 0 ? dstLen : 0);
        std::unique_ptr<double[]> blockSrc(new double[static_cast<size_t>(n) * 16]);
        std::unique_ptr<double[]> blockDst(new double[len * 16 + 1]);
        std::unique_ptr<int32_t[]> blockPtr(new int32_t[len * 16 + 1]);
        for (; i + 16 <= lines; i += 16) {
            for (int32_t q = 0; q < n; ++q) {
                const double *from = src + i + q * srcStep;
                double *to = blockSrc.get() + q * 16;
                for (int v = 0; v < 4; ++v)
                    _mm256_storeu_pd(to + 4 * v, _mm256_loadu_pd(from + 4 * v));
            }
            // Two groups of eight: sixteen lanes' state would not fit in the registers.
            for (int h = 0; h < 16; h += 8)
                group<2, true>(blockSrc.get() + h, 1, 16, n, blockDst.get() + h,
                               blockPtr.get() + h, 1, 16, dstLen, vc, pos, workVal, workBound,
                           mark.get(), markS.get());
            for (int32_t p = 0; p < dstLen; ++p) {
                const double *from = blockDst.get() + p * 16;
                const int32_t *fromPtr = blockPtr.get() + p * 16;
                double *to = dst + i + p * dstStep;
                int32_t *toPtr = ptr + i + p * dstStep;
                for (int v = 0; v < 4; ++v) {
                    _mm256_storeu_pd(to + 4 * v, _mm256_loadu_pd(from + 4 * v));
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i *>(toPtr + 4 * v),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(fromPtr + 4 * v)));
                }
            }
        }
    }
    if (sideBySide) {
        for (; i + 8 <= lines; i += 8)
            group<2, true>(src + i, srcLane, srcStep, n, dst + i, ptr + i, dstLane, dstStep,
                           dstLen, vc, pos, workVal, workBound, mark.get(), markS.get());
    } else {
        for (; i + 8 <= lines; i += 8)
            group<2, false>(src + i * srcLane, srcLane, srcStep, n, dst + i * dstLane,
                            ptr + i * dstLane, dstLane, dstStep, dstLen, vc, pos, workVal,
                            workBound, mark.get(), markS.get());
    }
    if (i < lines) {
        const dtlanes::LineCoeffs c{coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4],
                                    coeffs[5]};
        const dtlanes::Stacks w{workPos, workVal, workBound};
        dtlanes::envelopePass<4>(src + i * srcLane, lines - i, srcLane, srcStep, n,
                                          dst + i * dstLane, ptr + i * dstLane, dstLane,
                                          dstStep, dstLen, c, w);
    }
}
