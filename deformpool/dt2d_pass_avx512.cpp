// AVX-512 build of dt2d's lock-step pass (AVX-512 F, VL and DQ), eight lanes per vector,
// under a target region so that the build needs no flags beyond the AVX2 pass's; chosen at
// run time.  Each lane is one line and evaluates dt1d's expressions in dt1d's order with the
// same IEEE operations (vector adds, multiplies and divisions round each lane exactly as the
// scalar ones do; contraction is off and no FMA forms are emitted: every product and sum
// below is its own rounded operation).  Per-line decisions become lane masks.  The stacks
// are links through the sources and the reading goes through first-position marks
// (groupOf8, read8), so that the common path has no gather or scatter, which are slow on
// many parts.  Lines left over after the groups go through the portable lock-step code.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dt2d_lanes.h"
#include "dt2d_pass.h"


#if defined(__clang__)
// clang ignores GCC's target pragma; its own attribute region does the same.
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,no-fma")
// GCC 12's AVX-512 conversion intrinsics trip this warning on their own undefined operand.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace {

// Every per-group loop is unrolled, so that the lanes' state stays in registers.
#define DT_UNROLL _Pragma("GCC unroll 8")

struct Coeffs512 {
    __m512d a1, b1, a2, b2, m1, m2, a1x2, a2x2;
};

inline __m512d boundary512(__m512d q, __m512d qq, __m512d sq, __m512d u, __m512d su,
                           const Coeffs512 &c) {
    const __m512d delta = _mm512_sub_pd(q, u);
    const __m512d s2 = _mm512_sub_pd(qq, _mm512_mul_pd(u, u));
    const __m512d A1 = _mm512_mul_pd(delta, c.a1x2);
    const __m512d A2 = _mm512_mul_pd(delta, c.a2x2);
    __m512d n = _mm512_sub_pd(sq, su);
    n = _mm512_add_pd(n, _mm512_mul_pd(delta, c.b1));
    n = _mm512_add_pd(n, _mm512_mul_pd(s2, c.a1));
    n = _mm512_sub_pd(n, _mm512_mul_pd(delta, c.b2));
    n = _mm512_add_pd(n, _mm512_mul_pd(s2, c.a2));
    n = _mm512_sub_pd(n, _mm512_mul_pd(A1, c.m1));
    n = _mm512_add_pd(n, _mm512_mul_pd(A2, c.m2));
    const __m512d D = _mm512_add_pd(A2, A1);
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_div_pd(n, D)));
}

inline __m512d scoreAt512(__m512d p, __m512d u, __m512d su, const Coeffs512 &c) {
    const __m512d d1 = _mm512_sub_pd(_mm512_add_pd(p, c.m1), u);
    const __m512d d2 = _mm512_sub_pd(_mm512_sub_pd(p, c.m2), u);
    __m512d r = _mm512_mul_pd(_mm512_mul_pd(d1, d1), c.a1);
    r = _mm512_add_pd(r, su);
    r = _mm512_sub_pd(r, _mm512_mul_pd(d1, c.b1));
    r = _mm512_add_pd(r, _mm512_mul_pd(_mm512_mul_pd(d2, d2), c.a2));
    r = _mm512_add_pd(r, _mm512_mul_pd(d2, c.b2));
    return r;
}

// Row k of the 8x8 block r becomes column k.  Values are only moved (no arithmetic).
inline void transpose8x8(__m512d *r) {
    __m512d t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm512_unpacklo_pd(r[k], r[k + 1]);
        t[k + 1] = _mm512_unpackhi_pd(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm512_shuffle_f64x2(t[k], t[k + 2], 0x88);
        u[k + 1] = _mm512_shuffle_f64x2(t[k], t[k + 2], 0xDD);
        u[k + 2] = _mm512_shuffle_f64x2(t[k + 1], t[k + 3], 0x88);
        u[k + 3] = _mm512_shuffle_f64x2(t[k + 1], t[k + 3], 0xDD);
    }
    r[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
    r[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
    r[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
    r[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
}

// Scratch of one group of eight lines of n sources onto dstLen positions.
struct Scratch8 {
    int32_t *link;   // n*8: for each pushed source, the position of the entry below it
    double *zq;      // n*8: its boundary (the lower sentinel at the bottom entry)
    int32_t *firstq; // n*8: the first output position above that boundary, or dstLen
    int32_t *order;  // n: one line's entries, bottom up
    int32_t *mark;   // (dstLen+1)*8: first-position marks, the last row a dump
    double *markS;   // (dstLen+1)*8: the marking entry's source value
};

// For the lanes in `lanes`, the entry below the line's entry at position u: position,
// value and boundary, into bu, bs and bz (other lanes keep theirs).  Scalar loads, lane
// by lane: few lanes need them, and gathers are slow on many parts.
inline void below8(__mmask8 lanes, __m512d u, const Scratch8 &w, const double *src,
                   int32_t srcStep, __m512d &bu, __m512d &bs, __m512d &bz) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm512_cvttpd_epi32(u));
    for (unsigned m = lanes; m != 0; m &= m - 1) {
        const int l = __builtin_ctz(m);
        const __mmask8 one = static_cast<__mmask8>(1u << l);
        const int32_t b = w.link[at[l] * 8 + l];
        bu = _mm512_mask_mov_pd(bu, one, _mm512_set1_pd(static_cast<double>(b)));
        bs = _mm512_mask_mov_pd(bs, one, _mm512_set1_pd(src[b * srcStep + l]));
        bz = _mm512_mask_mov_pd(bz, one, _mm512_set1_pd(w.zq[b * 8 + l]));
    }
}

// Group g of a groupOf8<G> call: eight lines side by side, line l reading src[l +
// q*srcStep] and writing dst/ptr[l + p*dstStep], with its own scratch.
struct Lines8 {
    const double *src;
    double *dst;
    int32_t *ptr;
    Scratch8 w;
};

// Reading of one group once its stacks are built; tops and depth are every line's top
// entry and its depth.
void read8(const Lines8 &g, int32_t srcStep, int32_t dstStep, int32_t dstLen,
           const Coeffs512 &c, __m512d tops, __m512d depth, bool nanSeen) {
    // dt1d walks each line's entries upwards and leaves entry e for the next one at the
    // first output position whose single-precision value lies above the next entry's
    // boundary; a position on a boundary stays below it and a NaN boundary is never
    // passed.  So entry e takes over at the first position above the largest boundary of
    // entries 1..e (NaN counting as +inf) and keeps it until a higher entry takes over.
    // Each entry that takes over marks its first position with its source position and
    // value, and a running maximum along the outputs hands every position its entry
    // (positions grow with the entries).  Marks past the end go to a dump row.
    const Scratch8 &w = g.w;
    const double *src = g.src;
    std::fill(w.mark, w.mark + static_cast<size_t>(dstLen) * 8, 0);
    alignas(64) double top[8], deep[8];
    _mm512_store_pd(top, tops);
    _mm512_store_pd(deep, depth);
    if (__builtin_expect(!nanSeen, 1)) {
        // Without NaN, boundaries grow strictly up every stack (a source is pushed only
        // above its boundary with the entry below), so each entry's own first position
        // counts.  The lines are walked down their links together, top entries first; an
        // entry whose first position is that of the entry above it never takes over.
        // Past its bottom a line stays there (the bottom links to itself).
        int32_t e[8], prev[8];
        int32_t steps = 0;
        for (int l = 0; l < 8; ++l) {
            e[l] = static_cast<int32_t>(top[l]);
            prev[l] = dstLen;
            steps = std::max(steps, static_cast<int32_t>(deep[l]) + 1);
        }
        for (int32_t t = 0; t < steps; ++t) {
            DT_UNROLL
            for (int l = 0; l < 8; ++l) {
                const int32_t u = e[l];
                const int32_t f = w.firstq[u * 8 + l];
                const int32_t at = f < prev[l] ? f : dstLen;
                prev[l] = std::min(prev[l], f);
                w.mark[at * 8 + l] = u;
                w.markS[at * 8 + l] = src[u * srcStep + l];
                e[l] = w.link[u * 8 + l];
            }
        }
    } else {
        // Each line bottom up, with the running maximum of its boundaries.
        const double end = static_cast<double>(dstLen);
        for (int l = 0; l < 8; ++l) {
            const int32_t d0 = static_cast<int32_t>(deep[l]);
            int32_t e = static_cast<int32_t>(top[l]);
            for (int32_t d = d0; d >= 0; --d) {
                w.order[d] = e;
                e = w.link[e * 8 + l];
            }
            double run = dtlanes::kLow;
            for (int32_t d = 0; d <= d0; ++d) {
                const int32_t u = w.order[d];
                const double zu = w.zq[u * 8 + l];
                run = std::max(run, zu == zu ? zu : __builtin_inf());
                const int32_t first =
                    run < end ? static_cast<int32_t>(std::max(std::floor(run) + 1.0, 0.0)) : dstLen;
                w.mark[first * 8 + l] = u;
                w.markS[first * 8 + l] = src[u * srcStep + l];
            }
        }
    }
    __m256i j = _mm256_setzero_si256();
    __m512d cur = _mm512_loadu_pd(src);
    for (int32_t p = 0; p < dstLen; ++p) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w.mark + p * 8));
        const __mmask8 next = _mm256_cmpgt_epi32_mask(m, j);
        j = _mm256_max_epi32(j, m);
        cur = _mm512_mask_loadu_pd(cur, next, w.markS + p * 8);
        const __m512d r = scoreAt512(_mm512_set1_pd(static_cast<double>(p)),
                                     _mm512_cvtepi32_pd(j), cur, c);
        _mm512_storeu_pd(g.dst + p * dstStep, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(g.ptr + p * dstStep), j);
    }
}

// G groups of eight lines, dstLen <= 2^24, built in one loop so that the groups' chains of
// dependent boundaries overlap.  Every line's stack is a linked list through its sources:
// each pushed source keeps the position of the entry below it and its boundary, stored for
// all eight lanes at once at the source's own slot, so a push is plain stores.  The top
// three entries of every line are held in registers, so that up to two pops are selects.
template <int G>
void groupOf8(const Lines8 *lines, int32_t srcStep, int32_t n, int32_t dstStep,
              int32_t dstLen, const Coeffs512 &c) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d two = _mm512_set1_pd(2.0);
    const __m512d low = _mm512_set1_pd(dtlanes::kLow);
    const __m512d negInf = _mm512_set1_pd(dtlanes::kNegInf);
    // Output positions as doubles; every one below 2^24 is a single, so the first one
    // above a boundary z >= 0 is the next whole number, and 0 for z < 0.
    const __m512d limit = _mm512_set1_pd(static_cast<double>(dstLen));
    const __m256i none = _mm256_set1_epi32(dstLen);

    // Entries k, k-1 and k-2 of every line; those below k are valid only where they exist
    // (elsewhere they hold some earlier entry of the line, so that their links are valid).
    // Source 0 is every line's bottom entry, linked to itself.
    __m512d k[G], topU[G], topS[G], topZ[G], secU[G], secS[G], secZ[G], thrU[G], thrS[G],
        thrZ[G];
    __mmask8 nanSeen[G];  // lanes with a NaN boundary on their stack (never popped)
    // In the lanes of m, the second entry becomes the third and the top the second.
    auto shiftDown = [&](int g, __mmask8 m) {
        thrU[g] = _mm512_mask_blend_pd(m, thrU[g], secU[g]);
        thrS[g] = _mm512_mask_blend_pd(m, thrS[g], secS[g]);
        thrZ[g] = _mm512_mask_blend_pd(m, thrZ[g], secZ[g]);
        secU[g] = _mm512_mask_blend_pd(m, secU[g], topU[g]);
        secS[g] = _mm512_mask_blend_pd(m, secS[g], topS[g]);
        secZ[g] = _mm512_mask_blend_pd(m, secZ[g], topZ[g]);
    };
    DT_UNROLL
    for (int g = 0; g < G; ++g) {
        const Scratch8 &w = lines[g].w;
        const __m512d s0 = _mm512_loadu_pd(lines[g].src);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w.link), _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w.firstq), _mm256_setzero_si256());
        _mm512_storeu_pd(w.zq, low);
        k[g] = topU[g] = secU[g] = thrU[g] = zero;
        topS[g] = secS[g] = thrS[g] = s0;
        topZ[g] = secZ[g] = thrZ[g] = low;
        nanSeen[g] = 0;
    }

    for (int32_t q = 1; q < n; ++q) {
        const double qs = static_cast<double>(q);
        const __m512d qd = _mm512_set1_pd(qs);
        const __m512d qq = _mm512_set1_pd(qs * qs);
        __m512d sq[G], s1[G], s2[G], s[G], zt[G];
        __mmask8 on[G], a[G], b[G];
        unsigned twice = 0;
        // The boundaries against the top entry and the second; the third only where some
        // line pops twice.
        DT_UNROLL
        for (int g = 0; g < G; ++g) {
            sq[g] = _mm512_loadu_pd(lines[g].src + q * srcStep);
            on[g] = _mm512_cmp_pd_mask(sq[g], negInf, _CMP_NEQ_UQ);
            s1[g] = boundary512(qd, qq, sq[g], topU[g], topS[g], c);
            s2[g] = boundary512(qd, qq, sq[g], secU[g], secS[g], c);
            a[g] = _mm512_mask_cmp_pd_mask(on[g] & _mm512_cmp_pd_mask(k[g], zero, _CMP_GT_OQ),
                                           topZ[g], s1[g], _CMP_GE_OQ);
            b[g] = _mm512_mask_cmp_pd_mask(a[g] & _mm512_cmp_pd_mask(k[g], one, _CMP_GT_OQ),
                                           secZ[g], s2[g], _CMP_GE_OQ);
            twice |= b[g];
        }
        if (__builtin_expect(twice == 0, 1)) {
            // No line pops more than once.  Lanes that popped keep their second and third
            // entries; the others shift down by one (the old third is still linked).
            DT_UNROLL
            for (int g = 0; g < G; ++g) {
                s[g] = _mm512_mask_blend_pd(a[g], s1[g], s2[g]);
                zt[g] = _mm512_mask_blend_pd(a[g], topZ[g], secZ[g]);
                k[g] = _mm512_mask_sub_pd(k[g], a[g], k[g], one);
                shiftDown(g, on[g] & static_cast<__mmask8>(~a[g]));
            }
        } else {
            __m512d s3[G], fthU[G], fthS[G], fthZ[G];  // entry k-3, where a line pops twice
            unsigned deep = 0;
            DT_UNROLL
            for (int g = 0; g < G; ++g) {
                fthU[g] = thrU[g];
                fthS[g] = thrS[g];
                fthZ[g] = thrZ[g];
                below8(b[g], thrU[g], lines[g].w, lines[g].src, srcStep, fthU[g], fthS[g],
                       fthZ[g]);
                s3[g] = boundary512(qd, qq, sq[g], thrU[g], thrS[g], c);
                deep |= _mm512_mask_cmp_pd_mask(
                    b[g] & _mm512_cmp_pd_mask(k[g], two, _CMP_GT_OQ), thrZ[g], s3[g], _CMP_GE_OQ);
            }
            if (__builtin_expect(deep == 0, 1)) {
                // Lines pop once or twice: q lands on the second entry or the third.
                DT_UNROLL
                for (int g = 0; g < G; ++g) {
                    const __mmask8 ag = a[g], bg = b[g], og = on[g];
                    s[g] = _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, s1[g], s2[g]), s3[g]);
                    zt[g] = _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, topZ[g], secZ[g]),
                                                 thrZ[g]);
                    k[g] = _mm512_mask_sub_pd(k[g], ag, k[g], one);
                    k[g] = _mm512_mask_sub_pd(k[g], bg, k[g], one);
                    const __m512d nsU =
                        _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, topU[g], secU[g]), thrU[g]);
                    const __m512d nsS =
                        _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, topS[g], secS[g]), thrS[g]);
                    const __m512d ntU =
                        _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, secU[g], thrU[g]), fthU[g]);
                    const __m512d ntS =
                        _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, secS[g], thrS[g]), fthS[g]);
                    const __m512d ntZ =
                        _mm512_mask_blend_pd(bg, _mm512_mask_blend_pd(ag, secZ[g], thrZ[g]), fthZ[g]);
                    thrU[g] = _mm512_mask_blend_pd(og, thrU[g], ntU);
                    thrS[g] = _mm512_mask_blend_pd(og, thrS[g], ntS);
                    thrZ[g] = _mm512_mask_blend_pd(og, thrZ[g], ntZ);
                    secU[g] = _mm512_mask_blend_pd(og, secU[g], nsU);
                    secS[g] = _mm512_mask_blend_pd(og, secS[g], nsS);
                    secZ[g] = _mm512_mask_blend_pd(og, secZ[g], zt[g]);
                }
            } else {
                // Some line pops three entries or more: dt1d's loop, one pop per round.
                for (int g = 0; g < G; ++g) s[g] = s1[g];
                for (;;) {
                    __mmask8 pop[G];
                    unsigned any = 0;
                    DT_UNROLL
                    for (int g = 0; g < G; ++g) {
                        pop[g] = _mm512_mask_cmp_pd_mask(
                            on[g] & _mm512_cmp_pd_mask(k[g], zero, _CMP_GT_OQ), topZ[g], s[g],
                            _CMP_GE_OQ);
                        any |= pop[g];
                    }
                    if (!any) break;
                    DT_UNROLL
                    for (int g = 0; g < G; ++g) {
                        const __mmask8 pp = pop[g];
                        k[g] = _mm512_mask_sub_pd(k[g], pp, k[g], one);
                        topU[g] = _mm512_mask_blend_pd(pp, topU[g], secU[g]);
                        topS[g] = _mm512_mask_blend_pd(pp, topS[g], secS[g]);
                        topZ[g] = _mm512_mask_blend_pd(pp, topZ[g], secZ[g]);
                        s[g] = _mm512_mask_blend_pd(pp, s[g],
                                                    boundary512(qd, qq, sq[g], topU[g], topS[g], c));
                        below8(pp, topU[g], lines[g].w, lines[g].src, srcStep, secU[g],
                               secS[g], secZ[g]);
                    }
                }
                // q lands on the top entry; the entries below it shift down by one.
                DT_UNROLL
                for (int g = 0; g < G; ++g) {
                    zt[g] = topZ[g];
                    shiftDown(g, on[g]);
                }
            }
        }
        // Push q, or let it take entry 0's place where it beats entry 0 down to the lower
        // sentinel (only possible where the line is down to entry 0).
        DT_UNROLL
        for (int g = 0; g < G; ++g) {
            const Scratch8 &w = lines[g].w;
            const __mmask8 og = on[g];
            const __mmask8 rep = _mm512_cmp_pd_mask(zt[g], s[g], _CMP_GE_OQ);
            k[g] = _mm512_mask_blend_pd(og, k[g],
                                        _mm512_mask_blend_pd(rep, _mm512_add_pd(k[g], one), zero));
            const __m512d z = _mm512_mask_blend_pd(rep, s[g], low);
            topU[g] = _mm512_mask_blend_pd(og, topU[g], qd);
            topS[g] = _mm512_mask_blend_pd(og, topS[g], sq[g]);
            topZ[g] = _mm512_mask_blend_pd(og, topZ[g], z);
            const __m512d below = _mm512_mask_blend_pd(rep, secU[g], qd);
            _mm256_mask_storeu_epi32(w.link + q * 8, og, _mm512_cvttpd_epi32(below));
            _mm512_mask_storeu_pd(w.zq + q * 8, og, z);
            const __m512d f = _mm512_max_pd(
                _mm512_add_pd(_mm512_roundscale_pd(z, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                              one),
                zero);
            const __mmask8 inside = _mm512_cmp_pd_mask(z, limit, _CMP_LT_OQ);
            _mm256_mask_storeu_epi32(w.firstq + q * 8, og,
                                     _mm256_mask_blend_epi32(inside, none, _mm512_cvttpd_epi32(f)));
            nanSeen[g] |= _mm512_mask_cmp_pd_mask(og, z, z, _CMP_UNORD_Q);
        }
    }
    if (dstLen <= 0) return;
    for (int g = 0; g < G; ++g)
        read8(lines[g], srcStep, dstStep, dstLen, c, topU[g], k[g], nanSeen[g] != 0);
}

}  // namespace

void dtpass::passAvx512(const double *src, int32_t lines, int32_t srcLane, int32_t srcStep,
                        int32_t n, double *dst, int32_t *ptr, int32_t dstLane,
                        int32_t dstStep, int32_t dstLen, const double *coeffs,
                        double *workPos, double *workVal, double *workBound) {
    Coeffs512 vc;
    vc.a1 = _mm512_set1_pd(coeffs[0]);
    vc.b1 = _mm512_set1_pd(coeffs[1]);
    vc.a2 = _mm512_set1_pd(coeffs[2]);
    vc.b2 = _mm512_set1_pd(coeffs[3]);
    vc.m1 = _mm512_set1_pd(coeffs[4]);
    vc.m2 = _mm512_set1_pd(coeffs[5]);
    vc.a1x2 = _mm512_set1_pd(coeffs[0] + coeffs[0]);
    vc.a2x2 = _mm512_set1_pd(coeffs[2] + coeffs[2]);
    // read8 counts on every output position being a single.
    if (dstLen > (int32_t(1) << 24)) {
        passBaseline(src, lines, srcLane, srcStep, n, dst, ptr, dstLane, dstStep, dstLen,
                     coeffs, workPos, workVal, workBound);
        return;
    }
    const bool sideBySide = srcLane == 1 && dstLane == 1;
    const size_t len = static_cast<size_t>(dstLen > 0 ? dstLen : 0);
    const size_t srcSlots = static_cast<size_t>(n) * 8;
    // Scratch for two groups built together.
    std::unique_ptr<int32_t[]> link(new int32_t[2 * srcSlots]), firstq(new int32_t[2 * srcSlots]),
        order(new int32_t[n]), mark(new int32_t[2 * (len + 1) * 8]);
    std::unique_ptr<double[]> zq(new double[2 * srcSlots]), markS(new double[2 * (len + 1) * 8]);
    Lines8 pair[2];
    for (int g = 0; g < 2; ++g)
        pair[g].w = Scratch8{link.get() + g * srcSlots, zq.get() + g * srcSlots,
                             firstq.get() + g * srcSlots, order.get(),
                             mark.get() + g * (len + 1) * 8, markS.get() + g * (len + 1) * 8};
    // Groups of eight lines two at a time; sourceOf/outOf give group h's lines.
    auto runGroups = [&](int32_t groups, int32_t step, int32_t outStep, auto sourceOf,
                         auto outOf) {
        int32_t h = 0;
        for (; h < groups; h += 2) {
            const int count = groups - h >= 2 ? 2 : 1;
            for (int g = 0; g < count; ++g) {
                pair[g].src = sourceOf(h + g);
                outOf(h + g, pair[g].dst, pair[g].ptr);
            }
            if (count == 2)
                groupOf8<2>(pair, step, n, outStep, dstLen, vc);
            else
                groupOf8<1>(pair, step, n, outStep, dstLen, vc);
        }
    };
    int32_t i = 0;
    if (!sideBySide) {
        // Columns, sixteen at a time through contiguous scratch, eight values per position
        // and group: gathering a value from each of eight columns at every source position,
        // and scattering the results, would cost more than these copies.
        std::unique_ptr<double[]> blockSrc(new double[srcSlots * 2]);
        std::unique_ptr<double[]> blockDst(new double[len * 16 + 1]);
        std::unique_ptr<int32_t[]> blockPtr(new int32_t[len * 16 + 1]);
        while (i + 8 <= lines) {
            const int32_t groups = lines - i >= 16 ? 2 : 1;
            for (int32_t h = 0; h < groups; ++h) {
                const double *lsrc = src + (i + 8 * h) * srcLane;
                double *to = blockSrc.get() + h * srcSlots;
                for (int32_t q = 0; q < n; ++q)
                    for (int l = 0; l < 8; ++l) to[q * 8 + l] = lsrc[l * srcLane + q * srcStep];
            }
            runGroups(
                groups, 8, 8, [&](int32_t h) { return blockSrc.get() + h * srcSlots; },
                [&](int32_t h, double *&d, int32_t *&pt) {
                    d = blockDst.get() + h * len * 8;
                    pt = blockPtr.get() + h * len * 8;
                });
            for (int32_t h = 0; h < groups; ++h, i += 8) {
                const double *bd = blockDst.get() + h * len * 8;
                const int32_t *bp = blockPtr.get() + h * len * 8;
                double *ldst = dst + i * dstLane;
                int32_t *lptr = ptr + i * dstLane;
                int32_t p = 0;
                if (dstStep == 1) {
                    // Eight positions of the eight columns at a time, turned in registers,
                    // so that every column gets whole vectors.
                    for (; p + 8 <= dstLen; p += 8) {
                        __m512d r[8], ri[8];
                        for (int k = 0; k < 8; ++k) {
                            r[k] = _mm512_loadu_pd(bd + (p + k) * 8);
                            ri[k] = _mm512_castsi512_pd(_mm512_cvtepi32_epi64(_mm256_loadu_si256(
                                reinterpret_cast<const __m256i *>(bp + (p + k) * 8))));
                        }
                        transpose8x8(r);
                        transpose8x8(ri);
                        for (int l = 0; l < 8; ++l) {
                            _mm512_storeu_pd(ldst + l * dstLane + p, r[l]);
                            _mm256_storeu_si256(
                                reinterpret_cast<__m256i *>(lptr + l * dstLane + p),
                                _mm512_cvtepi64_epi32(_mm512_castpd_si512(ri[l])));
                        }
                    }
                }
                for (; p < dstLen; ++p)
                    for (int l = 0; l < 8; ++l) {
                        ldst[l * dstLane + p * dstStep] = bd[p * 8 + l];
                        lptr[l * dstLane + p * dstStep] = bp[p * 8 + l];
                    }
            }
        }
    }
    // Rows through contiguous scratch, a block of up to 64 rows at a time: each position
    // of the intermediate table then gives up to 512 contiguous bytes per visit, so the
    // strided walk touches each page once per block rather than once per sixteen rows.
    // The scratch holds each group of eight rows on its own, eight values per position,
    // so that every group reads and writes it front to back.  Blocks are narrowed until
    // their scratch stays in L2.  Where the outputs are small enough to stay in cache, the
    // results go straight to them instead.  Values are only moved, never changed.
    if (lines >= 16 && sideBySide) {
        const bool directOut =
            static_cast<int64_t>(dstLen) * dstStep * (sizeof(double) + sizeof(int32_t)) <=
            (int64_t(1) << 20);
        const int64_t perRow = static_cast<int64_t>(n) * sizeof(double) +
                               (directOut ? 0 : static_cast<int64_t>(len) *
                                                    (sizeof(double) + sizeof(int32_t)));
        constexpr int64_t kScratchBytes = int64_t(640) << 10;
        int32_t width = 64;
        while (width > 16 && width * perRow > kScratchBytes) width /= 2;
        const size_t dstBlock = len * 8;
        std::unique_ptr<double[]> blockSrc(new double[srcSlots * width]);
        const size_t outLen = directOut ? 0 : dstBlock * static_cast<size_t>(width / 8) + 1;
        std::unique_ptr<double[]> blockDst(directOut ? nullptr : new double[outLen]);
        std::unique_ptr<int32_t[]> blockPtr(directOut ? nullptr : new int32_t[outLen]);
        for (int32_t w; i + 16 <= lines; i += w) {
            w = std::min(width, (lines - i) / 8 * 8);
            const int32_t groups = w / 8;
            for (int32_t q = 0; q < n; ++q) {
                const double *from = src + i + q * srcStep;
                double *to = blockSrc.get() + q * 8;
                for (int32_t h = 0; h < groups; ++h)
                    _mm512_storeu_pd(to + h * srcSlots, _mm512_loadu_pd(from + 8 * h));
            }
            auto sourceOf = [&](int32_t h) { return blockSrc.get() + h * srcSlots; };
            if (directOut) {
                runGroups(groups, 8, dstStep, sourceOf, [&](int32_t h, double *&d, int32_t *&pt) {
                    d = dst + i + 8 * h;
                    pt = ptr + i + 8 * h;
                });
                continue;
            }
            runGroups(groups, 8, 8, sourceOf, [&](int32_t h, double *&d, int32_t *&pt) {
                d = blockDst.get() + h * dstBlock;
                pt = blockPtr.get() + h * dstBlock;
            });
            for (int32_t p = 0; p < dstLen; ++p) {
                const double *from = blockDst.get() + p * 8;
                const int32_t *fromPtr = blockPtr.get() + p * 8;
                double *to = dst + i + p * dstStep;
                int32_t *toPtr = ptr + i + p * dstStep;
                for (int32_t h = 0; h < groups; ++h) {
                    _mm512_storeu_pd(to + 8 * h, _mm512_loadu_pd(from + h * dstBlock));
                    _mm256_storeu_si256(
                        reinterpret_cast<__m256i *>(toPtr + 8 * h),
                        _mm256_loadu_si256(
                            reinterpret_cast<const __m256i *>(fromPtr + h * dstBlock)));
                }
            }
        }
    }
    if (sideBySide && i + 8 <= lines) {
        const int32_t groups = (lines - i) / 8;
        runGroups(
            groups, srcStep, dstStep, [&](int32_t h) { return src + i + 8 * h; },
            [&](int32_t h, double *&d, int32_t *&pt) {
                d = dst + i + 8 * h;
                pt = ptr + i + 8 * h;
            });
        i += 8 * groups;
    }
    if (i < lines) {
        const dtlanes::LineCoeffs lc{coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4],
                                     coeffs[5]};
        const dtlanes::Stacks w{workPos, workVal, workBound};
        dtlanes::envelopePass<4>(src + i * srcLane, lines - i, srcLane, srcStep, n,
                                 dst + i * dstLane, ptr + i * dstLane, dstLane, dstStep,
                                 dstLen, lc, w);
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
