// A small stand-in for the MATLAB host, for tests, benchmarks and examples on machines
// without MATLAB.  libmx and libmex here implement the operations the modules import over
// plain column-major buffers; this header adds what a test needs on top: making and
// destroying input arrays, and the bookkeeping that shows what a call did and left behind.
// Nothing here ships inside a module.
#ifndef STANDIN_STANDIN_H
#define STANDIN_STANDIN_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "../host/mex_abi.h"

namespace standin {

// Thrown by mexErrMsgTxt (and by the stand-in itself when it refuses a request) to end the
// current call; the loader catches it.
struct CallError {
    std::string message;
};

// An all-zero array of the given class and dimensions (padded to two; trailing singleton
// dimensions beyond the second are dropped, as the host does).  Returns nullptr when the
// element storage would exceed `maxBytes`.
mxArray *create(mxClassID cls, const std::vector<size_t> &dims, size_t maxBytes = 1u << 30);
// A sparse double array: mxGetPr addresses only `nzmax` elements.
mxArray *createSparse(size_t m, size_t n, size_t nzmax);
// An all-zero complex array of the given class and dimensions: mxGetPr addresses its real
// parts, and mxIsComplex is true.  The imaginary parts are not held: nothing reads them.
mxArray *createComplex(mxClassID cls, const std::vector<size_t> &dims);
// An array that reports the given dimensions but holds no elements at all (mxGetPr points at
// an empty block).  For sizes too large to allocate, in calls that must be refused before
// any element is read; reading one is a fault the address sanitizer reports.
mxArray *createShell(mxClassID cls, const std::vector<size_t> &dims);
// Destroys an array; a cell's elements with it.
void destroy(mxArray *a);

// Cells: create(mxCELL_CLASS, dims) gives a cell whose elements are all unpopulated
// (mxGetCell_700 gives null, as for MATLAB's cell(1, 3)).  setCell puts `element` (which may
// be null) at linear index k, destroying what was there; the cell owns it from then on.
void setCell(mxArray *cell, size_t k, mxArray *element);
// The cell an array was set into, or null.
const mxArray *container(const mxArray *a);

// Copies of the element bytes and dimensions, for before/after comparisons.
std::vector<unsigned char> bytes(const mxArray *a);
std::vector<size_t> dims(const mxArray *a);
size_t elementSize(mxClassID cls);

// Bookkeeping across calls: blocks from mxCalloc not yet given to mxFree, and the number of
// arrays created through mxCreate*_700 since the process started.
size_t liveScratch();
size_t arraysCreated();

// What a module asked of the host, in order, while a journal is open.
struct Event {
    enum Kind { Create, Calloc, Free, SetCell } kind;
    const void *ptr;    // the array (Create), the block (Calloc, Free), the cell (SetCell)
    mxClassID cls;      // Create: class of the new array
    int m, n;           // Create: rows and columns (all dimensions after the first)
    size_t count, size; // Calloc: element count and element size requested; SetCell: index
    const void *element = nullptr;  // SetCell: the array set
};
// Where mexAtExit keeps the exit function of the module that the calling thread calls: the
// loader sets it for each call and clears it after (null: mexAtExit keeps nothing).
using ExitFunction = void (*)(void);
void setExitSlot(std::atomic<ExitFunction> *slot);

// Opens a fresh journal (discarding the previous one); the loader does this for each call.
void openJournal();
// Closes the journal and returns its events.
std::vector<Event> closeJournal();

}  // namespace standin

#endif
