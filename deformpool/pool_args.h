// The argument tests of one pooling, in deformpool's fixed order, for both entry points:
// deformpool runs them once on its inputs, deformpool_batch once for each map, on that map's
// elements of its cell inputs and the shared inputs.
//
// The counts and the class and size tests of val and the six parameters come first, each
// with its fixed message.  Only a map that passes all of them meets the further refusals,
// which guard what those tests leave open: sparse or complex storage (mxGetPr would not hold
// all of an argument's values), output sizes that are not numbers or have no int32 value, and
// sizes whose element counts do not fit the int32 offsets of dt2d.  A negative output size
// counts as 0, as zeros(-3, 2) does.
//
// A refusal about an array that is an element of a larger input names the element before the
// message: "val{3}: Invalid input val", "outN(2): outN must be ...".  The last test weighs the
// whole call against the memory the process can still get.  Nothing here allocates or
// creates, so that a refused call holds nothing.
#ifndef DEFORMPOOL_POOL_ARGS_H
#define DEFORMPOOL_POOL_ARGS_H

#include <cstddef>
#include <cstdint>

#include "dt.h"
#include "host/host.h"
#include "host/where.h"
#include "platform/mem_available.h"
#include "platform/threads.h"

namespace poolargs {

constexpr int64_t kMaxCount = INT32_MAX;

// val and the six parameters, in argument order.  An array may be null: a cell element the
// host left unpopulated, which counts as a 0x0 double.
constexpr int kInputs = 7;

struct ParameterRule {
    const char *name;
    size_t count;
    const char *message;
};

const ParameterRule kParameters[kInputs - 1] = {
    {"cpWeights", 4, "Invalid child->parent deformation weights"},
    {"pcWeights", 4, "Invalid parent->child deformation weights"},
    {"cpMean", 2, "Invalid child->parent mean"},
    {"cpVar", 2, "Invalid child->parent var"},
    {"pcMean", 2, "Invalid parent->child mean"},
    {"pcVar", 2, "Invalid parent->child var"},
};

// The refusals of one argument's storage, each naming the argument.
struct StorageMessages {
    const char *sparse;
    const char *complex;
};

const StorageMessages kStorage[kInputs] = {
    {"val must be a full matrix, not sparse", "val must be real, not complex"},
    {"cpWeights must be full, not sparse", "cpWeights must be real, not complex"},
    {"pcWeights must be full, not sparse", "pcWeights must be real, not complex"},
    {"cpMean must be full, not sparse", "cpMean must be real, not complex"},
    {"cpVar must be full, not sparse", "cpVar must be real, not complex"},
    {"pcMean must be full, not sparse", "pcMean must be real, not complex"},
    {"pcVar must be full, not sparse", "pcVar must be real, not complex"},
};

// The fixed tests of val and the parameters, then their storage: in[0] is val, in[1..6]
// the parameters, each a parameter's exactly `count` doubles in storage order.
inline void testInputs(const host::Array *const *in, const host::Where *where) {
    const host::Array *val = in[0];
    if (val && (host::numDims(val) != 2 || !host::isDouble(val)))
        host::fail(where[0], "Invalid input val");
    for (int k = 1; k < kInputs; ++k) {
        const host::Array *a = in[k];
        const ParameterRule &rule = kParameters[k - 1];
        if (!a || host::numel(a) != rule.count || !host::isDouble(a))
            host::fail(where[k], rule.message);
    }
    for (int k = 0; k < kInputs; ++k) {
        if (!in[k]) continue;
        if (host::isSparse(in[k])) host::fail(where[k], kStorage[k].sparse);
        if (host::isComplex(in[k])) host::fail(where[k], kStorage[k].complex);
    }
}

struct SizeMessages {
    const char *notNumber;
    const char *complex;
    const char *empty;
    const char *range;
    const char *sparse;  // deformpool_batch, for one size per map: elements are read in place
};

const SizeMessages kOutN = {"outN must be numeric or logical", "outN must be real, not complex",
                            "outN must not be empty",
                            "outN must be a finite number within the int32 range",
                            "outN must be full, not sparse"};
const SizeMessages kOutM = {"outM must be numeric or logical", "outM must be real, not complex",
                            "outM must not be empty",
                            "outM must be a finite number within the int32 range",
                            "outM must be full, not sparse"};

// The class tests of a size input, which concern the whole array.  Only numeric and logical
// classes are read: mxGetScalar of a char gives its code, and of a cell, struct or object the
// host's own error.
inline void testSizeClass(const host::Array *a, const SizeMessages &m) {
    if (!host::isNumber(a)) host::fail(m.notNumber);
    if (host::isComplex(a)) host::fail(m.complex);
}

// An output size from its value: truncated toward zero; negative sizes count as 0.
inline int32_t sizeFrom(double v, const SizeMessages &m, const host::Where &where) {
    // Also refuses NaN and +-Inf.  Everything that passes truncates into int32.
    if (!(v > -2147483649.0 && v < 2147483648.0)) host::fail(where, m.range);
    const int32_t n = static_cast<int32_t>(v);
    return n < 0 ? 0 : n;
}

// An output size given as a whole input: its first element.
inline int32_t outputSize(const host::Array *a, const SizeMessages &m) {
    testSizeClass(a, m);
    if (host::numel(a) == 0) host::fail(m.empty);
    return sizeFrom(host::scalar(a), m, host::Where{});
}

// The sizes of one pooling, once its map's extents and output grid are known to fit dt2d.
struct Shape {
    int32_t M, N;
    bool passes;  // a child position and an output element: the transform runs
};

// dt2d forms every offset in int32: the map, the scratch and the outputs must fit.  val may
// be null (no map: 0x0).  `where` names the map for the limits that involve it, `gridWhere`
// the output grid for the one that involves only the sizes.
inline Shape testShape(const host::Array *val, int32_t outM, int32_t outN,
                       const host::Where &where, const host::Where &gridWhere) {
    const size_t rowsM = val ? host::rows(val) : 0;
    const size_t colsN = val ? host::cols(val) : 0;
    if (rowsM > static_cast<size_t>(kMaxCount) || colsN > static_cast<size_t>(kMaxCount) ||
        static_cast<int64_t>(rowsM) * static_cast<int64_t>(colsN) > kMaxCount)
        host::fail(where, "val must have at most 2^31-1 rows, columns and elements");
    Shape s;
    s.M = static_cast<int32_t>(rowsM);
    s.N = static_cast<int32_t>(colsN);
    // The passes run only with a child position and an output element; only then is there
    // scratch to size.
    s.passes = s.M > 0 && s.N > 0 && outM > 0 && outN > 0;
    if (s.passes && static_cast<int64_t>(s.N) * outM > kMaxCount)
        host::fail(where, "Columns of val times outM must not exceed 2^31-1");
    if (static_cast<int64_t>(outM) * outN > kMaxCount)
        host::fail(gridWhere, "outM times outN must not exceed 2^31-1");
    return s;
}

// Bytes of one pooling's outputs (score, colIdx, rowIdx) and of its colBest and colArg tables,
// which are counted wherever the passes run, also where dt2d keeps the table in the outputs:
// a map then weighs the same in deformpool and deformpool_batch.
inline uint64_t mapBytes(const Shape &s, int32_t outM, int32_t outN) {
    const uint64_t grid = static_cast<uint64_t>(outM) * static_cast<uint64_t>(outN);
    const uint64_t table = s.passes ? static_cast<uint64_t>(s.N) * static_cast<uint64_t>(outM) : 0;
    return grid * (sizeof(double) + 2 * sizeof(int32_t)) +
           table * (sizeof(double) + sizeof(int32_t));
}

// The last test, after the thread setting's: a call whose outputs, tables and scratch (`arrays`
// and what dt2dMany takes for itself on `threads` threads, the setting) are more than the
// process can still get is refused; a call of 1 GiB or less reads nothing.  Where the setting
// is unset, the CPUs are looked up only where the call would be weighed on as many threads as
// its work allows.
inline void testMemory(uint64_t arrays, const DtScratchBound &scratch, int threads) {
    uint64_t need = memavail::addSat(arrays, scratch.bytes(threads > 0 ? threads : INT32_MAX));
    if (threads == 0 && need > memavail::kWeighedAbove)
        need = memavail::addSat(arrays, scratch.bytes(team::availableCpus()));
    char text[memavail::kRefusalSize];
    if (memavail::refuse(need, "outputs and scratch", text)) host::fail(text);
}

}  // namespace poolargs

#endif
