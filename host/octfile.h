// The host boundary of host.h for Octave's own C++ interface (oct-files, DEFUN_DLD): the same
// helpers, the same entry points, the results of the MEX build in Octave.
//
// Arguments are octave_values, read where they lie through the accessor Octave's MEX interface
// uses (mex_get_data): a full array's own storage, a scalar's own value.  Values that Octave
// keeps in another form (ranges, diagonal and permutation matrices, lazy index vectors) have no
// such storage; they are converted once, as the MEX interface converts them, and the converted
// value is kept until the call ends.
//
// Results are created over memory from operator new and given to Octave without a copy
// (Array's constructor that adopts a pointer, Octave 7 and later); elsewhere over Octave's
// ordinary arrays.  Until result() hands a matrix over, it and every scratch block belong to
// the call, which frees what is left when it ends by an error or an interrupt, as a MEX host
// frees mxCalloc's memory.
//
// Errors carry the "NAME: " prefix that Octave gives a MEX file's mexErrMsgTxt.
#ifndef HOST_OCTFILE_H
#define HOST_OCTFILE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <octave/oct.h>
#include <octave/Cell.h>
#include <octave/ov.h>

#if !defined(HOST_OCTFILE_ADOPTS)
#if OCTAVE_MAJOR_VERSION >= 7
#define HOST_OCTFILE_ADOPTS 1
#else
#define HOST_OCTFILE_ADOPTS 0
#endif
#endif

namespace host {

using Array = octave_value;
using Out = octave_value;
using CellOut = Cell;

[[noreturn]] void fail(const char *message);

inline int numDims(const octave_value *a) {
    const int nd = a->ndims();
    return nd < 2 ? 2 : nd;
}
// Entry k (0 = rows, 1 = columns) of the dimension vector; k must be below numDims (>= 2).
// -1 for an entry beyond the int32 range.
inline int32_t dim(const octave_value *a, int k) {
    const octave_idx_type d = a->dims()(k);
    return d < 0 || d > INT32_MAX ? -1 : static_cast<int32_t>(d);
}
inline size_t rows(const octave_value *a) { return static_cast<size_t>(a->dims()(0)); }
// The product of every dimension after the first, as mxGetN gives it.
inline size_t cols(const octave_value *a) {
    const dim_vector d = a->dims();
    size_t n = 1;
    for (int k = 1; k < d.ndims(); ++k) n *= static_cast<size_t>(d(k));
    return n;
}
inline size_t numel(const octave_value *a) { return static_cast<size_t>(a->numel()); }

inline bool isDouble(const octave_value *a) { return a->is_double_type(); }
inline bool isInt32(const octave_value *a) { return a->is_int32_type(); }
inline bool isSparse(const octave_value *a) { return a->issparse(); }
inline bool isComplex(const octave_value *a) { return a->iscomplex(); }
inline bool isNumber(const octave_value *a) { return a->isnumeric() || a->islogical(); }
inline bool isCell(const octave_value *a) { return a->iscell(); }

// Element storage of an input (of a sparse one, its nonzero values).
inline const double *doubles(const octave_value *a) {
    return static_cast<const double *>(a->mex_get_data());
}
inline double *doublesInPlace(const octave_value *a) { return const_cast<double *>(doubles(a)); }
inline const int32_t *int32s(const octave_value *a) {
    return static_cast<const int32_t *>(a->mex_get_data());
}
inline int32_t *int32sInPlace(const octave_value *a) { return const_cast<int32_t *>(int32s(a)); }

// Element k (storage order) of a full numeric or logical array, as a double.
inline double element(const octave_value *a, size_t k) {
    const void *p = a->mex_get_data();
    if (a->is_double_type()) return static_cast<const double *>(p)[k];
    if (a->is_single_type()) return static_cast<const float *>(p)[k];
    if (a->islogical()) return static_cast<const bool *>(p)[k];
    if (a->is_int8_type()) return static_cast<const int8_t *>(p)[k];
    if (a->is_uint8_type()) return static_cast<const uint8_t *>(p)[k];
    if (a->is_int16_type()) return static_cast<const int16_t *>(p)[k];
    if (a->is_uint16_type()) return static_cast<const uint16_t *>(p)[k];
    if (a->is_int32_type()) return static_cast<const int32_t *>(p)[k];
    if (a->is_uint32_type()) return static_cast<const uint32_t *>(p)[k];
    if (a->is_int64_type()) return static_cast<double>(static_cast<const int64_t *>(p)[k]);
    if (a->is_uint64_type()) return static_cast<double>(static_cast<const uint64_t *>(p)[k]);
    return 0.0;
}
// The first element of a non-empty numeric or logical array, as mxGetScalar reads it: of a
// sparse array, its first nonzero value (0 where it has none).
inline double scalar(const octave_value *a) {
    if (a->issparse() && a->nnz() == 0) return 0.0;
    return element(a, 0);
}

// Element k of a cell array: always populated in Octave, converted where it must be.
const octave_value *cell(const octave_value *a, int32_t k);
// A new cell array of the dimensions of `shape`.
inline Cell newCellLike(const octave_value *shape) { return Cell(shape->dims()); }
inline void setCell(Cell &cellArr, int32_t k, octave_value value) {
    cellArr.xelem(k) = std::move(value);
}
inline octave_value result(const Cell &c) { return octave_value(c); }

// A result matrix of double or int32 elements, with storage the caller writes through .data
// before result() makes it a value: Octave would read a 1-by-1 one as soon as it is a value.
template <typename T>
struct Matrix {
    T *data;
    size_t slot;  // the call's record of its storage
    int32_t m, n;
};
template <typename T>
Matrix<T> newMatrix(int32_t m, int32_t n);
template <>
Matrix<double> newMatrix<double>(int32_t m, int32_t n);
template <>
Matrix<int32_t> newMatrix<int32_t>(int32_t m, int32_t n);
// The same, zero-filled, for a caller that adds into the elements.
template <typename T>
Matrix<T> newZeroMatrix(int32_t m, int32_t n) {
    const Matrix<T> a = newMatrix<T>(m, n);
    std::fill_n(a.data, static_cast<size_t>(m) * static_cast<size_t>(n), T(0));
    return a;
}
octave_value result(const Matrix<double> &m);
octave_value result(const Matrix<int32_t> &m);

// The library's destructor ends the kept threads when Octave unloads the oct-file.
inline void atExit(void (*)(void)) {}

// Zero-filled scratch owned by the call; released with release() before the call returns.
void *scratch(size_t count, size_t size);
void release(void *p);

// Whether the user has interrupted the call (Ctrl-C).  Asked on the calling thread only: it
// lets Octave handle a caught signal, keeps an interrupt it raises for raiseInterrupt() and
// returns true from then on.
bool interrupted();
[[noreturn]] void raiseInterrupt();

// One call of an entry point: its name for messages, then the entry's own body.
using Entry = void (*)(int nlhs, octave_value *plhs, int nrhs, const octave_value *const *prhs);
octave_value_list run(const char *name, const octave_value_list &args, int nargout, Entry entry);

}  // namespace host

// Defines the oct-file function `name`, with the help text name_help (generated from the
// module's help file NAME.m); the body that follows gets the output count, the output slots,
// the input count and the inputs.
#define HOST_ENTRY(name)                                                                  \
    static void name##_entry(int, host::Out *, int, const host::Array *const *);          \
    extern const char name##_help[];                                                      \
    DEFUN_DLD(name, args, nargout, name##_help) {                                         \
        return host::run(#name, args, nargout, name##_entry);                             \
    }                                                                                     \
    static void name##_entry([[maybe_unused]] int nlhs, [[maybe_unused]] host::Out *plhs, \
                             [[maybe_unused]] int nrhs, const host::Array *const *prhs)

#endif
