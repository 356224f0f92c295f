// What the huge-page advice leaves in a long session: 2,000 deformpool calls of mixed sizes
// through the stand-in host, whose arrays are plain calloc blocks, and the process's resident
// memory and page faults after them.
//
//   bench_resident [--no-advice] [calls]
//
// The module's entry point and library are linked into this program, so that --no-advice can
// refuse every advice through the library's hook, as a system without huge pages does; the
// same calls then run on ordinary pages.  Sizes come from a fixed generator: most maps small
// (8 to 256 a side), a fifth up to 1024, one call in ten up to 2600 a side, whose outputs are
// advised; grids of the map's size, a little smaller (the table then goes to colBest and
// colArg) or a little larger.  Like a session, the host keeps the results of the last eight
// calls and frees older ones.  DEFORMPOOL_NUM_THREADS is read as usual.  Printed after every
// 500 calls: VmRSS and VmHWM (peak) in MiB, AnonHugePages, the minor page faults so far and
// the seconds so far.  bench/resident_table.sh runs both settings, alternated, and prints the
// ratio.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hugepages.h"
#include "standin/loader.h"
#include "standin/standin.h"
#include "tests/reference/pool_inputs.h"

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

namespace {

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "bench_resident: %s\n", what.c_str());
    std::exit(1);
}

mxArray *doubles(size_t m, size_t n, const double *src) {
    mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n}, size_t(1) << 34);
    if (!a) die("cannot create an input");
    std::memcpy(mxGetPr(a), src, m * n * sizeof(double));
    return a;
}

// A field of /proc/self/status or /proc/self/smaps_rollup, in KiB.
long procKiB(const char *file, const char *field) {
    std::ifstream in(file);
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

long minorFaults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

int refuse(void *, size_t) { return -1; }

}  // namespace

int main(int argc, char **argv) {
    bool advice = true;
    long calls = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-advice") == 0)
            advice = false;
        else
            calls = std::atol(argv[i]);
    }
    if (!advice) hugepages::setAdvise(refuse);

    poolinputs::Rng rng(2024);
    const poolinputs::Params p = poolinputs::scoreParams();
    std::deque<standin::CallResult> kept;
    const auto start = std::chrono::steady_clock::now();
    for (long call = 1; call <= calls; ++call) {
        const int32_t kind = rng.range(0, 9);
        const int32_t top = kind == 0 ? 2600 : kind <= 2 ? 1024 : 256;
        const int32_t M = rng.range(8, top), N = rng.range(8, top);
        const int32_t grid = rng.range(0, 2);  // the map's size, 0.9 of it, 1.1 of it
        const double scale = grid == 0 ? 1.0 : grid == 1 ? 0.9 : 1.1;
        const double outM = double(int32_t(M * scale)), outN = double(int32_t(N * scale));
        const std::vector<double> val = poolinputs::scoreMap(M, N, uint64_t(call));
        std::vector<mxArray *> in = {doubles(M, N, val.data()), doubles(1, 4, p.cpWeights),
                                     doubles(1, 4, p.pcWeights), doubles(1, 2, p.cpMean),
                                     doubles(1, 2, p.cpVar),     doubles(1, 2, p.pcMean),
                                     doubles(1, 2, p.pcVar),     doubles(1, 1, &outN),
                                     doubles(1, 1, &outM)};
        standin::CallResult r = standin::call(mexFunction, 3, {in.begin(), in.end()});
        for (mxArray *a : in) standin::destroy(a);
        if (!r.ok) die("call " + std::to_string(call) + " refused: " + r.error);
        kept.push_back(std::move(r));
        if (kept.size() > 8) {
            standin::destroyOutputs(kept.front());
            kept.pop_front();
        }
        if (call % 500 == 0 || call == calls) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("advice=%s calls=%ld rss_mib=%.1f peak_mib=%.1f anon_huge_mib=%.1f "
                        "minflt=%ld seconds=%.2f\n",
                        advice ? "on" : "off", call,
                        procKiB("/proc/self/status", "VmRSS") / 1024.0,
                        procKiB("/proc/self/status", "VmHWM") / 1024.0,
                        procKiB("/proc/self/smaps_rollup", "AnonHugePages") / 1024.0,
                        minorFaults(), seconds);
            std::fflush(stdout);
        }
    }
    for (standin::CallResult &r : kept) standin::destroyOutputs(r);
    return 0;
}
