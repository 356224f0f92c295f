// Portable builds of the lock-step pass, at the widths and chunk sizes of the native builds
// (AVX2: 4 lanes, AVX-512: 8, NEON: 2), so that every machine runs each native build's
// logic.  Built for the target's baseline instruction set.
#include "dt2d_pass_impl.h"
#include "simd/portable.h"

DT_DEFINE_PASS_BUILD(portable2, dtsimd::Portable<2>, 4)
DT_DEFINE_PASS_BUILD(portable4, dtsimd::Portable<4>, 2)
DT_DEFINE_PASS_BUILD(portable8, dtsimd::Portable<8>, 2)
