// The table of lock-step pass builds, and the choice of one for this machine.  Compiled for
// the baseline instruction set: nothing here calls into a build before knowing that the CPU
// can run it.
#include "dt2d_pass.h"
#include "platform/cpu_features.h"

namespace {

bool always() { return true; }

}  // namespace

const dtpass::Kernel *dtpass::kernels(size_t &count) {
    static const Kernel table[] = {
#if defined(DT_HAVE_X86_PASSES)
        {"avx512", 8, cpu::hasAvx512, scratch_avx512, lines_avx512, run_avx512},
        {"avx2", 4, cpu::hasAvx2, scratch_avx2, lines_avx2, run_avx2},
#endif
#if defined(DT_HAVE_NEON_PASS)
        {"neon", 2, always, scratch_neon, lines_neon, run_neon},
#endif
        {"portable4", 4, always, scratch_portable4, lines_portable4, run_portable4},
        {"portable8", 8, always, scratch_portable8, lines_portable8, run_portable8},
        {"portable2", 2, always, scratch_portable2, lines_portable2, run_portable2},
    };
    count = sizeof table / sizeof table[0];
    return table;
}

const dtpass::Kernel &dtpass::bestKernel() {
    static const Kernel &best = [] () -> const Kernel & {
        size_t count = 0;
        const Kernel *k = kernels(count);
        for (size_t i = 0; i < count; ++i)
            if (k[i].supported()) return k[i];
        return k[count - 1];
    }();
    return best;
}
