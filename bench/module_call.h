// What the stand-in host benchmarks share: host arrays made from plain values, calls that
// stop the run when the module refuses them, and benchmarks that count the process's page
// faults (getrusage, every thread), which a large map's fresh outputs cost.
#ifndef BENCH_MODULE_CALL_H
#define BENCH_MODULE_CALL_H

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/loader.h"
#include "standin/standin.h"
#include "tests/reference/pool_inputs.h"

namespace modulecall {

[[noreturn]] inline void die(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// An m x n double input holding src (m*n values; none: zeros).
inline mxArray *doubles(size_t m, size_t n, const double *src = nullptr) {
    mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n}, size_t(1) << 34);
    if (!a) die("cannot create a " + std::to_string(m) + "x" + std::to_string(n) + " input");
    if (src) std::memcpy(mxGetPr(a), src, m * n * sizeof(double));
    return a;
}

// The six parameter inputs of a pooling, in argument order.
inline std::vector<mxArray *> parameters(const poolinputs::Params &p) {
    return {doubles(1, 4, p.cpWeights), doubles(1, 4, p.pcWeights), doubles(1, 2, p.cpMean),
            doubles(1, 2, p.cpVar),     doubles(1, 2, p.pcMean),    doubles(1, 2, p.pcVar)};
}

// A call's inputs, owned: destroyed with it.
struct Inputs {
    std::vector<mxArray *> arrays;
    Inputs() = default;
    ~Inputs() {
        for (mxArray *a : arrays) standin::destroy(a);
    }
    Inputs(const Inputs &) = delete;
    Inputs &operator=(const Inputs &) = delete;
    std::vector<const mxArray *> list() const { return {arrays.begin(), arrays.end()}; }
};

// deformpool's nine inputs: the M x N map val pooled onto an outM x outN grid.
inline void poolInputs(Inputs &in, const std::vector<double> &val, int32_t M, int32_t N,
                       int32_t outM, int32_t outN, const poolinputs::Params &p) {
    const double n = outN, m = outM;
    in.arrays = {doubles(size_t(M), size_t(N), val.data())};
    for (mxArray *a : parameters(p)) in.arrays.push_back(a);
    in.arrays.push_back(doubles(1, 1, &n));
    in.arrays.push_back(doubles(1, 1, &m));
}

// Calls `module` for its three outputs; a refusal stops the run.
inline standin::CallResult call(const char *module, const Inputs &in) {
    standin::CallResult r = standin::call(module, 3, in.list());
    if (!r.ok || r.outputs.size() != 3) die(std::string(module) + " refused the call: " + r.error);
    return r;
}

// The bytes of every output of a call, which it then destroys; a cell's elements in order.
inline std::vector<unsigned char> resultBytes(standin::CallResult r) {
    std::vector<unsigned char> out;
    const auto add = [&](const mxArray *a) {
        const std::vector<unsigned char> b = standin::bytes(a);
        out.insert(out.end(), b.begin(), b.end());
    };
    for (mxArray *a : r.outputs) {
        if (!mxIsCell(a)) {
            add(a);
            continue;
        }
        for (size_t k = 0; k < mxGetNumberOfElements(a); ++k)
            add(mxGetCell_700(a, static_cast<int>(k)));
    }
    standin::destroyOutputs(r);
    return out;
}

// The process's minor page faults so far, every thread.
inline long minorFaults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

inline void setThreads(int t) { setenv("DEFORMPOOL_NUM_THREADS", std::to_string(t).c_str(), 1); }

// A benchmark of `run` with DEFORMPOOL_NUM_THREADS=threads, in ms of real time per iteration,
// with the process's minor page faults per iteration ("minflt").  The variable is set before
// each loop, so that benchmarks at other settings may run in any order in between.
template <class Run>
void registerTimed(const std::string &name, int threads, Run run) {
    benchmark::RegisterBenchmark(name.c_str(), [threads, run](benchmark::State &st) {
        setThreads(threads);
        const long before = minorFaults();
        for (auto _ : st) run();
        st.counters["minflt"] = double(minorFaults() - before) / double(st.iterations());
        st.counters["threads"] = threads;
    })->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace modulecall

#endif
