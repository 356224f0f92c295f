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
// onto a grid of its own size.  A square case pools a set of distinct maps of its side
// (a seed each, the same parameters), as many as make 65536 elements: 256 maps of 16^2,
// 64 of 32^2, down to one from 256^2 up.  One iteration pools every map of the set (or of
// the pyramid) once, and the elements and grid counters are the sums over the set.  A map
// pooled over and over lets the branch predictor learn its comparisons, which a training
// run, pooling a new map on every call, never sees: VLFeat's scalar loop costs some two and
// a half times less per element on one 32^2 map repeated than on distinct ones, and eight
// distinct maps of 32^2 (64 KiB) already cost most of that, so it is not the cache.  dt2d
// costs about the same on eight distinct 32^2 maps as on one; on the full set it pays for
// arrays (some 2.3 MiB with outputs and scratch) that outgrow a 512 KiB second-level cache.
// vlfeat_one/<side>/<side> keeps VLFeat on the set's first map repeated, for comparison.
// Before timing, every map is pooled by dt2d, the module and the literal transform, and the
// run stops unless all three agree bit for bit; VLFeat's indices are checked to give its
// scores.  bench/pool_table.sh runs this with repetitions and prints the table.
#include <benchmark/benchmark.h>

#include <algorithm>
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

void setCounters(benchmark::State &state, double elements, double grid, size_t maps) {
    state.counters["elements"] = elements;
    state.counters["grid"] = grid;
    state.counters["maps"] = double(maps);
}

// Which peer a set prepares for each of its maps.
enum class Peer { none, vlfeat, opencv };

// Maps pooled one after another, each with its module inputs and its peer's copy.  Every
// map is checked as it is added.
struct MapSet {
    std::vector<std::unique_ptr<Pool>> maps;
    std::vector<std::unique_ptr<ModuleInputs>> inputs;
#if defined(DP_HAVE_VLFEAT)
    std::vector<std::unique_ptr<VlPool>> vl;
#endif
#if defined(DP_HAVE_OPENCV)
    std::vector<std::unique_ptr<CvPool>> cv;
#endif
    double elements = 0, grid = 0;

    void add(std::vector<double> val, int32_t M, int32_t N, int32_t gridM, int32_t gridN,
             const Params &p, Peer peer, const std::string &what) {
        maps.push_back(std::make_unique<Pool>(std::move(val), M, N, gridM, gridN, p));
        inputs.push_back(std::make_unique<ModuleInputs>(*maps.back()));
        checkIdentical(*maps.back(), *inputs.back(), what);
#if defined(DP_HAVE_VLFEAT)
        if (peer == Peer::vlfeat) {
            vl.push_back(std::make_unique<VlPool>(*maps.back()));
            vl.back()->check(what);
        }
#endif
#if defined(DP_HAVE_OPENCV)
        if (peer == Peer::opencv) cv.push_back(std::make_unique<CvPool>(*maps.back()));
#endif
        (void)peer;
        elements += double(M) * double(N);
        grid += double(gridM) * double(gridN);
    }
    void fast() {
        for (auto &m : maps) m->fast();
    }
    void literal() {
        for (auto &m : maps) m->literal();
    }
    void module() {
        for (const auto &in : inputs) {
            standin::CallResult r = callModule(*in);
            standin::destroyOutputs(r);
        }
    }
#if defined(DP_HAVE_VLFEAT)
    void vlfeat() {
        for (auto &v : vl) v->run();
    }
#endif
#if defined(DP_HAVE_OPENCV)
    void opencv() {
        for (auto &c : cv) c->run();
    }
#endif
    void counters(benchmark::State &state) const {
        setCounters(state, elements, grid, maps.size());
    }
};

// Enough maps of a side for 65536 elements: 256 maps of 16^2, one from 256^2 up.
int32_t mapsPerSet(int32_t side) { return std::max(1, 65536 / (side * side)); }

enum class Kind { scored, linear, binary };

// One square case's set: distinct maps (a seed each) of one size with one set of parameters;
// the scored and linear sets pool the same maps.
MapSet squareSet(const Case &c, Kind kind, Peer peer) {
    const Params p = kind == Kind::scored   ? poolinputs::scoreParams()
                     : kind == Kind::linear ? poolinputs::linearParams()
                                            : poolinputs::binaryParams();
    const char *what = kind == Kind::scored ? "scores" : kind == Kind::linear ? "linear" : "binary";
    MapSet set;
    for (int32_t k = 0; k < mapsPerSet(c.size); ++k) {
        std::vector<double> val =
            kind == Kind::binary
                ? poolinputs::binaryMap(c.size, c.size, 11 + k, 50, poolinputs::kBinaryLow)
                : poolinputs::scoreMap(c.size, c.size, 7 + k);
        set.add(std::move(val), c.size, c.size, c.grid, c.grid, p, peer,
                name(what, c) + " map " + std::to_string(k));
    }
    return set;
}

// Every map of the detection pyramid, level by level.
MapSet pyramidSet() {
    MapSet set;
    uint64_t seed = 1000;
    for (int l = 0; l < kPyramidLevels; ++l) {
        const int32_t sizes[2][2] = {{scaled(kRootRows, l), scaled(kRootCols, l)},
                                     {scaled(kPartRows, l), scaled(kPartCols, l)}};
        for (const auto &rc : sizes)
            for (int k = 0; k < kMapsPerLevel; ++k) {
                const int32_t M = rc[0], N = rc[1];
                set.add(poolinputs::scoreMap(M, N, seed++), M, N, M, N,
                        poolinputs::scoreParams(), Peer::vlfeat,
                        "pyramid level " + std::to_string(l) + " " + std::to_string(M) + "x" +
                            std::to_string(N));
            }
    }
    return set;
}

// A benchmark whose iteration runs `run` on the whole set once.
void registerSet(const std::string &name, const std::shared_ptr<MapSet> &set,
                 void (MapSet::*run)()) {
    benchmark::RegisterBenchmark(name.c_str(), [set, run](benchmark::State &st) {
        for (auto _ : st) ((*set).*run)();
        set->counters(st);
    });
}

// VLFeat's and OpenCV's outputs have the map's size, so they only run where the grid does.
void registerSquare(const Case &c) {
    const bool square = c.grid == c.size;
    const auto scored =
        std::make_shared<MapSet>(squareSet(c, Kind::scored, square ? Peer::vlfeat : Peer::none));
    const auto linear = std::make_shared<MapSet>(squareSet(c, Kind::linear, Peer::none));
    registerSet(name("dt2d", c), scored, &MapSet::fast);
    registerSet(name("module", c), scored, &MapSet::module);
    registerSet(name("literal", c), scored, &MapSet::literal);
#if defined(DP_HAVE_VLFEAT)
    // vlfeat_one pools the set's first map over and over, for comparison.
    if (square) {
        registerSet(name("vlfeat", c), scored, &MapSet::vlfeat);
        benchmark::RegisterBenchmark(name("vlfeat_one", c).c_str(), [scored](benchmark::State &st) {
            for (auto _ : st) scored->vl.front()->run();
            const Pool &one = *scored->maps.front();
            setCounters(st, double(one.M) * one.N, double(one.outM) * one.outN, 1);
        });
    }
#endif
    registerSet(name("dt2d_linear", c), linear, &MapSet::fast);
    registerSet(name("module_linear", c), linear, &MapSet::module);
    if (!square) return;
    const auto binary = std::make_shared<MapSet>(squareSet(c, Kind::binary, Peer::opencv));
    registerSet(name("dt2d_binary", c), binary, &MapSet::fast);
    registerSet(name("literal_binary", c), binary, &MapSet::literal);
#if defined(DP_HAVE_OPENCV)
    registerSet(name("opencv", c), binary, &MapSet::opencv);
#endif
}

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

    // The benchmarks own their sets, which stay alive until the benchmarks have run.
    for (const Case &c : kCases) registerSquare(c);
    const auto pyramid = std::make_shared<MapSet>(pyramidSet());
    registerSet("dt2d/pyramid", pyramid, &MapSet::fast);
    registerSet("module/pyramid", pyramid, &MapSet::module);
    registerSet("literal/pyramid", pyramid, &MapSet::literal);
#if defined(DP_HAVE_VLFEAT)
    registerSet("vlfeat/pyramid", pyramid, &MapSet::vlfeat);
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
