// Pools a small score map through deformpool.mexa64, loaded and called as the host does,
// and prints the pooled scores and the 1-based child column and row of each.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "standin/loader.h"

namespace {

mxArray *doubles(size_t m, size_t n, const std::vector<double> &values) {
    mxArray *a = standin::create(mxDOUBLE_CLASS, {m, n});
    double *p = mxGetPr(a);
    for (size_t i = 0; i < values.size(); ++i) p[i] = values[i];
    return a;
}

}  // namespace

int main() {
    // A 4 x 5 child score map (column-major), pooled onto a 4 x 5 parent grid with a
    // quadratic displacement penalty on both axes.
    const size_t M = 4, N = 5;
    std::vector<double> map(M * N, 0.0);
    map[1 + 1 * M] = 5.0;  // a strong response at row 2, column 2
    map[3 + 4 * M] = 3.0;  // a weaker one at row 4, column 5
    std::vector<mxArray *> in = {
        doubles(M, N, map),
        doubles(1, 4, {0.5, 0, 0.5, 0}),  // child->parent: x quad, x lin, y quad, y lin
        doubles(1, 4, {0, 0, 0, 0}),      // parent->child
        doubles(1, 2, {0, 0}), doubles(1, 2, {1, 1}),
        doubles(1, 2, {0, 0}), doubles(1, 2, {1, 1}),
        doubles(1, 1, {double(N)}), doubles(1, 1, {double(M)})};
    standin::CallResult r =
        standin::call("deformpool", 3, std::vector<const mxArray *>(in.begin(), in.end()));
    if (!r.ok) {
        std::fprintf(stderr, "deformpool refused the call: %s\n", r.error.c_str());
        return 1;
    }
    const double *score = mxGetPr(r.outputs[0]);
    const auto *col = reinterpret_cast<const int32_t *>(mxGetPr(r.outputs[1]));
    const auto *row = reinterpret_cast<const int32_t *>(mxGetPr(r.outputs[2]));
    std::printf("deformpool: %zu x %zu map onto a %zu x %zu grid\n", M, N, M, N);
    std::printf("child scores (row, column)\n");
    for (size_t y = 0; y < M; ++y) {
        for (size_t x = 0; x < N; ++x) std::printf("  %6.2f", map[y + x * M]);
        std::printf("\n");
    }
    std::printf("score (row, column) <- child (row, column)\n");
    for (size_t y = 0; y < M; ++y) {
        for (size_t x = 0; x < N; ++x) {
            const size_t j = y + x * M;
            std::printf("  %6.2f<-(%d,%d)", score[j], row[j], col[j]);
        }
        std::printf("\n");
    }
    standin::destroyOutputs(r);
    for (mxArray *a : in) standin::destroy(a);
    return 0;
}
