// AVX-512 vector layer (F, VL and DQ): eight lanes in a __m512d, masks in mask registers.
// The translation unit that includes it is compiled for AVX-512 and without FMA; the
// arithmetic operators on __m512d are single vector operations, which round every lane as
// the scalar operations do.  See portable.h for what each operation means.
#ifndef DEFORMPOOL_SIMD_AVX512_H
#define DEFORMPOOL_SIMD_AVX512_H

#include <immintrin.h>

#include <cstdint>

namespace dtsimd {
namespace {

struct Avx512 {
    static constexpr int W = 8;
    using D = __m512d;
    using M = __mmask8;

    static D set1(double x) { return _mm512_set1_pd(x); }
    static D load(const double *p) { return _mm512_loadu_pd(p); }
    static void store(double *p, D a) { _mm512_storeu_pd(p, a); }
    static void storeInt32(int32_t *p, D a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm512_cvttpd_epi32(a));
    }
    static D toSingle(D a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }
    static D withLane(D a, int lane, double x) {
        return _mm512_mask_mov_pd(a, static_cast<__mmask8>(1u << lane), _mm512_set1_pd(x));
    }

    static M gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M neq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    static M isNaN(D a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
    static M none() { return 0; }
    static M both(M a, M b) { return a & b; }
    static M either(M a, M b) { return a | b; }
    static M butNot(M a, M b) { return static_cast<M>(a & ~b); }
    static unsigned bits(M m) { return m; }
    static D select(M m, D t, D f) { return _mm512_mask_blend_pd(m, f, t); }
};

}  // namespace
}  // namespace dtsimd

#endif
