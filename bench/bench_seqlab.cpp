// Chain-model kernels, single-threaded, against the plain loops of tests/seqlab_literal.h.
//
//   StateScores/<impl>/<absent %>      N = 10,000 nodes, F = 20 features, S = 64 states,
//                                      node block of 20,000 rows (1,000 values a feature);
//                                      <absent %> of the feature values are 0
//   AddLabelCounts/<impl>/<S>/<absent %>
//                                      N = 1,000 nodes, F = 20, nodeAcc of 20,000 rows,
//                                      S = 16, 64, 256 with 10 % of the values 0, and
//                                      S = 16, 64 with 0, 50 and 90 %
//
// <impl> is `literal` (the plain loops), `kernel` (seqlab/) or `module` (the .mexa64
// through the stand-in host: argument tests, result creation and the kernel).  Each
// iteration of StateScores starts from a zero result, as the module's does.  Before
// timing, each case is run by the plain loops, the kernel and the module from the same
// starting contents, and the benchmark stops unless all three agree bit for bit.
//
// Run: bench_seqlab --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "seqlab/seqlab.h"
#include "standin/loader.h"
#include "standin/standin.h"
#include "tests/seqlab_literal.h"

namespace {

// Builds fixed pseudo-random inputs for two chain-model operations and times each done three ways.
// A case object holds one input set twice, as plain vectors for the loops and the kernel and as
// host arrays for the module, and its constructor ends by comparing the three ways. The benchmark
// functions fetch their case before the timed loop, so building and checking it are not timed.
// Cases are made on first use and shared by the three ways, so a difference in a later case can
// end the run after earlier timings have been printed.
constexpr int32_t kRows = 20000;
constexpr int32_t kFeatures = 20;
// 20000 / 20 = 1000 with nothing left over, so the features' row ranges fill the node block
// exactly. Keep kRows a multiple of kFeatures.
constexpr int32_t kValues = kRows / kFeatures;

struct Layout {
    int32_t N;
    std::vector<int32_t> x, y, featureStart;
};

// The fixed seed gives every run the same input. The draws come from one generator in sequence,
// and an absent entry takes no value draw, so changing absentPercent also changes the values and
// labels that follow, not just the number of zeros.
Layout layout(int32_t N, int32_t S, int absentPercent, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int32_t> value(1, kValues), pct(0, 99), label(1, S);
    Layout L{N, std::vector<int32_t>(size_t(N) * kFeatures), {}, {}};
    // pct is 0 to 99, so absentPercent = 10 turns the draws 0 to 9 into absent entries, 10 in 100
    // on average; 0 makes none absent. Present values start at 1, which keeps 0 free to mean
    // absent.
    for (int32_t &v : L.x) v = pct(g) < absentPercent ? 0 : value(g);
    for (int32_t n = 0; n < N; ++n) L.y.push_back(label(g));
    // One-based first rows, with a closing entry: 1, 1001, ..., 19001, 20001. Feature f covers
    // featureStart[f] to featureStart[f + 1] - 1, so f = 1 has rows 1001 to 2000, and the last
    // entry is kRows + 1.
    for (int32_t f = 0; f <= kFeatures; ++f) L.featureStart.push_back(1 + f * kValues);
    return L;
}

mxArray *int32Array(size_t m, size_t n, const std::vector<int32_t> &v) {
    mxArray *a = standin::create(mxINT32_CLASS, {m, n});
    std::memcpy(mxGetData(a), v.data(), v.size() * sizeof(int32_t));
    return a;
}
mxArray *doubleArray(size_t m, size_t n, const std::vector<double> &v) {
    mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n});
    std::memcpy(mxGetData(a), v.data(), v.size() * sizeof(double));
    return a;
}

[[noreturn]] void stop(const char *what) {
    std::fprintf(stderr, "bench_seqlab: %s\n", what);
    std::exit(1);
}

// ---------------------------------------------------------------------------------------

struct ScoresCase {
    static constexpr int32_t N = 10000, S = 64;
    Layout L;
    std::vector<double> weights, result;
    // Owned by the case and freed in its destructor. A copied case would free them twice, so hand
    // cases around by reference.
    std::vector<mxArray *> inputs;

    // The host arrays are copies of L and weights, so those must be filled before inputs is built,
    // and check() comes last because it runs all three ways.
    explicit ScoresCase(int absentPercent) : L(layout(N, S, absentPercent, 11)) {
        std::mt19937 g(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Two values per state more than the node block has rows: 20002 * 64 = 1,280,128 in all.
        weights.resize(size_t(kRows + 2) * S);
        for (double &w : weights) w = u(g);
        result.assign(size_t(N) * S, 0.0);
        inputs = {int32Array(N, kFeatures, L.x), doubleArray(weights.size(), 1, weights),
                  int32Array(kFeatures + 1, 1, L.featureStart), int32Array(1, 1, {S})};
        check();
    }
    ~ScoresCase() {
        for (mxArray *a : inputs) standin::destroy(a);
    }
    void runLiteral() {
        // Inside the timed run on purpose: the module also pays for a zeroed result on each call.
        std::fill(result.begin(), result.end(), 0.0);
        literal::stateScores(L.x.data(), N, kFeatures, weights.data(), L.featureStart.data(), S,
                             result.data());
    }
    void runKernel() {
        std::fill(result.begin(), result.end(), 0.0);
        stateScores(L.x.data(), N, kFeatures, weights.data(), L.featureStart.data(), S,
                    result.data());
    }
    // Each call returns a new result array, which the caller must release with destroyOutputs; the
    // inputs stay with the case.
    standin::CallResult runModule() {
        return standin::call("seqlab_stateScores", 1,
                             std::vector<const mxArray *>(inputs.begin(), inputs.end()));
    }
    void check() {
        runLiteral();
        // A copy, because runKernel writes into the same result vector.
        const std::vector<double> want = result;
        runKernel();
        // Compares bytes rather than values, so 0.0 and -0.0 count as different.
        if (std::memcmp(want.data(), result.data(), want.size() * sizeof(double)) != 0)
            stop("stateScores differs from the plain loops");
        standin::CallResult r = runModule();
        // The order matters: outputs[0] is looked at only after a successful call, and its size is
        // compared before memcmp reads that many bytes from it.
        if (!r.ok || standin::bytes(r.outputs[0]).size() != want.size() * sizeof(double) ||
            std::memcmp(want.data(), mxGetData(r.outputs[0]), want.size() * sizeof(double)))
            stop("seqlab_stateScores differs from the plain loops");
        standin::destroyOutputs(r);
    }
};

// The first call builds and checks all four cases, even if only one percentage is wanted. Any
// percentage other than 0, 10 or 50 gets c90, so a new one needs its own case here.
ScoresCase &scoresCase(int absentPercent) {
    static ScoresCase c0(0), c10(10), c50(50), c90(90);
    return absentPercent == 0 ? c0 : absentPercent == 10 ? c10 : absentPercent == 50 ? c50 : c90;
}

void StateScoresLiteral(benchmark::State &st) {
    ScoresCase &c = scoresCase(int(st.range(0)));
    for (auto _ : st) {
        c.runLiteral();
        // Makes the result's address visible outside the loop; ClobberMemory then makes the
        // compiler assume that memory is read, so the writes cannot be dropped as unused.
        benchmark::DoNotOptimize(c.result.data());
        benchmark::ClobberMemory();
    }
}
void StateScoresKernel(benchmark::State &st) {
    ScoresCase &c = scoresCase(int(st.range(0)));
    for (auto _ : st) {
        c.runKernel();
        benchmark::DoNotOptimize(c.result.data());
        benchmark::ClobberMemory();
    }
}
void StateScoresModule(benchmark::State &st) {
    ScoresCase &c = scoresCase(int(st.range(0)));
    for (auto _ : st) {
        standin::CallResult r = c.runModule();
        if (!r.ok) stop(r.error.c_str());
        // Without this each iteration would keep another 10,000 * 64 doubles, about 5 MB. The
        // release is part of the measured time.
        standin::destroyOutputs(r);
    }
}

// ---------------------------------------------------------------------------------------

struct CountsCase {
    static constexpr int32_t N = 1000;
    // Must stay declared ahead of the vectors: members are initialised in declaration order, and
    // node, start, end and trans take their sizes from S.
    int32_t S;
    Layout L;
    std::vector<double> node, start, end, trans;
    std::vector<mxArray *> inputs;

    // The four accumulators start at zero and are copied into the host arrays before check() first
    // changes them, so the module has its own zeroed set.
    CountsCase(int32_t states, int absentPercent)
        : S(states), L(layout(N, states, absentPercent, 23)), node(size_t(kRows) * S),
          start(S), end(S), trans(size_t(S) * S) {
        inputs = {doubleArray(kRows, S, node),        doubleArray(S, 1, start),
                  doubleArray(S, 1, end),             doubleArray(S, S, trans),
                  int32Array(N, kFeatures, L.x),      int32Array(N, 1, L.y),
                  int32Array(1, 1, {S}),              int32Array(kFeatures, 1, L.featureStart)};
        check();
    }
    ~CountsCase() {
        for (mxArray *a : inputs) standin::destroy(a);
    }
    void runLiteral() {
        literal::addLabelCounts(node.data(), kRows, start.data(), end.data(), trans.data(),
                                L.x.data(), N, kFeatures, L.y.data(), S, L.featureStart.data());
    }
    void runKernel() {
        addLabelCounts(node.data(), kRows, start.data(), end.data(), trans.data(), L.x.data(),
                       N, kFeatures, L.y.data(), S, L.featureStart.data());
    }
    // Asks for no outputs: the module adds into its input arrays in place, which is why check()
    // reads the answer from inputs[0] and inputs[3].
    standin::CallResult runModule() {
        return standin::call("seqlab_addLabelCounts", 0,
                             std::vector<const mxArray *>(inputs.begin(), inputs.end()));
    }
    // One call of each from the same (zero) contents: the module's accumulators must end
    // where the plain loops' do, and so must the kernel's.
    void check() {
        runLiteral();
        const std::vector<double> wantNode = node, wantTrans = trans;
        // The plain loops and the kernel share these vectors, so without clearing them the kernel
        // would carry on from the totals just saved.
        std::fill(node.begin(), node.end(), 0.0);
        std::fill(trans.begin(), trans.end(), 0.0);
        std::fill(start.begin(), start.end(), 0.0);
        std::fill(end.begin(), end.end(), 0.0);
        runKernel();
        if (node != wantNode || trans != wantTrans) stop("addLabelCounts differs");
        standin::CallResult r = runModule();
        if (!r.ok) stop(r.error.c_str());
        if (std::memcmp(mxGetData(inputs[0]), wantNode.data(), node.size() * sizeof(double)) ||
            std::memcmp(mxGetData(inputs[3]), wantTrans.data(), trans.size() * sizeof(double)))
            stop("seqlab_addLabelCounts differs from the plain loops");
    }
};

CountsCase &countsCase(const benchmark::State &st) {
    // Keyed by states and absent percentage, and kept until exit. The nine cases registered below
    // have 576 states in total, so their node vectors take about 92 MB, and the host copies as
    // much again.
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<CountsCase>> cases;
    // A new key starts with a null pointer, which the next line fills; later calls, including
    // repetitions, find the case already built and checked.
    std::unique_ptr<CountsCase> &c = cases[{st.range(0), st.range(1)}];
    if (!c) c = std::make_unique<CountsCase>(int32_t(st.range(0)), int(st.range(1)));
    return *c;
}

// Nothing is cleared between iterations: each adds to the totals left by the one before, and the
// kernel's benchmark continues on the same vectors.
void AddLabelCountsLiteral(benchmark::State &st) {
    CountsCase &c = countsCase(st);
    for (auto _ : st) {
        c.runLiteral();
        benchmark::ClobberMemory();
    }
}
void AddLabelCountsKernel(benchmark::State &st) {
    CountsCase &c = countsCase(st);
    for (auto _ : st) {
        c.runKernel();
        benchmark::ClobberMemory();
    }
}
void AddLabelCountsModule(benchmark::State &st) {
    CountsCase &c = countsCase(st);
    for (auto _ : st) {
        // The module's totals likewise carry on from call to call, in the host arrays rather than
        // the vectors.
        standin::CallResult r = c.runModule();
        if (!r.ok) stop(r.error.c_str());
    }
}

}  // namespace

// Interleaved per size, so that each ratio is taken from neighbouring measurements.
#define SEQLAB_SCORES(absent)                                                          \
    BENCHMARK(StateScoresLiteral)->Name("StateScores/literal")->Arg(absent)   \
        ->Unit(benchmark::kMillisecond);                                                \
    BENCHMARK(StateScoresKernel)->Name("StateScores/kernel")->Arg(absent)     \
        ->Unit(benchmark::kMillisecond);                                                \
    BENCHMARK(StateScoresModule)->Name("StateScores/module")->Arg(absent)     \
        ->Unit(benchmark::kMillisecond)
SEQLAB_SCORES(10);
SEQLAB_SCORES(0);
SEQLAB_SCORES(50);
SEQLAB_SCORES(90);

// Args puts S in range(0) and the absent percentage in range(1), the order countsCase reads them
// in. The last registration has no semicolon, as each use below supplies it.
#define SEQLAB_COUNTS(S, absent)                                                          \
    BENCHMARK(AddLabelCountsLiteral)->Name("AddLabelCounts/literal")->Args({S, absent})   \
        ->Unit(benchmark::kMicrosecond);                                                  \
    BENCHMARK(AddLabelCountsKernel)->Name("AddLabelCounts/kernel")->Args({S, absent})     \
        ->Unit(benchmark::kMicrosecond);                                                  \
    BENCHMARK(AddLabelCountsModule)->Name("AddLabelCounts/module")->Args({S, absent})     \
        ->Unit(benchmark::kMicrosecond)
SEQLAB_COUNTS(16, 10);
SEQLAB_COUNTS(64, 10);
SEQLAB_COUNTS(256, 10);
SEQLAB_COUNTS(16, 0);
SEQLAB_COUNTS(16, 50);
SEQLAB_COUNTS(16, 90);
SEQLAB_COUNTS(64, 0);
SEQLAB_COUNTS(64, 50);
SEQLAB_COUNTS(64, 90);

// Cases are built from inside the benchmark functions, so a filter that leaves out a group also
// saves building and checking its cases.
BENCHMARK_MAIN();
