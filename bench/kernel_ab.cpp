// Paired timing of dt2d across builds (bench/kernel_ab.sh links each build in through
// kernel_ab_shim.cpp, as t0_ab_*, t1_ab_*, ...): for every kernel that all builds have and
// this CPU runs, and every case of bench/kernel_sets.h, each round times one pass over the
// case's set through every build in turn, right after one another, the builds' order turning
// round by round and the cases shuffled.  Before its pass each build's copy of the set is
// read and its outputs zeroed, so that the maps are in the caches they fit, as a caller's
// fresh maps are, but their branches are not learnt from the pass before.  On a machine whose speed drifts, the builds of one
// round see the same machine, so the median of the per-round ratios holds where the figures
// themselves move.  Each build pools into outputs of its own, and the first round checks
// that every build gives the first one's bits.
//
//   kernel_ab ROUNDS LABEL... (one label per build linked in)
// AB_CASES limits the cases (comma-separated, e.g. "256,2048"), AB_KERNELS the kernels
// (default: the native ones, avx512,avx2,neon).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/kernel_sets.h"
#include "tests/reference/pool_inputs.h"

#ifndef AB_BUILDS
#define AB_BUILDS 2
#endif

#define AB_DECLARE(t)                                                                        \
    extern "C" int t##_ab_count();                                                           \
    extern "C" const char *t##_ab_name(int);                                                 \
    extern "C" bool t##_ab_supported(int);                                                   \
    extern "C" void t##_ab_pool(int, const double *, int32_t, int32_t, const double *,       \
                                const double *, const double *, const double *,              \
                                const double *, const double *, int32_t, int32_t, double *,  \
                                int32_t *, int32_t *, double *, int32_t *);
#define AB_ENTRY(t) {t##_ab_count, t##_ab_name, t##_ab_supported, t##_ab_pool}

AB_DECLARE(t0)
AB_DECLARE(t1)
#if AB_BUILDS > 2
AB_DECLARE(t2)
#endif
#if AB_BUILDS > 3
AB_DECLARE(t3)
#endif

namespace {

struct Build {
    int (*count)();
    const char *(*name)(int);
    bool (*supported)(int);
    void (*pool)(int, const double *, int32_t, int32_t, const double *, const double *,
                 const double *, const double *, const double *, const double *, int32_t,
                 int32_t, double *, int32_t *, int32_t *, double *, int32_t *);
};

const Build kBuilds[] = {AB_ENTRY(t0), AB_ENTRY(t1)
#if AB_BUILDS > 2
                         , AB_ENTRY(t2)
#endif
#if AB_BUILDS > 3
                         , AB_ENTRY(t3)
#endif
};
constexpr int kCount = AB_BUILDS;
static_assert(sizeof(kBuilds) / sizeof(kBuilds[0]) == kCount, "one entry per build");

// A map's input and one set of outputs per build.
struct Map {
    int32_t M, N;
    std::vector<double> val;
    std::vector<double> score[kCount], colBest[kCount];
    std::vector<int32_t> colIdx[kCount], rowIdx[kCount], colArg[kCount];
    explicit Map(const kernelsets::MapSize &m)
        : M(m.M), N(m.N), val(poolinputs::scoreMap(M, N, m.seed)) {
        for (int b = 0; b < kCount; ++b) {
            score[b].assign(val.size(), 0.0);
            colBest[b].assign(val.size(), 0.0);
            colIdx[b].assign(val.size(), 0);
            rowIdx[b].assign(val.size(), 0);
            colArg[b].assign(val.size(), 0);
        }
    }
};

const poolinputs::Params kParams = poolinputs::scoreParams();

void poolAll(int b, int kernel, std::vector<Map> &maps) {
    const poolinputs::Params &p = kParams;
    for (Map &m : maps)
        kBuilds[b].pool(kernel, m.val.data(), m.M, m.N, p.cpWeights, p.pcWeights, p.cpMean,
                        p.cpVar, p.pcMean, p.pcVar, m.M, m.N, m.score[b].data(),
                        m.colIdx[b].data(), m.rowIdx[b].data(), m.colBest[b].data(),
                        m.colArg[b].data());
}

// Brings a build's copy of the set into the caches it fits, as a caller leaves maps it has
// just computed and outputs it has just made (zeroed), without pooling it: pooling the same
// maps again and again lets the branch predictor learn their branches, which a training run,
// pooling new maps on every call, never sees.
void touch(int b, std::vector<Map> &maps) {
    volatile double sink = 0;
    for (Map &m : maps) {
        double sum = 0;
        for (double x : m.val) sum += x;
        sink = sink + sum;
        std::fill(m.score[b].begin(), m.score[b].end(), 0.0);
        std::fill(m.colIdx[b].begin(), m.colIdx[b].end(), 0);
        std::fill(m.rowIdx[b].begin(), m.rowIdx[b].end(), 0);
    }
}

// Whether build b gave every map of the set build 0's bits.
bool sameOutputs(const std::vector<Map> &maps, int b) {
    for (const Map &m : maps) {
        const size_t n = m.val.size();
        if (std::memcmp(m.score[b].data(), m.score[0].data(), n * sizeof(double)) != 0 ||
            std::memcmp(m.colIdx[b].data(), m.colIdx[0].data(), n * sizeof(int32_t)) != 0 ||
            std::memcmp(m.rowIdx[b].data(), m.rowIdx[0].data(), n * sizeof(int32_t)) != 0)
            return false;
    }
    return true;
}

// A build's index of the named kernel where it has one this CPU runs, else -1.
int kernelIndex(int b, const std::string &name) {
    for (int k = 0; k < kBuilds[b].count(); ++k)
        if (name == kBuilds[b].name(k)) return kBuilds[b].supported(k) ? k : -1;
    return -1;
}

std::vector<std::string> splitList(const char *text) {
    std::vector<std::string> out;
    std::string s = text;
    for (size_t at = 0; at <= s.size();) {
        const size_t comma = std::min(s.find(',', at), s.size());
        if (comma > at) out.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 + kCount) {
        std::fprintf(stderr, "usage: kernel_ab ROUNDS LABEL x %d\n", kCount);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    if (rounds < 1) return 2;
    const char *kernelsEnv = std::getenv("AB_KERNELS");
    const std::vector<std::string> wanted =
        splitList(kernelsEnv ? kernelsEnv : "avx512,avx2,neon");
    const char *casesEnv = std::getenv("AB_CASES");
    const std::vector<std::string> onlyCases =
        casesEnv ? splitList(casesEnv) : std::vector<std::string>();

    // Kernels every build has and this CPU runs: name -> index in each build.
    std::vector<std::pair<std::string, std::vector<int>>> kernels;
    for (const std::string &name : wanted) {
        std::vector<int> at(kCount);
        bool all = true;
        for (int b = 0; b < kCount; ++b) all = all && (at[b] = kernelIndex(b, name)) >= 0;
        if (all) kernels.emplace_back(name, at);
    }
    std::vector<std::string> caseNames;
    std::vector<std::vector<Map>> sets;
    std::vector<double> elements;
    for (const auto &s : kernelsets::allSets()) {
        if (!onlyCases.empty() &&
            std::find(onlyCases.begin(), onlyCases.end(), s.first) == onlyCases.end())
            continue;
        caseNames.push_back(s.first);
        sets.emplace_back(s.second.begin(), s.second.end());
        double e = 0;
        for (const auto &m : s.second) e += double(m.M) * double(m.N);
        elements.push_back(e);
    }
    if (kernels.empty() || sets.empty()) {
        std::fprintf(stderr, "kernel_ab: no kernel or case to run\n");
        return 1;
    }

    // ns[kernel][case][build]: one figure per round; ratio[kernel][case][build]: to build 0.
    const size_t K = kernels.size(), C = sets.size();
    using Rounds = std::vector<double>;
    std::vector<std::vector<std::vector<Rounds>>> ns(
        K, std::vector<std::vector<Rounds>>(C, std::vector<Rounds>(kCount)));
    auto ratio = ns;
    std::mt19937 shuffle(12345);
    std::vector<size_t> order(C);
    for (size_t c = 0; c < C; ++c) order[c] = c;
    for (int r = 0; r < rounds; ++r) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t c : order)
            for (size_t k = 0; k < K; ++k) {
                double t[kCount];
                for (int i = 0; i < kCount; ++i) {
                    const int b = (i + r) % kCount;
                    const int kernel = kernels[k].second[b];
                    touch(b, sets[c]);
                    const auto t0 = std::chrono::steady_clock::now();
                    poolAll(b, kernel, sets[c]);
                    const auto t1 = std::chrono::steady_clock::now();
                    t[b] = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                           elements[c];
                }
                if (r == 0)
                    for (int b = 1; b < kCount; ++b)
                        if (!sameOutputs(sets[c], b)) {
                            std::fprintf(stderr, "kernel_ab: %s differs from %s on %s/%s\n",
                                         argv[2 + b], argv[2], kernels[k].first.c_str(),
                                         caseNames[c].c_str());
                            return 1;
                        }
                for (int b = 0; b < kCount; ++b) {
                    ns[k][c][b].push_back(t[b]);
                    ratio[k][c][b].push_back(t[b] / t[0]);
                }
            }
    }

    const size_t base = std::find(caseNames.begin(), caseNames.end(), "256") - caseNames.begin();
    std::printf("ns per map element, median of %d rounds%s\n", rounds,
                base < C ? "; in brackets the ratio to 256^2" : "");
    std::printf("%-24s", "build/kernel");
    for (const std::string &c : caseNames) std::printf("%14s", c.c_str());
    std::printf("\n");
    for (size_t k = 0; k < K; ++k)
        for (int b = 0; b < kCount; ++b) {
            std::printf("%-24s", (std::string(argv[2 + b]) + "/" + kernels[k].first).c_str());
            const double ref = base < C ? median(ns[k][base][b]) : 0;
            for (size_t c = 0; c < C; ++c) {
                const double m = median(ns[k][c][b]);
                if (ref > 0)
                    std::printf("%7.2f (%4.2f)", m, m / ref);
                else
                    std::printf("%14.2f", m);
            }
            std::printf("\n");
        }
    std::printf("time against %s in the same round, median of the rounds' ratios\n", argv[2]);
    for (size_t k = 0; k < K; ++k)
        for (int b = 1; b < kCount; ++b) {
            std::printf("%-24s", (std::string(argv[2 + b]) + "/" + kernels[k].first).c_str());
            for (size_t c = 0; c < C; ++c) std::printf("%14.3f", median(ratio[k][c][b]));
            std::printf("\n");
        }
    if (base == C) return 0;
    // The same build's 256^2 pass of the same round is the nearest in time to each case's.
    std::printf("time against the same build's 256^2 in the same round, median of the rounds' "
                "ratios\n");
    for (size_t k = 0; k < K; ++k)
        for (int b = 0; b < kCount; ++b) {
            std::printf("%-24s", (std::string(argv[2 + b]) + "/" + kernels[k].first).c_str());
            for (size_t c = 0; c < C; ++c) {
                std::vector<double> toBase;
                for (int r = 0; r < rounds; ++r) toBase.push_back(ns[k][c][b][r] / ns[k][base][b][r]);
                std::printf("%14.3f", median(toBase));
            }
            std::printf("\n");
        }
    return 0;
}
