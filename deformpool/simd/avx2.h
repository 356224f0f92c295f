// AVX2 vector layer: four lanes in a __m256d, masks as all-ones lanes.  The translation unit
// that includes it is compiled with AVX2 and without FMA; the arithmetic operators on
// __m256d are single vector adds, subtractions, multiplications and divisions, which round
// every lane as the scalar operations do.  See portable.h for what each operation means.
#ifndef DEFORMPOOL_SIMD_AVX2_H
#define DEFORMPOOL_SIMD_AVX2_H

#include <immintrin.h>

#include <cstdint>

namespace dtsimd {
namespace {

struct Avx2 {
    static constexpr int W = 4;
    using D = __m256d;
    using M = __m256d;

    static D set1(double x) { return _mm256_set1_pd(x); }
    static D load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, D a) { _mm256_storeu_pd(p, a); }
    static void storeInt32(int32_t *p, D a) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_cvttpd_epi32(a));
    }
    static D toSingle(D a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
    static D withLane(D a, int lane, double x) {
        const __m256i at = _mm256_cmpeq_epi64(_mm256_set1_epi64x(lane), _mm256_setr_epi64x(0, 1, 2, 3));
        return _mm256_blendv_pd(a, _mm256_set1_pd(x), _mm256_castsi256_pd(at));
    }

    static M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M neq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    static M isNaN(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static M none() { return _mm256_setzero_pd(); }
    static M both(M a, M b) { return _mm256_and_pd(a, b); }
    static M either(M a, M b) { return _mm256_or_pd(a, b); }
    static M butNot(M a, M b) { return _mm256_andnot_pd(b, a); }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    // The blend instruction itself.  GCC rewrites _mm256_blendv_pd as a test of each lane's
    // sign, and where one mask feeds several selects it computes that test once, with an
    // extra compare, instead of blending on the mask directly; the masks here are whole
    // lanes, so the sign is the mask.
    static D select(M m, D t, D f) {
        D r;
        __asm__("vblendvpd %1, %2, %3, %0" : "=x"(r) : "x"(m), "x"(t), "x"(f));
        return r;
    }
};

}  // namespace
}  // namespace dtsimd

#endif
