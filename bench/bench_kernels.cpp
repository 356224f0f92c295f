// dt2d through each native kernel of the pass table, one thread: the cost per map element
// at each size, to see how far it stays from its own cost at 256^2.  <kernel>/<case> pools
// one of the sets of bench/kernel_sets.h (distinct square maps of a side, or the detector
// pyramid).
//
// One iteration pools every map of the set once through dtpass::dt2dWith; "elements" is the
// set's map elements.  Outputs and scratch tables are allocated and written once before
// timing, so the figures hold no page faults of fresh outputs.  Every map is checked bit for
// bit against the literal transform first.  bench/kernel_table.sh runs this (one or more
// builds, rounds interleaved) and prints the table with the ratios to 256^2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/kernel_sets.h"
#include "deformpool/dt2d_pass.h"
#include "tests/reference/dt2d_literal.h"
#include "tests/reference/pool_inputs.h"

namespace {

using poolinputs::Params;

struct Map {
    int32_t M, N;
    std::vector<double> val, score, colBest;
    std::vector<int32_t> colIdx, rowIdx, colArg;
    Map(int32_t rows, int32_t cols, uint64_t seed)
        : M(rows), N(cols), val(poolinputs::scoreMap(rows, cols, seed)),
          score(val.size()), colBest(val.size()), colIdx(val.size()), rowIdx(val.size()),
          colArg(val.size()) {}
};

struct Set {
    std::vector<std::unique_ptr<Map>> maps;
    Params p = poolinputs::scoreParams();
    double elements = 0;

    void add(int32_t M, int32_t N, uint64_t seed) {
        maps.push_back(std::make_unique<Map>(M, N, seed));
        elements += double(M) * double(N);
    }
    void run(const dtpass::Kernel &k, Map &m) const {
        dtpass::dt2dWith(k, m.val.data(), m.M, m.N, p.cpWeights, p.pcWeights, p.cpMean,
                         p.cpVar, p.pcMean, p.pcVar, m.M, m.N, m.score.data(),
                         m.colIdx.data(), m.rowIdx.data(), m.colBest.data(), m.colArg.data());
    }
    // Stops the run unless the kernel gives every map the literal transform's bits.
    void check(const dtpass::Kernel &k, const std::string &what) {
        for (auto &mp : maps) {
            Map &m = *mp;
            Map ref(m.M, m.N, 0);
            ref.val = m.val;
            dt2dLiteral(ref.val.data(), m.M, m.N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar,
                        p.pcMean, p.pcVar, m.M, m.N, ref.score.data(), ref.colIdx.data(),
                        ref.rowIdx.data(), ref.colBest.data(), ref.colArg.data());
            run(k, m);
            const size_t n = m.val.size();
            if (std::memcmp(m.score.data(), ref.score.data(), n * 8) != 0 ||
                std::memcmp(m.colIdx.data(), ref.colIdx.data(), n * 4) != 0 ||
                std::memcmp(m.rowIdx.data(), ref.rowIdx.data(), n * 4) != 0) {
                std::fprintf(stderr, "bench_kernels: %s: %dx%d differs from the literal "
                             "transform\n", what.c_str(), m.M, m.N);
                std::exit(1);
            }
        }
    }
};

std::shared_ptr<Set> makeSet(const std::vector<kernelsets::MapSize> &sizes) {
    auto set = std::make_shared<Set>();
    for (const auto &m : sizes) set->add(m.M, m.N, m.seed);
    return set;
}

void registerSet(const dtpass::Kernel &k, const std::string &name,
                 const std::shared_ptr<Set> &set) {
    set->check(k, std::string(k.name) + "/" + name);
    benchmark::RegisterBenchmark((std::string(k.name) + "/" + name).c_str(),
                                 [&k, set](benchmark::State &st) {
                                     for (auto _ : st)
                                         for (auto &m : set->maps) set->run(k, *m);
                                     st.counters["elements"] = set->elements;
                                 });
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // BENCH_KERNELS limits the kernels, e.g. "avx2"; by default the native ones this CPU runs.
    const char *only = std::getenv("BENCH_KERNELS");
    const std::string wanted = only ? only : "avx512,avx2,neon";
    std::vector<std::pair<std::string, std::shared_ptr<Set>>> sets;
    for (const auto &s : kernelsets::allSets()) sets.emplace_back(s.first, makeSet(s.second));
    size_t count = 0;
    const dtpass::Kernel *ks = dtpass::kernels(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string name = ks[i].name;
        if (!ks[i].supported() || ("," + wanted + ",").find("," + name + ",") == std::string::npos)
            continue;
        for (const auto &s : sets) registerSet(ks[i], s.first, s.second);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
