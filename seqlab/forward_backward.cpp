// forwardBackward: its builds and the choice of one.  forward_backward_impl.h is included once
// for the baseline instruction set and, on x86-64, once each under the AVX2 and AVX-512 target
// options (no FMA), each inside a namespace of its own: one source, the compiler vectorising
// its loops for each width.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "chain_math.h"
#include "forward_backward.h"
#include "platform/cpu_features.h"
#include "seqlab.h"

#define FB_NS fb_baseline
#include "forward_backward_impl.h"
#undef FB_NS

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define FB_HAVE_X86_BUILDS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#endif
#define FB_NS fb_avx2
#include "forward_backward_impl.h"
#undef FB_NS
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,no-fma")
#endif
#define FB_NS fb_avx512
#include "forward_backward_impl.h"
#undef FB_NS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

bool always() { return true; }

}  // namespace

const fbbuild::Build *fbbuild::builds(size_t &count) {
    static const Build table[] = {
#if defined(FB_HAVE_X86_BUILDS)
        {"avx512", cpu::hasAvx512, fb_avx512::run},
        {"avx2", cpu::hasAvx2, fb_avx2::run},
#endif
        {"baseline", always, fb_baseline::run},
    };
    count = sizeof table / sizeof table[0];
    return table;
}

const fbbuild::Build &fbbuild::best() {
    static const Build &chosen = []() -> const Build & {
        size_t count = 0;
        const Build *b = builds(count);
        for (size_t i = 0; i < count; ++i)
            if (b[i].supported()) return b[i];
        return b[count - 1];
    }();
    return chosen;
}

size_t forwardBackwardWork(int32_t N, int32_t S) {
    const size_t n = N > 0 ? static_cast<size_t>(N) : 0, s = S > 0 ? static_cast<size_t>(S) : 0;
    const size_t L = static_cast<size_t>(fbbuild::padded(S));
    // psi; alpha and the pairs; the two transition tables; m and c; eight vectors.
    return n * s + 2 * n * L + 2 * s * L + 2 * n + 8 * L;
}

double forwardBackward(const double *node, int32_t N, int32_t S, const double *T, double *mu,
                       double *xi, double *work) {
    return fbbuild::best().run(node, N, S, T, mu, xi, work);
}
