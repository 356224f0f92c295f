// Argument tests of the data-set modules, seqlab_objective and seqlab_decode: theta,
// featureStart and num_states once, then the sequences of the cell arrays xs (and ys) element
// by element, a refused element named as "xs{3}: ...".  Like args.h, each test returns or ends
// the call through host::fail; none writes or creates anything.
#ifndef SEQLAB_DATASET_ARGS_H
#define SEQLAB_DATASET_ARGS_H

#include <cstddef>
#include <cstdint>

#include "args.h"
#include "dataset.h"
#include "host/host.h"
#include "host/where.h"
#include "platform/mem_available.h"
#include "platform/threads.h"

namespace seqlab_dataset_args {

// What the shared arguments give: F, P, S, the count of sequences.
struct Shared {
    int32_t F;
    int64_t P;
    int32_t S;
    int32_t K;
    const int32_t *featureStart;
};

// xs (and ys, where given) cell arrays of at most 2^31 - 1 elements, the same number.
inline int32_t cells(const host::Array *xs, const host::Array *ys) {
    if (!host::isCell(xs)) host::fail("xs must be a cell array");
    // Sequences are addressed by int32 index, and seqlab_decode's cell takes xs' dimensions.
    if (!host::cellIndexable(xs))
        host::fail("xs must have at most 2^31-1 elements and no dimension above that");
    if (ys) {
        if (!host::isCell(ys)) host::fail("ys must be a cell array");
        if (host::numel(ys) != host::numel(xs)) host::fail("ys must have numel(xs) elements");
    }
    return static_cast<int32_t>(host::numel(xs));
}

// theta, featureStart and num_states: theta a real, full double array of exactly
// (P + 2) * S + S * S elements.
inline Shared shared(const host::Array *theta, const host::Array *featureStart,
                     const host::Array *numStates, int32_t K) {
    seqlab_args::plainDouble(theta, {"theta must be double", "theta must be full, not sparse",
                                     "theta must be real, not complex"});
    if (!host::isInt32(featureStart)) host::fail("featureStart must be int32");
    seqlab_args::real(featureStart, "featureStart must be real, not complex");
    if (!host::isInt32(numStates)) host::fail("num_states must be int32");
    seqlab_args::real(numStates, "num_states must be real, not complex");
    const size_t starts = host::numel(featureStart);
    if (starts == 0) host::fail("featureStart must not be empty");
    if (starts - 1 > static_cast<size_t>(INT32_MAX))
        host::fail("featureStart must have at most 2^31 elements");
    Shared s;
    s.K = K;
    s.F = static_cast<int32_t>(starts - 1);
    s.featureStart = host::int32s(featureStart);
    s.S = seqlab_args::stateCount(numStates);
    s.P = static_cast<int64_t>(s.featureStart[s.F]) - 1;
    if (s.P < 0) host::fail("featureStart(end) must be at least 1");
    const uint64_t S = static_cast<uint64_t>(s.S);
    if (host::numel(theta) != (static_cast<uint64_t>(s.P) + 2) * S + S * S)
        host::fail("theta must have (featureStart(end)+1)*num_states + num_states^2 elements");
    return s;
}

// Sequence k of xs (and its labels in ys, where given): xs{k} a real int32 matrix of F columns
// whose present values select rows inside the node block, ys{k} real int32 of size(xs{k},1)
// labels from 1 to S.  Adds its counts into set.
inline seqlab_data::Sequence sequence(const host::Array *xs, const host::Array *ys, int32_t k,
                                      const Shared &s, seqlab_data::DataSet &set) {
    const host::Where wx{"xs", static_cast<size_t>(k), true};
    const host::Array *x = host::cell(xs, k);
    if (!x || !host::isInt32(x)) host::fail(wx, "must be int32");
    if (host::isComplex(x)) host::fail(wx, "must be real, not complex");
    if (host::numDims(x) != 2) host::fail(wx, "must be a matrix");
    // Full-width counts: of a 2-D array with rows, the columns are the elements per row (one
    // host call fewer a sequence, where some hosts copy the dimensions for each).
    const size_t rows = host::rows(x);
    if (rows > static_cast<size_t>(INT32_MAX)) host::fail(wx, "has more than 2^31-1 rows");
    const int32_t N = static_cast<int32_t>(rows);
    const size_t cols = rows > 0 ? host::numel(x) / rows : host::cols(x);
    if (cols != static_cast<size_t>(s.F)) host::fail(wx, "must have numel(featureStart)-1 columns");
    const int32_t *xv = host::int32s(x);
    // The next sequence's values are asked for while these are tested: each is an array of its
    // own, where the processor's prefetch starts anew.  A prefetch reads nothing it could fault on.
    if (k + 1 < s.K) {
        const host::Array *next = host::cell(xs, k + 1);
        if (next && host::isInt32(next)) {
            const char *p = reinterpret_cast<const char *>(host::int32s(next));
            const size_t bytes = std::min<size_t>(host::numel(next) * 4, 4096);
            for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
        }
    }
    const int64_t present = seqlab_args::presentValues(xv, N, s.F, s.featureStart, s.P);
    if (present < 0) host::fail(wx, "selects a row outside the node block");
    const int32_t *yv = nullptr;
    if (ys) {
        const host::Where wy{"ys", static_cast<size_t>(k), true};
        const host::Array *y = host::cell(ys, k);
        if (!y || !host::isInt32(y)) host::fail(wy, "must be int32");
        if (host::isComplex(y)) host::fail(wy, "must be real, not complex");
        if (host::numel(y) != static_cast<size_t>(N))
            host::fail(wy, "must have one label per row of xs{k}");
        yv = host::int32s(y);
        // One unsigned compare a label, which the compiler takes in vectors.
        uint32_t outside = 0;
        for (int32_t n = 0; n < N; ++n)
            outside |= static_cast<uint32_t>(yv[n]) - 1u >= static_cast<uint32_t>(s.S);
        if (outside != 0) host::fail(wy, "labels must be from 1 to num_states");
    }
    set.nodes += N;
    set.present += present;
    if (N > set.maxN) set.maxN = N;
    return {xv, N, yv};
}

// Sequence k again, once every test has passed: where its elements lie.
inline seqlab_data::Sequence located(const host::Array *xs, const host::Array *ys, int32_t k) {
    const host::Array *x = host::cell(xs, k);
    return {host::int32s(x), static_cast<int32_t>(host::rows(x)),
            ys ? host::int32s(host::cell(ys, k)) : nullptr};
}

// The data set's shared part, before its sequences are counted in.
inline seqlab_data::DataSet dataSet(const Shared &s) {
    seqlab_data::DataSet set{};
    set.K = s.K;
    set.F = s.F;
    set.featureStart = s.featureStart;
    set.S = s.S;
    set.P = s.P;
    return set;
}

// The thread setting, tested after every argument: the threads a call may take, 0 where the
// setting is unset.
inline int threadSetting() {
    const int threads = team::threadSetting();
    if (threads < 0) host::fail(team::kSettingMessage);
    return threads;
}

// The last test: outputs and workspace beyond what the process can get.
inline void testMemory(uint64_t bytes) {
    char text[memavail::kRefusalSize];
    if (memavail::refuse(bytes, "outputs and scratch", text)) host::fail(text);
}

}  // namespace seqlab_dataset_args

#endif
