// One deformpool_batch call against the loop of deformpool calls it replaces, through the
// stand-in host, on the detector pyramid (bench/kernel_sets.h: 656 maps, 5 x 4 to 160 x 120,
// each pooled onto a grid of its own size, one set of parameters for all).
//
//   batch/pyramid/T<t>   one deformpool_batch call on every map, DEFORMPOOL_NUM_THREADS=t
//   loop/pyramid/T<t>    656 deformpool calls, one per map, the same setting, each call's
//                        outputs destroyed before the next call
//   kept/pyramid/T<t>    the same calls, every output kept until the last call has returned,
//                        as a caller that collects the pyramid's results keeps them (and as
//                        the batch returns them)
//
// The host's arrays are plain calloc blocks, fresh on every call; "minflt" is the process's
// minor page faults per iteration (getrusage, every thread).  Before timing, the run stops
// unless both give the same bytes at every setting.  bench/batch_table.sh runs this with
// repetitions, interleaved, and prints the ratios.
#include <memory>
#include <string>
#include <vector>

#include "bench/kernel_sets.h"
#include "bench/module_call.h"
#include "deformpool/dt2d_pass.h"

namespace {

const int kThreads[] = {1, 8};

struct Pyramid {
    modulecall::Inputs batch;                              // deformpool_batch's nine inputs
    std::vector<std::unique_ptr<modulecall::Inputs>> maps;  // deformpool's, map by map

    Pyramid() {
        const std::vector<kernelsets::MapSize> sizes = kernelsets::pyramidSet();
        const poolinputs::Params p = poolinputs::scoreParams();
        const size_t count = sizes.size();
        mxArray *vals = standin::create(mxCELL_CLASS, {1, count});
        mxArray *outN = modulecall::doubles(1, count), *outM = modulecall::doubles(1, count);
        for (size_t k = 0; k < count; ++k) {
            const kernelsets::MapSize &s = sizes[k];
            const std::vector<double> val = poolinputs::scoreMap(s.M, s.N, s.seed);
            standin::setCell(vals, k, modulecall::doubles(size_t(s.M), size_t(s.N), val.data()));
            mxGetPr(outN)[k] = s.N;
            mxGetPr(outM)[k] = s.M;
            maps.push_back(std::make_unique<modulecall::Inputs>());
            modulecall::poolInputs(*maps.back(), val, s.M, s.N, s.M, s.N, p);
        }
        batch.arrays = {vals};
        for (mxArray *a : modulecall::parameters(p)) batch.arrays.push_back(a);
        batch.arrays.push_back(outN);
        batch.arrays.push_back(outM);
    }
};

void batchOnce(const Pyramid &py) {
    standin::CallResult r = modulecall::call("deformpool_batch", py.batch);
    standin::destroyOutputs(r);
}

void loopOnce(const Pyramid &py) {
    for (const auto &in : py.maps) {
        standin::CallResult r = modulecall::call("deformpool", *in);
        standin::destroyOutputs(r);
    }
}

void keptOnce(const Pyramid &py) {
    std::vector<standin::CallResult> kept;
    kept.reserve(py.maps.size());
    for (const auto &in : py.maps) kept.push_back(modulecall::call("deformpool", *in));
    for (standin::CallResult &r : kept) standin::destroyOutputs(r);
}

// The bytes of every map's three outputs, in the order the batch's cells hold them.
std::vector<unsigned char> batchBytes(const Pyramid &py) {
    standin::CallResult r = modulecall::call("deformpool_batch", py.batch);
    std::vector<unsigned char> out;
    const size_t count = py.maps.size();
    for (size_t k = 0; k < count; ++k)
        for (int o = 0; o < 3; ++o) {
            const std::vector<unsigned char> b =
                standin::bytes(mxGetCell_700(r.outputs[size_t(o)], static_cast<int>(k)));
            out.insert(out.end(), b.begin(), b.end());
        }
    standin::destroyOutputs(r);
    return out;
}

std::vector<unsigned char> loopBytes(const Pyramid &py) {
    std::vector<unsigned char> out;
    for (const auto &in : py.maps) {
        const std::vector<unsigned char> b =
            modulecall::resultBytes(modulecall::call("deformpool", *in));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const auto py = std::make_shared<const Pyramid>();
    modulecall::setThreads(1);
    const std::vector<unsigned char> want = loopBytes(*py);
    for (int t : kThreads) {
        modulecall::setThreads(t);
        if (batchBytes(*py) != want || loopBytes(*py) != want)
            modulecall::die("bench_batch: the pyramid at " + std::to_string(t) +
                            " threads differs from the loop at one thread");
    }
    for (int t : kThreads) {
        const std::string tt = "/pyramid/T" + std::to_string(t);
        modulecall::registerTimed("batch" + tt, t, [py] { batchOnce(*py); });
        modulecall::registerTimed("loop" + tt, t, [py] { loopOnce(*py); });
        modulecall::registerTimed("kept" + tt, t, [py] { keptOnce(*py); });
    }
    benchmark::AddCustomContext("dt2d_kernel", dtpass::bestKernel().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
