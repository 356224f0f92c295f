// Square maps on one thread and on 8: the deformpool module against OpenCV's distance
// transform, side by side in one run.
//
//   opencv/T<t>/<n>   cv::distanceTransform(bin, dist, DIST_L2, DIST_MASK_PRECISE) with
//                     cv::setNumThreads(t), bin an n x n CV_8U map with 1 % zeros at random
//                     positions (fixed seed), dist a new cv::Mat on every call
//   module/T<t>/<n>   deformpool through the stand-in host, DEFORMPOOL_NUM_THREADS=t, a random
//                     n x n map pooled onto an n x n grid; the host's outputs are calloc
//                     blocks, fresh on every call
//
// for t = 1 and 8 and n = 256, 1024, 2048 and 4096.  "minflt" is the process's minor page faults per call
// (getrusage, every thread).  Whether a new block comes as fresh pages depends on what the
// allocator holds from earlier calls: glibc maps blocks above a threshold on their own and
// raises the threshold to the size of each such block freed, and grows and trims its heap
// at the top, so that the same call can find its outputs in pages already there or in new
// ones.  With BENCH_FRESH_PAGES set (not empty) the threshold is held at glibc's default,
// 128 KiB, which keeps it from moving: every block of these sizes, the host's outputs, the
// module's scratch and OpenCV's, is then mapped on allocation and unmapped on release, on
// every call.
// Before timing, the run stops unless the module gives the same bytes on 8 threads as on
// one.  bench/opencv_table.sh runs this pinned to 8 cores, interleaved, with repetitions,
// both ways, and prints the module's speed over OpenCV's; bench/summary.sh takes its
// one-thread cases pinned to one core and its 8-thread ones to 8.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/module_call.h"
#include "deformpool/dt2d_pass.h"

namespace {

constexpr int kThreads = 8;
const int kThreadCounts[] = {1, kThreads};
const int32_t kSides[] = {256, 1024, 2048, 4096};

// n x n, all ones but for n*n/100 zeros at distinct random positions.
cv::Mat binaryMap(int32_t n, uint64_t seed) {
    cv::Mat bin(n, n, CV_8UC1, cv::Scalar(1));
    poolinputs::Rng rng(seed);
    unsigned char *p = bin.ptr<unsigned char>(0);
    const int32_t last = n * n - 1;
    for (int32_t zeros = 0; zeros < n * n / 100;) {
        unsigned char &v = p[rng.range(0, last)];
        if (v == 0) continue;
        v = 0;
        ++zeros;
    }
    return bin;
}

// The "Parallel framework:" line of OpenCV's build information (TBB, OpenMP, pthreads...).
std::string parallelFramework() {
    const std::string info = cv::getBuildInformation(), key = "Parallel framework:";
    const size_t at = info.find(key);
    if (at == std::string::npos) return "unknown";
    const size_t from = info.find_first_not_of(' ', at + key.size());
    return info.substr(from, info.find('\n', from) - from);
}

void registerSide(int32_t n) {
    const auto bin = std::make_shared<const cv::Mat>(binaryMap(n, 11));
    const auto in = std::make_shared<modulecall::Inputs>();
    modulecall::poolInputs(*in, poolinputs::scoreMap(n, n, 7), n, n, n, n,
                           poolinputs::scoreParams());
    modulecall::setThreads(1);
    const std::vector<unsigned char> want =
        modulecall::resultBytes(modulecall::call("deformpool", *in));
    modulecall::setThreads(kThreads);
    if (modulecall::resultBytes(modulecall::call("deformpool", *in)) != want)
        modulecall::die("bench_opencv: the module at " + std::to_string(n) + "^2 on " +
                        std::to_string(kThreads) + " threads differs from one thread");

    for (int t : kThreadCounts) {
        const std::string tn = "/T" + std::to_string(t) + "/" + std::to_string(n);
        modulecall::registerTimed("opencv" + tn, t, [bin, t] {
            if (cv::getNumThreads() != t) cv::setNumThreads(t);
            cv::Mat dist;
            cv::distanceTransform(*bin, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
            benchmark::DoNotOptimize(dist.data);
        });
        modulecall::registerTimed("module" + tn, t, [in] {
            standin::CallResult r = modulecall::call("deformpool", *in);
            standin::destroyOutputs(r);
        });
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char *fresh = std::getenv("BENCH_FRESH_PAGES");
    const bool freshPages = fresh && *fresh;
    if (freshPages) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    for (int32_t n : kSides) registerSide(n);
    benchmark::AddCustomContext("dt2d_kernel", dtpass::bestKernel().name);
    benchmark::AddCustomContext("fresh_pages",
                                freshPages ? "every block" : "as the allocator has them");
    benchmark::AddCustomContext("opencv", CV_VERSION);
    benchmark::AddCustomContext("opencv_parallel", parallelFramework());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
