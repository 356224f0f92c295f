// Which of the x86-64 vector instruction sets the kernels are built for this CPU can run, as
// the compiler's CPU model reports it (the processor and the operating system together).
// Header-only, for the baseline instruction set: nothing here runs a vector instruction.
#ifndef PLATFORM_CPU_FEATURES_H
#define PLATFORM_CPU_FEATURES_H

#if defined(__x86_64__) || defined(_M_X64)
namespace cpu {

inline bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
// AVX-512 F, VL and DQ: the subsets the vector builds use.
inline bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq");
}

}  // namespace cpu
#endif

#endif
