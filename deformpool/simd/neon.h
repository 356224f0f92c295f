// NEON vector layer (AArch64 Advanced SIMD): two lanes in a float64x2_t, masks as all-ones
// lanes in a uint64x2_t.  The translation unit that includes it is compiled with contraction
// off, so the arithmetic operators on float64x2_t stay single vector adds, subtractions,
// multiplications and divisions (never a fused multiply-add), which round every lane as the
// scalar operations do.  See portable.h for what each operation means.
//
// NEON has no "not equal": neq is the complement of the ordered equality, which makes it
// true with NaN.
#ifndef DEFORMPOOL_SIMD_NEON_H
#define DEFORMPOOL_SIMD_NEON_H

#include <arm_neon.h>

#include <cstdint>

namespace dtsimd {
namespace {

struct Neon {
    static constexpr int W = 2;
    using D = float64x2_t;
    using M = uint64x2_t;

    static D set1(double x) { return vdupq_n_f64(x); }
    static D load(const double *p) { return vld1q_f64(p); }
    static void store(double *p, D a) { vst1q_f64(p, a); }
    // Truncating conversion to 64 bits, narrowed: exact for whole numbers within int32.
    static void storeInt32(int32_t *p, D a) { vst1_s32(p, vmovn_s64(vcvtq_s64_f64(a))); }
    static D toSingle(D a) { return vcvt_f64_f32(vcvt_f32_f64(a)); }
    static D withLane(D a, int lane, double x) {
        return lane == 0 ? vsetq_lane_f64(x, a, 0) : vsetq_lane_f64(x, a, 1);
    }

    static M gt(D a, D b) { return vcgtq_f64(a, b); }
    static M ge(D a, D b) { return vcgeq_f64(a, b); }
    static M lt(D a, D b) { return vcltq_f64(a, b); }
    static M neq(D a, D b) { return notMask(vceqq_f64(a, b)); }
    static M isNaN(D a) { return notMask(vceqq_f64(a, a)); }
    static M none() { return vdupq_n_u64(0); }
    static M both(M a, M b) { return vandq_u64(a, b); }
    static M either(M a, M b) { return vorrq_u64(a, b); }
    static M butNot(M a, M b) { return vbicq_u64(a, b); }
    static unsigned bits(M m) {
        const uint64x2_t top = vshrq_n_u64(m, 63);
        return static_cast<unsigned>(vgetq_lane_u64(top, 0) | (vgetq_lane_u64(top, 1) << 1));
    }
    static D select(M m, D t, D f) { return vbslq_f64(m, t, f); }

private:
    // NEON complements bytes, not 64-bit lanes; the bits are the same.
    static M notMask(M m) { return vreinterpretq_u64_u8(vmvnq_u8(vreinterpretq_u8_u64(m))); }
};

}  // namespace
}  // namespace dtsimd

#endif
