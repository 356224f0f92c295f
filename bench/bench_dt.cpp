// Cost of the line transform (both cases) and of the grid transform, per element.  Both
// transforms are linear: the time per element should stay flat as the size grows, apart from
// cache effects once the data no longer fits.
#include "deformpool/dt.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<double> randomScores(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-10, 10);
    std::vector<double> v(n);
    for (double &x : v) x = d(g);
    return v;
}

// Seconds per element, shown by the reporter with an SI prefix (so "1.5n" is 1.5 ns).
void perElement(benchmark::State &state, double elements) {
    state.counters["per_elem"] = benchmark::Counter(
        elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One line of n sources onto n outputs.  The linear case (a1 = a2 = 0) scans the sources
// once; the envelope case builds the stack (with random scores, many sources stay on it) and
// reads it.
void lineBench(benchmark::State &state, double a) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<double> src = randomScores(static_cast<size_t>(n), 1);
    std::vector<double> dst(static_cast<size_t>(n));
    std::vector<int32_t> ptr(static_cast<size_t>(n));
    for (auto _ : state) {
        dt1d(src.data(), dst.data(), ptr.data(), 1, n, a, 0.01, a, -0.02, 0.5, -0.5, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    perElement(state, n);
}

void BM_Dt1dLinear(benchmark::State &state) { lineBench(state, 0.0); }
void BM_Dt1dEnvelope(benchmark::State &state) { lineBench(state, -0.05); }

BENCHMARK(BM_Dt1dLinear)->RangeMultiplier(4)->Range(64, 65536);
BENCHMARK(BM_Dt1dEnvelope)->RangeMultiplier(4)->Range(64, 65536);

// A side x side map pooled onto a parent grid of the same size, with the small quadratic
// penalties typical of part deformations.
void BM_Dt2d(benchmark::State &state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const size_t count = static_cast<size_t>(side) * static_cast<size_t>(side);
    const std::vector<double> val = randomScores(count, 2);
    const double cpWeights[4] = {0.01, 0, 0.01, 0};
    const double pcWeights[4] = {0.005, 0, 0.005, 0};
    const double cpMean[2] = {0, 0}, cpVar[2] = {1, 1};
    const double pcMean[2] = {0, 0}, pcVar[2] = {1, 1};
    std::vector<double> score(count), colBest(count);
    std::vector<int32_t> colIdx(count), rowIdx(count), colArg(count);
    for (auto _ : state) {
        dt2d(val.data(), side, side, cpWeights, pcWeights, cpMean, cpVar, pcMean, pcVar, side,
             side, score.data(), colIdx.data(), rowIdx.data(), colBest.data(), colArg.data());
        benchmark::DoNotOptimize(score.data());
        benchmark::ClobberMemory();
    }
    perElement(state, static_cast<double>(count));
}

BENCHMARK(BM_Dt2d)->RangeMultiplier(2)->Range(64, 2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
