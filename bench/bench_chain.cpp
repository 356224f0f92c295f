// The chain model's inner loop at one training sequence's size, single-threaded: N = 24 nodes,
// F = 19 features of 1,000 values each (a node block of P = 19,000 rows), about 3 % of the
// values absent, S = 22 states.  The weights and transition scores are N(0, sd^2), sd drawn
// from [0.1, 1] for each one, and the node scores are stateScores of them, so forwardBackward
// stays on its scaled path; the log-domain cases take node and transition scores N(0, 100^2),
// which no node can scale.
//
//   ForwardBackward/<build>             one build of fbbuild::builds() (each the CPU supports)
//                                       called as a whole, all three outputs, into workspace
//                                       and outputs made once; per_pair is the time per node
//                                       and state pair (N * S * S of them)
//   ForwardBackward/<build>/logZ        the same for log Z alone
//   ForwardBackward/<build>/log_domain  all three outputs of the N(0, 100^2) scores
//   Viterbi                             the best labelling of the first case's scores
//   AddExpectedCounts/<k>               the expected counts of a sequence, and the label
//   AddLabelCounts/<k>                  counts of the same sequence, into accumulators made
//                                       once; the k = 1 or 64 sequences in turn
//   Sequence/kernels/<k>                stateScores, forwardBackward and addExpectedCounts of
//                                       one sequence (the k in turn), accumulators made once
//   Sequence/standin/<k>                the same three as modules through the stand-in host
//                                       (argument tests, outputs created and destroyed)
//
// Time per call (per sequence for Sequence/...).  Before timing, every build must give the
// baseline build's bits, the best labelling's score must be its labelScore, and the
// accumulators of the modules through the stand-in must end where the kernels' do; otherwise
// the run stops.
//
// Run: taskset -c 6 bench_chain --benchmark_repetitions=15
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/module_call.h"
#include "seqlab/forward_backward.h"
#include "seqlab/seqlab.h"

namespace {

constexpr int32_t N = 24, F = 19, S = 22, kValues = 1000, P = F * kValues;
constexpr int kAbsentPercent = 3;
constexpr int kSequences = 64;  // the largest k of the cycled cases

using modulecall::die;

struct Sequence {
    std::vector<int32_t> x, y;  // N x F values, 0 absent; N labels from 1
};

// The parameters, the sequences and their node scores (seqlab's layouts).
struct Model {
    std::vector<int32_t> featureStart;  // F + 1 entries, from 1
    std::vector<double> weights;        // P x S node block, S start and S end biases
    std::vector<double> T;              // S x S
    std::vector<Sequence> seqs;
    std::vector<std::vector<double>> node;  // N x S each

    Model() {
        std::mt19937 g(29);
        std::normal_distribution<double> z;
        std::uniform_real_distribution<double> sd(0.1, 1.0);
        std::uniform_int_distribution<int32_t> value(1, kValues), pct(0, 99), label(1, S);
        for (int32_t f = 0; f <= F; ++f) featureStart.push_back(1 + f * kValues);
        weights.resize(size_t(P + 2) * S);
        for (double &w : weights) w = sd(g) * z(g);
        T.resize(size_t(S) * S);
        for (double &t : T) t = sd(g) * z(g);
        seqs.resize(kSequences);
        for (Sequence &q : seqs) {
            q.x.resize(size_t(N) * F);
            for (int32_t &v : q.x) v = pct(g) < kAbsentPercent ? 0 : value(g);
            for (int32_t n = 0; n < N; ++n) q.y.push_back(label(g));
            std::vector<double> scores(size_t(N) * S, 0.0);
            stateScores(q.x.data(), N, F, weights.data(), featureStart.data(), S, scores.data());
            node.push_back(std::move(scores));
        }
    }
};

const Model &model() {
    static const Model m;
    return m;
}

// The builds this CPU runs, the widest first.
std::vector<const fbbuild::Build *> supportedBuilds() {
    size_t count = 0;
    const fbbuild::Build *b = fbbuild::builds(count);
    std::vector<const fbbuild::Build *> out;
    for (size_t i = 0; i < count; ++i)
        if (b[i].supported()) out.push_back(&b[i]);
    return out;
}

// ---------------------------------------------------------------------------------------
// forwardBackward and viterbi on one sequence's scores.

struct Chain {
    std::vector<double> node, T, mu, xi, work;

    Chain(std::vector<double> nodeScores, std::vector<double> trans)
        : node(std::move(nodeScores)), T(std::move(trans)), mu(size_t(N) * S),
          xi(size_t(S) * S), work(forwardBackwardWork(N, S)) {}

    double run(const fbbuild::Build &b, bool marginals) {
        return b.run(node.data(), N, S, T.data(), marginals ? mu.data() : nullptr,
                     marginals ? xi.data() : nullptr, work.data());
    }

    // Every build's log Z, mu and xi, with the marginals and without, against the baseline's.
    void check(const char *what) {
        size_t count = 0;
        const fbbuild::Build *all = fbbuild::builds(count);
        const double logZ = run(all[count - 1], true);
        const std::vector<double> mu0 = mu, xi0 = xi;
        for (const fbbuild::Build *b : supportedBuilds()) {
            const double z = run(*b, true), zOnly = run(*b, false);
            if (std::memcmp(&z, &logZ, sizeof z) || std::memcmp(&zOnly, &logZ, sizeof z) ||
                std::memcmp(mu.data(), mu0.data(), mu.size() * sizeof(double)) ||
                std::memcmp(xi.data(), xi0.data(), xi.size() * sizeof(double)))
                die(std::string("bench_chain: the ") + b->name + " build differs from the " +
                    "baseline on the " + what + " scores");
        }
    }
};

Chain &realistic() {
    static Chain c = [] {
        Chain k(model().node[0], model().T);
        k.check("realistic");
        return k;
    }();
    return c;
}

Chain &logDomain() {
    static Chain c = [] {
        std::mt19937 g(31);
        std::normal_distribution<double> z(0.0, 100.0);
        std::vector<double> node(size_t(N) * S), T(size_t(S) * S);
        for (double &v : node) v = z(g);
        for (double &v : T) v = z(g);
        Chain k(node, T);
        k.check("N(0, 100^2)");
        return k;
    }();
    return c;
}

void perPair(benchmark::State &st) {
    st.counters["per_pair"] = benchmark::Counter(
        double(N) * S * S,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerForwardBackward() {
    for (const fbbuild::Build *b : supportedBuilds()) {
        const std::string name = std::string("ForwardBackward/") + b->name;
        benchmark::RegisterBenchmark(name.c_str(), [b](benchmark::State &st) {
            Chain &c = realistic();
            for (auto _ : st) {
                benchmark::DoNotOptimize(c.run(*b, true));
                benchmark::ClobberMemory();
            }
            perPair(st);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/logZ").c_str(), [b](benchmark::State &st) {
            Chain &c = realistic();
            for (auto _ : st) benchmark::DoNotOptimize(c.run(*b, false));
            perPair(st);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/log_domain").c_str(), [b](benchmark::State &st) {
            Chain &c = logDomain();
            for (auto _ : st) {
                benchmark::DoNotOptimize(c.run(*b, true));
                benchmark::ClobberMemory();
            }
            perPair(st);
        })->Unit(benchmark::kMicrosecond);
    }
}

void Viterbi(benchmark::State &st) {
    Chain &c = realistic();
    std::vector<int32_t> labels(N), back(size_t(N) * S);
    std::vector<double> delta(2 * size_t(S));
    const double best = viterbi(c.node.data(), N, S, c.T.data(), labels.data(), back.data(),
                                delta.data());
    const double score = labelScore(c.node.data(), N, S, c.T.data(), labels.data());
    if (std::memcmp(&best, &score, sizeof best))
        die("bench_chain: viterbi's score is not its labelScore");
    for (auto _ : st) {
        benchmark::DoNotOptimize(viterbi(c.node.data(), N, S, c.T.data(), labels.data(),
                                         back.data(), delta.data()));
        benchmark::ClobberMemory();
    }
    perPair(st);
}

// ---------------------------------------------------------------------------------------
// Counts and whole sequences: accumulators made once, the first k sequences in turn.

struct Accumulators {
    std::vector<double> node, start, end, trans;
    Accumulators() : node(size_t(P) * S), start(S), end(S), trans(size_t(S) * S) {}
    bool operator==(const Accumulators &o) const {
        const auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
        };
        return same(node, o.node) && same(start, o.start) && same(end, o.end) &&
               same(trans, o.trans);
    }
};

// Each sequence's marginals under the model, for the counts cases.
struct Marginals {
    std::vector<std::vector<double>> mu, xi;
    Marginals() {
        const Model &m = model();
        std::vector<double> work(forwardBackwardWork(N, S));
        for (int k = 0; k < kSequences; ++k) {
            mu.emplace_back(size_t(N) * S);
            xi.emplace_back(size_t(S) * S);
            forwardBackward(m.node[k].data(), N, S, m.T.data(), mu.back().data(),
                            xi.back().data(), work.data());
        }
    }
};

const Marginals &marginals() {
    static const Marginals m;
    return m;
}

void AddExpectedCounts(benchmark::State &st) {
    const Model &m = model();
    const Marginals &mg = marginals();
    const int k = int(st.range(0));
    Accumulators a;
    int i = 0;
    for (auto _ : st) {
        addExpectedCounts(a.node.data(), P, a.start.data(), a.end.data(), a.trans.data(),
                          m.seqs[i].x.data(), N, F, mg.mu[i].data(), mg.xi[i].data(), S,
                          m.featureStart.data());
        benchmark::ClobberMemory();
        i = i + 1 == k ? 0 : i + 1;
    }
}

void AddLabelCounts(benchmark::State &st) {
    const Model &m = model();
    const int k = int(st.range(0));
    Accumulators a;
    int i = 0;
    for (auto _ : st) {
        addLabelCounts(a.node.data(), P, a.start.data(), a.end.data(), a.trans.data(),
                       m.seqs[i].x.data(), N, F, m.seqs[i].y.data(), S, m.featureStart.data());
        benchmark::ClobberMemory();
        i = i + 1 == k ? 0 : i + 1;
    }
}

// stateScores, forwardBackward and addExpectedCounts of sequence i, as the modules run them.
struct SequenceKernels {
    std::vector<double> node, mu, xi, work;
    SequenceKernels()
        : node(size_t(N) * S), mu(size_t(N) * S), xi(size_t(S) * S),
          work(forwardBackwardWork(N, S)) {}
    void run(Accumulators &a, int i) {
        const Model &m = model();
        const Sequence &q = m.seqs[i];
        std::fill(node.begin(), node.end(), 0.0);
        stateScores(q.x.data(), N, F, m.weights.data(), m.featureStart.data(), S, node.data());
        forwardBackward(node.data(), N, S, m.T.data(), mu.data(), xi.data(), work.data());
        addExpectedCounts(a.node.data(), P, a.start.data(), a.end.data(), a.trans.data(),
                          q.x.data(), N, F, mu.data(), xi.data(), S, m.featureStart.data());
    }
};

// The same through the stand-in host: seqlab_stateScores(x, weights, featureStart, S),
// [logZ, mu, xi] = seqlab_forwardBackward(node, T) and seqlab_addExpectedCounts into the
// accumulators' host arrays.
struct SequenceModules {
    modulecall::Inputs shared;  // weights, featureStart, S, T, the four accumulators
    modulecall::Inputs xs;      // each sequence's x
    standin::MexFunction scores, fb, counts;

    SequenceModules() {
        const Model &m = model();
        const auto int32s = [](size_t rows, size_t cols, const int32_t *v) {
            mxArray *a = standin::create(mxINT32_CLASS, {rows, cols});
            if (!a) die("bench_chain: cannot create an int32 input");
            std::memcpy(mxGetData(a), v, rows * cols * sizeof(int32_t));
            return a;
        };
        const int32_t states = S;
        shared.arrays = {modulecall::doubles(m.weights.size(), 1, m.weights.data()),
                         int32s(F + 1, 1, m.featureStart.data()),
                         int32s(1, 1, &states),
                         modulecall::doubles(S, S, m.T.data()),
                         modulecall::doubles(P, S),
                         modulecall::doubles(S, 1),
                         modulecall::doubles(S, 1),
                         modulecall::doubles(S, S)};
        for (const Sequence &q : m.seqs) xs.arrays.push_back(int32s(N, F, q.x.data()));
        scores = standin::findModule("seqlab_stateScores");
        fb = standin::findModule("seqlab_forwardBackward");
        counts = standin::findModule("seqlab_addExpectedCounts");
    }
    void run(int i) {
        mxArray *const *in = shared.arrays.data();
        const mxArray *x = xs.arrays[i];
        standin::CallResult node = standin::call(scores, 1, {x, in[0], in[1], in[2]});
        if (!node.ok) die("seqlab_stateScores refused the call: " + node.error);
        standin::CallResult marg = standin::call(fb, 3, {node.outputs[0], in[3]});
        if (!marg.ok) die("seqlab_forwardBackward refused the call: " + marg.error);
        standin::CallResult add = standin::call(
            counts, 0, {in[4], in[5], in[6], in[7], x, marg.outputs[1], marg.outputs[2], in[1]});
        if (!add.ok) die("seqlab_addExpectedCounts refused the call: " + add.error);
        standin::destroyOutputs(node);
        standin::destroyOutputs(marg);
    }
    Accumulators accumulators() const {
        Accumulators a;
        std::vector<double> *to[4] = {&a.node, &a.start, &a.end, &a.trans};
        for (int j = 0; j < 4; ++j)
            std::memcpy(to[j]->data(), mxGetPr(shared.arrays[4 + j]),
                        to[j]->size() * sizeof(double));
        return a;
    }
};

SequenceModules &sequenceModules() {
    static SequenceModules mods;
    static const bool checked = [] {
        // Every sequence once from zero accumulators: the modules must add what the kernels do.
        SequenceKernels kernels;
        Accumulators want;
        for (int i = 0; i < kSequences; ++i) {
            kernels.run(want, i);
            mods.run(i);
        }
        if (!(mods.accumulators() == want))
            die("bench_chain: the modules through the stand-in differ from the kernels");
        return true;
    }();
    (void)checked;
    return mods;
}

void SequenceKernel(benchmark::State &st) {
    const int k = int(st.range(0));
    SequenceKernels kernels;
    Accumulators a;
    int i = 0;
    for (auto _ : st) {
        kernels.run(a, i);
        benchmark::ClobberMemory();
        i = i + 1 == k ? 0 : i + 1;
    }
}

void SequenceStandin(benchmark::State &st) {
    const int k = int(st.range(0));
    SequenceModules &mods = sequenceModules();
    const long before = modulecall::minorFaults();
    int i = 0;
    for (auto _ : st) {
        mods.run(i);
        i = i + 1 == k ? 0 : i + 1;
    }
    st.counters["minflt"] = double(modulecall::minorFaults() - before) / double(st.iterations());
}

}  // namespace

BENCHMARK(Viterbi)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddExpectedCounts)->Arg(1)->Arg(kSequences)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddLabelCounts)->Arg(1)->Arg(kSequences)->Unit(benchmark::kMicrosecond);
BENCHMARK(SequenceKernel)->Name("Sequence/kernels")->Arg(1)->Arg(kSequences)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SequenceStandin)->Name("Sequence/standin")->Arg(1)->Arg(kSequences)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    registerForwardBackward();
    benchmark::AddCustomContext("forwardBackward build", fbbuild::best().name);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
