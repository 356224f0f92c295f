// NEON build of the lock-step pass (AArch64, contraction off like everything else): two lanes
// per vector, four vectors per chunk, so that a chunk carries eight lines' boundary chains as
// the other builds' chunks do; portable2 runs the same logic.
#include "dt2d_pass_impl.h"
#include "simd/neon.h"

DT_DEFINE_PASS_BUILD(neon, dtsimd::Neon, 4)
