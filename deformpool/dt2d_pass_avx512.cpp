// AVX-512 build of the lock-step pass (F, VL and DQ; compiled without FMA): eight lanes per
// vector, two vectors per chunk; portable8 runs the same logic.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 conversion intrinsics trip these warnings on their own undefined operand.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "dt2d_pass_impl.h"
#include "simd/avx512.h"

DT_DEFINE_PASS_BUILD(avx512, dtsimd::Avx512, 2)
