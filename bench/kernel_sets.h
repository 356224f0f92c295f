// The map sets of the per-kernel benchmarks (bench_kernels, kernel_ab): distinct maps, as a
// training run pools them, each onto a grid of its own size.
//   <side>    side x side maps (a seed each), as many as make 65536 elements (64 of 32^2,
//             16 of 64^2, one from 256^2 up)
//   pyramid   bench_pool's detector pyramid: 41 levels at scale 2^(-l/10), 8 root maps
//             (60 x 80 at level 0) and 8 part maps (120 x 160) per level, 656 maps in all
#ifndef BENCH_KERNEL_SETS_H
#define BENCH_KERNEL_SETS_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kernelsets {

struct MapSize {
    int32_t M, N;
    uint64_t seed;
};

const int32_t kSides[] = {32, 64, 256, 1024, 2048, 4096};

inline std::vector<MapSize> squareSet(int32_t side) {
    const int32_t count = side * side >= 65536 ? 1 : 65536 / (side * side);
    std::vector<MapSize> set;
    for (int32_t k = 0; k < count; ++k) set.push_back({side, side, uint64_t(7 + k)});
    return set;
}

inline std::vector<MapSize> pyramidSet() {
    std::vector<MapSize> set;
    uint64_t seed = 1000;
    for (int l = 0; l < 41; ++l) {
        const auto scaled = [l](int32_t s) {
            return static_cast<int32_t>(std::lround(s * std::exp2(-l / 10.0)));
        };
        const int32_t sizes[2][2] = {{scaled(60), scaled(80)}, {scaled(120), scaled(160)}};
        for (const auto &rc : sizes)
            for (int k = 0; k < 8; ++k) set.push_back({rc[0], rc[1], seed++});
    }
    return set;
}

// Every case by name, in the tables' order.
inline std::vector<std::pair<std::string, std::vector<MapSize>>> allSets() {
    std::vector<std::pair<std::string, std::vector<MapSize>>> sets;
    for (int32_t side : kSides) sets.emplace_back(std::to_string(side), squareSet(side));
    sets.emplace_back("pyramid", pyramidSet());
    return sets;
}

}  // namespace kernelsets

#endif
