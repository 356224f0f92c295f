// Fuzz target for dt2d's lock-step passes: every build of the pass that this CPU can run
// (dtpass::kernels()), through dtpass::dt2dWith, against the literal two-pass transform
// (tests/reference/dt2d_literal.h: dt1d down every column, then along every row).
//
// Input, every field in order (a missing byte reads as zero):
//  - M, N: the map's rows and columns (readSide: one byte picks a size worth trying, such as
//    1..17, the sizes around the vector widths, the chunks of 8 and 16 lines and the block
//    of 64, or 0; or two bytes give any size in 1..400);
//  - outM, outN: the grid (readGrid: also 0, negative sizes, the map's own size and sizes
//    around it, up to 600);
//  - cpWeights[4], pcWeights[4], cpMean[2], cpVar[2], pcMean[2], pcVar[2] (readDouble);
//  - nine bytes that shape the map's contents (Contents below), then a 64-bit seed from
//    which the contents are generated, so that a large map takes a few bytes;
//  - a thread count t = byte % 8: 0 runs dt2dWith on the caller's thread, 1..7 run
//    dt2dManyWith on t threads with the threshold at its lowest, so that the map's lines
//    and index rows are shared out however small it is.
// Sizes beyond the budget of one execution (kMaxWork) are cut down, the grid's first, to
// keep every execution short under the sanitizers.
//
// Properties, for every supported build:
//  - score, colIdx and rowIdx have the literal transform's bits, except that a NaN score
//    may be any NaN: when both operands of an addition are NaN, x86 returns the first one,
//    and which operand comes first is the compiler's choice for a commutative operation.
//    On a 1 x 1 map holding +nan with cpWeights(3) = 1, cpVar(2) = 0, cpMean(2) = 1e-300,
//    the score's first term is 0 * -inf = -nan; adding the map value gives +nan through
//    dt1d and the AVX2 build, -nan through portable4 (clang 14).  FUZZ_STRICT_NAN=1
//    compares NaN bits too;
//  - so do colBest and colArg, which hold pass 1's lines when dt2d returns on a non-empty
//    grid and keeps its table there (this tells a fault of pass 1 from one of pass 2);
//    where it keeps the table in the outputs, they are not written at all;
//  - every output and scratch element is written (the arrays start with garbage that
//    differs from the literal run's), nothing is written when the grid is empty, and val
//    is unchanged.
// Every array is its own heap block of exactly its size, so AddressSanitizer sees any
// access past its ends.  The pass's own scratch comes from operator new; the options below
// have AddressSanitizer fill all of it (not only the first 4 KiB) with garbage.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "deformpool/dt.h"
#include "deformpool/dt2d_pass.h"
#include "fuzz_common.h"
#include "tests/reference/dt2d_literal.h"
#include "tests/reference/pool_inputs.h"

extern "C" const char *__asan_default_options() { return "max_malloc_fill_size=268435456"; }

namespace {

using fuzz::Reader;

// Budget of one execution, in line elements: N*(M + outM) in pass 1, outM*(N + outN) in
// pass 2.  Under the sanitizers one element costs each build about half a microsecond, so a
// call at the budget takes some 80 ms for the four builds an AVX2 machine runs.
constexpr int64_t kMaxWork = 32768;

// Sizes where the pass changes its handling: single lines, partial vectors of 2, 4 and 8
// lanes, the chunks of 8 and 16 lines, the block of 64 lines and its multiples.
const int32_t kSides[] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
    23,  24,  25,  31,  32,  33,  47,  48,  49,  56,  57,  63,  64,  65,  66,  71,  72,
    73,  79,  80,  81,  95,  96,  97,  127, 128, 129, 130, 135, 136, 191, 192, 193, 255,
    256, 257, 320, 321, 383, 384, 385, 399, 400, 0,
};
constexpr int32_t kSideCount = sizeof kSides / sizeof kSides[0];

int32_t readSide(Reader &r) {
    const uint8_t tag = r.u8();
    if (tag < 128) return kSides[tag % kSideCount];
    return 1 + static_cast<int32_t>((((tag & 127u) << 8) | r.u8()) % 400u);
}

// Tag 0..99: a side from the table; 100..127: empty or negative grids and sizes tied to
// the map's side; 128..255: any size in 1..600.  The most negative size, -65536, keeps
// N*outM within int32 as dt2d's contract asks.
int32_t readGrid(Reader &r, int32_t side) {
    const uint8_t tag = r.u8();
    if (tag < 100) return kSides[tag % kSideCount];
    if (tag < 128) {
        const int32_t tied[] = {0,        -1,       -7,       -65536,   side,
                                side + 1, side - 1, 2 * side, side / 2,  side + 64};
        return tied[(tag - 100) % (sizeof tied / sizeof tied[0])];
    }
    return 1 + static_cast<int32_t>((((tag & 127u) << 8) | r.u8()) % 600u);
}

// How the map's values are drawn from the seed.  Each probability byte b gives b*b/65536,
// so small bytes sprinkle and 255 fills nearly everything.
struct Contents {
    uint8_t kind, param, scale;
    uint8_t negInf, nan, special, repeat, firstNegInf, columnNegInf;
    uint64_t seed;
};

bool draw(poolinputs::Rng &rng, uint8_t b) {
    return (rng.next() & 0xffff) < static_cast<uint64_t>(b) * b;
}

std::vector<double> makeMap(int32_t M, int32_t N, const Contents &k) {
    std::vector<double> v(static_cast<size_t>(M) * static_cast<size_t>(N));
    poolinputs::Rng rng(k.seed);
    const double scale = std::ldexp(1.0, static_cast<int8_t>(k.scale) / 2);
    const int32_t span = k.param % 8;
    const double negInf = -std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t c = 0; c < N; ++c) {
        const bool wholeColumn = draw(rng, k.columnNegInf);
        for (int32_t row = 0; row < M; ++row) {
            const size_t j = static_cast<size_t>(row) + static_cast<size_t>(c) * M;
            double x;
            switch (k.kind % 5) {
            case 0:  // few distinct values: ties everywhere
                x = static_cast<double>(rng.range(-span, span));
                break;
            case 1:
                x = scale * (2.0 * rng.unit() - 1.0);
                break;
            case 2:  // any bit pattern: denormals, infinities, NaNs with any payload
                x = fuzz::bitsToDouble(rng.next());
                break;
            case 3:
                x = static_cast<double>(static_cast<int8_t>(rng.next())) / 8.0;
                break;
            default: {  // a bowl or a ridge: long envelopes, or long runs of pops
                const double d = static_cast<double>(row - M / 2) * (row - M / 2) +
                                 static_cast<double>(c - N / 2) * (c - N / 2);
                x = ((k.param & 8) ? d : -d) * scale + static_cast<double>(rng.range(-span, span));
                break;
            }
            }
            if (draw(rng, k.special)) x = fuzz::specialDouble(static_cast<unsigned>(rng.next()));
            if (j > 0 && draw(rng, k.repeat))
                x = (c > 0 && (rng.next() & 1)) ? v[j - M] : v[j - 1];
            if (draw(rng, k.nan)) x = nan;
            if (draw(rng, k.negInf) || wholeColumn || (row == 0 && draw(rng, k.firstNegInf)))
                x = negInf;
            v[j] = x;
        }
    }
    return v;
}

// A heap block of exactly n elements (one when n is 0, never written then), filled with
// garbage drawn from `garbage`: two blocks made from the same value hold the same bits.
template <class T>
struct Block {
    T *p;
    size_t n;
    Block(size_t count, uint64_t garbage) : n(count) {
        const size_t held = n ? n : 1;
        p = static_cast<T *>(std::malloc(held * sizeof(T)));
        poolinputs::Rng fill(garbage);
        for (size_t i = 0; i < held; ++i) {
            const uint64_t g = fill.next();
            std::memcpy(p + i, &g, sizeof(T));
        }
    }
    ~Block() { std::free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

size_t product(int32_t a, int32_t b) {
    return a > 0 && b > 0 ? static_cast<size_t>(a) * static_cast<size_t>(b) : 0;
}

// The three outputs and the two scratch tables of one call.
struct Outputs {
    Block<double> score, colBest;
    Block<int32_t> colIdx, rowIdx, colArg;
    Outputs(int32_t N, int32_t outM, int32_t outN, uint64_t garbage)
        : score(product(outM, outN), garbage), colBest(product(N, outM), garbage + 1),
          colIdx(product(outM, outN), garbage + 2), rowIdx(product(outM, outN), garbage + 3),
          colArg(product(N, outM), garbage + 4) {}
};

// The decoded input, for the report of a broken property.
struct Input {
    int32_t M, N, outM, outN;
    poolinputs::Params p;
    Contents k;
};
Input g_in;

int64_t work(int32_t M, int32_t N, int32_t outM, int32_t outN) {
    const int64_t rows = outM > 0 ? outM : 0, cols = outN > 0 ? outN : 0;
    if (M <= 0 || N <= 0) return 0;
    return int64_t(N) * (M + rows) + rows * (N + cols);
}

// Brings the call within kMaxWork by halving the largest of N, outM and outN (rounding up,
// so that 2^k + 1 stays one above a power of two) until it fits; M, at most 400, fits with
// the others at 1.
void fitWork(Input &in) {
    while (work(in.M, in.N, in.outM, in.outN) > kMaxWork) {
        int32_t *largest = &in.N;
        if (in.outM > *largest) largest = &in.outM;
        if (in.outN > *largest) largest = &in.outN;
        *largest = (*largest + 1) / 2;
    }
}

void dumpInput() {
    const Input &in = g_in;
    std::fprintf(stderr, "map %d x %d, grid %d x %d\n", in.M, in.N, in.outM, in.outN);
    auto list = [](const char *name, const double *v, int n) {
        std::fprintf(stderr, "%s", name);
        for (int i = 0; i < n; ++i) std::fprintf(stderr, " %.17g (%a)", v[i], v[i]);
        std::fprintf(stderr, "\n");
    };
    list("cpWeights", in.p.cpWeights, 4);
    list("pcWeights", in.p.pcWeights, 4);
    list("cpMean", in.p.cpMean, 2);
    list("cpVar", in.p.cpVar, 2);
    list("pcMean", in.p.pcMean, 2);
    list("pcVar", in.p.pcVar, 2);
    std::fprintf(stderr,
                 "contents: kind %u param %u scale %u negInf %u nan %u special %u repeat %u "
                 "firstNegInf %u columnNegInf %u seed 0x%016" PRIx64 "\n",
                 in.k.kind % 5, in.k.param, in.k.scale, in.k.negInf, in.k.nan, in.k.special,
                 in.k.repeat, in.k.firstNegInf, in.k.columnNegInf, in.k.seed);
}

bool bothNaN(double a, double b) { return std::isnan(a) && std::isnan(b); }
bool bothNaN(int32_t, int32_t) { return false; }

// Elements `n` of two arrays of a table with `rows` rows, bit for bit; reports the first
// difference and fails.
template <class T>
void compare(const char *kernel, const char *what, const Block<T> &got, const Block<T> &want,
             int32_t rows) {
    static const bool strictNaN = std::getenv("FUZZ_STRICT_NAN") != nullptr;
    for (size_t j = 0; j < got.n; ++j) {
        if (std::memcmp(got.p + j, want.p + j, sizeof(T)) == 0) continue;
        if (!strictNaN && bothNaN(got.p[j], want.p[j])) continue;
        std::fprintf(stderr, "%s: %s element %zu (row %zu, column %zu) differs\n", kernel, what,
                     j, j % static_cast<size_t>(rows), j / static_cast<size_t>(rows));
        uint64_t a = 0, b = 0;
        std::memcpy(&a, got.p + j, sizeof(T));
        std::memcpy(&b, want.p + j, sizeof(T));
        std::fprintf(stderr, "  got bits 0x%016" PRIx64 ", literal 0x%016" PRIx64 "\n", a, b);
        if (sizeof(T) == sizeof(double)) {
            double x, y;
            std::memcpy(&x, &a, sizeof x);
            std::memcpy(&y, &b, sizeof y);
            std::fprintf(stderr, "  got %.17g, literal %.17g\n", x, y);
        }
        FUZZ_CHECK(false, "a pass build differs from the literal transform");
    }
}

// An empty array's one element, or all of an array that nothing may write, still holds
// its garbage.
template <class T>
void untouched(const Block<T> &b, const Block<T> &before, bool whole = false) {
    if (b.n == 0 || whole)
        FUZZ_CHECK(std::memcmp(b.p, before.p, (b.n ? b.n : 1) * sizeof(T)) == 0,
                   "write into an array that nothing may write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r(data, size);
    Input &in = g_in;
    in.M = readSide(r);
    in.N = readSide(r);
    in.outM = readGrid(r, in.M);
    in.outN = readGrid(r, in.N);
    for (double &w : in.p.cpWeights) w = fuzz::readDouble(r);
    for (double &w : in.p.pcWeights) w = fuzz::readDouble(r);
    for (double *pair : {in.p.cpMean, in.p.cpVar, in.p.pcMean, in.p.pcVar})
        for (int i = 0; i < 2; ++i) pair[i] = fuzz::readDouble(r);
    Contents &k = in.k;
    k.kind = r.u8();
    k.param = r.u8();
    k.scale = r.u8();
    k.negInf = r.u8();
    k.nan = r.u8();
    k.special = r.u8();
    k.repeat = r.u8();
    k.firstNegInf = r.u8();
    k.columnNegInf = r.u8();
    k.seed = r.u64();
    const int threads = r.u8() % 8;

    fitWork(in);
    fuzz::dumpHook() = dumpInput;
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) dumpInput();

    const std::vector<double> map = makeMap(in.M, in.N, k);
    Block<double> val(map.size(), 0);
    for (size_t j = 0; j < map.size(); ++j) val.p[j] = map[j];
    const poolinputs::Params &p = in.p;

    Outputs lit(in.N, in.outM, in.outN, k.seed ^ 0x5eed0001u);
    const Outputs litBefore(in.N, in.outM, in.outN, k.seed ^ 0x5eed0001u);
    dt2dLiteral(val.p, in.M, in.N, p.cpWeights, p.pcWeights, p.cpMean, p.cpVar, p.pcMean,
                p.pcVar, in.outM, in.outN, lit.score.p, lit.colIdx.p, lit.rowIdx.p,
                lit.colBest.p, lit.colArg.p);

    size_t count = 0;
    const dtpass::Kernel *kernels = dtpass::kernels(count);
    for (size_t i = 0; i < count; ++i) {
        const dtpass::Kernel &kern = kernels[i];
        if (!kern.supported()) continue;
        const uint64_t garbage = k.seed ^ (0x6a7b0000u + i);
        Outputs got(in.N, in.outM, in.outN, garbage);
        const Outputs before(in.N, in.outM, in.outN, garbage);
        if (threads == 0) {
            dtpass::dt2dWith(kern, val.p, in.M, in.N, p.cpWeights, p.pcWeights, p.cpMean,
                             p.cpVar, p.pcMean, p.pcVar, in.outM, in.outN, got.score.p,
                             got.colIdx.p, got.rowIdx.p, got.colBest.p, got.colArg.p);
        } else {
            const DtMap m{val.p,     in.M,         in.N,         p.cpWeights,  p.pcWeights,
                          p.cpMean,  p.cpVar,      p.pcMean,     p.pcVar,      in.outM,
                          in.outN,   got.score.p,  got.colIdx.p, got.rowIdx.p, got.colBest.p,
                          got.colArg.p};
            dtpass::dt2dManyWith(kern, &m, 1, threads, 1.0);
        }
        if (trace) std::fprintf(stderr, "checked %s on %d threads\n", kern.name, threads);
        const int32_t rows = in.outM > 0 ? in.outM : 1;
        // dt2dWith returns before pass 1 when the grid is empty, where the literal transform
        // still runs it; the scratch is not part of the result.
        const bool tableAside = !dtpass::tableInOutputs(in.N, in.outN);
        if (in.M > 0 && in.N > 0 && in.outN > 0 && tableAside) {
            compare(kern.name, "colBest (pass 1)", got.colBest, lit.colBest, rows);
            compare(kern.name, "colArg (pass 1)", got.colArg, lit.colArg, rows);
        }
        compare(kern.name, "score", got.score, lit.score, rows);
        compare(kern.name, "colIdx", got.colIdx, lit.colIdx, rows);
        compare(kern.name, "rowIdx", got.rowIdx, lit.rowIdx, rows);
        untouched(got.score, before.score);
        untouched(got.colIdx, before.colIdx);
        untouched(got.rowIdx, before.rowIdx);
        // An empty map makes no dt1d call, and a table kept in the outputs needs neither
        // scratch table: then they stay as they are.
        const bool unused = in.M <= 0 || in.N <= 0 || !tableAside;
        untouched(got.colBest, before.colBest, unused);
        untouched(got.colArg, before.colArg, unused);
    }
    untouched(lit.score, litBefore.score);
    for (size_t j = 0; j < map.size(); ++j)
        FUZZ_CHECK(fuzz::doubleBits(val.p[j]) == fuzz::doubleBits(map[j]), "val changed");
    return 0;
}
