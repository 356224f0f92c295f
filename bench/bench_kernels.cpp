// dt2d through each native kernel of the pass table, one thread: the cost per map element
// at each size, to see how far it stays from its own cost at 256^2.
//
//   <kernel>/<side>   a set of distinct side x side maps (a seed each) pooled onto grids of
//                     their size, as many as make 65536 elements (64 of 32^2, 16 of 64^2, one
//                     from 256^2 up)
//   <kernel>/pyramid  bench_pool's detector pyramid: 41 levels, 656 maps from 5x4 to 160x120
//
// One iteration pools every map of the set once through dtpass::dt2dWith; "elements" is the
// set's map elements.  Outputs and scratch tables are allocated and written once before
// timing, so the figures hold no page faults of fresh outputs.  Every map is checked bit for
// bit against the literal transform first.  bench/kernel_table.sh runs this (one or more
// builds, rounds interleaved) and prints the table with the ratios to 256^2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deformpool/dt2d_pass.h"
#include "tests/reference/dt2d_literal.h"
#include "tests/reference/pool_inputs.h"

namespace {

using poolinputs::Params;

const int32_t kSides[] = {32, 64, 256, 1024, 2048, 4096};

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

std::shared_ptr<Set> squareSet(int32_t side) {
    auto set = std::make_shared<Set>();
    const int32_t count = side * side >= 65536 ? 1 : 65536 / (side * side);
    for (int32_t k = 0; k < count; ++k) set->add(side, side, 7 + k);
    return set;
}

// bench_pool's pyramid: level l scaled by 2^(-l/10), 8 root maps (60 x 80 at level 0) and 8
// part maps (120 x 160).
std::shared_ptr<Set> pyramidSet() {
    auto set = std::make_shared<Set>();
    uint64_t seed = 1000;
    for (int l = 0; l < 41; ++l) {
        const auto scaled = [l](int32_t s) {
            return static_cast<int32_t>(std::lround(s * std::exp2(-l / 10.0)));
        };
        const int32_t sizes[2][2] = {{scaled(60), scaled(80)}, {scaled(120), scaled(160)}};
        for (const auto &rc : sizes)
            for (int k = 0; k < 8; ++k) set->add(rc[0], rc[1], seed++);
    }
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
    for (int32_t side : kSides) sets.emplace_back(std::to_string(side), squareSet(side));
    sets.emplace_back("pyramid", pyramidSet());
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
