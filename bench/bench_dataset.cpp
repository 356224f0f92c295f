// A whole training set in one call: the data-set kernels (seqlab/dataset.h) host-free, against
// the loop of per-sequence kernels they stand for, on a tagging set of the shape of a real
// chunking training set: 8,936 sentences of 211,727 tokens, F = 19 attribute kinds of about
// 338,000 values in all (a node block of 7.4 million weights, 60 MB), S = 22 labels, about 5 %
// of the values absent, values Zipf-like.  Labels follow a sticky chain; weights are
// N(0, 0.1^2).  With a file name in DP_DATASET (written by bench/octave_dataset_cost.m), the set
// and theta are read from it instead, so that the Octave call and this run see the same data.
//
//   Objective/loop                 the per-sequence kernels in the documented loop
//                                  (tests/reference/dataset_loop.h), one thread
//   Objective/threads:<t>          seqlab_data::objective, ll and gradient, on t threads
//   Objective/ll/threads:<t>       ll alone
//   Decode/threads:<t>             seqlab_data::decode of the first 2,000 sentences
//
// Time per call.  "minflt" is the process's minor page faults per call (getrusage, every
// thread): the workspace is a new block each call.  "MB" is the bytes the call reads and writes
// in its large arrays, counted from the layout (bytesMoved), and "GB/s" those bytes per second.
// What one core can move, for comparison:
//   Memory/stream               the sum of a 512 MB array read front to back
//   Memory/rows                 the sums of 4 million rows of 24 doubles at random in a 40 MB
//                               table (the marginals' size here), each asked for 16 rows ahead
// Before timing, the kernel's results must have the loop's bits at 1 and at the most threads;
// otherwise the run stops.
//
// Run: taskset -c 0-7 bench_dataset --benchmark_repetitions=9
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one-thread cases pinned to one core: taskset -c 3 ... --benchmark_filter='threads:1$|loop')
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "seqlab/dataset.h"
#include "seqlab/seqlab.h"
#include "tests/reference/dataset_loop.h"

namespace {

using dataset_loop::Data;

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "bench_dataset: %s\n", what);
    std::exit(1);
}

Data generated() {
    constexpr int32_t K = 8936, kTokens = 211727;
    static const int32_t kValues[19] = {20000, 20000, 20000, 20000, 20000, 45,   45,
                                        45,    45,    45,    2000,  2000,  1500, 1500,
                                        80000, 80000, 30000, 20000, 20740};
    Data d;
    d.F = 19;
    d.S = 22;
    d.featureStart.push_back(1);
    for (int32_t v : kValues) d.featureStart.push_back(d.featureStart.back() + v);
    d.P = d.featureStart.back() - 1;
    std::mt19937_64 rng(2000);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Lengths 6 .. 41 (mean 23.5), the last one made up to the token count.
    std::vector<int32_t> lengths(K);
    int64_t total = 0;
    for (int32_t k = 0; k < K; ++k) total += lengths[k] = 6 + static_cast<int32_t>(rng() % 36);
    for (int32_t k = 0; total != kTokens; k = (k + 1) % K) {
        const int32_t step = total < kTokens ? 1 : -1;
        if (lengths[k] + step < 1) continue;
        lengths[k] += step;
        total += step;
    }
    for (int32_t k = 0; k < K; ++k) {
        const int32_t N = lengths[k];
        std::vector<int32_t> x(static_cast<size_t>(N) * d.F), y(N);
        int32_t label = 1 + static_cast<int32_t>(rng() % d.S);
        for (int32_t n = 0; n < N; ++n) {
            if (u(rng) > 0.6) label = 1 + static_cast<int32_t>(rng() % d.S);
            y[n] = label;
        }
        for (int32_t f = 0; f < d.F; ++f)
            for (int32_t n = 0; n < N; ++n) {
                if (u(rng) < 0.05) continue;
                // Zipf-like: density about 1/v, shifted by the label for half the kinds.
                const int32_t V = kValues[f];
                int64_t v = static_cast<int64_t>(std::exp(u(rng) * std::log(double(V) + 1)));
                if (f % 2 == 0) v += 7 * y[n];
                x[n + static_cast<size_t>(f) * N] = static_cast<int32_t>(1 + (v - 1) % V);
            }
        d.x.push_back(std::move(x));
        d.y.push_back(std::move(y));
    }
    std::normal_distribution<double> g(0.0, 0.1);
    d.theta.resize(static_cast<size_t>((d.P + 2) * d.S + int64_t(d.S) * d.S));
    for (double &t : d.theta) t = g(rng);
    d.index();
    return d;
}

// int32 K, F, S; featureStart (F + 1); per sequence int32 N, x (N * F), y (N); then theta.
Data loaded(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) die("cannot open DP_DATASET");
    const auto read = [f](void *p, size_t bytes) {
        if (bytes && std::fread(p, 1, bytes, f) != bytes) die("DP_DATASET is cut short");
    };
    Data d;
    int32_t head[3];
    read(head, sizeof head);
    d.F = head[1];
    d.S = head[2];
    d.featureStart.resize(static_cast<size_t>(d.F) + 1);
    read(d.featureStart.data(), d.featureStart.size() * 4);
    d.P = d.featureStart.back() - 1;
    for (int32_t k = 0; k < head[0]; ++k) {
        int32_t N;
        read(&N, 4);
        std::vector<int32_t> x(static_cast<size_t>(N) * d.F), y(N);
        read(x.data(), x.size() * 4);
        read(y.data(), y.size() * 4);
        d.x.push_back(std::move(x));
        d.y.push_back(std::move(y));
    }
    d.theta.resize(static_cast<size_t>((d.P + 2) * d.S + int64_t(d.S) * d.S));
    read(d.theta.data(), d.theta.size() * 8);
    std::fclose(f);
    d.index();
    return d;
}

Data &data() {
    static Data d = std::getenv("DP_DATASET") ? loaded(std::getenv("DP_DATASET")) : generated();
    return d;
}

// The first 2,000 sentences, for decoding.
seqlab_data::DataSet heldOut() {
    seqlab_data::DataSet s = data().set;
    s.K = std::min<int32_t>(s.K, 2000);
    s.nodes = s.present = 0;
    s.maxN = 0;
    for (int32_t k = 0; k < s.K; ++k) {
        s.nodes += s.seq[k].N;
        s.maxN = std::max(s.maxN, s.seq[k].N);
        for (int64_t i = 0; i < int64_t(s.seq[k].N) * s.F; ++i) s.present += s.seq[k].x[i] != 0;
    }
    return s;
}

long minorFaults() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

int cpus() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Bytes the call reads and writes in its large arrays (dataset.cpp's phases), each access
// counted whole whether a cache holds it or not: the node block read and its row-major copy
// written; a row of the copy read for every present value; with the gradient, the marginals
// written once and a row of them read for every present value, the entries and xi written and
// read, the gradient written.  Rows of S doubles, the marginals' padded to whole lines.
double bytesMoved(const seqlab_data::DataSet &s, bool gradient) {
    const double S = s.S, P = double(s.P), nodes = double(s.nodes), present = double(s.present);
    const double padded = std::ceil(S / 8) * 8;
    double b = 2 * P * S * 8 + present * S * 8;
    if (gradient)
        b += nodes * padded * 8 + present * padded * 8 + 2 * present * 8 + 2.0 * s.K * S * S * 8 +
             (P * S + 2 * S + S * S) * 8;
    return b;
}

void checkBits() {
    Data &d = data();
    std::vector<double> want, got(d.theta.size());
    const double llWant = dataset_loop::objective(d.set, d.theta.data(), want);
    for (int t : {1, cpus()}) {
        double ll;
        seqlab_data::objective(d.set, d.theta.data(), &ll, got.data(), t, nullptr);
        if (std::memcmp(&ll, &llWant, 8) != 0 ||
            std::memcmp(got.data(), want.data(), want.size() * 8) != 0)
            die("the kernel's bits differ from the loop's");
    }
}

void ObjectiveLoop(benchmark::State &st) {
    Data &d = data();
    std::vector<double> grad;
    const long before = minorFaults();
    for (auto _ : st)
        benchmark::DoNotOptimize(dataset_loop::objective(d.set, d.theta.data(), grad));
    st.counters["minflt"] = double(minorFaults() - before) / double(st.iterations());
}

void Objective(benchmark::State &st, bool gradient) {
    Data &d = data();
    const int t = static_cast<int>(st.range(0));
    std::vector<double> grad(d.theta.size());
    double ll;
    const long before = minorFaults();
    for (auto _ : st) {
        seqlab_data::objective(d.set, d.theta.data(), &ll, gradient ? grad.data() : nullptr, t,
                               nullptr);
        benchmark::DoNotOptimize(ll);
    }
    st.counters["minflt"] = double(minorFaults() - before) / double(st.iterations());
    st.counters["MB"] = bytesMoved(d.set, gradient) / 1e6;
    st.counters["GB/s"] = benchmark::Counter(bytesMoved(d.set, gradient) / 1e9,
                                             benchmark::Counter::kIsIterationInvariantRate);
}

void Decode(benchmark::State &st) {
    static const seqlab_data::DataSet held = heldOut();
    const int t = static_cast<int>(st.range(0));
    std::vector<std::vector<int32_t>> labels(held.K);
    std::vector<int32_t *> out;
    for (int32_t k = 0; k < held.K; ++k) {
        labels[k].resize(held.seq[k].N);
        out.push_back(labels[k].data());
    }
    const long before = minorFaults();
    for (auto _ : st) seqlab_data::decode(held, data().theta.data(), out.data(), t, nullptr);
    st.counters["minflt"] = double(minorFaults() - before) / double(st.iterations());
}

void MemoryStream(benchmark::State &st) {
    static std::vector<double> a(size_t(64) << 20, 1.0);
    for (auto _ : st) {
        double sum[8] = {};
        for (size_t i = 0; i < a.size(); i += 8)
            for (int j = 0; j < 8; ++j) sum[j] += a[i + j];
        benchmark::DoNotOptimize(sum);
    }
    st.counters["GB/s"] = benchmark::Counter(double(a.size()) * 8 / 1e9,
                                             benchmark::Counter::kIsIterationInvariantRate);
}

void MemoryRows(benchmark::State &st) {
    constexpr size_t kWidth = 24, kRows = (size_t(40) << 20) / (kWidth * 8);  // 40 MB
    static std::vector<double> table(kRows * kWidth, 1.0);
    static std::vector<uint32_t> at = [] {
        std::vector<uint32_t> v(size_t(4) << 20);
        std::mt19937 rng(3);
        for (uint32_t &x : v) x = static_cast<uint32_t>(rng() % kRows);
        return v;
    }();
    for (auto _ : st) {
        double sum[kWidth] = {};
        for (size_t i = 0; i < at.size(); ++i) {
            if (i + 16 < at.size())
                for (int b = 0; b < 3; ++b) __builtin_prefetch(&table[at[i + 16] * kWidth] + 8 * b);
            const double *row = &table[at[i] * kWidth];
            for (size_t s = 0; s < kWidth; ++s) sum[s] += row[s];
        }
        benchmark::DoNotOptimize(sum);
    }
    st.counters["GB/s"] = benchmark::Counter(double(at.size()) * kWidth * 8 / 1e9,
                                             benchmark::Counter::kIsIterationInvariantRate);
}

void threadArgs(benchmark::internal::Benchmark *b) {
    for (int t : {1, 2, 3, 4, 8, 15})
        if (t <= cpus()) b->Arg(t);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    checkBits();
    benchmark::RegisterBenchmark("Objective/loop", ObjectiveLoop)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Objective", [](benchmark::State &s) { Objective(s, true); })
        ->Apply(threadArgs)
        ->ArgName("threads")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Objective/ll", [](benchmark::State &s) { Objective(s, false); })
        ->Apply(threadArgs)
        ->ArgName("threads")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Decode", Decode)
        ->Apply(threadArgs)
        ->ArgName("threads")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Memory/stream", MemoryStream)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memory/rows", MemoryRows)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
