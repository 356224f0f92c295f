// Inputs shared by the pooling tests and benchmarks, so that the benchmarked maps are also
// the ones the tests prove bit-identical.  Deterministic on every platform: the generator
// is a fixed 64-bit mix, not a standard-library distribution.
#ifndef TESTS_REFERENCE_POOL_INPUTS_H
#define TESTS_REFERENCE_POOL_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace poolinputs {

// Deformation parameters in dt2d's argument order.
struct Params {
    double cpWeights[4], pcWeights[4];
    double cpMean[2], cpVar[2], pcMean[2], pcVar[2];
};

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) on a 2^-53 grid.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform integer in [lo, hi].
    int32_t range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
};

// A part-filter response: scores in [-1, 1), column-major M x N.
inline std::vector<double> scoreMap(int32_t M, int32_t N, uint64_t seed) {
    Rng rng(seed);
    std::vector<double> v(static_cast<size_t>(M) * static_cast<size_t>(N));
    for (double &x : v) x = 2.0 * rng.unit() - 1.0;
    return v;
}

// Typical pooling parameters: quadratic costs on both axes in both terms, small linear
// terms and offsets, unit vars.  Both passes are in dt1d's envelope case with a1 + a2 < 0.
inline Params scoreParams() {
    return Params{{0.05, 0.01, 0.04, -0.01}, {0.02, 0.0, 0.03, 0.005},
                  {0.5, -0.25},              {1.0, 1.0},
                  {0.25, 0.5},               {1.0, 1.0}};
}

// The same with no quadratic cost on either axis: both passes are in dt1d's linear case,
// where every output of a line takes the one source with the best linear key.
inline Params linearParams() {
    return Params{{0.0, 0.01, 0.0, -0.01}, {0.0, 0.0, 0.0, 0.005},
                  {0.5, -0.25},            {1.0, 1.0},
                  {0.25, 0.5},             {1.0, 1.0}};
}

// A binary map: 0 at about one position in `every`, `low` elsewhere.  Pooled with
// binaryParams() it gives minus the squared Euclidean distance to the nearest 0.
inline std::vector<double> binaryMap(int32_t M, int32_t N, uint64_t seed, int32_t every,
                                     double low) {
    Rng rng(seed);
    std::vector<double> v(static_cast<size_t>(M) * static_cast<size_t>(N));
    for (double &x : v) x = rng.range(0, every - 1) == 0 ? 0.0 : low;
    return v;
}

// A very negative score, below any squared distance on maps the benchmarks use.
constexpr double kBinaryLow = -1e12;

inline Params binaryParams() {
    return Params{{1.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 0.0},
                  {0.0, 0.0},           {1.0, 1.0},
                  {0.0, 0.0},           {1.0, 1.0}};
}

}  // namespace poolinputs

#endif
