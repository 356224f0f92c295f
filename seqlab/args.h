// Argument tests shared by the two seqlab entry points.  Each either returns or ends the
// call through host::fail with the message it is given; none writes or creates anything,
// so the entry points run them all before their first write or creation.
#ifndef SEQLAB_ARGS_H
#define SEQLAB_ARGS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace seqlab_args {

struct Shape {
    int32_t rows;
    int32_t cols;
};

// Entries 0 and 1 of the dimension vector, refused with `message` when an entry is one the
// 32-bit interface cannot carry: a negative entry, a row count that differs from the full
// width one, entries after the first whose product is not the full-width column count
// (mxGetN's), or (for a non-empty array) entries whose product is not the element count.
// Every true entry of a non-empty array is at least 1 and every cut one is smaller than
// the true one, so the product of the entries stays at most the element count and matches
// it only when no entry was cut.  An empty array has no such bound: 0 x 2^32 reads as 0 x 0,
// which only the column count shows.
inline Shape shape(const host::Array *a, const char *message) {
    const int nd = host::numDims(a);
    const size_t count = host::numel(a);
    const int32_t r = host::dim(a, 0);
    const int32_t c = host::dim(a, 1);
    bool fits = r >= 0 && static_cast<size_t>(r) == host::rows(a);
    uint64_t product = 1, columns = 1;
    // Every entry is looked at, also after a 0: an empty array can carry a cut entry that
    // came out negative (0 x 2^32-1 reads as 0 x -1).
    for (int k = 0; k < nd && fits; ++k) {
        const int32_t d = host::dim(a, k);
        if (d < 0) fits = false;
        const uint64_t u = static_cast<uint64_t>(d);
        product *= u;  // at most count while no entry is 0
        if (k > 0) columns = u != 0 && columns > UINT64_MAX / u ? UINT64_MAX : columns * u;
    }
    fits = fits && columns == host::cols(a);
    if (!fits || (count != 0 && product != count)) host::fail(message);
    return {r, c};
}

// Refuses a complex argument with `message`: only its real parts would be read or added into.
inline void real(const host::Array *a, const char *message) {
    if (host::isComplex(a)) host::fail(message);
}

// True when a holds at least `count` elements (count >= 0).
inline bool holds(const host::Array *a, int64_t count) {
    return host::numel(a) >= static_cast<uint64_t>(count);
}

// N and F of the feature matrix x, refused when they cannot be carried in 32 bits or x does
// not hold N*F elements (a 2 x 3 x 0 array, say).
inline Shape featureMatrix(const host::Array *x) {
    const Shape s = shape(x, "x has a dimension beyond the int32 range");
    if (!holds(x, static_cast<int64_t>(s.rows) * s.cols))
        host::fail("x must hold size(x,1)*size(x,2) elements");
    return s;
}

// The present values of x (N x F), or -1 where one selects a row outside 0 .. limit - 1.
// Value v of feature f is inside where 2 - featureStart[f] <= v <= limit + 1 - featureStart[f]:
// with those bounds cut to the int32 range, one unsigned compare a value, without branches, so
// that the compiler takes the values in vectors.
inline int64_t presentValues(const int32_t *x, int32_t N, int32_t F, const int32_t *featureStart,
                             int64_t limit) {
    int64_t present = 0;
    uint32_t outside = 0;
    for (int32_t f = 0; f < F; ++f) {
        const int32_t *xf = x + static_cast<ptrdiff_t>(f) * N;
        const int64_t lo =
            std::max<int64_t>(2 - static_cast<int64_t>(featureStart[f]), INT32_MIN);
        const int64_t hi =
            std::min<int64_t>(limit + 1 - static_cast<int64_t>(featureStart[f]), INT32_MAX);
        if (lo > hi) {  // no value is inside: any present one is refused
            for (int32_t n = 0; n < N; ++n) outside |= xf[n] != 0;
            continue;
        }
        const uint32_t first = static_cast<uint32_t>(static_cast<int32_t>(lo));
        const uint32_t range = static_cast<uint32_t>(hi - lo);
        uint32_t count = 0;  // whole-number flags: a bool reduction would not vectorise
        for (int32_t n = 0; n < N; ++n) {
            const uint32_t v = static_cast<uint32_t>(xf[n]);
            const uint32_t here = v != 0;
            count += here;
            outside |= here & static_cast<uint32_t>(v - first > range);
        }
        present += count;
    }
    return outside != 0 ? -1 : present;
}

// True when every present value of x (N x F) selects a row inside 0 .. limit - 1.
inline bool rowsInside(const int32_t *x, int32_t N, int32_t F, const int32_t *featureStart,
                       int64_t limit) {
    return presentValues(x, N, F, featureStart, limit) >= 0;
}

// The first element of an int32 num_states that holds one; a negative count counts as 0.
inline int32_t stateCount(const host::Array *a) {
    if (host::numel(a) == 0) host::fail("num_states must not be empty");
    const int32_t s = host::int32s(a)[0];
    return s < 0 ? 0 : s;
}

// A real, full double array, refused with the message of the first test it fails.
struct DoubleMessages {
    const char *cls;      // not double
    const char *sparse;   // sparse
    const char *complex;  // complex
};
inline void plainDouble(const host::Array *a, const DoubleMessages &m) {
    if (!host::isDouble(a)) host::fail(m.cls);
    if (host::isSparse(a)) host::fail(m.sparse);
    real(a, m.complex);
}

// The four accumulators of the counting modules, arguments 0 to 3: real, full double storage
// that the kernels add into.  A complex one would take the counts into its real parts, which a
// host may keep apart from the array the caller sees.
struct Accumulators {
    double *node, *start, *end, *trans;
};
inline Accumulators accumulators(const host::Array *const *prhs) {
    plainDouble(prhs[0], {"nodeAcc must be double", "nodeAcc must be full, not sparse",
                          "nodeAcc must be real, not complex"});
    plainDouble(prhs[1], {"startAcc must be double", "startAcc must be full, not sparse",
                          "startAcc must be real, not complex"});
    plainDouble(prhs[2], {"endAcc must be double", "endAcc must be full, not sparse",
                          "endAcc must be real, not complex"});
    plainDouble(prhs[3], {"transAcc must be double", "transAcc must be full, not sparse",
                          "transAcc must be real, not complex"});
    return {host::doublesInPlace(prhs[0]), host::doublesInPlace(prhs[1]),
            host::doublesInPlace(prhs[2]), host::doublesInPlace(prhs[3])};
}

// True when a has two dimensions, of `rows` rows and `cols` columns (full width: a cut entry
// never matches).
inline bool isMatrix(const host::Array *a, int64_t rows, int64_t cols) {
    return host::numDims(a) == 2 && host::rows(a) == static_cast<uint64_t>(rows) &&
           host::cols(a) == static_cast<uint64_t>(cols);
}

// The node scores and transitions of the inference modules: node a real, full double N x S
// matrix, T a real, full double S x S one.  Returns N and S.
inline Shape nodeAndTransitions(const host::Array *node, const host::Array *T) {
    plainDouble(node, {"node must be double", "node must be full, not sparse",
                       "node must be real, not complex"});
    const Shape s = shape(node, "node has a dimension beyond the int32 range");
    if (host::numDims(node) != 2) host::fail("node must be an N-by-S matrix");
    plainDouble(T, {"T must be double", "T must be full, not sparse", "T must be real, not complex"});
    if (!isMatrix(T, s.cols, s.cols)) host::fail("T must be size(node,2)-by-size(node,2)");
    return s;
}

}  // namespace seqlab_args

#endif
