// The run-time choice of the lock-step pass.  The x86 builds ask the compiler's CPU model
// (__builtin_cpu_supports) whether they can run; here the processor and the operating system
// are asked directly (CPUID, and XGETBV for the register state the system saves), so that a
// runtime whose CPU model is missing or wrong -- which would quietly leave the vector builds
// unused and their tests skipped -- fails instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "deformpool/dt2d_pass.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

const dtpass::Kernel *byName(const char *name) {
    size_t count = 0;
    const dtpass::Kernel *k = dtpass::kernels(count);
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(k[i].name, name) == 0) return k + i;
    return nullptr;
}

TEST(PassChoice, BestIsTheFirstBuildThisCpuRuns) {
    size_t count = 0;
    const dtpass::Kernel *k = dtpass::kernels(count);
    size_t first = 0;
    while (first < count && !k[first].supported()) ++first;
    ASSERT_LT(first, count) << "no build runs here, not even a portable one";
    EXPECT_EQ(&dtpass::bestKernel(), k + first) << "chose " << dtpass::bestKernel().name;
}

#if defined(DT_HAVE_X86_PASSES)
struct X86Features {
    bool avx2 = false, avx512 = false;
};

X86Features askTheCpu() {
    X86Features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    if (!osxsave || !avx) return f;
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const uint64_t xcr0 = (uint64_t(hi) << 32) | lo;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    // AVX2 needs the SSE and AVX state saved (XCR0 bits 1, 2); AVX-512 also the opmask and
    // both halves of the zmm state (bits 5 to 7).
    f.avx2 = (b & (1u << 5)) && (xcr0 & 0x6) == 0x6;
    const bool f512 = b & (1u << 16), dq = b & (1u << 17), vl = b & (1u << 31);
    f.avx512 = f512 && dq && vl && (xcr0 & 0xE6) == 0xE6;
    return f;
}

TEST(PassChoice, X86BuildsRunWhereTheCpuAndSystemSaySo) {
    const X86Features f = askTheCpu();
    const dtpass::Kernel *avx2 = byName("avx2"), *avx512 = byName("avx512");
    ASSERT_NE(avx2, nullptr);
    ASSERT_NE(avx512, nullptr);
    EXPECT_EQ(avx2->supported(), f.avx2);
    EXPECT_EQ(avx512->supported(), f.avx512);
}
#else
TEST(PassChoice, X86BuildsRunWhereTheCpuAndSystemSaySo) {
    GTEST_SKIP() << "this build has no x86 vector builds of the pass";
}
#endif

}  // namespace
