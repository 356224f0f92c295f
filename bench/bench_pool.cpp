// Deformation pooling, single-threaded, against its literal transcription and two peers.
//
//   dt2d      the grid transform as the module runs it
//   module    the deformpool module called through the stand-in host (argument tests,
//             output creation, scratch), to show what the entry point adds
//   literal   dt1d per column and per row, as written (tests/reference), the baseline
//   vlfeat    vl_image_distance_transform_d down the columns then along the rows, double,
//             one parabola per axis, with its index array carried through both passes so
//             that it returns the 2-D argmin as dt2d does
//   opencv    cv::distanceTransform, DIST_L2 / DIST_MASK_PRECISE, one thread, on a binary
//             map; "dt2d_binary" and "literal_binary" pool the same map written as 0 and a
//             very negative score, which gives minus the squared distance
//
// Benchmark names are <impl>/<map side>/<grid side> for square maps, and <impl>/pyramid for
// the maps a part-based detector pools per image: 41 levels at scale 2^(-l/10), each with
// 8 root maps (60 x 80 at level 0) and 8 part maps (120 x 160 at level 0), every map pooled
// onto a grid of its own size; one iteration pools the whole pyramid.  Before timing, every
// input (each pyramid map too) is pooled by dt2d, the module and the literal transform, and
// the run stops unless all three agree bit for bit; VLFeat's indices are checked to give its
// scores.  bench/pool_table.sh runs this with repetitions and prints the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "deformpool/dt.h"
#include "standin/loader.h"
#include "standin/standin.h"
#include "tests/reference/dt2d_literal.h"
#include "tests/reference/pool_inputs.h"

#if defined(DP_HAVE_VLFEAT)
extern "C" {
#include <vl/imopv.h>
}
#endif
#if defined(DP_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using poolinputs::Params;

struct Case {
    int32_t size, grid;
};
const Case kCases[] = {{16, 16},     {32, 32},     {64, 64},     {128, 128},
                       {256, 256},   {512, 512},   {1024, 1024}, {2048, 2048},
                       {4096, 4096}, {1024, 2048}};

// The detection pyramid: level l is scaled by 2^(-l/10), sizes rounded to the nearest cell.
constexpr int kPyramidLevels = 41;
constexpr int kMapsPerLevel = 8;  // of each resolution
constexpr int32_t kRootRows = 60, kRootCols = 80, kPartRows = 120, kPartCols = 160;
int32_t scaled(int32_t side, int level) {
    return static_cast<int32_t>(std::lround(side * std::exp2(-level / 10.0)));
}

// One map with its outputs and scratch, allocated once per case.
struct Pool {
    int32_t M, N, outM, outN;
    Params p;
    std::vector<double> val, score, colBest;
    std::vector<int32_t> colIdx, rowIdx, colArg;

    Pool(std::vector<double> v, int32_t rows, int32_t cols, int32_t gridRows, int32_t gridCols,
         const Params &params)
        : M(rows), N(cols), outM(gridRows), outN(gridCols), p(params), val(std::move(v)),
          score(size_t(gridRows) * gridCols), colBest(size_t(cols) * gridRows),
          colIdx(score.size()), rowIdx(score.size()), colArg(colBest.size()) {}

    void fast() {
        dt2d(val.data(), M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean, p.pcVar,
             outM, outN, score.data(), colIdx.data(), rowIdx.data(), colBest.data(),
             colArg.data());
    }
    void literal() {
        dt2dLiteral(val.data(), M, N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean,
                    p.pcVar, outM, outN, score.data(), colIdx.data(), rowIdx.data(),
                    colBest.data(), colArg.data());
    }
};

// The module's nine inputs as host arrays.
struct ModuleInputs {
    std::vector<mxArray *> arrays;

    static mxArray *doubles(size_t m, size_t n, const double *src) {
        mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n}, size_t(1) << 34);
        if (!a) {
            std::fprintf(stderr, "bench_pool: cannot create a %zux%zu input\n", m, n);
            std::exit(1);
        }
        std::memcpy(mxGetPr(a), src, m * n * sizeof(double));
        return a;
    }
    explicit ModuleInputs(const Pool &pool) {
        const double outN = pool.outN, outM = pool.outM;
        arrays = {doubles(pool.M, pool.N, pool.val.data()),
                  doubles(1, 4, pool.p.cpWeights), doubles(1, 4, pool.p.pcWeights),
                  doubles(1, 2, pool.p.cpMean),    doubles(1, 2, pool.p.cpVar),
                  doubles(1, 2, pool.p.pcMean),    doubles(1, 2, pool.p.pcVar),
                  doubles(1, 1, &outN),            doubles(1, 1, &outM)};
    }
    ~ModuleInputs() {
        for (mxArray *a : arrays) standin::destroy(a);
    }
    std::vector<const mxArray *> list() const { return {arrays.begin(), arrays.end()}; }
};

standin::CallResult callModule(const ModuleInputs &in) {
    standin::CallResult r = standin::call("deformpool", 3, in.list());
    if (!r.ok || r.outputs.size() != 3) {
        std::fprintf(stderr, "bench_pool: deformpool refused the call: %s\n", r.error.c_str());
        std::exit(1);
    }
    return r;
}

// Stops the run unless dt2d, the module and the literal transform agree bit for bit.
void checkIdentical(Pool &pool, const ModuleInputs &in, const std::string &what) {
    pool.literal();
    const std::vector<double> score = pool.score;
    const std::vector<int32_t> colIdx = pool.colIdx, rowIdx = pool.rowIdx;
    std::fill(pool.score.begin(), pool.score.end(), 0.0);
    pool.fast();
    standin::CallResult r = callModule(in);
    const size_t bytes = score.size() * sizeof(double);
    const bool same =
        std::memcmp(pool.score.data(), score.data(), bytes) == 0 &&
        std::memcmp(pool.colIdx.data(), colIdx.data(), bytes / 2) == 0 &&
        std::memcmp(pool.rowIdx.data(), rowIdx.data(), bytes / 2) == 0 &&
        std::memcmp(mxGetPr(r.outputs[0]), score.data(), bytes) == 0 &&
        std::memcmp(mxGetData(r.outputs[1]), colIdx.data(), bytes / 2) == 0 &&
        std::memcmp(mxGetData(r.outputs[2]), rowIdx.data(), bytes / 2) == 0;
    standin::destroyOutputs(r);
    if (!same) {
        std::fprintf(stderr, "bench_pool: %s: results differ from the literal transform\n",
                     what.c_str());
        std::exit(1);
    }
}

void setCounters(benchmark::State &state, const Pool &pool) {
    state.counters["elements"] = double(pool.M) * double(pool.N);
    state.counters["grid"] = double(pool.outM) * double(pool.outN);
}

#if defined(DP_HAVE_VLFEAT)
// The same two passes with VLFeat's generalized distance transform.  It takes a minimum, so
// it runs on the negated map with the pass's quadratic coefficient and offset; the work is
// that of a one-parabola envelope per line.
//
// Its index array is in/out: each pass reads, for every source position, the index already
// stored there and writes to every output position the stored index of the source it picked.
// A caller who wants the argmin therefore fills the array with 0 .. M*N-1 before the first
// pass and hands the same array to the second, which composes the two choices into the
// column-major offset of the 2-D argmin, what dt2d's colIdx and rowIdx give.  The fill is
// part of every call, so run() does it inside the timed loop.
struct VlPool {
    int32_t M, N;
    std::vector<double> negVal, tmp, out;
    std::vector<vl_uindex> idx;
    double ycoeff, yoffset, xcoeff, xoffset;

    explicit VlPool(const Pool &pool)
        : M(pool.M), N(pool.N), negVal(pool.val.size()), tmp(pool.val.size()),
          out(pool.val.size()), idx(pool.val.size()) {
        for (size_t i = 0; i < negVal.size(); ++i) negVal[i] = -pool.val[i];
        const Params &p = pool.p;
        ycoeff = p.cpWeights[2] + p.pcWeights[2];
        yoffset = p.cpMean[1];
        xcoeff = p.cpWeights[0] + p.pcWeights[0];
        xoffset = p.cpMean[0];
    }
    void run() {
        std::iota(idx.begin(), idx.end(), vl_uindex(0));
        // Down every column (M contiguous elements), then along every row (stride M).
        vl_image_distance_transform_d(negVal.data(), M, N, 1, M, tmp.data(), idx.data(),
                                      ycoeff, yoffset);
        vl_image_distance_transform_d(tmp.data(), N, M, M, 1, out.data(), idx.data(), xcoeff,
                                      xoffset);
    }
    // Stops the run unless every index is a map position whose negated score plus the two
    // parabolas gives the reported value (to rounding), i.e. unless VLFeat returned an
    // argmin and not whatever the index array held before the call.
    void check(const std::string &what) {
        run();
        for (int32_t x = 0; x < N; ++x)
            for (int32_t y = 0; y < M; ++y) {
                const size_t k = size_t(y) + size_t(x) * M;
                const vl_uindex src = idx[k];
                bool ok = src < idx.size();
                if (ok) {
                    const double dy = double(y) - double(src % M) - yoffset;
                    const double dx = double(x) - double(src / M) - xoffset;
                    const double want = negVal[src] + ycoeff * dy * dy + xcoeff * dx * dx;
                    ok = std::fabs(want - out[k]) <= 1e-9 * (1.0 + std::fabs(want));
                }
                if (!ok) {
                    std::fprintf(stderr, "bench_pool: %s: VLFeat's index at (%d, %d) does not "
                                 "give its score\n", what.c_str(), y, x);
                    std::exit(1);
                }
            }
    }
};
#endif

#if defined(DP_HAVE_OPENCV)
struct CvPool {
    cv::Mat src, dst;
    explicit CvPool(const Pool &binary) {
        // Row-major M x N image of the same column-major map: zero where the score is 0.
        src.create(binary.N, binary.M, CV_8UC1);
        for (int32_t i = 0; i < binary.N; ++i)
            for (int32_t r = 0; r < binary.M; ++r)
                src.at<unsigned char>(i, r) = binary.val[size_t(r) + size_t(i) * binary.M] == 0.0
                                                  ? 0
                                                  : 1;
    }
    void run() { cv::distanceTransform(src, dst, cv::DIST_L2, cv::DIST_MASK_PRECISE); }
};
#endif

std::string name(const char *impl, const Case &c) {
    return std::string(impl) + "/" + std::to_string(c.size) + "/" + std::to_string(c.grid);
}

// Every map of the pyramid with its module inputs (and VLFeat's copy), level by level.
struct Pyramid {
    std::vector<std::unique_ptr<Pool>> maps;
    std::vector<std::unique_ptr<ModuleInputs>> inputs;
#if defined(DP_HAVE_VLFEAT)
    std::vector<std::unique_ptr<VlPool>> vl;
#endif
    double elements = 0, grid = 0;

    Pyramid() {
        uint64_t seed = 1000;
        for (int l = 0; l < kPyramidLevels; ++l) {
            const int32_t sizes[2][2] = {{scaled(kRootRows, l), scaled(kRootCols, l)},
                                         {scaled(kPartRows, l), scaled(kPartCols, l)}};
            for (const auto &rc : sizes)
                for (int k = 0; k < kMapsPerLevel; ++k) {
                    const int32_t M = rc[0], N = rc[1];
                    maps.push_back(std::make_unique<Pool>(poolinputs::scoreMap(M, N, seed++),
                                                          M, N, M, N,
                                                          poolinputs::scoreParams()));
                    Pool &pool = *maps.back();
                    inputs.push_back(std::make_unique<ModuleInputs>(pool));
                    const std::string what = "pyramid level " + std::to_string(l) + " " +
                                             std::to_string(M) + "x" + std::to_string(N);
                    checkIdentical(pool, *inputs.back(), what);
#if defined(DP_HAVE_VLFEAT)
                    vl.push_back(std::make_unique<VlPool>(pool));
                    vl.back()->check(what);
#endif
                    elements += double(M) * double(N);
                    grid += double(pool.outM) * double(pool.outN);
                }
        }
    }
    void counters(benchmark::State &state) const {
        state.counters["elements"] = elements;
        state.counters["grid"] = grid;
        state.counters["maps"] = double(maps.size());
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#if defined(DP_HAVE_OPENCV)
    cv::setNumThreads(1);
#else
    std::fprintf(stderr, "bench_pool: OpenCV not found at configure time, opencv skipped\n");
#endif
#if !defined(DP_HAVE_VLFEAT)
    std::fprintf(stderr, "bench_pool: VLFeat not found at configure time, vlfeat skipped\n");
#endif

    // Everything stays alive until the benchmarks have run.
    std::vector<std::unique_ptr<Pool>> pools;
    std::vector<std::unique_ptr<ModuleInputs>> inputs;
    for (const Case &c : kCases) {
        auto scored = std::make_unique<Pool>(poolinputs::scoreMap(c.size, c.size, 7), c.size,
                                             c.size, c.grid, c.grid, poolinputs::scoreParams());
        auto binary = std::make_unique<Pool>(
            poolinputs::binaryMap(c.size, c.size, 11, 50, poolinputs::kBinaryLow), c.size,
            c.size, c.grid, c.grid, poolinputs::binaryParams());
        auto linear = std::make_unique<Pool>(poolinputs::scoreMap(c.size, c.size, 7), c.size,
                                             c.size, c.grid, c.grid, poolinputs::linearParams());
        auto scoredIn = std::make_unique<ModuleInputs>(*scored);
        auto binaryIn = std::make_unique<ModuleInputs>(*binary);
        auto linearIn = std::make_unique<ModuleInputs>(*linear);
        checkIdentical(*scored, *scoredIn, name("scores", c));
        checkIdentical(*binary, *binaryIn, name("binary", c));
        checkIdentical(*linear, *linearIn, name("linear", c));

        Pool *s = scored.get(), *b = binary.get();
        const ModuleInputs *si = scoredIn.get();
        benchmark::RegisterBenchmark(name("dt2d", c).c_str(), [s](benchmark::State &st) {
            for (auto _ : st) s->fast();
            setCounters(st, *s);
        });
        benchmark::RegisterBenchmark(name("module", c).c_str(), [s, si](benchmark::State &st) {
            for (auto _ : st) {
                standin::CallResult r = callModule(*si);
                standin::destroyOutputs(r);
            }
            setCounters(st, *s);
        });
        benchmark::RegisterBenchmark(name("literal", c).c_str(), [s](benchmark::State &st) {
            for (auto _ : st) s->literal();
            setCounters(st, *s);
        });
#if defined(DP_HAVE_VLFEAT)
        // VLFeat's output has the map's size, so only square grids of the map's size compare.
        if (c.grid == c.size) {
            auto vl = std::make_shared<VlPool>(*s);
            vl->check(name("vlfeat", c));
            benchmark::RegisterBenchmark(name("vlfeat", c).c_str(),
                                         [s, vl](benchmark::State &st) {
                                             for (auto _ : st) vl->run();
                                             setCounters(st, *s);
                                         });
        }
#endif
        Pool *ln = linear.get();
        const ModuleInputs *li = linearIn.get();
        benchmark::RegisterBenchmark(name("dt2d_linear", c).c_str(), [ln](benchmark::State &st) {
            for (auto _ : st) ln->fast();
            setCounters(st, *ln);
        });
        benchmark::RegisterBenchmark(name("module_linear", c).c_str(),
                                     [ln, li](benchmark::State &st) {
                                         for (auto _ : st) {
                                             standin::CallResult r = callModule(*li);
                                             standin::destroyOutputs(r);
                                         }
                                         setCounters(st, *ln);
                                     });
        if (c.grid == c.size) {
            benchmark::RegisterBenchmark(name("dt2d_binary", c).c_str(),
                                         [b](benchmark::State &st) {
                                             for (auto _ : st) b->fast();
                                             setCounters(st, *b);
                                         });
            benchmark::RegisterBenchmark(name("literal_binary", c).c_str(),
                                         [b](benchmark::State &st) {
                                             for (auto _ : st) b->literal();
                                             setCounters(st, *b);
                                         });
#if defined(DP_HAVE_OPENCV)
            auto cvp = std::make_shared<CvPool>(*b);
            benchmark::RegisterBenchmark(name("opencv", c).c_str(),
                                         [b, cvp](benchmark::State &st) {
                                             for (auto _ : st) cvp->run();
                                             setCounters(st, *b);
                                         });
#endif
        }
        pools.push_back(std::move(scored));
        pools.push_back(std::move(binary));
        pools.push_back(std::move(linear));
        inputs.push_back(std::move(scoredIn));
        inputs.push_back(std::move(binaryIn));
        inputs.push_back(std::move(linearIn));
    }

    // One iteration pools every map of the pyramid once, in level order.
    const auto pyramid = std::make_shared<const Pyramid>();
    benchmark::RegisterBenchmark("dt2d/pyramid", [pyramid](benchmark::State &st) {
        for (auto _ : st)
            for (const auto &m : pyramid->maps) m->fast();
        pyramid->counters(st);
    });
    benchmark::RegisterBenchmark("module/pyramid", [pyramid](benchmark::State &st) {
        for (auto _ : st)
            for (const auto &in : pyramid->inputs) {
                standin::CallResult r = callModule(*in);
                standin::destroyOutputs(r);
            }
        pyramid->counters(st);
    });
    benchmark::RegisterBenchmark("literal/pyramid", [pyramid](benchmark::State &st) {
        for (auto _ : st)
            for (const auto &m : pyramid->maps) m->literal();
        pyramid->counters(st);
    });
#if defined(DP_HAVE_VLFEAT)
    benchmark::RegisterBenchmark("vlfeat/pyramid", [pyramid](benchmark::State &st) {
        for (auto _ : st)
            for (const auto &v : pyramid->vl) v->run();
        pyramid->counters(st);
    });
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
