// The loops of per-sequence kernels that the data-set kernels (seqlab/dataset.h) stand for,
// written as the modules' help texts give them, for the tests, the fuzz targets and the
// benchmarks to hold the data-set calls against.  Header-only; links the seqlab kernels.
#ifndef TESTS_REFERENCE_DATASET_LOOP_H
#define TESTS_REFERENCE_DATASET_LOOP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "seqlab/dataset.h"
#include "seqlab/seqlab.h"

namespace dataset_loop {

// A data set held in vectors: the sequences' features x (N x F each) and labels y, theta, and
// the kernels' view of them (index() makes it, once the vectors are filled).
struct Data {
    int32_t F = 0, S = 0;
    int64_t P = 0;
    std::vector<int32_t> featureStart;
    std::vector<std::vector<int32_t>> x, y;
    std::vector<double> theta;
    std::vector<seqlab_data::Sequence> seq;
    seqlab_data::DataSet set{};

    void index() {
        seq.clear();
        set = {};
        for (size_t k = 0; k < x.size(); ++k) {
            const int32_t N = static_cast<int32_t>(y[k].size());
            seq.push_back({x[k].data(), N, y[k].data()});
            set.nodes += N;
            if (N > set.maxN) set.maxN = N;
            for (int32_t v : x[k]) set.present += v != 0;
        }
        set.seq = seq.data();
        set.K = static_cast<int32_t>(seq.size());
        set.F = F;
        set.featureStart = featureStart.data();
        set.S = S;
        set.P = P;
    }
};

// A result's bits, and the first element whose bits differ between two results (-1: none).
inline uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline long firstDifference(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<long>(i);
    return -1;
}

// ll from 0 and grad (E - X, theta's layout) from accumulators that start at +0, the sequences
// of `set` in order.
inline double objective(const seqlab_data::DataSet &set, const double *theta,
                        std::vector<double> &grad) {
    const size_t S = size_t(set.S > 0 ? set.S : 0), P = size_t(set.P);
    const double *T = theta + (P + 2) * S;
    std::vector<double> En(P * S), Es(S), Ee(S), Et(S * S), Xn(P * S), Xs(S), Xe(S), Xt(S * S);
    std::vector<double> node, mu, xi(S * S), work;
    double ll = 0;
    for (int32_t k = 0; k < set.K; ++k) {
        const seqlab_data::Sequence &q = set.seq[k];
        const size_t N = size_t(q.N);
        node.assign(N * S, 0.0);
        mu.resize(N * S);
        work.resize(forwardBackwardWork(q.N, set.S) + 1);
        stateScores(q.x, q.N, set.F, theta, set.featureStart, set.S, node.data());
        const double lz =
            forwardBackward(node.data(), q.N, set.S, T, mu.data(), xi.data(), work.data());
        const double ls = labelScore(node.data(), q.N, set.S, T, q.y);
        ll = ll + (ls - lz);
        addLabelCounts(En.data(), static_cast<int32_t>(P), Es.data(), Ee.data(), Et.data(), q.x,
                       q.N, set.F, q.y, set.S, set.featureStart);
        addExpectedCounts(Xn.data(), static_cast<int32_t>(P), Xs.data(), Xe.data(), Xt.data(), q.x,
                          q.N, set.F, mu.data(), xi.data(), set.S, set.featureStart);
    }
    grad.clear();
    for (size_t i = 0; i < P * S; ++i) grad.push_back(En[i] - Xn[i]);
    for (size_t i = 0; i < S; ++i) grad.push_back(Es[i] - Xs[i]);
    for (size_t i = 0; i < S; ++i) grad.push_back(Ee[i] - Xe[i]);
    for (size_t i = 0; i < S * S; ++i) grad.push_back(Et[i] - Xt[i]);
    return ll;
}

// The best labelling of sequence k: viterbi of its node scores.
inline std::vector<int32_t> labels(const seqlab_data::DataSet &set, const double *theta,
                                   int32_t k) {
    const size_t S = size_t(set.S > 0 ? set.S : 0), N = size_t(set.seq[k].N);
    std::vector<double> node(N * S), delta(2 * S + 1);
    std::vector<int32_t> back(N * S + 1), out(N);
    stateScores(set.seq[k].x, set.seq[k].N, set.F, theta, set.featureStart, set.S, node.data());
    viterbi(node.data(), set.seq[k].N, set.S, theta + (size_t(set.P) + 2) * S, out.data(),
            back.data(), delta.data());
    return out;
}

}  // namespace dataset_loop

#endif
