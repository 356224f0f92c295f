// The boundary between the modules' entry points and the host.  Entry points call only these
// functions, never the host interface directly, so that the same entry points build against
// MATLAB's libmx/libmex ABI (mex_abi.h), GNU Octave's mex.h and Octave's own C++ interface.
// An entry point is written once, as HOST_ENTRY(name) { ... }, over host::Array arguments
// (read in place) and host::Out results.
//
// Sizes cross into the modules as signed 32-bit integers.  Element counts and the row and
// column counts of mxGetM / mxGetN stay full width here so that callers can test them before
// narrowing.
//
// Built with HOST_OCTAVE defined (the Octave MEX files, compiled by mkoctfile), the same
// helpers map onto GNU Octave's own mex.h.  Octave's array interface has no 32-bit (_700)
// variants: its dimensions are 64-bit.  A dimension that does not fit a signed 32-bit
// integer comes back from dim() as -1, never cut, so that the caller's own test of the
// argument's shape refuses it with a message that names the argument.
//
// Built with HOST_OCTFILE defined, the helpers are those of octfile.h: the modules become
// Octave oct-files with the same tests, messages and results.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#if defined(HOST_OCTFILE)
#include "octfile.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(HOST_OCTAVE)
#include <mex.h>
#else
#include "mex_abi.h"
#endif

namespace host {

// An argument, read where it lies; a result slot's value; an output cell being filled.
using Array = mxArray;
using Out = mxArray *;
using CellOut = mxArray *;

// Ends the call with a message; never returns.  Octave's mexErrMsgTxt is not declared
// noreturn (it throws), hence the abort that is never reached.
[[noreturn]] inline void fail(const char *message) {
    mexErrMsgTxt(message);
#if defined(HOST_OCTAVE)
    std::abort();
#endif
}

#if defined(HOST_OCTAVE)
inline int numDims(const mxArray *a) {
    const mwSize nd = mxGetNumberOfDimensions(a);
    return nd > INT32_MAX ? INT32_MAX : static_cast<int>(nd);
}
// Entry k (0 = rows, 1 = columns) of the dimension vector; k must be below numDims (>= 2).
// -1 for an entry beyond the int32 range.
inline int32_t dim(const mxArray *a, int k) {
    const mwSize d = mxGetDimensions(a)[k];
    return d < 0 || d > INT32_MAX ? -1 : static_cast<int32_t>(d);
}
#else
inline int numDims(const mxArray *a) { return mxGetNumberOfDimensions_700(a); }
// Entry k (0 = rows, 1 = columns) of the dimension vector; k must be below numDims (>= 2).
inline int32_t dim(const mxArray *a, int k) { return mxGetDimensions_700(a)[k]; }
#endif
inline size_t rows(const mxArray *a) { return mxGetM(a); }
inline size_t cols(const mxArray *a) { return mxGetN(a); }
inline size_t numel(const mxArray *a) { return mxGetNumberOfElements(a); }

inline bool isDouble(const mxArray *a) { return mxGetClassID(a) == mxDOUBLE_CLASS; }
inline bool isInt32(const mxArray *a) { return mxIsClass(a, "int32"); }
inline bool isSparse(const mxArray *a) { return mxIsSparse(a); }
inline bool isComplex(const mxArray *a) { return mxIsComplex(a); }
// Numeric or logical: a class whose first element mxGetScalar reads as a number.
inline bool isNumber(const mxArray *a) {
    const mxClassID c = mxGetClassID(a);
    return c == mxLOGICAL_CLASS || (c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS);
}

inline double scalar(const mxArray *a) { return mxGetScalar(a); }

// Element storage of an input, read through mxGetPr whatever the class.
inline const double *doubles(const mxArray *a) { return mxGetPr(a); }
inline double *doublesInPlace(const mxArray *a) { return mxGetPr(a); }
inline const int32_t *int32s(const mxArray *a) {
    return reinterpret_cast<const int32_t *>(mxGetPr(a));
}

// New real matrices of double or int32 elements, created zero-filled: the caller writes them
// through .data, and result() gives the array for an output slot or a cell.
template <typename T>
struct Matrix {
    mxArray *array;
    T *data;
};
#if defined(HOST_OCTAVE)
inline mxArray *create(const double *, int32_t m, int32_t n) {
    return mxCreateDoubleMatrix(m, n, mxREAL);
}
inline mxArray *create(const int32_t *, int32_t m, int32_t n) {
    return mxCreateNumericMatrix(m, n, mxINT32_CLASS, mxREAL);
}
#else
inline mxArray *create(const double *, int32_t m, int32_t n) {
    return mxCreateDoubleMatrix_700(m, n, mxREAL);
}
inline mxArray *create(const int32_t *, int32_t m, int32_t n) {
    return mxCreateNumericMatrix_700(m, n, mxINT32_CLASS, mxREAL);
}
#endif
template <typename T>
Matrix<T> newMatrix(int32_t m, int32_t n) {
    mxArray *a = create(static_cast<const T *>(nullptr), m, n);
    return {a, static_cast<T *>(mxGetData(a))};
}
// The same, for a caller that adds into the elements: every host hands these over zeroed.
template <typename T>
Matrix<T> newZeroMatrix(int32_t m, int32_t n) {
    return newMatrix<T>(m, n);
}
template <typename T>
Out result(const Matrix<T> &m) {
    return m.array;
}
inline Out result(CellOut c) { return c; }

// Element k (storage order) of a full numeric or logical array, as a double.  Reads the
// element in its own class, where mxGetScalar reads only the first.
inline double element(const mxArray *a, size_t k) {
    const void *p = mxGetData(a);
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS: return static_cast<const double *>(p)[k];
        case mxSINGLE_CLASS: return static_cast<const float *>(p)[k];
        case mxINT8_CLASS: return static_cast<const int8_t *>(p)[k];
        case mxUINT8_CLASS: return static_cast<const uint8_t *>(p)[k];
        case mxLOGICAL_CLASS: return static_cast<const uint8_t *>(p)[k];
        case mxINT16_CLASS: return static_cast<const int16_t *>(p)[k];
        case mxUINT16_CLASS: return static_cast<const uint16_t *>(p)[k];
        case mxINT32_CLASS: return static_cast<const int32_t *>(p)[k];
        case mxUINT32_CLASS: return static_cast<const uint32_t *>(p)[k];
        case mxINT64_CLASS: return static_cast<double>(static_cast<const int64_t *>(p)[k]);
        case mxUINT64_CLASS: return static_cast<double>(static_cast<const uint64_t *>(p)[k]);
        default: return 0.0;
    }
}

// Cell arrays.  An element the host leaves unpopulated comes back from cell() as null.
inline bool isCell(const mxArray *a) { return mxIsCell(a); }
#if defined(HOST_OCTAVE)
inline const mxArray *cell(const mxArray *a, int32_t k) {
    return mxGetCell(a, static_cast<mwIndex>(k));
}
inline void setCell(mxArray *cellArr, int32_t k, mxArray *value) {
    mxSetCell(cellArr, static_cast<mwIndex>(k), value);
}
// A new cell array of the dimensions of `shape`, every element unpopulated.
inline mxArray *newCellLike(const mxArray *shape) {
    const mwSize nd = mxGetNumberOfDimensions(shape);
    const mwSize *dims = mxGetDimensions(shape);
    if (nd == 2) return mxCreateCellMatrix(dims[0], dims[1]);
    return mxCreateCellArray(nd, dims);
}
#else
inline const mxArray *cell(const mxArray *a, int32_t k) { return mxGetCell_700(a, k); }
inline void setCell(mxArray *cellArr, int32_t k, mxArray *value) {
    mxSetCell_700(cellArr, k, value);
}
// A new cell array of the dimensions of `shape`, every element unpopulated.  `shape`'s
// dimensions must fit int32.
inline mxArray *newCellLike(const mxArray *shape) {
    const int nd = mxGetNumberOfDimensions_700(shape);
    const int *dims = mxGetDimensions_700(shape);
    if (nd == 2) return mxCreateCellMatrix_700(dims[0], dims[1]);
    return mxCreateCellArray_700(nd, dims);
}
#endif

// Elements of an input that the call writes in place.
inline int32_t *int32sInPlace(const mxArray *a) { return reinterpret_cast<int32_t *>(mxGetPr(a)); }

// The function the host runs before it unloads the module; registering it again replaces it.
inline void atExit(void (*fn)(void)) { mexAtExit(fn); }

// Host-managed, zero-filled scratch; released with release() before the call returns.
inline void *scratch(size_t count, size_t size) { return mxCalloc(count, size); }
inline void release(void *p) { mxFree(p); }

// A MEX file cannot look for a pending interrupt without being ended by it: no poll.
constexpr bool (*interrupted)() = nullptr;
// Never reached without a poll.
[[noreturn]] inline void raiseInterrupt() { fail("Interrupted"); }

}  // namespace host

// Defines the entry point of module `name`: the body that follows gets the output count, the
// output slots, the input count and the inputs.
#define HOST_ENTRY(name)                                                                      \
    static void name##_entry(int, host::Out *, int, const host::Array *const *);              \
    extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) { \
        name##_entry(nlhs, plhs, nrhs, prhs);                                                 \
    }                                                                                         \
    static void name##_entry([[maybe_unused]] int nlhs, [[maybe_unused]] host::Out *plhs,     \
                             [[maybe_unused]] int nrhs, const host::Array *const *prhs)

#endif  // HOST_OCTFILE
#endif
