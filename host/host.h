// The boundary between the modules' entry points and the host.  Entry points call only these
// functions, never the host interface directly, so that the same entry points build against
// MATLAB's libmx/libmex ABI (mex_abi.h) and any other host that offers the same operations.
//
// Sizes cross into the modules as signed 32-bit integers.  Element counts and the row and
// column counts of mxGetM / mxGetN stay full width here so that callers can test them before
// narrowing.
//
// Built with HOST_OCTAVE defined (the Octave MEX files, compiled by mkoctfile), the same
// helpers map onto GNU Octave's own mex.h.  Octave's array interface has no 32-bit (_700)
// variants: its dimensions are 64-bit, so the helpers that hand out a dimension narrow it
// here and refuse an argument whose dimension does not fit a signed 32-bit integer, rather
// than let it wrap.
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(HOST_OCTAVE)
#include <mex.h>
#else
#include "mex_abi.h"
#endif

namespace host {

// Ends the call with a message; never returns.  Octave's mexErrMsgTxt is not declared
// noreturn (it throws), hence the abort that is never reached.
[[noreturn]] inline void fail(const char *message) {
    mexErrMsgTxt(message);
#if defined(HOST_OCTAVE)
    std::abort();
#endif
}

#if defined(HOST_OCTAVE)
namespace octave_sizes {
inline int32_t narrow(mwSize n) {
    if (n < 0 || n > INT32_MAX) fail("An argument has a dimension larger than 2^31-1");
    return static_cast<int32_t>(n);
}
}  // namespace octave_sizes

inline int numDims(const mxArray *a) { return octave_sizes::narrow(mxGetNumberOfDimensions(a)); }
// Entry k (0 = rows, 1 = columns) of the dimension vector; k must be below numDims (>= 2).
inline int32_t dim(const mxArray *a, int k) { return octave_sizes::narrow(mxGetDimensions(a)[k]); }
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

inline double scalar(const mxArray *a) { return mxGetScalar(a); }

// Element storage of an input, read through mxGetPr whatever the class.
inline const double *doubles(const mxArray *a) { return mxGetPr(a); }
inline double *doublesInPlace(const mxArray *a) { return mxGetPr(a); }
inline const int32_t *int32s(const mxArray *a) {
    return reinterpret_cast<const int32_t *>(mxGetPr(a));
}

// New all-zero real matrices.
#if defined(HOST_OCTAVE)
inline mxArray *newDoubleMatrix(int32_t m, int32_t n) {
    return mxCreateDoubleMatrix(m, n, mxREAL);
}
inline mxArray *newNumericMatrix(int32_t m, int32_t n, mxClassID cls) {
    return mxCreateNumericMatrix(m, n, cls, mxREAL);
}
#else
inline mxArray *newDoubleMatrix(int32_t m, int32_t n) {
    return mxCreateDoubleMatrix_700(m, n, mxREAL);
}
inline mxArray *newNumericMatrix(int32_t m, int32_t n, mxClassID cls) {
    return mxCreateNumericMatrix_700(m, n, cls, mxREAL);
}
#endif
// Elements of an array the module created.
inline double *newDoubles(mxArray *a) { return static_cast<double *>(mxGetData(a)); }
inline int32_t *int32sInPlace(const mxArray *a) { return reinterpret_cast<int32_t *>(mxGetPr(a)); }

// Host-managed, zero-filled scratch; released with release() before the call returns.
inline void *scratch(size_t count, size_t size) { return mxCalloc(count, size); }
inline void release(void *p) { mxFree(p); }

}  // namespace host

#endif
