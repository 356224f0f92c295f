// AVX2 build of the lock-step pass (compiled with -mavx2 -mno-fma): four lanes per vector,
// two vectors per chunk; portable4 runs the same logic.
#include "dt2d_pass_impl.h"
#include "simd/avx2.h"

DT_DEFINE_PASS_BUILD(avx2, dtsimd::Avx2, 2)
